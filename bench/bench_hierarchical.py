"""The hierarchical functions beside fastcluster and SciPy.

On pdist input (float64; float32 reported too): muellner, nn_chain and
anderberg (and slink for single) beside fastcluster.linkage and SciPy's
linkage, per linkage; on rows: the same beside fastcluster.linkage_vector
where it has the method, and slink beside SciPy single and linkage_vector
single; agnes only at n = 2,000. Blobs with d = 16.

--forms single: single linkage from a pdist vector of clustered data
(gaussian blobs, d = 8) at each of --sizes: nn_chain and muellner beside
fastcluster.linkage, interleaved, best of --repeat (at least 3).

--forms interleaved: muellner and nn_chain single on data rows (blobs,
d = 16) beside linkage_vector single, muellner ward and centroid on the
pdist vector of blobs with d = 8 beside fastcluster.linkage, at the first
of --sizes, interleaved, best of --repeat (at least 3).

--forms dense: the O(n^2) row loops on normal data (n = 10,000, d = 8):
slink beside linkage_vector single, the geometric NN-chain (centroid,
ward) beside linkage_vector, muellner and nn_chain single on a pdist
vector beside fastcluster.linkage. --all-threads runs the script once per
thread count (1, 2, all), each in a fresh process.

Times: all in this process, best of --repeat. Peak memory: each run again
in a fresh subprocess that makes the same input, resets its peak-RSS
counter and reports VmHWM after the run; the figure printed is the peak
beyond the input, in condensed matrices of n points.

    python bench/bench_hierarchical.py [--threads N] [--sizes 10000,20000] [--repeat R] [--dtypes float64,float32]
        [--linkages single,ward] [--forms pdist,rows,agnes,dense,single,interleaved] [--no-memory] [--all-threads]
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


def side_by_side(rows, repeat, width):
    """Each (ours name, ours, peer name, peer) of `rows` timed interleaved,
    best of `repeat`, on one line with their ratio."""
    for ours_name, ours, peer_name, peer in rows:
        best_ours = best_peer = float("inf")
        for _ in range(repeat):
            best_ours = min(best_ours, best_of(ours, 1)[0])
            best_peer = min(best_peer, best_of(peer, 1)[0])
        print(f"  {ours_name:{width}s} {best_ours:7.3f} s   {peer_name:28s} {best_peer:7.3f} s   "
              f"ratio {best_ours / best_peer:5.2f}", flush=True)


def dense_loops(n, repeat):
    """Each row loop beside its peer, interleaved, best of `repeat`."""
    import fastcluster
    import numpy as np
    from scipy.spatial.distance import pdist

    from revuvu import _vesk

    x = np.random.default_rng(0).normal(size=(n, 8))
    condensed = pdist(x)
    rows = [
        ("slink_f64 euclidean", lambda: _vesk.slink_f64(x, "euclidean"),
         "linkage_vector single", lambda: fastcluster.linkage_vector(x, method="single")),
        ("geometric_nn_chain_f64 centroid", lambda: _vesk.geometric_nn_chain_f64(x, "centroid"),
         "linkage_vector centroid", lambda: fastcluster.linkage_vector(x, method="centroid")),
        ("geometric_nn_chain_f64 ward", lambda: _vesk.geometric_nn_chain_f64(x, "ward"),
         "linkage_vector ward", lambda: fastcluster.linkage_vector(x, method="ward")),
        ("nn_chain_f64 single pdist", lambda: _vesk.nn_chain_f64(condensed, "single", "precomputed"),
         "fastcluster.linkage single", lambda: fastcluster.linkage(condensed, method="single")),
        ("muellner_f64 single pdist", lambda: _vesk.muellner_f64(condensed, "single", "precomputed"),
         "fastcluster.linkage single", lambda: fastcluster.linkage(condensed, method="single")),
    ]
    print(f"dense row loops, n = {n}, d = 8, best of {repeat}")
    side_by_side(rows, repeat, 34)


def single_from_pdist(sizes, repeat, threads):
    """nn_chain and muellner single beside fastcluster.linkage single on the
    pdist vector of clustered data, interleaved, best of `repeat`."""
    import fastcluster
    from scipy.spatial.distance import pdist

    from revuvu import _vesk

    for n in sizes:
        x, _ = gaussian_blobs(n, 8, 10)
        condensed = pdist(x)
        calls = {
            "nn_chain_f64": lambda: _vesk.nn_chain_f64(condensed, "single", "precomputed"),
            "muellner_f64": lambda: _vesk.muellner_f64(condensed, "single", "precomputed"),
            "fastcluster": lambda: fastcluster.linkage(condensed, method="single"),
        }
        best = {name: float("inf") for name in calls}
        for _ in range(repeat):
            for name, call in calls.items():
                best[name] = min(best[name], best_of(call, 1)[0])
        peer = best["fastcluster"]
        print(f"single pdist blobs d=8 n={n:>6} threads={threads}  fastcluster {peer:7.3f} s  " + "  ".join(
            f"{name} {best[name]:7.3f} s ({best[name] / peer:4.2f} x)" for name in ("nn_chain_f64", "muellner_f64")),
            flush=True)
        del condensed


def interleaved(n, repeat, threads):
    """Ours beside fastcluster, interleaved, best of `repeat`: single
    linkage on data rows (blobs, d = 16) beside linkage_vector single, and
    muellner ward and centroid on the pdist vector of blobs with d = 8
    beside fastcluster.linkage."""
    import fastcluster
    from scipy.spatial.distance import pdist

    from revuvu import _vesk

    x16, _ = gaussian_blobs(n, 16, 10)
    x8, _ = gaussian_blobs(n, 8, 10)
    condensed = pdist(x8)
    rows = [
        ("muellner_f64 single rows", lambda: _vesk.muellner_f64(x16, "single", "euclidean"),
         "linkage_vector single", lambda: fastcluster.linkage_vector(x16, method="single")),
        ("nn_chain_f64 single rows", lambda: _vesk.nn_chain_f64(x16, "single", "euclidean"),
         "linkage_vector single", lambda: fastcluster.linkage_vector(x16, method="single")),
    ] + [
        (f"muellner_f64 {l} pdist", lambda l=l: _vesk.muellner_f64(condensed, l, "precomputed"),
         f"fastcluster.linkage {l}", lambda l=l: fastcluster.linkage(condensed, method=l))
        for l in ("ward", "centroid")
    ]
    print(f"n = {n}, threads = {threads}, best of {repeat}")
    side_by_side(rows, repeat, 26)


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
    ap.add_argument("--all-threads", action="store_true")
    args = ap.parse_args()
    if args.all_threads:
        from common import at_each_thread_count

        forwarded = [a for a in sys.argv[1:] if a != "--all-threads"]
        return at_each_thread_count(__file__, forwarded)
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
    if args.forms == "single":
        return single_from_pdist(list(map(int, args.sizes.split(","))), max(args.repeat, 3), args.threads)
    if args.forms == "interleaved":
        return interleaved(int(args.sizes.split(",")[0]), max(args.repeat, 3), args.threads)
    if args.forms == "dense":
        print(f"threads={args.threads}")
        return dense_loops(int(args.sizes.split(",")[0]), max(args.repeat, 3))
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
