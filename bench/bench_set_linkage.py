"""The set-linkage functions beside each other and beside the matrix
algorithms. No library computes these linkages, so the baselines are
internal: set AGNES (the same kernels under an O(n^3) scan) and, for
single, complete, average and ward, the matrix muellner and nn_chain.

Blobs with d = 16, float64, rows with "euclidean" and pdist input with
"precomputed"; all in this process, best of --repeat.

    python bench/bench_set_linkage.py [--threads N] [--n 2000] [--scale-n 1000] [--scale-n-slow 500]
        [--repeat R] [--parts compare,scaling] [--forms rows,pdist]

compare: at --n, every set driver and the two matrix algorithms for
single, complete, average and ward, with the ratio of each to set AGNES
and of set Muellner / set NN-chain to their matrix forms.
scaling: time(2n) / time(n) of set Anderberg, set Muellner and set
NN-chain, at --scale-n for single, complete, average and the Ward family
and at --scale-n-slow for minimax, hausdorff, medoid and the minimum-sum
linkages.
"""

import argparse
import os

from common import best_of, gaussian_blobs

COMPARED = ["single", "complete", "average", "ward"]
FAST = ["single", "complete", "average", "ward", "minimum_sum_squares", "minimum_variance",
        "minimum_variance_increase"]
SLOW = ["minimax", "hausdorff", "medoid", "minimum_sum", "minimum_sum_increase"]
SET_DRIVERS = ["set_agnes", "set_anderberg", "set_muellner", "set_nn_chain"]


def make_input(n, form):
    from scipy.spatial.distance import pdist

    x, _ = gaussian_blobs(n, 16, 10, "float64")
    return (pdist(x), "precomputed") if form == "pdist" else (x, "euclidean")


def timed(impl, linkage, data, distance, repeat):
    from revuvu import _vesk

    fn = getattr(_vesk, f"{impl}_f64")
    return best_of(lambda: fn(data, linkage, distance), repeat)[0]


def compare(args):
    for form in args.forms.split(","):
        data, distance = make_input(args.n, form)
        for linkage in COMPARED:
            t = {i: timed(i, linkage, data, distance, args.repeat)
                 for i in SET_DRIVERS + ["muellner", "nn_chain"]}
            line = f"{form:<5} n={args.n} {linkage:<8} " + " ".join(f"{i}={t[i]:.3f}s" for i in t)
            line += "  / set_agnes: " + " ".join(f"{i[4:]}={t[i] / t['set_agnes']:.3f}" for i in SET_DRIVERS[1:])
            line += (f"  set_muellner/muellner={t['set_muellner'] / t['muellner']:.1f}"
                     f"  set_nn_chain/nn_chain={t['set_nn_chain'] / t['nn_chain']:.1f}")
            print(line, flush=True)


def scaling(args):
    for form in args.forms.split(","):
        for linkages, n in ((FAST, args.scale_n), (SLOW, args.scale_n_slow)):
            small, large = make_input(n, form), make_input(2 * n, form)
            for linkage in linkages:
                parts = []
                for impl in SET_DRIVERS[1:]:
                    t1 = timed(impl, linkage, *small, args.repeat)
                    t2 = timed(impl, linkage, *large, args.repeat)
                    parts.append(f"{impl}={t1:.3f}s->{t2:.3f}s x{t2 / t1:.1f}")
                print(f"{form:<5} n={n}->{2 * n} {linkage:<26} " + "  ".join(parts), flush=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--threads", type=int, default=len(os.sched_getaffinity(0)))
    ap.add_argument("--n", type=int, default=2000)
    ap.add_argument("--scale-n", type=int, default=1000)
    ap.add_argument("--scale-n-slow", type=int, default=500)
    ap.add_argument("--repeat", type=int, default=1)
    ap.add_argument("--parts", default="compare,scaling")
    ap.add_argument("--forms", default="rows,pdist")
    args = ap.parse_args()
    os.environ["SARNU_NUM_THREADS"] = str(args.threads)
    from revuvu import _vesk

    assert _vesk.get_sarnu_parallelism() == args.threads
    print(f"threads={args.threads} best of {args.repeat}; float64, d = 16")
    if "compare" in args.parts:
        compare(args)
    if "scaling" in args.parts:
        scaling(args)


if __name__ == "__main__":
    main()
