"""The bodies of the hierarchical functions: argument order and error
precedence, linkage and distance names, precomputed input, strided arrays,
empty and single-point input, and the index checks of the families whose
algorithms come later (reached through the test module with a stub)."""

import re

import numpy as np
import pytest
from scipy.spatial.distance import pdist, squareform

from revuvu import _vesk, _vesk_testing as t

MATRIX_ERROR = ("unsupported linkage: expected one of single, complete, average, group_average, weighted_average, "
                "centroid, median, ward, minimum_sum_squares, minimum_variance, minimum_variance_increase")
SET_ERROR = ("unsupported set linkage: expected one of single, complete, average, group_average, ward, "
             "minimum_sum_squares, minimum_variance, minimum_variance_increase, minimax, hausdorff, medoid, "
             "minimum_sum, minimum_sum_increase")
GEOMETRIC_ERROR = ("unsupported geometric linkage: expected one of average, group_average, centroid, ward, "
                   "minimum_sum_squares, minimum_variance, minimum_variance_increase")
INCREMENTAL_ERROR = GEOMETRIC_ERROR.replace("geometric", "incremental")
NDARRAY = "^'ndarray' object is not an instance of 'ndarray'$"

X = np.random.default_rng(17).standard_normal((12, 3))
LINKAGE_BODIES = [getattr(_vesk, f"{a}_f64") for a in ["agnes", "anderberg", "muellner", "nn_chain"]]


def rows(h):
    return [h.row(i)[:4] for i in range(len(h))]


# --- the linkage-matrix bodies and the set-linkage body ---------------------------------


@pytest.mark.parametrize("body, error, names, refused", [
    (_vesk.agnes_f64, MATRIX_ERROR, ["Ward", "WARD", "MissQ", "group_average", "Weighted_Average", "Median"],
     [" ward", "wards", "", "minimax", "wärd"]),
    (t.set_linkage_stub_f64, SET_ERROR, ["Ward", "MNSUM", "Group_Average", "minimax", "hausdorff", "medoid", "misum"],
     [" ward", "weighted_average", "centroid", "median", "", "medoïd"]),
])
def test_linkage_names(body, error, names, refused):
    for name in names:
        assert len(body(X, name, "euclidean")) == 11
    for name in refused:
        with pytest.raises(ValueError, match=f"^{re.escape(error)}$"):
            body(X, name, "euclidean")


@pytest.mark.parametrize("alias, name", [
    ("group_average", "average"), ("missq", "ward"), ("mnssq", "minimum_sum_squares"),
    ("mnvar", "minimum_variance"), ("mivar", "minimum_variance_increase"), ("WARD", "ward"),
])
@pytest.mark.parametrize("body", LINKAGE_BODIES)
def test_aliases_give_the_same_history(body, alias, name):
    assert rows(body(X, alias, "euclidean")) == rows(body(X, name, "euclidean"))


@pytest.mark.parametrize("body", [_vesk.agnes_f64, t.set_linkage_stub_f64])
@pytest.mark.parametrize("args, kind, message", [
    ((X, 3, "euclidean"), TypeError, "^argument 'linkage': 'int' object is not an instance of 'str'$"),
    ((X, "nope", 3), TypeError, "^argument 'distance': "),                  # before the linkage check
    (([[0.0]], "nope", "nope"), ValueError, "^unsupported"),                 # linkage before data
    (([[0.0]], "single", "nope"), TypeError, "^'list' object is not an instance of 'ndarray'$"),  # data first
    ((None, "single", "euclidean"), TypeError, "^'None' is not an instance of 'ndarray'$"),
    ((X[0], "single", "euclidean"), TypeError, NDARRAY),
    ((X.astype(np.float32), "single", "euclidean"), TypeError, NDARRAY),
    ((X, "single", "nope"), ValueError, "^unknown distance 'nope', valid options are: euclidean, sqeuclidean"),
    ((X, "single", "precomputed "), ValueError, "^unknown distance 'precomputed '"),
    ((X, "single", "PRECOMPUTED"), ValueError, "^precomputed distance matrix must be square$"),
])
def test_error_precedence(body, args, kind, message):
    with pytest.raises(kind, match=message):
        body(*args)


@pytest.mark.parametrize("body", [_vesk.agnes_f64, _vesk.slink_f64, t.set_linkage_stub_f64])
@pytest.mark.parametrize("data, kind, message", [
    ([1.0, 2.0, 3.0], AttributeError, "ndim"),
    (np.zeros((2, 2, 2)), ValueError, "^precomputed data must be a 1D condensed vector or 2D square matrix$"),
    (np.float64(1.0), ValueError, "^precomputed data must be a 1D condensed vector or 2D square matrix$"),
    (np.zeros(0), ValueError, "^condensed distance vector length 0 is not n\\*\\(n-1\\)/2 for any n>=2$"),
    (np.zeros(2), ValueError, "^condensed distance vector length 2 is not"),
    (np.zeros(5), ValueError, "^condensed distance vector length 5 is not"),
    (np.zeros(12)[::2], ValueError, "^The given array is not contiguous or is misaligned.$"),
    (np.zeros(3, dtype=np.float32), TypeError, NDARRAY),
    (np.zeros((2, 3)), ValueError, "^precomputed distance matrix must be square$"),
    (np.zeros((0, 0)), RuntimeError, "^worker thread panicked$"),
])
def test_precomputed_errors(body, data, kind, message):
    args = (data, "precomputed") if body is _vesk.slink_f64 else (data, "single", "Precomputed")
    with pytest.raises(kind, match=message):
        body(*args)


@pytest.mark.parametrize("body", LINKAGE_BODIES + [_vesk.slink_f64, _vesk.clink_f64])
def test_condensed_vector_and_square_matrix_agree(body):
    v = pdist(X)
    m = squareform(v)
    m[np.triu_indices(12)] = -1.0  # upper triangle and diagonal are not read
    m = np.asfortranarray(m)
    args = (lambda d: (d, "precomputed")) if body in (_vesk.slink_f64, _vesk.clink_f64) else (
        lambda d: (d, "average", "precomputed"))
    want = rows(body(*args(v)))
    assert rows(body(*args(m))) == want
    assert rows(body(*args(np.ascontiguousarray(squareform(v)).T))) == want


@pytest.mark.parametrize("view", [
    lambda a: np.asfortranarray(a), lambda a: a[:, ::2], lambda a: a[::2], lambda a: a[::-1], lambda a: a[:, ::-1],
    lambda a: a.T.copy().T,
])
@pytest.mark.parametrize("name", ["agnes", "nn_chain", "slink", "clink"])
def test_strided_arrays_give_the_history_of_their_copy(name, view):
    body = getattr(_vesk, f"{name}_f64")
    args = (lambda d: (d, "euclidean")) if name in ("slink", "clink") else (lambda d: (d, "ward", "euclidean"))
    a = view(np.random.default_rng(2).standard_normal((15, 6)))
    assert rows(body(*args(a))) == rows(body(*args(np.ascontiguousarray(a))))


@pytest.mark.parametrize("name", ["agnes", "anderberg", "muellner", "nn_chain", "slink", "clink"])
@pytest.mark.parametrize("suffix", ["f32", "f64"])
def test_empty_and_single_point(name, suffix):
    body = getattr(_vesk, f"{name}_{suffix}")
    dtype = np.float32 if suffix == "f32" else np.float64
    args = (lambda d: (d, "euclidean")) if name in ("slink", "clink") else (lambda d: (d, "single", "euclidean"))
    with pytest.raises(RuntimeError, match="^worker thread panicked$"):
        body(*args(np.zeros((0, 2), dtype=dtype)))
    assert len(body(*args(np.zeros((1, 2), dtype=dtype)))) == 0
    assert len(body(*((np.zeros((1, 1), dtype=dtype),) + args(None)[1:-1] + ("precomputed",)))) == 0
    assert len(body(*((np.array([3.0, 4.0, 5.0], dtype=dtype),) + args(None)[1:-1] + ("precomputed",)))) == 2


def test_keywords_and_missing_arguments():
    h = _vesk.agnes_f64(distance="euclidean", linkage="single", data=X)
    assert len(h) == 11
    with pytest.raises(TypeError):
        _vesk.agnes_f64(X, "single")
    with pytest.raises(TypeError):
        _vesk.slink_f64(X, "euclidean", linkage="single")


def test_input_array_stays_unchanged_and_writable():
    a = X.copy()
    _vesk.nn_chain_f64(a, "ward", "euclidean")
    np.testing.assert_array_equal(a, X)
    a[0, 0] = 1.0


# --- geometric, incremental and search-based single-link bodies ---------------------------


@pytest.fixture(scope="module")
def trees():
    # Indexes of the test module's own SearchIndex class.
    build = t.index_for_tests
    return {
        "vp": build("build_vp_tree_f64", X), "cover": build("build_cover_tree_f64", X, "euclidean"),
        "vp_lists": build("build_vp_tree_f64", X, None, 3), "kd": build("build_kd_tree_f64", X),
        "linear": build("build_linear_scan_f64", X), "vp32": build("build_vp_tree_f32", X.astype(np.float32)),
        "manhattan": build("build_vp_tree_f64", X, "manhattan"), "small": build("build_vp_tree_f64", X[:5]),
    }


def test_geometric_body(trees):
    assert len(t.geometric_stub_f64(X, "Centroid")) == 11
    for args, kind, message in [
        (([[0.0]], "nope"), TypeError, "^argument 'data': 'list' object is not an instance of 'ndarray'$"),
        ((X, 1), TypeError, "^argument 'linkage': "),
        ((X, "single"), ValueError, f"^{re.escape(GEOMETRIC_ERROR)}$"),
        ((X, "median"), ValueError, "^unsupported geometric"),
        ((X.astype(np.float32), "ward"), TypeError, "^argument 'data': 'ndarray' object"),
    ]:
        with pytest.raises(kind, match=message):
            t.geometric_stub_f64(*args)
    with pytest.raises(RuntimeError, match="^worker thread panicked$"):
        t.geometric_stub_f64(np.zeros((0, 3)), "ward")


@pytest.mark.parametrize("tree", ["vp", "cover", "vp_lists"])
def test_incremental_body_accepts_euclidean_trees(trees, tree):
    assert len(t.incremental_stub_f64(X, "mivar", trees[tree])) == 11
    assert len(t.incremental_stub_f64(np.asfortranarray(X), "ward", trees[tree])) == 11


@pytest.mark.parametrize("tree, linkage, kind, message", [
    ("kd", "nope", ValueError, "^unsupported incremental"),  # the name before the index kind
    (None, "nope", TypeError, "^argument 'index': 'NoneType' object|^argument 'index': 'None' is not"),
    ("kd", "ward", ValueError, "^KdTree does not support arbitrary distance metrics for priority search"),
    ("linear", "ward", ValueError, "^LinearScan SearchIndex cannot be used for priority search"),
    ("vp32", "ward", TypeError, "^priority_searcher called with f32 variant on f64 impl$"),
    ("manhattan", "ward", ValueError, "^the index was built with distance 'manhattan'"),
    ("small", "ward", ValueError, re.escape("data has shape (12, 3) but the index was built on data of shape (5, 3)")),
])
def test_incremental_body_refuses(trees, tree, linkage, kind, message):
    with pytest.raises(kind, match=message):
        t.incremental_stub_f64(X, linkage, trees.get(tree))


def test_search_single_link_bodies(trees):
    vp = trees["vp"]
    assert len(t.buffered_stub_f64(X, 3, vp, "euclidean")) == 11
    assert len(t.searchers_stub_f64(data=X, index=trees["cover"], distance="Euclidean")) == 11
    assert len(t.searchers_stub_f64(np.asfortranarray(X), trees["vp_lists"], "euclidean")) == 11
    for body, args, kind, message in [
        (t.buffered_stub_f64, ([[0.0]], 3, vp, "euclidean"), TypeError, "^argument 'data': 'list'"),
        (t.buffered_stub_f64, (X, 1.5, vp, "euclidean"), TypeError, "^argument 'slack': "),
        (t.buffered_stub_f64, (X, -1, vp, "euclidean"), OverflowError, "^(?!argument)"),
        (t.buffered_stub_f64, (X, 3, X, "euclidean"), TypeError, "^argument 'index': 'ndarray' object is not an instance of 'SearchIndex'$"),
        (t.searchers_stub_f64, (X, vp, 3), TypeError, "^argument 'distance': "),
        (t.searchers_stub_f64, (X, vp, "precomputed"), ValueError, "^unknown distance 'precomputed'"),
        (t.searchers_stub_f64, (X, trees["kd"], "euclidean"), ValueError, "^KdTree does not support"),
        (t.searchers_stub_f64, (X, trees["manhattan"], "euclidean"), ValueError, "^the index was built with"),
        (t.searchers_stub_f64, (X, trees["small"], "euclidean"), ValueError, "^data has shape"),
        (t.searchers_stub_f32, (X.astype(np.float32), vp, "euclidean"), TypeError, "^priority_searcher called with f64 variant on f32 impl$"),
    ]:
        with pytest.raises(kind, match=message):
            body(*args)
    assert len(t.searchers_stub_f64(X, trees["manhattan"], "manhattan")) == 11
    with pytest.raises(TypeError):
        t.searchers_stub_f64(X, vp, "euclidean", slack=3)


@pytest.mark.parametrize("name", ["agnes_f64", "anderberg_f32", "nn_chain_f64"])
@pytest.mark.huge_alloc
def test_a_working_matrix_beyond_memory_is_a_memory_error(name):
    with pytest.raises(MemoryError):
        getattr(_vesk, name)(np.zeros((3_000_000, 1), dtype=np.float32 if name.endswith("32") else np.float64),
                             "single", "euclidean")
