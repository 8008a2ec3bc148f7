"""The k-means variants beside lloyd on the same data, and fuzzy c-means
beside a vectorised NumPy implementation of the same update rules.

Every variant runs from the same initial centres with tol 0; the figure
compared is the time per iteration (the run's time over its n_iter), since
the variants stop after different numbers of iterations. Fuzzy c-means and
its NumPy peer run the same iterations (the NumPy loop runs as many as ours
reported). Both in this process, alternating, best of --repeat.

    python bench/bench_kmeans_variants.py [--threads N] [--repeat R]
"""

import argparse
import os
import time

from common import best_of, gaussian_blobs as make_data

N, D, K, MAX_ITER = 100_000, 8, 16, 10
FUZZY_N, FUZZY_D, FUZZY_K, FUZZY_ITER = 50_000, 8, 10, 10

VARIANTS = [
    ("lloyd", ()),
    ("kmedians", ()),
    ("kgmedians", (0.5, 0.8)),
    ("kharmonic", (3.5,)),
    ("fuzzy_lloyd", (2.0,)),
    ("kgeometric", (3,)),
    ("kgeometric_sh", (3,)),
]




def numpy_fuzzy(data, centres, labels, iterations, m):
    """Vectorised NumPy fuzzy c-means, the same update rules: centres
    weighted by u^m (a centre without weight stays), memberships
    1 / sum_l (d2_j / d2_l)^(1 / (m - 1)) from squared distances."""
    import numpy as np

    u = np.eye(centres.shape[0])[labels]
    e = 1.0 / (m - 1.0)
    for _ in range(iterations):
        w = u ** m
        W = w.sum(axis=0)
        centres = np.where(W[:, None] != 0, (w.T @ data) / np.where(W == 0, 1, W)[:, None], centres)
        d2 = ((data[:, None, :] - centres[None]) ** 2).sum(axis=2)
        u = 1.0 / ((d2[:, :, None] / d2[:, None, :]) ** e).sum(axis=2)
    return centres, u, (d2 * u ** m).sum()




def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--threads", type=int, default=len(os.sched_getaffinity(0)))
    ap.add_argument("--repeat", type=int, default=3)
    args = ap.parse_args()
    os.environ["SARNU_NUM_THREADS"] = str(args.threads)
    os.environ["OMP_NUM_THREADS"] = str(args.threads)
    os.environ["OPENBLAS_NUM_THREADS"] = str(args.threads)
    import numpy as np

    from revuvu import _vesk

    assert _vesk.get_sarnu_parallelism() == args.threads
    for dtype in (np.float64, np.float32):
        suffix = "_f64" if dtype == np.float64 else "_f32"
        data, init = make_data(N, D, K)
        data, init = data.astype(dtype), init.astype(dtype)
        print(f"\n{suffix[1:]}: n={N} d={D} k={K} max_iter={MAX_ITER} tol=0 threads={args.threads} "
              f"best of {args.repeat}")
        print(f"{'function':<16} {'n_iter':>6} {'s/iter':>10} {'vs lloyd':>9}")
        lloyd_per_iter = None
        for name, extra in VARIANTS:
            f = getattr(_vesk, name + suffix)
            params = _vesk.KMeansParams(K, max_iter=MAX_ITER, tol=0.0, init=init)
            seconds, out = best_of(lambda: f(data, params, *extra), args.repeat)
            n_iter = out[3] if name == "fuzzy_lloyd" else out[2]
            per_iter = seconds / max(n_iter, 1)
            lloyd_per_iter = lloyd_per_iter or per_iter
            print(f"{name:<16} {n_iter:>6} {per_iter:>10.5f} {per_iter / lloyd_per_iter:>9.2f}")

        # Fuzzy c-means against NumPy: same data, same start, same iterations.
        # m = 2 makes the exponent 1 / (m - 1) one, which both sides reduce
        # to a plain ratio; m = 2.5 takes real powers on both sides.
        data, init = make_data(FUZZY_N, FUZZY_D, FUZZY_K, seed=1)
        data, init = data.astype(dtype), init.astype(dtype)
        f = getattr(_vesk, "fuzzy_lloyd" + suffix)
        first = ((data[:, None, :] - init[None]) ** 2).sum(axis=2).argmin(axis=1)
        for m in (2.0, 2.5):
            params = _vesk.KMeansParams(FUZZY_K, max_iter=FUZZY_ITER, init=init)
            ours, out = best_of(lambda: f(data, params, m), args.repeat)
            iterations = out[3]
            peer, (c, u, obj) = best_of(lambda: numpy_fuzzy(data, init, first, iterations, dtype(m)), args.repeat)
            rtol = 1e-6 if dtype == np.float64 else 1e-2
            assert np.allclose(out[0], c, rtol=rtol, atol=rtol), "the two implementations disagree"
            print(f"fuzzy_lloyd{suffix} m={m} n={FUZZY_N} d={FUZZY_D} k={FUZZY_K} iterations={iterations}: "
                  f"ours {ours / iterations:.5f} s/iter, NumPy {peer / iterations:.5f} s/iter, "
                  f"NumPy / ours = {peer / ours:.1f}")


if __name__ == "__main__":
    main()
