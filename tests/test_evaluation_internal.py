"""Internal cluster-validity measures: silhouettes, centroid-based indices,
spread statistics, pair-ranking indices, DBCV and neighbour consistency."""

import math
import os
import subprocess
import sys

import numpy as np
import pytest
from sklearn.metrics import calinski_harabasz_score, davies_bouldin_score, silhouette_samples
from sklearn.neighbors import NearestNeighbors

from revuvu import _vesk as v
from revuvu import _vesk_testing as vt
from test_interruptible import interrupted_from_outside, outputs_per_pool_size

NOISE_MEASURES = ["simplified_silhouette_score", "silhouette_score", "davies_bouldin", "variance_ratio",
                  "squared_error_stats", "c_index_score", "concordance", "cluster_radius_stats", "pbm"]
ALL_MEASURES = NOISE_MEASURES + ["dbcv_score", "neighbor_consistency"]


def col(*values):
    return np.array(values, dtype=np.float64).reshape(-1, 1)


def lab(*values):
    return np.array(values, dtype=np.int64)


def call(name, data, labels, **kw):
    if name == "neighbor_consistency":
        kw.setdefault("k", 2)
    return getattr(v, name)(data, labels, **kw)


def blobs(n, d, k, seed=0, spread=1.0):
    rng = np.random.default_rng(seed)
    centres = rng.uniform(-10, 10, size=(k, d))
    labels = np.arange(n, dtype=np.int64) % k
    rng.shuffle(labels)
    return centres[labels] + rng.normal(scale=spread, size=(n, d)), labels


# --- the shared front end -------------------------------------------------------


@pytest.mark.parametrize("labels, noise_label, handling, groups, ignored", [
    ([5, -1, 5, 2], None, "ignore", [([1], False), ([3], False), ([0, 2], False)], 0),
    ([3, -1, 3, -1, 0], -1, "merge", [([1, 3], True), ([4], False), ([0, 2], False)], 0),
    ([3, -1, 3, -1, 0], -1, "singletons", [([1], True), ([3], True), ([4], False), ([0, 2], False)], 0),
    ([3, -1, 3, -1, 0], -1, "ignore", [([4], False), ([0, 2], False)], 2),
    ([3, -1, 3, -1, 0], 7, "ignore", [([1, 3], False), ([4], False), ([0, 2], False)], 0),
    ([], -1, "merge", [], 0),
])
def test_grouping_by_label(labels, noise_label, handling, groups, ignored):
    got_groups, got_ignored = vt.internal_group_by_label(lab(*labels), noise_label, handling)
    assert got_groups == groups and got_ignored == ignored


def test_centroid_multiplies_by_the_reciprocal():
    rows = np.array([[1.0, 2.0], [3.0, 5.0]])
    assert vt.internal_cluster_centroid(rows, lab(0, 1)) == [2.0, 3.5]
    rows = np.array([[0.1], [0.2], [0.4]])
    assert vt.internal_cluster_centroid(rows, lab(0, 1, 2)) == [((0.1 + 0.2) + 0.4) * (1.0 / 3.0)]


@pytest.mark.parametrize("name", ALL_MEASURES)
def test_argument_conversions(name):
    data, labels = col(0, 1, 10, 11), lab(0, 0, 1, 1)
    expected = call(name, data, labels)
    # Exact dtypes only.
    with pytest.raises(TypeError, match="^argument 'data': "):
        call(name, data.astype(np.float32), labels)
    with pytest.raises(TypeError, match="^argument 'labels': "):
        call(name, data, labels.astype(np.int32))
    with pytest.raises(TypeError, match="^argument 'data': "):
        call(name, data.ravel(), labels)
    # Any strides: the same as the C-ordered copy.
    wide = np.hstack([data, data * 3.0 + 1.0])
    wide_labels = np.repeat(labels, 2)
    for strided, contiguous, lbl in [
        (np.asfortranarray(wide), np.ascontiguousarray(wide), labels),
        (wide[:, ::-1], np.ascontiguousarray(wide[:, ::-1]), labels),
        (np.repeat(wide, 2, axis=0)[::2], wide, wide_labels[::2]),
    ]:
        assert repr(call(name, strided, lbl)) == repr(call(name, contiguous, np.ascontiguousarray(lbl)))
    # One label per row, as the internal assertion with both numbers.
    with pytest.raises(BaseException, match=r"^lengths differ \(left: 4, right: 3\)$") as info:
        call(name, data, labels[:3])
    assert type(info.value).__name__ == "PanicException"
    assert repr(call(name, data, labels)) == repr(expected)


@pytest.mark.parametrize("name", NOISE_MEASURES)
def test_noise_handling_argument(name):
    data, labels = col(0, 1, 10, 11, 5), lab(0, 0, 1, 1, -1)
    merged = call(name, data, labels, noise_label=-1, noise_handling="merge")
    assert repr(call(name, data, labels, noise_label=-1, noise_handling="Merge_Noise")) == repr(merged)
    assert repr(call(name, data, labels, noise_label=None)) == repr(call(name, data, labels))
    with pytest.raises(ValueError, match="^unknown noise_handling 'merged', valid: ignore, singletons, merge$"):
        call(name, data, labels, noise_handling="MERGED")
    # The text is checked before the lengths.
    with pytest.raises(ValueError, match="^unknown noise_handling 'unknown'"):
        call(name, data, labels[:3], noise_handling="unknown")
    for bad in (None, 1):
        with pytest.raises(TypeError, match="^argument 'noise_handling': "):
            call(name, data, labels, noise_handling=bad)
    with pytest.raises(TypeError, match="^argument 'noise_label': "):
        call(name, data, labels, noise_label="x")
    with pytest.raises(OverflowError):
        call(name, data, labels, noise_label=2**63)


@pytest.mark.parametrize("name, extra, value, error", [
    ("silhouette_score", "penalize", None, TypeError),
    ("simplified_silhouette_score", "penalize", 1, TypeError),
    ("variance_ratio", "penalize", None, TypeError),
    ("davies_bouldin", "p", None, TypeError),
    ("davies_bouldin", "p", "2", TypeError),
    ("neighbor_consistency", "k", None, TypeError),
    ("neighbor_consistency", "k", -1, OverflowError),
])
def test_extra_argument_errors(name, extra, value, error):
    with pytest.raises(error) as info:
        call(name, col(0, 1, 10, 11), lab(0, 0, 1, 1), **{extra: value})
    if error is TypeError:
        assert str(info.value).startswith(f"argument '{extra}': ")


def test_extra_arguments_accepted_forms():
    data, labels = col(0, 2, 10, 12), lab(0, 0, 1, 1)
    assert v.davies_bouldin(data, labels, p=2) == v.davies_bouldin(data, labels, p=2.0)
    assert v.variance_ratio(data, labels, penalize=np.bool_(True)) == v.variance_ratio(data, labels, penalize=True)
    assert v.dbcv_score(data, labels, None) == v.dbcv_score(data, labels)


# --- worked examples ----------------------------------------------------------


def test_silhouettes_worked_example():
    data, labels = col(0, 1, 10, 11), lab(0, 0, 1, 1)
    s = v.silhouette_score(data, labels)
    assert list(s) == ["mean", "stddev", "values"]
    np.testing.assert_allclose(s["values"], [9.5 / 10.5, 8.5 / 9.5, 8.5 / 9.5, 9.5 / 10.5], rtol=1e-15)
    assert s["mean"] == pytest.approx(0.899749, abs=1e-6)
    assert s["stddev"] == pytest.approx(0.005788, abs=1e-6)
    simple = v.simplified_silhouette_score(data, labels)
    np.testing.assert_allclose(simple["values"], [10 / 10.5, 9 / 9.5, 9 / 9.5, 10 / 10.5], rtol=1e-15)
    assert simple["mean"] == pytest.approx(0.949875, abs=1e-6)


def test_centroid_and_spread_worked_example():
    data, labels = col(0, 2, 10, 12), lab(0, 0, 1, 1)
    assert v.davies_bouldin(data, labels) == 0.2
    assert v.variance_ratio(data, labels) == 50.0
    assert v.pbm(data, labels) == 625.0
    assert v.squared_error_stats(data, labels) == {"mean": 1.0, "sum_of_squares": 4.0, "rmsd": 1.0}
    assert v.cluster_radius_stats(data, labels) == {"weighted": 1.0, "unweighted": 1.0}


def test_pair_ranking_worked_examples():
    data = col(0, 1, 10, 11)
    assert v.c_index_score(data, lab(0, 0, 1, 1)) == 0.0
    c = v.concordance(data, lab(0, 0, 1, 1))
    assert list(c) == ["gamma", "tau"]
    assert c["gamma"] == 1.0 and c["tau"] == pytest.approx(8 / math.sqrt(120), rel=1e-15)
    assert v.c_index_score(data, lab(0, 1, 0, 1)) == pytest.approx(18 / 19, rel=1e-15)
    # gamma -0.5 and tau -0.365 are reported as 0.0.
    assert v.concordance(data, lab(0, 1, 0, 1)) == {"gamma": 0.0, "tau": 0.0}


def test_dbcv_worked_example():
    data = np.array([[0, 0], [1, 0], [2, 0], [10, 0], [11, 0], [12, 0]], dtype=np.float64)
    labels = lab(0, 0, 0, 1, 1, 1)
    expected = (10 - math.sqrt(1.6)) / 10
    assert v.dbcv_score(data, labels) == pytest.approx(expected, rel=1e-14)
    noisy = np.vstack([data, [[50, 50]]])
    assert v.dbcv_score(noisy, lab(0, 0, 0, 1, 1, 1, -1), -1) == pytest.approx(expected * 6 / 7, rel=1e-14)
    # Without noise_label, -1 is a cluster of one point: it only counts in n.
    assert v.dbcv_score(noisy, lab(0, 0, 0, 1, 1, 1, -1)) == pytest.approx(expected * 6 / 7, rel=1e-14)
    # Swapping the label values changes at most the summation order.
    assert v.dbcv_score(data, lab(1, 1, 1, 0, 0, 0)) == pytest.approx(expected, rel=1e-15)


def test_neighbor_consistency_examples():
    r = v.neighbor_consistency(col(0, 1, 2), lab(7, 5, 5), 1)
    assert list(r) == ["average", "full", "per_element_average", "per_element_full"]
    # Points 0 and 2 tie at distance 1 from point 1: the lower index wins.
    np.testing.assert_array_equal(r["per_element_average"], [0.0, 0.0, 1.0])
    one = v.neighbor_consistency(col(3), lab(1), 5)
    assert (one["average"], one["full"]) == (0.0, 1.0)
    np.testing.assert_array_equal(one["per_element_full"], [1.0])
    zero = v.neighbor_consistency(col(0, 1, 2), lab(1, 1, 1), 0)
    assert zero["average"] == zero["full"] == 0.0 and not zero["per_element_full"].any()
    # k >= n: every other point; two clusters of equal size s score (s - 1) / (n - 1).
    every = v.neighbor_consistency(col(0, 1, 2, 10, 11, 12), lab(0, 0, 0, 1, 1, 1), 10)
    np.testing.assert_array_equal(every["per_element_average"], np.full(6, 2 / 5))
    # A duplicate is found first.
    dup = v.neighbor_consistency(col(0, 5, 0.5, 5), lab(0, 1, 0, 2), 1)
    np.testing.assert_array_equal(dup["per_element_average"], [1.0, 0.0, 1.0, 0.0])


@pytest.mark.parametrize("name, expected", [
    ("silhouette_score", {"mean": 0.0, "stddev": 0.0}),
    ("simplified_silhouette_score", {"mean": 0.0, "stddev": 0.0}),
    ("davies_bouldin", 0.0),
    ("variance_ratio", 0.0),
    ("pbm", 0.0),
    ("squared_error_stats", {"mean": 0.0, "sum_of_squares": 0.0, "rmsd": 0.0}),
    ("cluster_radius_stats", {"weighted": 0.0, "unweighted": 0.0}),
    ("c_index_score", 1.0),
    ("concordance", {"gamma": 0.0, "tau": 0.0}),
    ("dbcv_score", 0.0),
    ("neighbor_consistency", {"average": 0.0, "full": 0.0}),
])
def test_empty_input(name, expected):
    got = call(name, np.empty((0, 3)), lab())
    if isinstance(got, dict):
        arrays = [k for k in got if isinstance(got[k], np.ndarray)]
        for k in arrays:
            assert got.pop(k).shape == (0,)
    assert got == expected


# --- singletons, noise and degenerate clusterings -------------------------------


def test_one_cluster_and_all_equal_points():
    data = col(0, 1, 3, 7)
    one = lab(4, 4, 4, 4)
    s = v.silhouette_score(data, one)
    assert (s["mean"], s["stddev"]) == (0.0, 0.0) and not s["values"].any()
    assert v.davies_bouldin(data, one) == 2.0
    assert v.variance_ratio(data, one) == 0.0
    assert v.pbm(data, one) == 0.0
    assert v.c_index_score(col(2, 2, 2, 2), lab(0, 0, 1, 1)) == 1.0
    assert v.c_index_score(data, lab(0, 1, 2, 3)) == 1.0
    assert v.concordance(data, lab(0, 1, 2, 3))["gamma"] == 0.0
    # Every point on its centroid: W = 0 gives 0.0 (scikit-learn gives 1.0).
    assert v.variance_ratio(col(1, 1, 5, 5), lab(0, 0, 1, 1)) == 0.0
    assert v.dbcv_score(data, lab(0, 1, 2, 3)) == 0.0
    assert math.isnan(v.dbcv_score(data, one))
    assert math.isnan(v.dbcv_score(col(1, 1, 1, 9, 20), lab(0, 0, 0, 1, 2)))


def test_silhouette_singleton_label_under_each_handling():
    data, labels = col(0, 1, 10, 11, 30), lab(0, 0, 1, 1, 2)
    ignore = v.silhouette_score(data, labels)
    assert ignore["values"][4] == 0.0
    np.testing.assert_array_equal(ignore["values"][:4], v.silhouette_score(data[:4], labels[:4])["values"])
    merge = v.silhouette_score(data, labels, noise_handling="merge")
    assert merge["values"][4] == 1.0
    singletons = v.silhouette_score(data, labels, noise_handling="singletons")
    assert singletons["values"][4] == 0.0
    # Point 3 at 11 has a = 1; the lone point at 12 is a candidate for b
    # (distance 1) except under ignore, where group 0 (mean 10.5) is nearest.
    near = col(0, 1, 10, 11, 12)
    assert v.silhouette_score(near, labels, noise_handling="singletons")["values"][3] == 0.0
    assert v.silhouette_score(near, labels)["values"][3] == pytest.approx((10.5 - 1.0) / 10.5)


def test_penalize_scales_by_the_share_kept():
    data, labels = blobs(10, 2, 2, seed=3)
    labels[[2, 7]] = -1
    plain = v.silhouette_score(data, labels, -1)
    penalized = v.silhouette_score(data, labels, -1, penalize=True)
    assert penalized["mean"] == 0.8 * plain["mean"] and penalized["stddev"] == 0.8 * plain["stddev"]
    np.testing.assert_array_equal(plain["values"][[2, 7]], [0.0, 0.0])
    for other in ("merge", "singletons"):
        assert repr(v.silhouette_score(data, labels, -1, other, True)) == repr(
            v.silhouette_score(data, labels, -1, other))
    assert v.variance_ratio(data, labels, -1, penalize=True) == 0.8 * v.variance_ratio(data, labels, -1)
    clean = blobs(10, 2, 2, seed=3)
    assert v.silhouette_score(*clean, penalize=True)["mean"] == v.silhouette_score(*clean)["mean"]


def test_variance_ratio_merge_leaves_centroidless_groups_out():
    # The lone label 2 and the merged noise (two points): neither pass sees
    # them, n still counts them.
    data, labels = col(0, 2, 10, 12, 40, 50, 60), lab(0, 0, 1, 1, 2, -1, -1)
    got = v.variance_ratio(data, labels, -1, "merge")
    assert got == pytest.approx((7 - 2) / (2 - 1) * (104 - 4) / 4)
    assert v.variance_ratio(data, labels, -1, "ignore") == got  # the same groups, the same n


def test_simplified_silhouette_merged_noise_uses_its_mean():
    data, labels = col(0, 2, 20, 22, 9, 11), lab(0, 0, 1, 1, -1, -1)
    got = v.simplified_silhouette_score(data, labels, -1, "merge")["values"]
    # Noise points 9 and 11: a = 1 from their mean 10; b = 8 from centroid 1,
    # and 10 from centroid 21 or 1.
    assert (got[4], got[5]) == (7 / 8, 9 / 10)
    # Point 2: a = 1 from centroid 1, b = 7 through the nearest noise member 9.
    assert got[1] == pytest.approx(6 / 7)
    assert v.simplified_silhouette_score(data, labels, -1, "ignore")["values"][4] == 0.0


def test_davies_bouldin_rules():
    data, labels = col(0, 2, 10, 12, 30), lab(0, 0, 1, 1, 2)
    # Under ignore the lone label gets R = 0 but counts in J.
    assert v.davies_bouldin(data, labels) == pytest.approx((0.2 + 0.2 + 0.0) / 3)
    # Under merge it meets each centroid through its only member: S / 29 and S / 19.
    assert v.davies_bouldin(data, labels, noise_handling="merge") == pytest.approx(
        (0.2 + 0.2 + 1.0 / 19) / 3)
    # p = 2: the scatter is the root mean square of the member distances.
    data2, labels2 = col(0, 1, 4, 20, 21, 22), lab(0, 0, 0, 1, 1, 1)
    s0 = math.sqrt(((5 / 3) ** 2 + (2 / 3) ** 2 + (7 / 3) ** 2) / 3)
    s1 = math.sqrt(2 / 3)
    assert v.davies_bouldin(data2, labels2, p=2.0) == pytest.approx((s0 + s1) / (21 - 5 / 3))


def test_pbm_and_spread_singletons():
    data, labels = col(0, 2, 10, 12, 30), lab(0, 0, 1, 1, -1)
    # Ignore drops the noise from the groups but not from the global mean.
    G = 54 / 5
    E1 = sum(abs(x - G) for x in (0, 2, 10, 12))
    assert v.pbm(data, labels, -1) == pytest.approx((10 * (E1 / 4) / 2) ** 2)
    # Singletons: D reaches the noise point, E1 its distance, K one more.
    E1s = E1 + abs(30 - G)
    assert v.pbm(data, labels, -1, "singletons") == pytest.approx((29 * (E1s / 4) / 3) ** 2)
    # Spread: a label of its own keeps the sums but divides by n + 1.
    for handling in ("ignore", "merge", "singletons"):
        s = v.squared_error_stats(col(0, 2, 10, 12, 30), lab(0, 0, 1, 1, 5), noise_handling=handling)
        assert s == {"mean": 4 / 5, "sum_of_squares": 4.0, "rmsd": math.sqrt(4 / 5)}
    r = v.cluster_radius_stats(data, labels, -1)
    assert r == {"weighted": 4 / 5, "unweighted": 1.0}
    r = v.cluster_radius_stats(data, labels, -1, "singletons")
    assert r == {"weighted": 4 / 5, "unweighted": 2 / 3}
    assert v.squared_error_stats(data, labels, -1) == {"mean": 1.0, "sum_of_squares": 4.0, "rmsd": 1.0}


def test_pair_ranking_noise_handling():
    data, labels = col(0, 1, 10, 11, 5, 6), lab(0, 0, 1, 1, -1, -1)
    ign = v.concordance(data, labels, -1)
    assert ign["gamma"] == 1.0
    # N' = 4 under ignore: tau as without the noise points.
    assert ign["tau"] == v.concordance(data[:4], labels[:4])["tau"]
    merged = v.concordance(data, labels, -1, "merge")
    singles = v.concordance(data, labels, -1, "singletons")
    assert merged != singles
    # The noise pair (distance 1) is a within pair under merge only; either
    # way the within pairs are the smallest distances.
    assert merged["gamma"] == singles["gamma"] == 1.0
    for handling in ("merge", "singletons"):
        assert v.c_index_score(data, labels, -1, handling) == 0.0
    # Under ignore the lone labels leave the population: 2 pairs among 4 points.
    assert v.c_index_score(col(0, 1, 10, 11, 50), lab(0, 0, 1, 1, 2)) == 0.0
    assert v.c_index_score(col(0, 1, 10, 11, 5), lab(0, 0, 1, 1, 2), noise_handling="merge") == 0.0


# --- oracles -----------------------------------------------------------------


@pytest.mark.parametrize("n, d, k", [(300, 3, 4), (257, 9, 7), (120, 16, 2)])
def test_against_scikit_learn(n, d, k):
    data, labels = blobs(n, d, k, seed=n, spread=3.0)
    labels = labels * 3 - 5  # arbitrary, also negative, label values
    np.testing.assert_allclose(v.silhouette_score(data, labels)["values"], silhouette_samples(data, labels),
                               rtol=1e-12, atol=1e-14)
    assert v.davies_bouldin(data, labels) == pytest.approx(davies_bouldin_score(data, labels), rel=1e-12)
    assert v.variance_ratio(data, labels) == pytest.approx(calinski_harabasz_score(data, labels), rel=1e-12)


@pytest.mark.parametrize("k", [1, 4, 20])
def test_neighbor_consistency_against_brute_force(k):
    data, labels = blobs(200, 4, 5, seed=k, spread=6.0)
    got = v.neighbor_consistency(data, labels, k)
    nn = NearestNeighbors(n_neighbors=k + 1, algorithm="brute").fit(data)
    idx = nn.kneighbors(data, return_distance=False)[:, 1:]
    same = labels[idx] == labels[:, None]
    np.testing.assert_array_equal(got["per_element_average"], same.sum(axis=1) / k)
    np.testing.assert_array_equal(got["per_element_full"], same.all(axis=1).astype(float))
    assert got["average"] == pytest.approx(same.mean())


def test_spread_statistics_against_numpy():
    data, labels = blobs(300, 5, 4, seed=11)
    centroids = {c: data[labels == c].mean(axis=0) for c in np.unique(labels)}
    t = np.array([np.linalg.norm(x - centroids[c]) for x, c in zip(data, labels)])
    s = v.squared_error_stats(data, labels)
    assert s["mean"] == pytest.approx(t.mean()) and s["sum_of_squares"] == pytest.approx((t ** 2).sum())
    assert s["rmsd"] == pytest.approx(np.sqrt((t ** 2).mean()))
    radii = np.array([t[labels == c].max() for c in centroids])
    sizes = np.array([(labels == c).sum() for c in centroids])
    r = v.cluster_radius_stats(data, labels)
    assert r["unweighted"] == pytest.approx(radii.mean()) and r["weighted"] == pytest.approx((radii * sizes).sum() / 300)


def c_index_reference(data, labels):
    from scipy.spatial.distance import pdist, squareform

    D = squareform(pdist(data))
    iu = np.triu_indices(len(data), 1)
    within = labels[iu[0]] == labels[iu[1]]
    allp = np.sort(D[iu])
    nw = within.sum()
    Sw = D[iu][within].sum()
    return (Sw - allp[:nw].sum()) / (allp[-nw:].sum() - allp[:nw].sum())


def concordance_reference(data, labels):
    from scipy.spatial.distance import pdist, squareform

    D = squareform(pdist(data))
    iu = np.triu_indices(len(data), 1)
    within = labels[iu[0]] == labels[iu[1]]
    w, b = np.sort(D[iu][within]), D[iu][~within]
    plus = np.searchsorted(w, b, "left").sum()
    minus = (len(w) - np.searchsorted(w, b, "right")).sum()
    n = len(data)
    nt = n * (n - 1) // 2
    T = nt * (nt - 1) / 2
    Dt = T - (len(w) * (len(w) - 1) + len(b) * (len(b) - 1)) / 2
    return (plus - minus) / (plus + minus), (plus - minus) / math.sqrt(T * Dt)


@pytest.mark.parametrize("n, k, grid", [(150, 4, False), (2100, 2, False), (2100, 3, True)])
def test_pair_ranking_against_direct_formulas(n, k, grid):
    # 2100 points: more than a million pair and within distances, so the
    # lists are ordered by partitions before std::sort; on a grid with many
    # equal distances.
    data, labels = blobs(n, 3, k, seed=2, spread=4.0)
    if grid:
        data = np.round(data)
    assert v.c_index_score(data, labels) == pytest.approx(c_index_reference(data, labels), rel=1e-10)
    gamma, tau = concordance_reference(data, labels)
    got = v.concordance(data, labels)
    assert got["gamma"] == pytest.approx(gamma, rel=1e-12) and got["tau"] == pytest.approx(tau, rel=1e-12)


def test_dbcv_trend():
    good = blobs(240, 2, 3, seed=4, spread=0.5)
    bad = blobs(240, 2, 3, seed=4, spread=6.0)
    assert 0.5 < v.dbcv_score(*good) <= 1.0
    assert v.dbcv_score(*bad) < v.dbcv_score(*good)
    shuffled = good[1].copy()
    np.random.default_rng(0).shuffle(shuffled)
    assert v.dbcv_score(good[0], shuffled) < 0.0


def test_dbcv_two_point_clusters_use_both_members():
    data = col(0, 1, 2, 10, 11)
    labels = lab(0, 0, 0, 1, 1)
    # Cluster 0's middle point (degree 2) against both points of cluster 1.
    got = v.dbcv_score(data, labels)
    assert math.isfinite(got) and -1.0 <= got <= 1.0
    assert v.dbcv_score(col(0, 1, 10, 11), lab(0, 0, 1, 1)) == pytest.approx(
        (9 - 1) / 9, rel=1e-12)


# --- the silhouette kernel, the pool and Ctrl-C --------------------------------


@pytest.mark.parametrize("d", [0, 1, 3, 7, 8, 9, 16, 17, 24])
def test_distance_sums_match_the_scalar_kernel(d):
    rng = np.random.default_rng(d)
    x = rng.normal(size=d) * 100
    for count in (0, 1, 3, 4, 5, 8, 11):
        rows = rng.normal(size=(count, d)) ** 3
        expected = 0.0
        for row in rows:
            expected += math.sqrt(vt.kernel_reduce("squared_distance_unrolled", x, row))
        assert vt.internal_distance_sum(x, rows) == expected


POOL_SCRIPT = """
import sys, numpy as np
from revuvu import _vesk as v
rng = np.random.default_rng(7)
data = rng.normal(size=(203, 11)) * np.linspace(1, 10, 11) + np.repeat(rng.normal(size=(7, 11)) * 20, 29, axis=0)
labels = np.repeat(np.arange(7, dtype=np.int64), 29)
labels[::13] = -1
out = [v.silhouette_score(data, labels, -1, "merge")["values"].tobytes().hex(),
       v.silhouette_score(data, labels)["values"].tobytes().hex(),
       repr(v.c_index_score(data, labels, -1, "singletons")), repr(v.concordance(data, labels, -1, "merge")),
       repr(v.dbcv_score(data, labels, -1)), v.neighbor_consistency(data, labels, 9)["per_element_average"].tobytes().hex(),
       repr(v.davies_bouldin(data, labels, -1, "merge", 1.5)), repr(v.variance_ratio(data, labels, -1, "singletons")),
       repr(v.pbm(data, labels, -1, "singletons")), repr(v.squared_error_stats(data, labels, -1, "merge")),
       v.simplified_silhouette_score(data, labels, -1, "merge")["values"].tobytes().hex(),
       repr(v.cluster_radius_stats(data, labels))]
print("\\n".join(out))
"""


def test_results_do_not_depend_on_the_pool_size():
    outputs = outputs_per_pool_size(POOL_SCRIPT, ("1", "4"))
    assert outputs[0] == outputs[1]


def long_inputs(kind, n):
    """Labels and keyword arguments that make a measure's cost grow with
    the square of n: k random clusters, pairs of points (n / 2 centroids),
    or half the points noise singletons beside 10 clusters."""
    rng = np.random.default_rng(0)
    if kind == "pairs":
        return np.arange(n, dtype=np.int64) // 2, {}
    if kind == "noise":
        labels = rng.integers(0, 10, size=n).astype(np.int64)
        labels[::2] = -1
        return labels, {"noise_label": -1, "noise_handling": "singletons"}
    return rng.integers(0, kind, size=n).astype(np.int64), {}


@pytest.mark.parametrize("name, n, d, kind", [
    ("silhouette_score", 60_000, 16, 10),
    ("simplified_silhouette_score", 80_000, 16, "noise"),
    ("davies_bouldin", 80_000, 16, "pairs"),
    ("pbm", 80_000, 16, "noise"),
    ("concordance", 30_000, 4, 500),
    ("c_index_score", 8_000, 4, 2),
    ("neighbor_consistency", 30_000, 16, 10),
    ("dbcv_score", 48_000, 4, 16),
])
def test_ctrl_c_stops_long_measures(name, n, d, kind):
    data = np.random.default_rng(1).normal(size=(n, d))
    labels, kwargs = long_inputs(kind, n)
    if name == "neighbor_consistency":
        kwargs["k"] = 10
    assert interrupted_from_outside(0.3, lambda: getattr(v, name)(data, labels, **kwargs)) < 0.3 + 1.0


MEMORY_SCRIPT = """
import resource, numpy as np
from revuvu import _vesk as v
n = 20000
data = np.arange(2 * n, dtype=np.float64).reshape(n, 2)
one = np.zeros(n, dtype=np.int64)
chain = np.array([[0 if r == 0 else n + r - 1, r + 1, r, r + 2] for r in range(n - 1)], dtype=np.float64)
v.silhouette_score(data[:8], one[:8] + np.arange(8) % 2)  # the pool exists
with open("/proc/self/statm") as f:
    size = int(f.read().split()[0]) * resource.getpagesize()
resource.setrlimit(resource.RLIMIT_AS, (size + 512 * 2**20, resource.RLIM_INFINITY))
for call in (lambda: v.c_index_score(data, one), lambda: v.dbcv_score(data, one),
             lambda: v.cophenetic_distance_vector(chain), lambda: v.cophenetic_corr(chain, chain)):
    try:
        call()
        print("done")
    except MemoryError:
        print("MemoryError")
"""


@pytest.mark.huge_alloc
def test_quadratic_allocations_raise_memory_error():
    # 20000 points: 1.6 GB of pair distances, a 3.2 GB reachability matrix,
    # 1.6 GB of cophenetic distances, against a 512 MB allowance.
    out = subprocess.run([sys.executable, "-c", MEMORY_SCRIPT], capture_output=True, text=True, check=True, cwd="/",
                         env=dict(os.environ, MALLOC_ARENA_MAX="1")).stdout
    assert out.split() == ["MemoryError"] * 4


def test_nan_distances_sort_last():
    data = col(0, 1, np.nan, 2)
    r = v.neighbor_consistency(data, lab(5, 5, 5, 7), 2)
    # Point 1: neighbours 0 and 3 (distance 1 each) before the NaN row; the
    # NaN row: every distance NaN, so the lowest indices 0 and 1.
    np.testing.assert_array_equal(r["per_element_average"], [0.5, 0.5, 1.0, 0.0])
    # The C-index's pair list holds NaN last: the two smallest distances are
    # numbers, the two largest NaN, so Smin < Smax fails and gives 1.0.
    data = col(0, 1, 10, 11, np.nan)
    assert v.c_index_score(data, lab(0, 0, 1, 1, 2)) == 0.0  # the lone NaN point is left out
    assert v.c_index_score(data, lab(0, 0, 1, 1, 2), noise_handling="merge") == 1.0


# --- the pair-distance sort -----------------------------------------------------


def median_of_three_killer(n):
    """0 .. n-1 placed so that for n/4 partitions in a row the first and
    middle values of the range left are its two smallest: every pivot is
    the second smallest and each partition peels off two values, n^2 work
    for a plain median-of-three quicksort."""
    values = np.empty(n)
    quarter = n // 4
    first = np.arange(0, 2 * quarter, 2)             # the ranges' first places
    middle = np.arange(n // 2, n // 2 + quarter)     # and their middles
    values[first] = np.arange(0, 2 * quarter, 2)
    values[middle] = np.arange(1, 2 * quarter, 2)
    rest = np.ones(n, dtype=bool)
    rest[first] = rest[middle] = False
    values[rest] = np.arange(2 * quarter, n)
    return values


N_SORTED = 140_000  # above the 64Ki values that go to std::sort at once


@pytest.mark.parametrize("values", [
    median_of_three_killer(N_SORTED),
    np.random.default_rng(7).permutation(N_SORTED).astype(np.float64),
    np.random.default_rng(8).integers(0, 3, N_SORTED).astype(np.float64),  # nearly all ties
    np.arange(N_SORTED, dtype=np.float64)[::-1].copy(),
], ids=["killer", "shuffled", "ties", "descending"])
@pytest.mark.parametrize("nth", [None, 0, N_SORTED // 2, N_SORTED - 1])
def test_sort_of_distances_stays_n_log_n(values, nth):
    # The sort polls once per million values it looks at: a quadratic run on
    # the killer looks at about 3e9 (thousands of polls), n log n at a few
    # million.
    out, polls = vt.internal_sort_numbers(values, nth)
    expected = np.sort(values)
    if nth is None:
        np.testing.assert_array_equal(out, expected)
    else:
        assert out[nth] == expected[nth]
        assert (out[:nth] <= out[nth]).all() and (out[nth + 1:] >= out[nth]).all()
    assert polls < 40
