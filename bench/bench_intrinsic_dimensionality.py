"""Intrinsic dimensionality and the ID-based detectors beside their peers,
in one process, all threads. Our time includes the k-d tree build.

- local_intrinsic_dimensionality with hill, tightlid and mom beside
  scikit-dimension's pointwise MLE(unbiased=False), TLE and MOM
  (n_neighbors=k, n_jobs=-1), n = 100,000, d = 8, k = 20.
- stochastic_outlier_selection beside PyOD SOS, n = 5,000, d = 16, with the
  growth of each side's peak memory (each run in a fresh process).
- IDOS, kNN-SOS and ISOS (agg_hill, alid; n = 100,000, k = 20): time at 1
  thread and at all threads, and the speed-up; SOS at 2n against n.

Peers that are not installed are skipped. Prints times and ratios ours /
peer (below 1: we are faster).
"""

import json
import os
import subprocess
import sys
import warnings

import numpy as np

from revuvu import _vesk as v

from common import best_of, gaussian_blobs

K = 20


def row(label, ours, peer, peer_name):
    print(f"  {label:<34} ours {ours * 1e3:9.1f} ms   {peer_name:<10} {peer * 1e3:9.1f} ms   ratio {ours / peer:5.2f}",
          flush=True)


def lid_against_skdim():
    try:
        import skdim
    except ImportError:
        print("  scikit-dimension not installed: LID peers skipped")
        return
    X, _ = gaussian_blobs(100_000, 8, 20, seed=1)
    peers = {"hill": skdim.id.MLE(unbiased=False), "tightlid": skdim.id.TLE(), "mom": skdim.id.MOM()}
    for estimator, peer in peers.items():
        t_ours, ours = best_of(lambda: v.local_intrinsic_dimensionality_f64(
            X, K, estimator, distance="euclidean", index=v.build_kd_tree_f64(X))[0], repeat=2)
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            t_peer, theirs = best_of(lambda: peer.fit_transform_pw(X, n_neighbors=K, n_jobs=-1), repeat=1)
        row(f"LID {estimator} n=100000 d=8", t_ours, t_peer, type(peer).__name__)
        if estimator == "hill":
            print(f"    largest relative difference {np.max(np.abs(ours - theirs) / theirs):.2e}")


SOS_RUN = r"""
import json, sys, time
import numpy as np
from revuvu import _vesk as v
side, n = sys.argv[1], int(sys.argv[2])
X = np.random.default_rng(2).normal(size=(n, 16))
if side != "ours":
    from pyod.models.sos import SOS

def status(key):
    for line in open("/proc/self/status"):
        if line.startswith(key):
            return int(line.split()[1])

with open("/proc/self/clear_refs", "w") as f:
    f.write("5")  # the peak starts again from the current size
base = status("VmRSS:")
t0 = time.perf_counter()
if side == "ours":
    s = v.stochastic_outlier_selection_f64(X, 4.5, "euclidean", index=v.build_kd_tree_f64(X))[0]
else:
    s = SOS(perplexity=4.5, metric="euclidean").fit(X).decision_scores_
t = time.perf_counter() - t0
peak = status("VmHWM:") - base
print(json.dumps({"time": t, "peak_kib": peak, "scores": s.tolist()}))
"""


def fresh(args, threads=None):
    env = dict(os.environ)
    if threads:
        env["SARNU_NUM_THREADS"] = str(threads)
    out = subprocess.run([sys.executable, "-c", *args], env=env, capture_output=True, text=True, check=True)
    return json.loads(out.stdout)


def sos_against_pyod():
    ours = fresh([SOS_RUN, "ours", "5000"])
    try:
        import pyod  # noqa: F401
    except ImportError:
        print(f"  PyOD not installed: SOS n=5000 ours {ours['time'] * 1e3:.1f} ms")
    else:
        peer = fresh([SOS_RUN, "pyod", "5000"])
        row("SOS n=5000 d=16", ours["time"], peer["time"], "PyOD")
        print(f"    peak memory growth ours {ours['peak_kib'] / 1024:.1f} MiB, PyOD {peer['peak_kib'] / 1024:.1f} MiB;"
              f" largest relative difference "
              f"{np.max(np.abs(np.array(ours['scores']) - peer['scores']) / np.array(peer['scores'])):.2e}")
    double = fresh([SOS_RUN, "ours", "10000"])
    print(f"  SOS n=10000 against n=5000: {double['time'] / ours['time']:.2f} x (about 4 expected)")


SCALING_RUN = r"""
import json, sys, time
import numpy as np
sys.path.insert(0, sys.argv[2])
from common import gaussian_blobs
from revuvu import _vesk as v
X, _ = gaussian_blobs(100_000, 8, 20, seed=3)
ix = v.build_kd_tree_f64(X)
name = sys.argv[1]
calls = {
    "IDOS agg_hill": lambda: v.intrinsic_dimensionality_outlier_score_f64(X, 20, 20, "agg_hill", distance="euclidean", index=ix),
    "IDOS alid": lambda: v.intrinsic_dimensionality_outlier_score_f64(X, 20, 20, "alid", distance="euclidean", index=ix),
    "kNN-SOS": lambda: v.k_nearest_neighbors_sos_f64(X, 20, "euclidean", index=ix),
    "ISOS agg_hill": lambda: v.intrinsic_stochastic_outlier_selection_f64(X, 20, "agg_hill", distance="euclidean", index=ix),
    "ISOS alid": lambda: v.intrinsic_stochastic_outlier_selection_f64(X, 20, "alid", distance="euclidean", index=ix),
}
t0 = time.perf_counter()
calls[name]()
print(json.dumps({"time": time.perf_counter() - t0}))
"""


def scaling():
    every = len(os.sched_getaffinity(0))
    here = os.path.dirname(os.path.abspath(__file__))
    for name in ["IDOS agg_hill", "IDOS alid", "kNN-SOS", "ISOS agg_hill", "ISOS alid"]:
        one = fresh([SCALING_RUN, name, here], threads=1)["time"]
        all_ = fresh([SCALING_RUN, name, here], threads=every)["time"]
        speedup = one / all_
        print(f"  {name:<16} n=100000 1 thread {one * 1e3:9.1f} ms   {every} threads {all_ * 1e3:9.1f} ms"
              f"   speed-up {speedup:4.1f} ({speedup / every:.2f} x threads)", flush=True)


if __name__ == "__main__":
    print("local intrinsic dimensionality beside scikit-dimension")
    lid_against_skdim()
    print("stochastic outlier selection beside PyOD")
    sos_against_pyod()
    print("thread scaling (no peer)")
    scaling()
