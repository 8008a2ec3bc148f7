"""The hierarchical functions beside fastcluster and SciPy.

On pdist input (float64; float32 reported too): muellner, nn_chain and
anderberg (and slink for single) beside fastcluster.linkage and SciPy's
linkage, per linkage; on rows: the same beside fastcluster.linkage_vector
where it has the method, and slink beside SciPy single and linkage_vector
single; agnes only at n = 2,000. Blobs with d = 16.

Times: all in this process, best of --repeat. Peak memory: each run again
in a fresh subprocess that makes the same input, resets its peak-RSS
counter and reports VmHWM after the run; the figure printed is the peak
beyond the input, in condensed matrices of n points.

    python bench/bench_hierarchical.py [--threads N] [--sizes 10000,20000] [--repeat R] [--dtypes float64,float32]
        [--linkages single,ward] [--forms pdist,rows,agnes] [--no-memory]
"""

import argparse
import os
import sys

from common import best_of, child_peak, forget_peak, gaussian_blobs, proc_status

LINKAGES = ["single", "complete", "average", "weighted", "centroid", "median", "ward"]
OURS = {"weighted": "weighted_average"}
VECTOR_METHODS = {"single", "ward", "centroid", "median"}


def make_input(n, dtype, form):
    from scipy.spatial.distance import pdist

    x, _ = gaussian_blobs(n, 16, 10, dtype)
    return pdist(x).astype(dtype) if form == "pdist" else x


def runner(impl, linkage, dtype, form):
    """A function of the input that runs one clustering."""
    import numpy as np

    from revuvu import _vesk

    suffix = "f32" if dtype == "float32" else "f64"
    if impl == "fastcluster":
        import fastcluster

        if form == "pdist":
            return lambda v: fastcluster.linkage(v, method=linkage)
        return lambda x: fastcluster.linkage_vector(x, method=linkage)
    if impl == "scipy":
        from scipy.cluster import hierarchy

        return lambda v: hierarchy.linkage(v, method=linkage)
    fn = getattr(_vesk, f"{impl}_{suffix}")
    distance = "precomputed" if form == "pdist" else "euclidean"
    if impl in ("slink", "clink"):
        return lambda v: fn(v, distance)
    return lambda v: fn(v, OURS.get(linkage, linkage), distance)


def child(impl, linkage, dtype, form, n):
    import fastcluster  # noqa: F401
    import scipy.cluster.hierarchy  # noqa: F401

    from revuvu import _vesk  # noqa: F401

    data = make_input(n, dtype, form)
    f = runner(impl, linkage, dtype, form)
    before = proc_status("VmRSS")
    forget_peak()
    f(data)
    print(proc_status("VmHWM") - before)


def peak_beyond_input(impl, linkage, dtype, form, n, threads):
    element = 4 if dtype == "float32" else 8
    return child_peak(__file__, [impl, linkage, dtype, form, n], SARNU_NUM_THREADS=str(threads)) / (
        n * (n - 1) / 2 * element)


def report(cases, n, dtype, form, args):
    data = make_input(n, dtype, form)
    for linkage, impls, peers in cases:
        times = {}
        for impl in impls + peers:
            times[impl] = best_of(lambda: runner(impl, linkage, dtype, form)(data), args.repeat)[0]
        ours = min(impls, key=times.get)
        peer = peers[0]
        line = (f"{form:<5} {dtype:<7} {n:>6} {linkage:<9} " + " ".join(f"{i}={times[i]:.3f}s" for i in impls + peers)
                + f"  fastest ours ({ours}) / {peer} = {times[ours] / times[peer]:.2f}")
        if "nn_chain" in impls and linkage in ("complete", "average", "weighted", "ward") and peer == "fastcluster":
            line += f"  nn_chain / fastcluster = {times['nn_chain'] / times['fastcluster']:.2f}"
        if not args.no_memory:
            mem = peak_beyond_input(ours, linkage, dtype, form, n, args.threads)
            line += f"  peak beyond input = {mem:.2f} condensed"
        print(line, flush=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--threads", type=int, default=len(os.sched_getaffinity(0)))
    ap.add_argument("--sizes", default="10000,20000")
    ap.add_argument("--repeat", type=int, default=2)
    ap.add_argument("--dtypes", default="float64,float32")
    ap.add_argument("--linkages", default=",".join(LINKAGES))
    ap.add_argument("--forms", default="pdist,rows,agnes")
    ap.add_argument("--no-memory", action="store_true")
    ap.add_argument("--child", nargs=5)
    args = ap.parse_args()
    if args.child:
        impl, linkage, dtype, form, n = args.child
        return child(impl, linkage, dtype, form, int(n))
    os.environ["SARNU_NUM_THREADS"] = str(args.threads)
    try:
        import fastcluster  # noqa: F401
    except ImportError:
        sys.exit("fastcluster is not installed: pip install fastcluster")
    from revuvu import _vesk

    assert _vesk.get_sarnu_parallelism() == args.threads
    print(f"threads={args.threads} best of {args.repeat}; d = 16")
    matrix = ["muellner", "nn_chain", "anderberg"]
    linkages, forms = args.linkages.split(","), args.forms.split(",")
    for dtype in args.dtypes.split(","):
        for n in map(int, args.sizes.split(",")):
            if "pdist" in forms:
                pdist_cases = [(l, matrix + (["slink"] if l == "single" else []), ["fastcluster", "scipy"])
                               for l in linkages]
                report(pdist_cases, n, dtype, "pdist", args)
            if "rows" in forms:
                row_cases = [(l, ["nn_chain"] + (["slink"] if l == "single" else []), ["fastcluster"])
                             for l in linkages if l in VECTOR_METHODS]
                report(row_cases, n, dtype, "rows", args)
                report([("single", ["slink"], ["scipy"])], n, dtype, "rows", args)
        if "agnes" in forms:
            report([(l, ["agnes"], ["fastcluster"]) for l in linkages], 2000, dtype, "pdist", args)


if __name__ == "__main__":
    main()
