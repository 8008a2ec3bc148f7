"""Spherical k-means beside scikit-learn's KMeans (and faiss, when installed).

Every contender gets the same unit-length rows and the same unit initial
centres, in one process, on the same number of threads (SARNU_NUM_THREADS
for ours, threadpoolctl for scikit-learn). On unit rows with unit centres
Euclidean k-means and spherical k-means assign alike; scikit-learn's centres
are not renormalised, so its later passes differ slightly: the timings
compare the cost of a pass.

1. Dense, n = 200,000, d = 16 and 64, k = 100: spherical_lloyd beside
   KMeans(algorithm="lloyd") for the same number of assignment passes
   (scikit-learn makes max_iter + 1; ours counts its first as iteration 1).
2. Sparse clustered rows (n = 100,000, d = 20,000, about 50 entries per row):
   spherical_lloyd_sparse beside KMeans on the same CSR matrix, same passes;
   peak memory of each run in a fresh subprocess.
3. To convergence (tol 0), dense (n = 100,000, d = 16, k = 100) and sparse
   (as in 2.): the four bound forms beside
   spherical Lloyd and beside scikit-learn's Lloyd run to its own
   convergence, with iteration counts.
4. Twins (--twins): unit rows without structure (n = 100,000, d = 16 and
   n = 40,000, d = 256, k = 100 from the first rows, 21 passes): every
   spherical form beside its euclidean twin (spherical_lloyd / lloyd,
   spherical_elkan / elkan, ...) on the same rows and beside scikit-learn's
   Lloyd, each time the best of --repeat; without --threads at 1, 2 and all
   threads, each in its own process.

    python bench/bench_spherical.py [--threads N] [--passes P] [--repeat R] [--quick]
    python bench/bench_spherical.py --twins [--threads N] [--repeat R]
"""

import argparse
import os
import subprocess
import sys
import time

import numpy as np

from common import at_each_thread_count, best_of, child_peak, forget_peak, proc_status

FORMS = ["lloyd", "elkan", "simp_elkan", "hamerly", "simp_hamerly"]


def unit(x):
    return (x / np.linalg.norm(x, axis=1, keepdims=True)).astype(x.dtype)


def dense_data(n, d, k, dtype, seed=0, noise=0.5):
    rng = np.random.default_rng(seed)
    directions = unit(rng.normal(size=(k, d)))
    data = unit(directions[rng.integers(0, k, size=n)] + noise * rng.normal(size=(n, d))).astype(dtype)
    return data, data[:k].copy()


def sparse_data(n, d, k, dtype, per_row=50, seed=0):
    """Rows drawn mostly from one of k topics of 400 columns each."""
    import scipy.sparse as sp

    rng = np.random.default_rng(seed)
    topics = [rng.choice(d, size=400, replace=False) for _ in range(k)]
    topic = rng.integers(0, k, size=n)
    cols = np.empty((n, per_row), np.int64)
    for t in range(k):
        rows = np.flatnonzero(topic == t)
        own = rng.choice(topics[t], size=(len(rows), per_row - 10))
        noise = rng.integers(0, d, size=(len(rows), 10))
        cols[rows] = np.hstack([own, noise])
    values = rng.exponential(size=(n, per_row))
    m = sp.csr_matrix((values.ravel(), cols.ravel(), np.arange(0, n * per_row + 1, per_row)), shape=(n, d))
    m.sum_duplicates()
    norms = np.sqrt(np.asarray(m.multiply(m).sum(axis=1)).ravel())
    m = sp.csr_matrix(sp.diags(1 / norms) @ m).astype(dtype)
    m.sort_indices()
    return m, np.asarray(m[:k].todense()).astype(dtype)


def ours(form, data, init, passes, sparse):
    from revuvu import _vesk

    suffix = "f32" if init.dtype == np.float32 else "f64"
    fn = getattr(_vesk, f"spherical_{form}{'_sparse' if sparse else ''}_{suffix}")
    out = fn(data, _vesk.KMeansParams(init.shape[0], max_iter=passes, tol=0.0, init=init))
    return out[2]


def run_sklearn(data, init, passes):
    from sklearn.cluster import KMeans

    km = KMeans(n_clusters=init.shape[0], init=init, n_init=1, algorithm="lloyd", tol=0.0, max_iter=passes - 1)
    km.fit(data)
    return km.n_iter_ + 1


def faiss_run(data, init, passes):
    import faiss

    x = np.ascontiguousarray(data, dtype=np.float32)
    km = faiss.Kmeans(x.shape[1], init.shape[0], niter=passes, spherical=True, max_points_per_centroid=x.shape[0])
    km.train(x, init_centroids=np.ascontiguousarray(init, dtype=np.float32))
    return passes


def timed(label, runs, repeat, threads):
    """Times each contender (best of `repeat`) and prints the ratios to the first peer."""
    from threadpoolctl import threadpool_limits

    times = {}
    with threadpool_limits(limits=threads):
        for name, f in runs:
            try:
                seconds, passes = best_of(f, repeat)
            except ImportError:
                continue
            times[name] = (seconds, passes)
    return times


def report(label, times, ours_name, peer):
    o, p = times[ours_name], times[peer]
    print(f"{label:42s} {ours_name} {o[0]:7.3f}s ({o[1]} passes)  {peer} {p[0]:7.3f}s ({p[1]} passes)"
          f"  ratio {o[0] / p[0]:.2f}")


def child(kind, dtype, form):
    """Subprocess: peak resident memory of one sparse run beyond the data."""
    import sklearn.cluster  # noqa: F401
    from threadpoolctl import threadpool_limits

    data, init = sparse_data(100_000, 20_000, 100, dtype)
    forget_peak()
    with threadpool_limits(limits=int(os.environ["OMP_NUM_THREADS"])):
        if kind == "ours":
            ours(form, data, init, 3, True)
        else:
            run_sklearn(data, init, 3)
    print(proc_status("VmHWM"))


def peak_memory(kind, dtype, threads):
    return child_peak(__file__, [kind, dtype, "lloyd"], SARNU_NUM_THREADS=str(threads), OMP_NUM_THREADS=str(threads))


def twins(threads, repeat):
    """Section 4: each spherical form / its euclidean twin / scikit-learn."""
    from threadpoolctl import threadpool_limits

    from revuvu import _vesk

    print(f"threads {threads}, 21 passes on unit rows, best of {repeat}")
    rng = np.random.default_rng(0)
    for n, d in ((100_000, 16), (40_000, 256)):
        x = unit(rng.normal(size=(n, d)))
        init = x[:100].copy()
        params = _vesk.KMeansParams(100, max_iter=21, tol=0.0, init=init)
        fns = {form: getattr(_vesk, f"spherical_{form}_f64") for form in FORMS}
        fns.update({"e_" + form: getattr(_vesk, f"{form}_f64") for form in FORMS})
        best = {name: float("inf") for name in list(fns) + ["sklearn"]}
        with threadpool_limits(limits=threads):
            for _ in range(repeat):
                for name, fn in fns.items():
                    t = time.perf_counter()
                    fn(x, params)
                    best[name] = min(best[name], time.perf_counter() - t)
                t = time.perf_counter()
                run_sklearn(x, init, 21)
                best["sklearn"] = min(best["sklearn"], time.perf_counter() - t)
        for form in FORMS:
            o, e, s = best[form], best["e_" + form], best["sklearn"]
            print(f"n={n} d={d:<3} k=100 spherical_{form:<13} {o:7.3f}s  {form:<13} {e:7.3f}s  sklearn {s:7.3f}s"
                  f"  / twin {o / e:.2f}  / sklearn {o / s:.2f}")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--twins", action="store_true", help="section 4 only")
    ap.add_argument("--threads", type=int, default=None)
    ap.add_argument("--passes", type=int, default=10)
    ap.add_argument("--repeat", type=int, default=2)
    ap.add_argument("--quick", action="store_true", help="fewer cases")
    ap.add_argument("--child", nargs=3)
    args = ap.parse_args()
    if args.child:
        return child(*args.child)
    if args.twins:
        if args.threads is None:
            return at_each_thread_count(__file__, ["--twins", "--repeat", str(args.repeat)])
        os.environ["SARNU_NUM_THREADS"] = str(args.threads)
        import sklearn.cluster  # noqa: F401  (its OpenMP runtime, before threadpool_limits)
        return twins(args.threads, args.repeat)
    if args.threads is None:
        args.threads = int(os.environ.get("SARNU_NUM_THREADS", os.cpu_count()))
    if os.environ.get("SARNU_NUM_THREADS") != str(args.threads):
        os.environ["SARNU_NUM_THREADS"] = str(args.threads)
        os.execv(sys.executable, [sys.executable] + sys.argv)
    threads, passes, repeat = args.threads, args.passes, args.repeat
    print(f"threads {threads}, fixed passes {passes}, best of {repeat}")

    dtypes = [np.float64] if args.quick else [np.float64, np.float32]
    print("\n-- dense, same passes: spherical_lloyd / scikit-learn lloyd --")
    for d in (16, 64):
        for dtype in dtypes:
            data, init = dense_data(200_000, d, 100, dtype)
            runs = [("ours", lambda: ours("lloyd", data, init, passes, False)),
                    ("sklearn", lambda: run_sklearn(data, init, passes)),
                    ("faiss", lambda: faiss_run(data, init, passes))]
            times = timed("", runs, repeat, threads)
            report(f"n=200000 d={d} k=100 {np.dtype(dtype).name}", times, "ours", "sklearn")
            if "faiss" in times:
                report("   (faiss, for information)", times, "ours", "faiss")

    print("\n-- sparse, same passes: spherical_lloyd_sparse / scikit-learn lloyd --")
    for dtype in dtypes:
        data, init = sparse_data(100_000, 20_000, 100, dtype)
        runs = [("ours", lambda: ours("lloyd", data, init, passes, True)),
                ("sklearn", lambda: run_sklearn(data, init, passes))]
        report(f"n=100000 d=20000 nnz/row~50 k=100 {np.dtype(dtype).name}", timed("", runs, repeat, threads),
               "ours", "sklearn")
        name = np.dtype(dtype).name
        o, s = peak_memory("ours", name, threads), peak_memory("sklearn", name, threads)
        print(f"   peak memory beyond the data: ours {o / 2**20:.0f} MiB, sklearn {s / 2**20:.0f} MiB, "
              f"ratio {o / s:.2f}")

    print("\n-- to convergence (tol 0): each form / spherical_lloyd and / scikit-learn lloyd to its own --")
    cases = [("dense n=100000 d=16 k=100", dense_data(100_000, 16, 100, np.float64, noise=0.3), False),
             ("sparse n=100000 d=20000 k=100", sparse_data(100_000, 20_000, 100, np.float64), True)]
    for label, (data, init), sparse in cases:
        times = timed("", [(form, lambda form=form: ours(form, data, init, 10**6, sparse)) for form in FORMS]
                      + [("sklearn", lambda: run_sklearn(data, init, 10**4))], 1, threads)
        for form in FORMS:
            o, l, s = times[form], times["lloyd"], times["sklearn"]
            print(f"{label:32s} {form:13s} {o[0]:7.3f}s ({o[1]} it)  / lloyd {o[0] / l[0]:.2f}"
                  f"  / sklearn {o[0] / s[0]:.2f} (sklearn {s[0]:.3f}s, {s[1]} passes)")


if __name__ == "__main__":
    main()
