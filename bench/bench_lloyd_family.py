"""lloyd_blas beside scikit-learn's Lloyd KMeans, and hartigan_wong beside
our lloyd at equal final inertia.

lloyd_blas: both get the same data, the same initial centres, tol 0 and the
same number of assignment passes (scikit-learn makes one pass more than its
max_iter; ours counts its first assignment as iteration 1), on the same
number of threads: our pool and scikit-learn's OpenMP runtime are both set
to --threads, and OpenBLAS runs one thread inside each of our pool's tasks.

hartigan_wong: lloyd runs to convergence from k-means++ centres; then
hartigan_wong from the same centres with the smallest max_iter whose final
objective is at most lloyd's (or until it converges, when it stops above). Both times are printed with their ratio
(hartigan_wong is serial apart from its first assignment).

Times: in this process, alternating, best of --repeat.

    python bench/bench_lloyd_family.py [--threads N] [--passes P] [--repeat R]
"""

import argparse
import os
import time

from common import gaussian_blobs as make_data

BLAS_CASES = [(200_000, 64, 256), (200_000, 256, 256)]
HW_CASES = [(50_000, 16, 32), (20_000, 64, 64)]




def timed(fn, *args):
    t = time.perf_counter()
    out = fn(*args)
    return time.perf_counter() - t, out


def bench_blas(args, dtype):
    import numpy as np
    from sklearn.cluster import KMeans

    from revuvu import _vesk

    fn = _vesk.lloyd_blas_f64 if dtype == "float64" else _vesk.lloyd_blas_f32
    name = fn.__name__
    for n, d, k in BLAS_CASES:
        data, init = make_data(n, d, k, np.dtype(dtype))
        params = _vesk.KMeansParams(k, max_iter=args.passes, tol=0.0, init=init)
        best = {"ours": float("inf"), "sklearn": float("inf")}
        for _ in range(args.repeat):
            seconds, out = timed(fn, data, params)
            assert out[2] == args.passes
            best["ours"] = min(best["ours"], seconds)
            km = KMeans(n_clusters=k, init=init, n_init=1, algorithm="lloyd", tol=0.0, max_iter=args.passes - 1)
            seconds, _ = timed(km.fit, data)
            assert km.n_iter_ + 1 == args.passes
            best["sklearn"] = min(best["sklearn"], seconds)
        print(f"{name:<15} {n:>7} {d:>3} {k:>3} {best['ours']:>8.3f} {best['sklearn']:>9.3f} "
              f"{best['ours'] / best['sklearn']:>10.2f}")


def bench_hartigan_wong(args):
    import numpy as np

    from revuvu import _vesk

    for n, d, k in HW_CASES:
        data, _ = make_data(n, d, k, np.float64)
        start = _vesk.lloyd_f64(data, _vesk.KMeansParams(k, max_iter=0, seed=1, init="kmeans++"))[0]
        lloyd_params = _vesk.KMeansParams(k, max_iter=10**6, tol=0.0, init=start)
        _, (_, _, lloyd_iter, lloyd_obj, _) = timed(_vesk.lloyd_f64, data, lloyd_params)
        # The smallest max_iter at which Hartigan-Wong reaches Lloyd's objective.
        max_iter = 2
        while True:
            out = _vesk.hartigan_wong_f64(data, _vesk.KMeansParams(k, max_iter=max_iter, tol=0.0, init=start))
            if out[3] <= lloyd_obj or out[2] < max_iter:
                break
            max_iter += 1
        hw_params = _vesk.KMeansParams(k, max_iter=max_iter, tol=0.0, init=start)
        best = {"lloyd": float("inf"), "hw": float("inf")}
        for _ in range(args.repeat):
            best["lloyd"] = min(best["lloyd"], timed(_vesk.lloyd_f64, data, lloyd_params)[0])
            seconds, out = timed(_vesk.hartigan_wong_f64, data, hw_params)
            best["hw"] = min(best["hw"], seconds)
        reached = "reached" if out[3] <= lloyd_obj else "converged above it"
        print(f"{'hartigan_wong':<15} {n:>7} {d:>3} {k:>3} {best['hw']:>8.3f} {best['lloyd']:>9.3f} "
              f"{best['hw'] / best['lloyd']:>10.2f}   iterations {out[2]} vs {lloyd_iter}, "
              f"objective {out[3]:.6g} vs {lloyd_obj:.6g} ({reached})")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--threads", type=int, default=len(os.sched_getaffinity(0)))
    ap.add_argument("--passes", type=int, default=11)
    ap.add_argument("--repeat", type=int, default=3)
    args = ap.parse_args()

    # Both pools take their size from the environment; scikit-learn's
    # OpenMP runtime must be loaded before threadpool_limits can reach it.
    os.environ["SARNU_NUM_THREADS"] = str(args.threads)
    os.environ["OMP_NUM_THREADS"] = str(args.threads)
    import sklearn.cluster  # noqa: F401
    from threadpoolctl import threadpool_info, threadpool_limits

    from revuvu import _vesk

    print(f"threads={args.threads} assignment passes={args.passes} best of {args.repeat}")
    print(f"{'function':<15} {'n':>7} {'d':>3} {'k':>3} {'ours s':>8} {'peer s':>9} {'time ratio':>10}")
    with threadpool_limits(limits=args.threads, user_api="openmp"):
        assert _vesk.get_sarnu_parallelism() == args.threads
        assert all(p["num_threads"] == args.threads for p in threadpool_info() if p["internal_api"] == "openmp")
        print("-- lloyd_blas beside scikit-learn KMeans(algorithm='lloyd')")
        for dtype in ("float64", "float32"):
            bench_blas(args, dtype)
        print("-- hartigan_wong beside lloyd, to lloyd's final objective")
        bench_hartigan_wong(args)


if __name__ == "__main__":
    main()
