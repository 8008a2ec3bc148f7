"""Pairwise distances beside scipy.spatial.distance.cdist.

Runs _compute_pairwise_distances_f64 and _f32 and cdist on the same data
(n = 4000, d = 64) for euclidean, cityblock and cosine, with 1, 2 and all
pool threads (the pool size is read from SARNU_NUM_THREADS at first use, so
each case runs in its own process), and prints the time ratios. SciPy's
cdist runs on one thread.

    python bench/bench_pairwise.py [--n 4000] [--d 64] [--repeat 3]
"""
import argparse
import json
import os
import subprocess
import sys
import time

from common import thread_counts

METRICS = [("euclidean", "euclidean"), ("cityblock", "cityblock"), ("cosine", "cosine")]


def best_time(f, repeat):
    best = float("inf")
    for _ in range(repeat):
        t0 = time.perf_counter()
        f()
        best = min(best, time.perf_counter() - t0)
    return best


def measure(n, d, repeat):
    import numpy as np
    from scipy.spatial.distance import cdist

    from revuvu import _vesk

    rng = np.random.default_rng(0)
    X64 = rng.standard_normal((n, d))
    X32 = X64.astype(np.float32)
    out = {"threads": _vesk.get_sarnu_parallelism(), "rows": []}
    for ours, theirs in METRICS:
        t64 = best_time(lambda: _vesk._compute_pairwise_distances_f64(X64, ours), repeat)
        t32 = best_time(lambda: _vesk._compute_pairwise_distances_f32(X32, ours), repeat)
        ts64 = best_time(lambda: cdist(X64, X64, theirs), repeat)
        ts32 = best_time(lambda: cdist(X32, X32, theirs), repeat)
        out["rows"].append({"metric": ours, "f64": t64, "f32": t32, "scipy_f64": ts64, "scipy_f32": ts32})
    return out


def run_case(threads, args):
    env = dict(os.environ)
    if threads is None:
        env.pop("SARNU_NUM_THREADS", None)
    else:
        env["SARNU_NUM_THREADS"] = str(threads)
    cmd = [sys.executable, __file__, "--worker", "--n", str(args.n), "--d", str(args.d), "--repeat", str(args.repeat)]
    result = subprocess.run(cmd, env=env, capture_output=True, text=True, check=True, cwd="/")
    return json.loads(result.stdout)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--n", type=int, default=4000)
    parser.add_argument("--d", type=int, default=64)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--worker", action="store_true")
    args = parser.parse_args()
    if args.worker:
        print(json.dumps(measure(args.n, args.d, args.repeat)))
        return

    runs = [run_case(threads, args) for threads in thread_counts()]
    one = runs[0]
    print(f"pairwise distances, n = {args.n}, d = {args.d}, best of {args.repeat}")
    print(f"{'metric':<10} {'type':<4} {'scipy s':>8} {'1 thr s':>8} {'ours/scipy':>10}"
          + "".join(f" {str(r['threads']) + ' thr s':>8} {'speed-up':>8}" for r in runs[1:]))
    for i, r1 in enumerate(one["rows"]):
        for t in ("f64", "f32"):
            scipy_t = r1[f"scipy_{t}"]
            line = f"{r1['metric']:<10} {t:<4} {scipy_t:8.3f} {r1[t]:8.3f} {r1[t] / scipy_t:10.2f}"
            for r in runs[1:]:
                rp = r["rows"][i][t]
                line += f" {rp:8.3f} {r1[t] / rp:8.2f}"
            print(line)
    print("ours/scipy < 1: one thread of ours is faster than SciPy; speed-up = 1-thread time / time")


if __name__ == "__main__":
    main()
