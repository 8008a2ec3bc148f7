"""Outlier detectors as whole runs: the same bytes for every pool size, and
Ctrl-C stopping a long run promptly."""

import numpy as np
import pytest

from revuvu import _vesk as v
from test_interruptible import interrupted_from_outside, outputs_per_pool_size

PROBE = r"""
import hashlib, json
import numpy as np
from revuvu import _vesk as v
data = np.random.default_rng(3).normal(size=(3000, 4))
out = {}
for suffix, X in (("_f64", data), ("_f32", data.astype(np.float32))):
    build = getattr(v, "build_kd_tree" + suffix)(X)
    for name in ["k_nearest_neighbors_outlier", "weighted_knn", "k_nearest_neighbors_distance_deviation",
                 "outlier_detection_independence_neighbor", "local_outlier_factor", "simplified_lof",
                 "connectivity_outlier_factor", "local_density_outlier_factor", "local_isolation_coefficient",
                 "variance_of_volume"]:
        out[name + suffix] = getattr(v, name + suffix)(X, 12, "euclidean", index=build)[0]
    out["flexible_lof" + suffix] = getattr(v, "flexible_lof" + suffix)(X, 5, 12, "euclidean", index=build)[0]
    out["loop" + suffix] = getattr(v, "local_outlier_probabilities" + suffix)(X, 12, 3, "euclidean", index=build)[0]
    out["centre" + suffix] = getattr(v, "distance_from_center" + suffix)(X, "euclidean")[0]
    out["forest" + suffix] = getattr(v, "isolation_forest" + suffix)(X, 40, 256, 9)[0]
print(json.dumps({k: hashlib.sha256(a.tobytes()).hexdigest() for k, a in out.items()}))
"""


def test_scores_are_identical_for_every_pool_size():
    one, several = outputs_per_pool_size(PROBE, (1, 5))
    assert one == several


@pytest.mark.parametrize("call", ["lof", "ldof", "forest"])
def test_ctrl_c_stops_a_long_run_promptly(call):
    rng = np.random.default_rng(0)
    if call == "forest":
        data = rng.normal(size=(5000, 4))
        run = lambda: v.isolation_forest_f64(data, 10**7, 256, None)  # noqa: E731
    elif call == "lof":
        # Uniform 24-dimensional points: every search is nearly a full scan.
        data = rng.uniform(size=(60000, 24))
        index = v.build_vp_tree_f64(data)
        run = lambda: v.local_outlier_factor_f64(data, 10, "euclidean", index=index)  # noqa: E731
    else:
        # The pair loop of LDOF after a short neighbour pass.
        data = rng.normal(size=(20000, 3))
        index = v.build_kd_tree_f64(data)
        run = lambda: v.local_density_outlier_factor_f64(data, 400, "euclidean", index=index)  # noqa: E731
    assert interrupted_from_outside(0.3, run) < 3.0
    # The next call runs normally.
    assert v.local_outlier_factor_f64(data[:50], 3, "euclidean", index=v.build_vp_tree_f64(data[:50]))[0].shape == (50,)
