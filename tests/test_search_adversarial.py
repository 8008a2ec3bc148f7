"""Search indexes on adversarial data: distances that overflow to +inf,
ties at +inf, and data made mostly of exact duplicates. Every index must
answer exactly as the linear scan."""

import subprocess
import sys

import numpy as np
import pytest

from revuvu import _vesk

KINDS = ["kd_tree", "vp_tree", "cover_tree"]
SUFFIX = {np.float32: "f32", np.float64: "f64"}


def build(kind, dtype, data):
    return getattr(_vesk, f"build_{kind}_{SUFFIX[dtype]}")(data)


def assert_same_answers(index, reference, data, query, k, radius):
    got, want = index.knn(data, query, "euclidean", k, True), reference.knn(data, query, "euclidean", k, True)
    np.testing.assert_array_equal(got[0], want[0])
    np.testing.assert_array_equal(got[1], want[1])
    got, want = index.radius_search(data, query, "euclidean", radius, True), reference.radius_search(
        data, query, "euclidean", radius, True
    )
    for gi, wi, gd, wd in zip(got[0], want[0], got[1], want[1]):
        # Range lists are sorted by distance; equal distances may come in
        # another order, so each list is compared by (distance, index).
        assert sorted(zip(gd.tolist(), gi.tolist())) == sorted(zip(wd.tolist(), wi.tolist()))


# Squares of these coordinates overflow, so many measured distances are +inf
# while every nearest neighbour lies at a finite distance: an infinite
# distance to a vantage point or parent must not prune.
@pytest.mark.parametrize("kind", ["vp_tree", "cover_tree", "kd_tree"])
@pytest.mark.parametrize("dtype, scale", [(np.float64, 1e154), (np.float32, 1e19)])
def test_overflowing_distances_answer_as_the_linear_scan(kind, dtype, scale):
    data = (np.random.default_rng(7).standard_normal((700, 2)) * scale).astype(dtype)
    reference = build("linear_scan", dtype, data)
    d = reference.knn(data, data, "euclidean", 700, False)[1]
    assert np.isinf(d).mean() > 0.3 and np.isfinite(d[:, 1]).all()  # what this test is about
    assert_same_answers(build(kind, dtype, data), reference, data, data, 5, 0.3 * scale)


# Every distance from row 513 overflows: all rows tie at +inf and the
# smaller indices come first, as in the linear scan.
@pytest.mark.parametrize("kind", KINDS)
def test_ties_at_infinity_go_to_the_smaller_index(kind):
    data = np.array([[2.0**i] for i in range(1024)])
    reference = build("linear_scan", np.float64, data)
    index = build(kind, np.float64, data)
    got, want = index.knn(data, data, "euclidean", 3, True), reference.knn(data, data, "euclidean", 3, True)
    np.testing.assert_array_equal(got[0], want[0])
    np.testing.assert_array_equal(got[0][513], [0, 1, 2])
    assert np.isinf(got[1][513]).all()
