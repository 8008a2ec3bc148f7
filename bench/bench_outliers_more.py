"""The kernel-density, range, grid, subspace, window and angle-based
outlier detectors, in one process with the same threads (and the same k
where the peer has one).

- Beside PyOD where it has the method, with the rank agreement on planted
  outliers (AUC; the definitions differ): ABOD (linear kernel) beside
  ABOD(method="default") at n = 300; FastABOD beside ABOD(method="fast",
  n_neighbors=10) at n = 20,000; SOD beside SOD(n_neighbors=20) at
  n = 10,000; LOCI beside LOCI() at n = 250 (ours also at n = 1,000).
- LB-ABOD (l = 10) beside our ABOD at n = 2,000.
- KDEOS, LDF, KDLOF, INFLO, DB, COP, DWOF and aLOCI timed at n = 50,000
  and 100,000 (d = 8).
- Peak memory of LOCI (n = 5,000) with rmax covering about 1 % and 10 %
  of the rows, and of KDEOS's n x nk table (n = 50,000), each in a fresh
  process.

Prints times and the ratio ours / peer (below 1: we are faster). PyOD is
skipped when not installed.
"""

import subprocess
import sys

import numpy as np
from sklearn.metrics import roc_auc_score

from revuvu import _vesk as v

from common import best_of, gaussian_blobs

try:
    from pyod.models.abod import ABOD
    from pyod.models.loci import LOCI
    from pyod.models.sod import SOD
except ImportError:
    ABOD = LOCI = SOD = None


def row(label, ours, peer, peer_name):
    print(f"  {label:<34} ours {ours * 1e3:10.1f} ms   {peer_name:<14} {peer * 1e3:10.1f} ms   ratio {ours / peer:6.3f}")


def planted(n, d, seed):
    """n rows: 95 % Gaussian blobs, 5 % uniform outliers; the labels."""
    rng = np.random.default_rng(seed)
    m = n // 20
    X, _ = gaussian_blobs(n - m, d, 5, seed=seed)
    out = rng.uniform(X.min() * 1.5, X.max() * 1.5, size=(m, d))
    return np.vstack([X, out]), np.r_[np.zeros(n - m), np.ones(m)]


def auc(labels, scores):
    scores = np.nan_to_num(scores, nan=0.0, posinf=1e300, neginf=-1e300)
    return roc_auc_score(labels, scores)


def pyod_peers():
    X, y = planted(300, 4, 1)
    t_ours, s = best_of(lambda: v.angle_based_outlier_detection_f64(X, "linear", distance="euclidean")[0], 3)
    t_peer, m = best_of(lambda: ABOD(method="default").fit(X), 1)
    row("ABOD n=300 (linear)", t_ours, t_peer, "PyOD ABOD")
    print(f"    AUC ours {auc(y, -s):.3f}   PyOD {auc(y, m.decision_scores_):.3f}")

    X, y = planted(20_000, 4, 2)
    t_ours, s = best_of(lambda: v.fast_angle_based_outlier_detection_f64(
        X, 10, "linear", distance="euclidean", index=v.build_kd_tree_f64(X))[0], 3)
    t_peer, m = best_of(lambda: ABOD(method="fast", n_neighbors=10).fit(X), 1)
    row("FastABOD n=20000 k=10", t_ours, t_peer, "PyOD ABOD fast")
    print(f"    AUC ours {auc(y, -s):.3f}   PyOD {auc(y, m.decision_scores_):.3f}")

    X, y = planted(10_000, 8, 3)
    t_ours, s = best_of(lambda: v.subspace_outlier_degree_f64(X, 20, 0.8, "euclidean",
                                                              index=v.build_kd_tree_f64(X))[0], 3)
    t_peer, m = best_of(lambda: SOD(n_neighbors=20, ref_set=10, alpha=0.8).fit(X), 1)
    row("SOD n=10000 k=20", t_ours, t_peer, "PyOD SOD")
    print(f"    AUC ours {auc(y, s):.3f}   PyOD {auc(y, m.decision_scores_):.3f}")

    # PyOD's LOCI did not finish n = 1,000 within 25 minutes here: the peer
    # runs at n = 250, ours at both sizes.
    for n in (250, 1_000):
        X, y = planted(n, 4, 4)
        spread = np.max(np.linalg.norm(X - X.mean(0), axis=1))
        t_ours, s = best_of(lambda: v.local_correlation_integral_f64(X, spread, 20, 0.5, "euclidean",
                                                                     index=v.build_kd_tree_f64(X))[0], 3)
        if n > 250:
            print(f"  LOCI n={n}: ours {t_ours * 1e3:10.1f} ms   AUC {auc(y, s):.3f}")
            continue
        t_peer, m = best_of(lambda: LOCI().fit(X), 1)
        row(f"LOCI n={n}", t_ours, t_peer, "PyOD LOCI")
        print(f"    AUC ours {auc(y, s):.3f}   PyOD {auc(y, m.decision_scores_):.3f}")


def lb_abod():
    X, y = planted(2_000, 4, 5)
    t_lb, s_lb = best_of(lambda: v.lb_abod_f64(X, 10, 10, "euclidean")[0], 1)
    t_abod, s = best_of(lambda: v.angle_based_outlier_detection_f64(X, "linear", distance="euclidean")[0], 1)
    row("LB-ABOD n=2000 k=10 l=10", t_lb, t_abod, "our ABOD")
    lowest = np.argsort(s)[:10]
    print(f"    the 10 lowest ABOD factors found exactly: {np.array_equal(np.sort(s_lb[lowest]), np.sort(s[lowest]))}")


def timings():
    for n in (50_000, 100_000):
        X, _ = gaussian_blobs(n, 8, 20, seed=6)
        index = v.build_kd_tree_f64(X)
        calls = {
            "KDEOS kmin=5 kmax=20": lambda: v.kdeos_f64(X, 5, 20, distance="euclidean", index=index),
            "LDF k=20": lambda: v.local_density_factor_f64(X, 20, 1.0, 0.1, "gaussian", "euclidean", index=index),
            "KDLOF k=20": lambda: v.simple_kernel_density_lof_f64(X, 20, 1.0, "gaussian", "euclidean", index=index),
            "INFLO k=20": lambda: v.influence_outlier_f64(X, 20, 1.0, "euclidean", index=index),
            "DB score d=4": lambda: v.db_outlier_score_f64(X, 4.0, "euclidean", index=index),
            "DB detection d=4": lambda: v.db_outlier_detection_f64(X, 4.0, 0.99, "euclidean", index=index),
            "COP k=20 chi2": lambda: v.correlation_outlier_probabilities_f64(X, 20, 0.1, "chi2", "euclidean",
                                                                            index=index),
            "DWOF k=20 delta=1.5": lambda: v.dynamic_window_outlier_factor_f64(X, 20, 1.5, "euclidean", index=index),
            "aLOCI nmin=20 alpha=4 g=10": lambda: v.approximate_local_correlation_integral_f64(
                X, 20, 4, 10, 1, distance="euclidean"),
        }
        t_knn, _ = best_of(lambda: index.knn(X, X, "euclidean", 20, True), repeat=1)
        print(f"  n={n} d=8: the bare kNN pass (k = 20) takes {t_knn * 1e3:.1f} ms")
        for name, call in calls.items():
            t, _ = best_of(call, repeat=1)
            print(f"    {name:<30} {t * 1e3:10.1f} ms")


PEAK = r"""
import sys
import numpy as np
from revuvu import _vesk as v
sys.path.insert(0, {here!r})
from common import gaussian_blobs
X, _ = gaussian_blobs({n}, 4, 20, seed=7)
index = v.build_kd_tree_f64(X)
{call}
# The high-water mark of this process's own memory (ru_maxrss would carry
# the parent's across the exec).
with open("/proc/self/status") as status:
    print(next(int(line.split()[1]) for line in status if line.startswith("VmHWM")) / 1024)
"""


def peak(n, call):
    """The peak resident size of a process that makes `call`, less that of
    one that only prepares it (MB)."""
    import os

    def run(c):
        code = PEAK.format(here=os.path.dirname(os.path.abspath(__file__)), n=n, call=c)
        done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
        return float(done.stdout.strip())

    return run(call) - run("pass")


def memory():
    n = 5_000
    X, _ = gaussian_blobs(n, 4, 20, seed=7)
    D = np.sort(np.linalg.norm(X[:200, None, :] - X[None, :, :], axis=2), axis=1)
    for share in (0.01, 0.10):
        r = float(np.median(D[:, int(share * n)]))
        mb = peak(n, f"v.local_correlation_integral_f64(X, {r}, 20, 0.5, 'euclidean', index=index)")
        print(f"  LOCI n={n} rmax covering {share:.0%} of the rows: peak grows by {mb:8.1f} MB"
              f"  (the range lists alone: {n * share * n * 16 / 2**20:8.1f} MB)")
    n = 50_000
    for kmax in (20, 100):
        mb = peak(n, f"v.kdeos_f64(X, 5, {kmax}, distance='euclidean', index=index)")
        print(f"  KDEOS n={n} kmin=5 kmax={kmax}: peak grows by {mb:8.1f} MB"
              f"  (the n x nk table: {n * (kmax - 4) * 8 / 2**20:6.1f} MB)")


if __name__ == "__main__":
    print(f"threads: {v.get_sarnu_parallelism()}")
    if ABOD is not None:
        pyod_peers()
    else:
        print("  PyOD not installed: ABOD, FastABOD, SOD and LOCI peers skipped")
    lb_abod()
    timings()
    memory()
