"""The kernel-density, range, grid, subspace, window and angle-based
detectors as whole runs: the same bytes for every pool size, and Ctrl-C
stopping long runs promptly."""

import numpy as np
import pytest

from revuvu import _vesk as v
from test_interruptible import interrupted_from_outside, outputs_per_pool_size

PROBE = r"""
import hashlib, json
import numpy as np
from revuvu import _vesk as v
data = np.random.default_rng(3).normal(size=(1500, 4))
out = {}
for s, X in (("_f64", data), ("_f32", data.astype(np.float32))):
    ix = getattr(v, "build_vp_tree" + s)(X, "euclidean")
    f = lambda name: getattr(v, name + s)
    out["kdeos" + s] = f("kdeos")(X, 3, 12, distance="euclidean", index=ix)[0]
    out["ldf" + s] = f("local_density_factor")(X, 10, 1.2, 0.1, "gaussian", "euclidean", index=ix)[0]
    out["kdlof" + s] = f("simple_kernel_density_lof")(X, 10, 1.0, "triweight", "euclidean", index=ix)[0]
    out["inflo" + s] = f("influence_outlier")(X, 10, 1.0, "euclidean", index=ix)[0]
    out["dwof" + s] = f("dynamic_window_outlier_factor")(X, 8, 1.2, "euclidean", index=ix)[0]
    out["db" + s] = f("db_outlier_score")(X, 1.0, "euclidean", index=ix)[0]
    out["dbd" + s] = f("db_outlier_detection")(X, 1.0, 0.97, "euclidean", index=ix)[0]
    out["loci" + s] = f("local_correlation_integral")(X[:400], 1.5, 10, 0.5, "euclidean",
                                                      index=getattr(v, "build_vp_tree" + s)(X[:400], "euclidean"))[0]
    out["aloci" + s] = f("approximate_local_correlation_integral")(X, 10, 3, 4, 5, distance="euclidean")[0]
    out["sod" + s] = f("subspace_outlier_degree")(X[:600], 10, 0.8, "euclidean",
                                                  index=getattr(v, "build_vp_tree" + s)(X[:600], "euclidean"))[0]
    out["cop" + s] = f("correlation_outlier_probabilities")(X, 10, 0.1, "gamma", "euclidean", index=ix)[0]
    out["abod" + s] = f("angle_based_outlier_detection")(X[:150], distance="euclidean")[0]
    out["fast" + s] = f("fast_angle_based_outlier_detection")(X, 10, distance="euclidean", index=ix)[0]
    out["lb" + s] = f("lb_abod")(X[:400], 10, 5, "euclidean")[0]
    out["lbk" + s] = f("lb_abod_kernel")(X[:400], 10, 5, "poly2", distance="euclidean")[0]
print(json.dumps({k: hashlib.sha256(a.tobytes()).hexdigest() for k, a in out.items()}))
"""


def test_scores_are_identical_for_every_pool_size():
    one, several = outputs_per_pool_size(PROBE, (1, 5))
    assert one == several


def long_run(call):
    rng = np.random.default_rng(0)
    if call == "abod":
        X = rng.normal(size=(4000, 3))
        return lambda: v.angle_based_outlier_detection_f64(X, "linear", distance="euclidean")
    if call == "lb_abod":
        X = rng.normal(size=(40000, 3))
        return lambda: v.lb_abod_f64(X, 10, 10, "euclidean")
    if call == "dwof":
        # Windows that grow by 0.01 % an iteration towards a far lone row.
        X = np.vstack([rng.normal(size=(3000, 2)), [[1e6, 1e6]]])
        index = v.build_kd_tree_f64(X)
        return lambda: v.dynamic_window_outlier_factor_f64(X, 5, 1.0001, "euclidean", index=index)
    X = rng.normal(size=(400000, 4))
    return lambda: v.approximate_local_correlation_integral_f64(X, 2, 2, 40, 1, distance="euclidean")


@pytest.mark.parametrize("call", ["abod", "lb_abod", "dwof", "aloci"])
def test_ctrl_c_stops_a_long_run_promptly(call):
    run = long_run(call)
    assert interrupted_from_outside(0.3, run) < 3.0
