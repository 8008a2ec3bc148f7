"""Outlier detectors beside their peers, in one process, the same threads.

- LOF (k = 20) beside scikit-learn LocalOutlierFactor(n_jobs=-1), n =
  200,000: d = 8 with our k-d tree against the peer's kd_tree, d = 32 with
  our vantage-point tree against its ball_tree. Our time includes the index
  build.
- Isolation forest (100 trees, subsample 256) beside scikit-learn
  IsolationForest(n_jobs=-1), fit plus score_samples, n = 200,000, d = 16.
- kNN outlier and weighted kNN beside PyOD KNN (largest / mean, n_jobs=-1),
  n = 200,000, d = 8; COF beside PyOD COF, n = 5,000 (PyOD is skipped when
  not installed).
- The other neighbourhood detectors at n = 100,000 and 200,000 (d = 8,
  k = 20) beside the bare all-points kNN pass, to show them linear in n.

Prints times and the ratio ours / peer (below 1: we are faster).
"""

import numpy as np
from sklearn.ensemble import IsolationForest
from sklearn.neighbors import LocalOutlierFactor

from revuvu import _vesk as v

from common import best_of, gaussian_blobs

try:
    from pyod.models.cof import COF
    from pyod.models.knn import KNN
except ImportError:
    KNN = COF = None

K = 20


def row(label, ours, peer, peer_name):
    print(f"  {label:<34} ours {ours * 1e3:9.1f} ms   {peer_name:<10} {peer * 1e3:9.1f} ms   ratio {ours / peer:5.2f}")


def lof(n, d, tree, peer_algorithm):
    X, _ = gaussian_blobs(n, d, 20, seed=1)
    build = getattr(v, f"build_{tree}_f64")

    def ours():
        return v.local_outlier_factor_f64(X, K, "euclidean", index=build(X))[0]

    def peer():
        return -LocalOutlierFactor(n_neighbors=K, algorithm=peer_algorithm, n_jobs=-1).fit(X).negative_outlier_factor_

    t_ours, s_ours = best_of(ours, repeat=2)
    t_peer, s_peer = best_of(peer, repeat=1)
    row(f"LOF n={n} d={d} ({tree})", t_ours, t_peer, peer_algorithm)
    print(f"    largest relative difference {np.max(np.abs(s_ours - s_peer) / s_peer):.2e}")


def forest(n, d):
    X, _ = gaussian_blobs(n, d, 20, seed=2)
    t_ours, _ = best_of(lambda: v.isolation_forest_f64(X, 100, 256, 1), repeat=3)
    t_peer, _ = best_of(lambda: IsolationForest(n_estimators=100, max_samples=256, n_jobs=-1, random_state=1)
                        .fit(X).score_samples(X), repeat=1)
    row(f"isolation forest n={n} d={d}", t_ours, t_peer, "sklearn")


def pyod_knn(n, d):
    X, _ = gaussian_blobs(n, d, 20, seed=3)
    for family, method in (("k_nearest_neighbors_outlier", "largest"), ("weighted_knn", "mean")):
        f = getattr(v, family + "_f64")
        t_ours, s_ours = best_of(lambda: f(X, K, "euclidean", index=v.build_kd_tree_f64(X))[0], repeat=2)
        t_peer, model = best_of(lambda: KNN(n_neighbors=K, method=method, n_jobs=-1).fit(X), repeat=1)
        row(f"{family} n={n}", t_ours, t_peer, "PyOD KNN")
        expected = model.decision_scores_ * (K if method == "mean" else 1)
        print(f"    agreement: largest relative difference {np.max(np.abs(s_ours - expected) / expected):.2e}")


def pyod_cof(n):
    rng = np.random.default_rng(4)
    X = rng.normal(size=(n, 4))
    t_ours, s_ours = best_of(
        lambda: v.connectivity_outlier_factor_f64(X, K, "euclidean", index=v.build_kd_tree_f64(X))[0], repeat=2)
    t_peer, model = best_of(lambda: COF(n_neighbors=K).fit(X), repeat=1)
    row(f"COF n={n}", t_ours, t_peer, "PyOD COF")
    # Agreement where the chain follows the distance order: at 2^i every
    # point's neighbours lie on one side of it, nearest first.
    line = (2.0 ** np.arange(60))[:, None]
    ours = v.connectivity_outlier_factor_f64(line, K, "euclidean", index=v.build_kd_tree_f64(line))[0]
    theirs = COF(n_neighbors=K).fit(line).decision_scores_ * (K + 1) / K
    print(f"    half-line agreement: largest relative difference {np.max(np.abs(ours - theirs) / theirs):.2e}")


def scaling():
    print(f"  neighbourhood detectors beside the bare all-points kNN pass (k = {K}, d = 8, k-d tree)")
    families = ["k_nearest_neighbors_distance_deviation", "outlier_detection_independence_neighbor",
                "simplified_lof", "connectivity_outlier_factor", "local_density_outlier_factor",
                "local_isolation_coefficient", "variance_of_volume"]
    times = {}
    for n in (100_000, 200_000):
        X, _ = gaussian_blobs(n, 8, 20, seed=5)
        index = v.build_kd_tree_f64(X)
        calls = {name: (lambda f=getattr(v, name + "_f64"): f(X, K, "euclidean", index=index))
                 for name in families}
        calls["flexible_lof"] = lambda: v.flexible_lof_f64(X, K, K, "euclidean", index=index)
        calls["local_outlier_probabilities"] = lambda: v.local_outlier_probabilities_f64(X, K, 3, "euclidean",
                                                                                        index=index)
        for name, call in calls.items():
            # The pass is timed beside each detector, so that a change of
            # load on a shared machine meets both.
            t_knn, _ = best_of(lambda: index.knn(X, X, "euclidean", K, True), repeat=2)
            t, _ = best_of(call, repeat=2)
            times.setdefault(name, []).append(t / t_knn)
            row(f"{name} n={n}", t, t_knn, "kNN pass")
    for name, (small, large) in times.items():
        print(f"    {name:<42} ratio to the pass at 100k {small:4.2f}, at 200k {large:4.2f}")


if __name__ == "__main__":
    print(f"threads: {v.get_sarnu_parallelism()}")
    lof(200_000, 8, "kd_tree", "kd_tree")
    lof(200_000, 32, "vp_tree", "ball_tree")
    forest(200_000, 16)
    if KNN is not None:
        pyod_knn(200_000, 8)
        pyod_cof(5_000)
    else:
        print("  PyOD not installed: KNN and COF skipped")
    scaling()
