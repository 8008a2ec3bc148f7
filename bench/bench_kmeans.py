"""lloyd_f64 / lloyd_f32 beside scikit-learn's Lloyd KMeans.

Both get the same data, the same initial centres and tol 0, and the same
number of assignment passes over the data (scikit-learn makes one more pass
than its max_iter, to label the points against the final centres; ours
counts its first assignment as iteration 1), on the same number of
threads. Each measurement runs in a fresh subprocess, so the peak resident
memory (VmHWM) belongs to that run alone.

    python bench/bench_kmeans.py [--threads N] [--passes P] [--repeat R]
"""

import argparse
import json
import os
import subprocess
import sys

CASES = [(200_000, 16, 64), (200_000, 64, 64)]

CHILD = r"""
import json, os, sys, time
import numpy as np
from threadpoolctl import threadpool_limits
from sklearn.cluster import KMeans
from revuvu import _vesk

impl, dtype, n, d, k, passes, repeat, threads = sys.argv[1:]
n, d, k, passes, repeat, threads = map(int, (n, d, k, passes, repeat, threads))
dtype = np.dtype(dtype)

def status(key):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(key):
                return int(line.split()[1]) * 1024

rng = np.random.default_rng(0)
centres = rng.uniform(-10, 10, size=(k, d))
data = (centres[rng.integers(0, k, size=n)] + rng.normal(scale=4.0, size=(n, d))).astype(dtype)
init = data[:k].copy()
# Forget the peak of making the data: from here VmHWM is this run's own.
with open("/proc/self/clear_refs", "w") as f:
    f.write("5")
baseline = status("VmRSS")

best = float("inf")
with threadpool_limits(limits=threads):
    assert _vesk.get_sarnu_parallelism() == threads
    for _ in range(repeat):
        if impl == "ours":
            fn = _vesk.lloyd_f64 if dtype == np.float64 else _vesk.lloyd_f32
            params = _vesk.KMeansParams(k, max_iter=passes, tol=0.0, init=init)
            t = time.perf_counter()
            centres_out, labels, n_iter, inertia, _ = fn(data, params)
            best = min(best, time.perf_counter() - t)
            done = n_iter
        else:
            km = KMeans(n_clusters=k, init=init, n_init=1, algorithm="lloyd", tol=0.0, max_iter=passes - 1)
            t = time.perf_counter()
            km.fit(data)
            best = min(best, time.perf_counter() - t)
            done, inertia = km.n_iter_ + 1, km.inertia_
print(json.dumps({"seconds": best, "passes": done, "inertia": float(inertia),
                  "peak": status("VmHWM"), "extra": status("VmHWM") - baseline}))
"""


def measure(impl, dtype, n, d, k, passes, repeat, threads):
    env = dict(os.environ, SARNU_NUM_THREADS=str(threads), OMP_NUM_THREADS=str(threads))
    out = subprocess.run([sys.executable, "-c", CHILD, impl, dtype, str(n), str(d), str(k), str(passes),
                          str(repeat), str(threads)], env=env, capture_output=True, text=True, cwd="/")
    if out.returncode != 0:
        sys.exit(out.stderr)
    return json.loads(out.stdout.strip().splitlines()[-1])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--threads", type=int, default=len(os.sched_getaffinity(0)))
    ap.add_argument("--passes", type=int, default=21)
    ap.add_argument("--repeat", type=int, default=3)
    args = ap.parse_args()
    print(f"threads={args.threads} assignment passes={args.passes} best of {args.repeat}")
    print(f"{'function':<10} {'n':>7} {'d':>3} {'k':>3} {'ours s':>8} {'sklearn s':>9} {'time ratio':>10} "
          f"{'ours MiB':>8} {'sk MiB':>7} {'peak ratio':>10} {'extra ours/sk MiB':>18}")
    for dtype, name in (("float64", "lloyd_f64"), ("float32", "lloyd_f32")):
        for n, d, k in CASES:
            ours = measure("ours", dtype, n, d, k, args.passes, args.repeat, args.threads)
            peer = measure("sklearn", dtype, n, d, k, args.passes, args.repeat, args.threads)
            assert ours["passes"] == peer["passes"] == args.passes, (ours, peer)
            mib = 1024 * 1024
            print(f"{name:<10} {n:>7} {d:>3} {k:>3} {ours['seconds']:>8.3f} {peer['seconds']:>9.3f} "
                  f"{ours['seconds'] / peer['seconds']:>10.2f} {ours['peak'] / mib:>8.1f} {peer['peak'] / mib:>7.1f} "
                  f"{ours['peak'] / peer['peak']:>10.2f} {ours['extra'] / mib:>8.1f} / {peer['extra'] / mib:<8.1f}")


if __name__ == "__main__":
    main()
