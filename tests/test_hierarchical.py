"""The matrix-based hierarchical functions (agnes, anderberg, muellner,
nn_chain), SLINK and CLINK: against a transcription of the linkage rules,
against each other and against SciPy on tie-free data, and on the small
examples whose tie-breaks and odd cases are fixed."""

import numpy as np
import pytest
from scipy.cluster import hierarchy
from scipy.spatial.distance import pdist, squareform

from revuvu import _vesk, _vesk_testing as t
import hierarchical_reference as ref

MATRIX = ["agnes", "anderberg", "muellner", "nn_chain"]
REDUCIBLE = ["single", "complete", "average", "weighted_average", "ward"]
DTYPES = {"f32": np.float32, "f64": np.float64}


def fn(name, suffix):
    return getattr(_vesk, f"{name}_{suffix}")


def rows(h):
    return [tuple(r[:4]) for r in (h.row(i) for i in range(len(h)))]


def blobs(n, d=3, seed=0, dtype=np.float64):
    return np.random.default_rng(seed).standard_normal((n, d)).astype(dtype)


def members(z, n):
    """The point set of every row of a linkage matrix."""
    sets = [frozenset([i]) for i in range(n)]
    out = []
    for a, b, *_ in z:
        s = sets[int(a)] | sets[int(b)]
        sets.append(s)
        out.append(s)
    return out


# --- the transcription of the rules ------------------------------------------------


@pytest.mark.parametrize("suffix", ["f32", "f64"])
@pytest.mark.parametrize("linkage", ref.LINKAGES)
@pytest.mark.parametrize("form", ["raw", "precomputed", "sqeuclidean"])
def test_agnes_equals_transcription_bit_for_bit(form, linkage, suffix):
    dtype = DTYPES[suffix]
    x = blobs(24, seed=len(linkage), dtype=dtype)
    if form == "precomputed":
        condensed_pdist = pdist(x).astype(dtype)
        got = fn("agnes", suffix)(condensed_pdist, linkage, "precomputed")
        want = ref.agnes(ref.pdist_to_condensed(condensed_pdist), 24, linkage)
    else:
        metric = "euclidean" if form == "raw" else "sqeuclidean"
        got = fn("agnes", suffix)(x, linkage, metric)
        distances = getattr(_vesk, f"_compute_pairwise_distances_condensed_{suffix}")(x, metric)
        want = ref.agnes(distances, 24, linkage, squared=form == "sqeuclidean")
    assert rows(got) == want
    assert got.distance().dtype == dtype


def test_agnes_equals_transcription_at_forty_points():
    x = blobs(40, seed=3)
    distances = _vesk._compute_pairwise_distances_condensed_f64(x, "euclidean")
    for linkage in ["centroid", "minimum_variance"]:
        assert rows(_vesk.agnes_f64(x, linkage, "euclidean")) == ref.agnes(distances, 40, linkage)


@pytest.mark.parametrize("suffix", ["f32", "f64"])
@pytest.mark.parametrize("linkage", ref.LINKAGES)
def test_anderberg_and_muellner_equal_agnes_on_tie_free_data(linkage, suffix):
    x = blobs(60, seed=7, dtype=DTYPES[suffix])
    want = rows(fn("agnes", suffix)(x, linkage, "euclidean"))
    assert rows(fn("anderberg", suffix)(x, linkage, "euclidean")) == want
    assert rows(fn("muellner", suffix)(x, linkage, "euclidean")) == want


@pytest.mark.parametrize("linkage", REDUCIBLE + ["minimum_variance_increase"])
def test_nn_chain_finds_the_merges_of_agnes_for_reducible_linkages(linkage):
    x = blobs(60, seed=11)
    want = fn("agnes", "f64")(x, linkage, "euclidean").to_scipy_linkage()
    got = fn("nn_chain", "f64")(x, linkage, "euclidean").to_scipy_linkage()
    assert members(got, 60) == members(want, 60)
    np.testing.assert_allclose(got[:, 2], want[:, 2], rtol=1e-12)


# --- SciPy -------------------------------------------------------------------------------


@pytest.mark.parametrize("algorithm", MATRIX)
@pytest.mark.parametrize("linkage", ["single", "complete", "average", "weighted_average"])
def test_matrix_algorithms_match_scipy_on_pdist_input(algorithm, linkage):
    x = blobs(50, seed=2)
    v = pdist(x)
    z = hierarchy.linkage(v, method=linkage.replace("_average", ""))
    got = fn(algorithm, "f64")(v, linkage, "precomputed").to_scipy_linkage()
    got[:, :2] = np.sort(got[:, :2], axis=1)  # the chain's reorder may put the larger id first
    if linkage in ("single", "complete"):
        np.testing.assert_array_equal(got, z)
    else:
        np.testing.assert_array_equal(got[:, [0, 1, 3]], z[:, [0, 1, 3]])
        np.testing.assert_allclose(got[:, 2], z[:, 2], rtol=1e-12)


@pytest.mark.parametrize("algorithm, linkage", [
    (a, l) for a in MATRIX for l in ["centroid", "median", "ward"]
    if a != "nn_chain" or l == "ward"  # the chain need not follow an irreducible linkage's order
])
def test_geometric_linkages_match_scipy_as_member_sets(algorithm, linkage):
    x = blobs(50, seed=4)
    z = hierarchy.linkage(x, method=linkage)
    got = fn(algorithm, "f64")(pdist(x), linkage, "precomputed").to_scipy_linkage()
    assert members(got, 50) == members(z, 50)
    np.testing.assert_allclose(got[:, 2], z[:, 2], rtol=1e-10)


@pytest.mark.parametrize("form", ["rows", "precomputed", "square"])
def test_slink_equals_scipy_single_row_for_row(form):
    x = blobs(80, seed=9)
    z = hierarchy.linkage(pdist(x), method="single")
    data = {"rows": x, "precomputed": pdist(x), "square": np.ascontiguousarray(squareform(pdist(x)))}[form]
    got = _vesk.slink_f64(data, "precomputed" if form != "rows" else "euclidean").to_scipy_linkage()
    np.testing.assert_array_equal(got, z)


def test_slink_float32_heights_are_float32_distances():
    x = blobs(30, seed=1, dtype=np.float32)
    h = _vesk.slink_f32(x, "euclidean")
    assert h.distance().dtype == np.float32
    np.testing.assert_array_equal(h.to_scipy_linkage(), _vesk.agnes_f32(x, "single", "euclidean").to_scipy_linkage())


# --- CLINK -------------------------------------------------------------------------------


def clink_transcription(d):
    """Defays' steps over a square matrix, in float64."""
    n = len(d)
    pi, lam = list(range(n)), [np.inf] * n
    for h in range(1, n):
        m = [d[h][j] for j in range(h)] + [np.inf] * (n - h)
        for t in range(h):
            if lam[t] < m[t]:
                p = pi[t]
                if m[p] < m[t]:
                    m[p] = m[t]
                m[t] = np.inf
        a = h - 1
        for k in range(h - 1, -1, -1):
            if lam[k] >= m[pi[k]]:
                if m[k] < m[a]:
                    a = k
            else:
                m[k] = np.inf
        b, c = pi[a], lam[a]
        pi[a], lam[a] = h, m[a]
        if a < h - 1:
            while b != h:
                if b == h - 1:
                    pi[h - 1], lam[h - 1] = h, c
                    break
                dd, e = pi[b], lam[b]
                pi[b], lam[b] = h, c
                b, c = dd, e
        for l in range(h):
            if pi[pi[l]] == h and lam[l] >= lam[pi[l]]:
                pi[l] = h
    return pi, lam


def test_clink_follows_defays_steps():
    x = blobs(40, seed=5)
    d = squareform(pdist(x))
    pi, lam = clink_transcription(d)
    assert rows(_vesk.clink_f64(x, "euclidean")) == t.pointer_to_merge_history(pi, lam)


@pytest.mark.parametrize("points, want", [
    ([0, 1, 3], [(0, 1, 1, 2), (2, 3, 3, 3)]),
    ([0, 1, 4, 6], [(0, 1, 1, 2), (2, 4, 4, 3), (3, 5, 6, 4)]),
])
def test_clink_examples(points, want):
    x = np.array(points, dtype=np.float64)[:, None]
    assert rows(_vesk.clink_f64(x, "euclidean")) == want
    squared = rows(_vesk.clink_f64(x, "sqeuclidean"))
    assert [r[2] for r in squared] == [r[2] ** 2 for r in want]


def equilateral():
    return np.array([[0.0, 0.0], [1.0, 0.0], [0.5, np.sqrt(3) / 2]])


@pytest.mark.parametrize("name, want", [
    ("slink", [(0, 2, 1.0, 2), (1, 3, 1.0, 3)]),
    ("clink", [(0, 2, 1.0, 2), (1, 3, 1.0, 3)]),
])
def test_pointer_algorithms_at_equal_distances(name, want):
    v = np.array([1.0, 1.0, 1.0])
    assert rows(fn(name, "f64")(v, "precomputed")) == want


@pytest.mark.parametrize("name, want", [
    ("slink", [(0, 1, 1.0, 2), (3, 4, 2.0, 3), (2, 5, np.inf, 4)]),
    ("clink", [(0, 1, 1.0, 2), (3, 4, 3.0, 3), (2, 5, np.inf, 4)]),
])
def test_pointer_algorithms_link_nan_points_at_infinity(name, want):
    nan = np.nan
    d = np.array([[0, 1, nan, 3], [1, 0, nan, 2], [nan, nan, 0, nan], [3, 2, nan, 0]], dtype=np.float64)
    assert rows(fn(name, "f64")(d, "precomputed")) == want


# --- the small examples ---------------------------------------------------------------------


@pytest.mark.parametrize("linkage, second", [
    ("single", 2.0), ("complete", 3.0), ("average", 2.5), ("weighted_average", 2.5), ("centroid", 2.5),
    ("median", 2.5), ("ward", np.sqrt(2 * (12.5 / 3))),
])
@pytest.mark.parametrize("algorithm", MATRIX)
def test_three_points_on_a_line(algorithm, linkage, second):
    x = np.array([[0.0], [1.0], [3.0]])
    h = fn(algorithm, "f64")(x, linkage, "euclidean")
    assert rows(h) == [(0, 1, 1.0, 2), (2, 3, pytest.approx(second, rel=1e-15), 3)]


def test_sqeuclidean_centroid_heights_stay_squared():
    x = np.array([[0.0], [1.0], [3.0]])
    assert list(_vesk.agnes_f64(x, "centroid", "sqeuclidean").distance()) == [1.0, 6.25]


@pytest.mark.parametrize("algorithm, want", [
    ("agnes", [(0, 1), (2, 3)]),
    ("anderberg", [(1, 2), (0, 3)]),
    ("muellner", [(0, 1), (2, 3)]),
    ("nn_chain", [(0, 1), (2, 3)]),
])
def test_tie_breaks_at_equal_distances(algorithm, want):
    h = fn(algorithm, "f64")(np.array([2.0, 2.0, 2.0]), "complete", "precomputed")
    assert [r[:2] for r in rows(h)] == want


def test_nn_chain_reorders_its_merges_by_height():
    x = np.array([[0.0], [1.0], [10.0], [10.5]])
    assert rows(_vesk.nn_chain_f64(x, "single", "euclidean")) == [(2, 3, 0.5, 2), (0, 1, 1.0, 2), (5, 4, 9.0, 4)]


SIX = [[18], [15, 5], [6, 4, 4], [8, 3, 2, 4], [1, 4, 2, 4, 19]]


def six_by_six():
    d = np.zeros((6, 6))
    for i, row in enumerate(SIX, start=1):
        d[i, :i] = row
    return d + d.T


@pytest.mark.parametrize("linkage", ["median", "centroid"])
def test_nn_chain_warns_once_on_an_inversion(linkage, capfd):
    h = _vesk.nn_chain_f64(six_by_six(), linkage, "precomputed")
    err = capfd.readouterr().err
    assert err == "Detected an inversion in the clustering. NNChain on irreducible linkages may yield different results.\n"
    if linkage == "median":
        assert rows(h) == [(0, 5, 1.0, 2), (2, 4, 2.0, 2), (3, 7, np.sqrt(15), 3), (1, 8, 3.5, 4),
                           (6, 9, np.sqrt(126.9375), 6)]
    _vesk.nn_chain_f64(six_by_six(), linkage, "precomputed")
    assert capfd.readouterr().err.count("inversion") == 1  # once per call


def test_heights_keep_merge_order_for_centroid():
    v = np.array([1.0, 1.0, 1.0])
    for algorithm in ["agnes", "anderberg", "muellner"]:
        assert [r[2] for r in rows(fn(algorithm, "f64")(v, "centroid", "precomputed"))] == [1.0, np.sqrt(0.75)]


@pytest.mark.parametrize("algorithm", ["anderberg", "muellner", "nn_chain"])
def test_disconnected_input_finishes_at_infinity_except_in_agnes(algorithm):
    inf = np.inf
    v = np.array([1.0, inf, inf, inf, inf, 1.0])  # two pairs, nothing between them
    h = fn(algorithm, "f64")(v, "single", "precomputed")
    assert list(h.distance()) == [1.0, 1.0, inf]
    with pytest.raises(RuntimeError, match="^worker thread panicked$"):
        _vesk.agnes_f64(v, "single", "precomputed")


@pytest.mark.parametrize("algorithm", ["agnes", "anderberg", "muellner"])
def test_all_nan_input_fails(algorithm):
    with pytest.raises(RuntimeError, match="^worker thread panicked$"):
        fn(algorithm, "f64")(np.array([np.nan, np.nan, np.nan]), "average", "precomputed")


def test_nan_values_never_stop_the_chain():
    h = _vesk.nn_chain_f64(np.array([np.nan, np.nan, np.nan]), "average", "precomputed")
    assert [r[:2] for r in rows(h)] == [(0, 1), (2, 3)]
    assert np.isnan(h.distance()).all()


@pytest.mark.parametrize("linkage, height", [
    ("single", -3.0), ("centroid", 3.0), ("ward", 3.0), ("minimum_variance", 3.0),
])
def test_negative_precomputed_value_is_transformed_without_a_check(linkage, height):
    # Plain linkages keep -3; the others square it first.
    assert _vesk.agnes_f64(np.array([-3.0]), linkage, "precomputed").distance()[0] == height


@pytest.mark.parametrize("linkage, height", [("ward", 3.0), ("minimum_variance", 3.0)])
def test_two_points(linkage, height):
    for algorithm in MATRIX:
        assert rows(fn(algorithm, "f64")(np.array([3.0]), linkage, "precomputed")) == [(0, 1, height, 2)]


def test_float32_runs_entirely_in_float32():
    x = blobs(40, seed=13)
    h32 = _vesk.agnes_f32(x.astype(np.float32), "ward", "euclidean")
    distances = _vesk._compute_pairwise_distances_condensed_f32(x.astype(np.float32), "euclidean")
    assert rows(h32) == ref.agnes(distances, 40, "ward")
