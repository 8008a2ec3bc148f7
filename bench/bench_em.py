"""The Gaussian mixtures (diagonal_em, spherical_em, multivariate_em) beside
scikit-learn's GaussianMixture, and the von Mises-Fisher mixture on CSR rows.

Both Gaussian fits start from the same parameters (our maxiter = 0 result:
weights 1/k, the drawn means, the initial variances) on the same threads
(threadpoolctl for the peer's BLAS and OpenMP). The time per iteration is
the difference between runs of two fixed iteration counts (ours miniter =
maxiter, the peer tol = 0) divided by the difference of the counts, so the
set-up of both sides cancels. Peak memory: one run in a fresh subprocess,
with and without return_soft.

    python bench/bench_em.py [--threads N] [--repeat R] [--n N] [--quick]
"""

import argparse
import os
import warnings

from common import best_of, child_peak, forget_peak, gaussian_blobs, proc_status

LOW, HIGH = 2, 6  # iteration counts whose time difference is measured
SHAPES = (("diag", "diagonal_em"), ("spherical", "spherical_em"), ("full", "multivariate_em"))


def ours(fn, data, k, iters, variant="", soft=False):
    import numpy as np

    return fn(data, k, 0.0, iters, iters, False, 0.0, soft, -np.inf, 0.0, variant, 1)


def peer_fit(data, k, ct, start, iters):
    import numpy as np
    from sklearn.mixture import GaussianMixture

    weights, means, variances = start
    if ct == "full":
        prec = np.array([np.linalg.inv(np.asarray(c, dtype=np.float64)) for c in variances])
    else:
        prec = 1.0 / np.asarray(variances, dtype=np.float64)
    gm = GaussianMixture(k, covariance_type=ct, max_iter=iters, n_init=1, tol=0.0, reg_covar=0.0,
                         weights_init=np.full(k, 1.0 / k), means_init=np.asarray(means), precisions_init=prec)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        gm.fit(data)
    return gm


def per_iteration(run, repeat):
    return (best_of(lambda: run(HIGH), repeat)[0] - best_of(lambda: run(LOW), repeat)[0]) / (HIGH - LOW)


def child(name, n, d, k, soft):
    from revuvu import _vesk

    data, _ = gaussian_blobs(n, d, k, "float64")
    forget_peak()
    ours(getattr(_vesk, name), data, k, LOW, soft=soft)
    print(proc_status("VmHWM"))


def peak_memory(name, n, d, k, soft, threads):
    return child_peak(__file__, [name, n, d, k, int(soft)], SARNU_NUM_THREADS=str(threads))


def sparse_rows(n, d, per_row, seed=0):
    """n rows of `per_row` distinct increasing columns out of d."""
    import numpy as np
    import scipy.sparse as sp

    rng = np.random.default_rng(seed)
    cols = np.concatenate([np.sort(rng.choice(d, per_row, replace=False)) for _ in range(n)])
    indptr = np.arange(0, n * per_row + 1, per_row)
    return sp.csr_matrix((rng.random(n * per_row) + 0.1, cols, indptr), shape=(n, d))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--threads", type=int, default=len(os.sched_getaffinity(0)))
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--n", type=int, default=200_000)
    ap.add_argument("--d", type=int, default=16)
    ap.add_argument("--k", type=int, default=16)
    ap.add_argument("--child", nargs=5)
    args = ap.parse_args()
    if args.child:
        name, n, d, k, soft = args.child
        return child(name, int(n), int(d), int(k), soft == "1")

    os.environ["SARNU_NUM_THREADS"] = str(args.threads)
    os.environ["OMP_NUM_THREADS"] = str(args.threads)
    import numpy as np
    import sklearn.mixture  # noqa: F401
    from threadpoolctl import threadpool_limits

    from revuvu import _vesk

    n, d, k = args.n, args.d, args.k
    print(f"threads={args.threads} n={n} d={d} k={k}; seconds per iteration, best of {args.repeat}")
    print(f"{'shape':<10} {'dtype':<8} {'ours':>8} {'sklearn':>8} {'ratio':>6}   "
          f"{'textbook':>8} {'two_pass':>8}")
    with threadpool_limits(limits=args.threads):
        assert _vesk.get_sarnu_parallelism() == args.threads
        for dtype, suffix in (("float64", "_f64"), ("float32", "_f32")):
            data, _ = gaussian_blobs(n, d, k, dtype)
            for ct, name in SHAPES:
                fn = getattr(_vesk, name + suffix)
                start = ours(fn, data, k, 0)[:3]
                mine = per_iteration(lambda it: ours(fn, data, k, it), args.repeat)
                peer = per_iteration(lambda it: peer_fit(data, k, ct, start, it), args.repeat)
                forms = [per_iteration(lambda it, v=v: ours(fn, data, k, it, v), args.repeat)
                         for v in ("textbook", "two_pass")]
                print(f"{ct:<10} {dtype:<8} {mine:>8.4f} {peer:>8.4f} {mine / peer:>6.2f}   "
                      f"{forms[0]:>8.4f} {forms[1]:>8.4f}")

        print("\nvon Mises-Fisher, float64, equal nnz (20 per row), k=16: seconds per iteration")
        for dv in (1_000, 100_000):
            m = sparse_rows(n // 4, dv, 20)
            fn = _vesk.von_mises_fisher_em_sparse_f64
            run = lambda it: fn(m, k, 0.0, it, it, False, 0.0, False, -np.inf, 0.0, 1.0, 1)  # noqa: E731
            print(f"  d={dv:>7}  n={m.shape[0]}  nnz={m.nnz}  {per_iteration(run, args.repeat):.4f}")

    mib = 1024 * 1024
    print("\npeak resident MiB of one diagonal_em_f64 run (data included):")
    for soft in (False, True):
        print(f"  return_soft={soft!s:<5} {peak_memory('diagonal_em_f64', n, d, k, soft, args.threads) / mib:8.1f}")


if __name__ == "__main__":
    main()
