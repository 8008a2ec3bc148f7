"""Distance metrics, the name parser, the k-d tree surrogates and the
pairwise-distance functions."""
import math

import numpy as np
import pytest
from scipy.spatial.distance import cdist, pdist, squareform

from revuvu import _vesk
from revuvu import _vesk_testing as vt

from distance_reference import METRICS, pairs
from kernel_reference import assert_same_bits

DTYPES = [np.float32, np.float64]
SQUARE = {np.float32: _vesk._compute_pairwise_distances_f32, np.float64: _vesk._compute_pairwise_distances_f64}
CONDENSED = {
    np.float32: _vesk._compute_pairwise_distances_condensed_f32,
    np.float64: _vesk._compute_pairwise_distances_condensed_f64,
}
NAMES = list(METRICS)
VALID = ", ".join(NAMES)

NAN, INF = math.nan, math.inf


# (metric, a, b, expected); a and b may differ in length (the shorter decides)
CASES = [
    # empty vectors, and an empty vector against a full one: 0 everywhere
    *[(m, [], [], 0.0) for m in NAMES],
    *[(m, [1.0, 2.0], [], 0.0) for m in NAMES],
    # lengths 5 and 3: the last two coordinates are ignored
    ("euclidean", [3.0, 4.0, 0.0, 9.0, 9.0], [0.0, 0.0, 0.0], 5.0),
    ("manhattan", [1.0, 2.0, 3.0, 100.0, 100.0], [0.0, 0.0, 0.0], 6.0),
    ("sqeuclidean", [1.0, 2.0, 3.0], [0.0, 0.0, 0.0, 7.0, 7.0], 14.0),
    # zero vectors
    ("cosine", [0.0, 0.0], [1.0, 2.0], 0.0),
    ("arccosine", [0.0, 0.0], [1.0, 2.0], 0.0),
    ("braycurtis", [1.0, -1.0], [-1.0, 1.0], 0.0),
    ("histogram_intersection", [0.0, 0.0], [0.0, 0.0], 0.0),
    ("cosine", [1.0, 0.0], [0.0, 1.0], 1.0),
    ("arccosine", [1.0, 0.0], [-1.0, 0.0], math.pi),
    # NaN-ignoring maximum and minimum
    ("chebyshev", [NAN, 1.0], [0.0, 4.0], 3.0),
    ("chebyshev", [NAN, NAN], [0.0, 4.0], 0.0),
    ("histogram_intersection", [NAN, 2.0], [1.0, 2.0], 0.0),
    ("hellinger", [-4.0, NAN, 1.0], [0.0, 0.0, 0.0], math.sqrt(0.5)),
    # zero denominators skip their coordinate
    ("canberra", [0.0, 1.0], [0.0, 3.0], 0.5),
    ("clark", [0.0, 1.0], [0.0, 3.0], 0.5),
    ("chi_squared", [2.0, 1.0], [-2.0, 3.0], 1.0),
    ("chi", [2.0, 1.0], [-2.0, 3.0], 1.0),
    ("chi", [-1.0], [-1.5], NAN),
    ("jeffrey", [0.0, -1.0, 2.0], [1.0, 1.0, 1.0], 2.0 * math.log(2.0) + math.log(0.5)),
    ("jensen_shannon", [1.0, 0.0], [0.0, 1.0], math.log(2.0)),
    ("jensen_shannon", [NAN, 1.0], [1.0, 1.0], 0.0),
    # NaN and infinities flow through the arithmetic
    ("euclidean", [NAN, 0.0], [0.0, 0.0], NAN),
    ("manhattan", [INF, 0.0], [0.0, 0.0], INF),
    ("sqeuclidean", [INF, 0.0], [INF, 0.0], NAN),
    ("cosine", [NAN, 1.0], [1.0, 1.0], NAN),
    ("arccosine", [NAN, 1.0], [1.0, 1.0], NAN),
    ("canberra", [NAN, 1.0], [1.0, 1.0], NAN),
    ("braycurtis", [NAN, 1.0], [1.0, 1.0], NAN),
]


@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize("metric, a, b, expected", CASES)
def test_metric_cases(metric, a, b, expected, dtype):
    got = vt.distance_compute(metric, np.array(a, dtype), np.array(b, dtype))
    if math.isnan(expected):
        assert math.isnan(got)
    else:
        assert got == pytest.approx(expected, rel=1e-6 if dtype is np.float32 else 1e-15, abs=1e-300)


def test_cosine_of_a_vector_with_itself_is_not_forced_to_zero():
    x = np.array([[1.0, 1.0, 1.0]])
    assert SQUARE[np.float64](x, "cosine")[0, 0] == pytest.approx(-2.220446049250313e-16, rel=1e-12)
    y = np.array([[1.0, 2.0]])
    assert SQUARE[np.float64](y, "cosine")[0, 0] == pytest.approx(2.220446049250313e-16, rel=1e-12)
    assert SQUARE[np.float64](y, "arccosine")[0, 0] == pytest.approx(2.1073424255447017e-08, rel=1e-9)


def datasets(rng, n, d, dtype):
    """Signed data with exact zeros and repeated values, non-negative data,
    and data with NaN and infinities."""
    signed = rng.standard_normal((n, d)).astype(dtype)
    signed[rng.random((n, d)) < 0.2] = 0
    if d:
        signed[1] = -signed[0]  # a + b = 0 along every coordinate
    positive = np.abs(rng.standard_normal((n, d))).astype(dtype)
    positive[rng.random((n, d)) < 0.2] = 0
    special = rng.standard_normal((n, d)).astype(dtype)
    special[rng.random((n, d)) < 0.1] = np.nan
    special[rng.random((n, d)) < 0.1] = np.inf
    special[rng.random((n, d)) < 0.1] = -np.inf
    return [signed, positive, special]


@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize("d", [0, 1, 3, 4, 7, 8, 19, 33])
@pytest.mark.parametrize("metric", NAMES)
def test_pairwise_bit_exact(metric, d, dtype):
    rng = np.random.default_rng(d * 7 + len(metric))
    n = 6
    for X in datasets(rng, n, d, dtype):
        i, c = np.triu_indices(n)  # the square form computes (smaller, larger)
        values = pairs(metric, X[i], X[c])
        want = np.zeros((n, n), dtype)
        want[i, c] = values
        want[c, i] = values
        assert_same_bits(SQUARE[dtype](X, metric), want)
        big, small = np.tril_indices(n, -1)  # condensed order: (1,0), (2,0), (2,1), ...
        assert_same_bits(CONDENSED[dtype](X, metric), pairs(metric, X[big], X[small]))


SCIPY = {
    "euclidean": "euclidean",
    "sqeuclidean": "sqeuclidean",
    "manhattan": "cityblock",
    "chebyshev": "chebyshev",
    "cosine": "cosine",
    "canberra": "canberra",
    "braycurtis": "braycurtis",
}


@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize("metric", sorted(SCIPY))
def test_agrees_with_scipy(metric, dtype):
    rng = np.random.default_rng(3)
    X = rng.standard_normal((40, 13)).astype(dtype)
    tol = 1e-5 if dtype is np.float32 else 1e-12
    want = cdist(X.astype(np.float64), X.astype(np.float64), SCIPY[metric])
    np.testing.assert_allclose(SQUARE[dtype](X, metric), want, rtol=tol, atol=tol)
    rows, cols = np.tril_indices(len(X), -1)
    np.testing.assert_allclose(CONDENSED[dtype](X, metric), want[rows, cols], rtol=tol, atol=tol)
    # the condensed order is not SciPy's pdist order
    upper_rows, upper_cols = np.triu_indices(len(X), 1)
    np.testing.assert_allclose(pdist(X.astype(np.float64), SCIPY[metric]), want[upper_rows, upper_cols], rtol=tol, atol=tol)


def test_jensen_shannon_is_the_square_of_scipys_on_distributions():
    from scipy.spatial.distance import jensenshannon

    rng = np.random.default_rng(4)
    P = rng.random((12, 9))
    P /= P.sum(axis=1, keepdims=True)
    want = np.array([[jensenshannon(p, q) ** 2 for q in P] for p in P])
    np.testing.assert_allclose(SQUARE[np.float64](P, "js"), want, rtol=1e-9, atol=1e-15)


def test_condensed_order_is_the_lower_triangle_by_rows():
    rng = np.random.default_rng(6)
    X = rng.standard_normal((9, 4))
    full = squareform(pdist(X))
    rows, cols = np.tril_indices(9, -1)
    np.testing.assert_allclose(_vesk._compute_pairwise_distances_condensed_f64(X, "euclidean"), full[rows, cols], rtol=1e-14)
    got = _vesk._compute_pairwise_distances_condensed_f64(X[:3], "l1")
    np.testing.assert_allclose(got, [full3 for full3 in (
        np.abs(X[1] - X[0]).sum(), np.abs(X[2] - X[0]).sum(), np.abs(X[2] - X[1]).sum())], rtol=1e-14)
    vt_get = [vt.condensed_get(got, 3, i, j) for i, j in [(1, 0), (0, 1), (2, 0), (1, 2), (2, 2)]]
    assert vt_get == [got[0], got[0], got[1], got[2], 0.0]


def test_condensed_get_beyond_the_values_is_an_internal_fault():
    with pytest.raises(BaseException, match="out of bounds") as info:
        vt.condensed_get(np.zeros(3), 4, 3, 0)
    assert type(info.value).__name__ == "PanicException"


@pytest.mark.parametrize("dtype", DTYPES)
def test_layouts_give_the_row_major_result(dtype):
    rng = np.random.default_rng(8)
    X = rng.standard_normal((30, 21)).astype(dtype)
    want = SQUARE[dtype](X, "euclidean")
    wide = np.zeros((60, 43), dtype)
    wide[::2, 1::2] = X
    for Y in (np.asfortranarray(X), wide[::2, 1::2], np.ascontiguousarray(X[::-1, ::-1])[::-1, ::-1]):
        assert_same_bits(SQUARE[dtype](Y, "euclidean"), want)
        assert_same_bits(CONDENSED[dtype](Y, "canberra"), CONDENSED[dtype](X, "canberra"))


@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize(
    "shape, square_shape, condensed_length",
    [((0, 3), (0, 0), 0), ((1, 3), (1, 1), 0), ((3, 0), (3, 3), 3), ((0, 0), (0, 0), 0)],
)
def test_small_shapes(shape, square_shape, condensed_length, dtype):
    X = np.ones(shape, dtype)
    sq = SQUARE[dtype](X, "euclidean")
    cd = CONDENSED[dtype](X, "hellinger")
    assert sq.shape == square_shape and sq.dtype == dtype and (sq == 0).all()
    assert cd.shape == (condensed_length,) and cd.dtype == dtype and (cd == 0).all()


def test_single_row_with_nan_has_nan_diagonal():
    assert np.isnan(_vesk._compute_pairwise_distances_f64(np.array([[np.nan, 1.0]]), "euclidean")[0, 0])


def test_large_input_is_symmetric_and_matches_scipy():
    rng = np.random.default_rng(9)
    X = rng.standard_normal((700, 10))
    D = _vesk._compute_pairwise_distances_f64(X, "chebyshev")
    np.testing.assert_array_equal(D, D.T)
    np.testing.assert_allclose(D, cdist(X, X, "chebyshev"), rtol=1e-15)
    np.testing.assert_allclose(_vesk._compute_pairwise_distances_condensed_f64(X, "chebyshev"), D[np.tril_indices(700, -1)])


SPELLINGS = [
    ("euclidean", "euclidean"), ("l2", "euclidean"), ("sqeuclidean", "sqeuclidean"),
    ("squared_euclidean", "sqeuclidean"), ("manhattan", "manhattan"), ("cityblock", "manhattan"),
    ("l1", "manhattan"), ("chebyshev", "chebyshev"), ("chessboard", "chebyshev"), ("linf", "chebyshev"),
    ("cosine", "cosine"), ("arccosine", "arccosine"), ("angular", "arccosine"), ("canberra", "canberra"),
    ("braycurtis", "braycurtis"), ("bray_curtis", "braycurtis"), ("hellinger", "hellinger"),
    ("clark", "clark"), ("chi", "chi"), ("chi_squared", "chi_squared"), ("chisquared", "chi_squared"),
    ("chi2", "chi_squared"), ("jensen_shannon", "jensen_shannon"), ("jensenshannon", "jensen_shannon"),
    ("js", "jensen_shannon"), ("jeffrey", "jeffrey"), ("jeffreys", "jeffrey"),
    ("histogram_intersection", "histogram_intersection"), ("intersection", "histogram_intersection"),
]


class TestNames:
    def test_29_spellings(self):
        assert len(SPELLINGS) == 29

    @pytest.mark.parametrize("spelling, metric", SPELLINGS)
    def test_every_spelling_in_any_case(self, spelling, metric):
        rng = np.random.default_rng(1)
        X = np.abs(rng.standard_normal((5, 6)))
        want = _vesk._compute_pairwise_distances_f64(X, metric)
        for name in (spelling, spelling.upper(), spelling.title()):
            assert_same_bits(_vesk._compute_pairwise_distances_f64(X, name), want)

    @pytest.mark.parametrize(
        "name, lowered",
        [
            ("Cosine2", "cosine2"),
            (" euclidean", " euclidean"),
            ("euclidean ", "euclidean "),
            ("", ""),
            ("precomputed", "precomputed"),
            ("ΑΣ", "ας"),  # the capital sigma at the end of a word becomes the final sigma
            ("EUCLİDEAN", "euclİdean".replace("İ", "i̇")),  # full mapping: dotted capital I
            ("ÉUCLIDEAN", "éuclidean"),
        ],
    )
    @pytest.mark.parametrize("function", [SQUARE[np.float32], CONDENSED[np.float64]])
    def test_unknown_names(self, function, name, lowered):
        with pytest.raises(ValueError) as info:
            function(np.zeros((2, 2), function.__name__[-3:] == "f32" and np.float32 or np.float64), name)
        assert str(info.value) == f"unknown distance '{lowered}', valid options are: {VALID}"

    @pytest.mark.parametrize(
        "metric, is_metric, is_squared",
        [("euclidean", True, False), ("sqeuclidean", False, True), ("squared_euclidean", False, True),
         ("manhattan", True, False), ("chebyshev", True, False), ("cosine", False, False),
         ("arccosine", True, False), ("canberra", True, False), ("braycurtis", False, False),
         ("hellinger", False, False), ("clark", True, False), ("chi", False, False),
         ("chi_squared", False, False), ("jensen_shannon", False, False), ("jeffrey", False, False),
         ("histogram_intersection", False, False)],
    )
    def test_flags(self, metric, is_metric, is_squared):
        assert vt.distance_flags(metric) == (is_metric, is_squared)

    @pytest.mark.parametrize(
        "name, expected",
        [("precomputed", True), ("PreComputed", True), ("PRECOMPUTED", True), ("precomputed ", False),
         ("precomputeD", True), ("precomput3d", False), ("pre-omputed", False), ("", False)],
    )
    def test_is_precomputed(self, name, expected):
        assert vt.is_precomputed(name) is expected


class TestArguments:
    @pytest.mark.parametrize(
        "args, kwargs, error, text",
        [
            ((np.zeros((2, 2), np.float32), "l2"), {}, TypeError, "argument 'data': 'ndarray' object is not an instance of 'ndarray'"),
            ((np.zeros(4), "l2"), {}, TypeError, "argument 'data': 'ndarray' object is not an instance of 'ndarray'"),
            (([[1.0]], "l2"), {}, TypeError, "argument 'data': 'list' object is not an instance of 'ndarray'"),
            ((np.zeros((2, 2)), 3), {}, TypeError, "argument 'distance': "),
            ((np.zeros((2, 2), np.float32), "nonsense"), {}, TypeError, "argument 'data'"),
            ((np.zeros((2, 2)),), {}, TypeError, "missing 1 required positional argument: 'distance'"),
            ((), {"data": np.zeros((2, 2)), "distance": "l2", "x": 1}, TypeError, "unexpected keyword argument 'x'"),
        ],
    )
    def test_argument_errors(self, args, kwargs, error, text):
        with pytest.raises(error) as info:
            _vesk._compute_pairwise_distances_f64(*args, **kwargs)
        assert str(info.value).startswith(text) or text in str(info.value)

    def test_keywords(self):
        X = np.eye(3)
        assert_same_bits(_vesk._compute_pairwise_distances_condensed_f64(distance="l1", data=X), [2.0, 2.0, 2.0])


    # Zero-column inputs cost no memory however many rows they have, so
    # the result's size alone can be impossible: that is a MemoryError.
    @pytest.mark.parametrize(
        "function, rows, dtype",
        [
            (SQUARE, 2**30, np.float64),
            (SQUARE, 2**59, np.float32),
            (CONDENSED, 2**32, np.float64),
            (CONDENSED, 6_100_000_000, np.float32),
            (CONDENSED, 2**59, np.float64),
        ],
    )
    def test_impossible_result_size_is_a_memory_error(self, function, rows, dtype):
        with pytest.raises(MemoryError):
            function[dtype](np.empty((rows, 0), dtype), "euclidean")


class TestSurrogates:
    @pytest.mark.parametrize("name", ["L2", "CityBlock", "Squared_Euclidean", "euclidean", "sqeuclidean", "manhattan", "l1"])
    def test_accepted(self, name):
        vt.kd_surrogate(name, "to_surrogate", 1.0)

    @pytest.mark.parametrize("name, lowered", [("cosine", "cosine"), ("", ""), ("Chebyshev", "chebyshev"), ("ΑΣ", "ας")])
    def test_rejected(self, name, lowered):
        with pytest.raises(ValueError) as info:
            vt.kd_surrogate(name, "to_surrogate", 1.0)
        assert str(info.value) == f"KdTree does not support distance '{lowered}'; supported: euclidean, sqeuclidean, manhattan"

    @pytest.mark.parametrize(
        "name, op, args, expected",
        [
            ("euclidean", "to_surrogate", (3.0,), 9.0),
            ("euclidean", "coordinate_term", (-2.0,), 4.0),
            ("euclidean", "from_surrogate", (9.0,), 3.0),
            ("sqeuclidean", "coordinate_term", (-2.0,), 4.0),
            ("sqeuclidean", "to_surrogate", (3.0,), 3.0),
            ("sqeuclidean", "from_surrogate", (9.0,), 9.0),
            ("manhattan", "coordinate_term", (-2.0,), 2.0),
            ("manhattan", "to_surrogate", (3.0,), 3.0),
            ("manhattan", "from_surrogate", (3.0,), 3.0),
            *[(m, "replace_term", (10.0, 4.0, 7.0), 13.0) for m in ("euclidean", "sqeuclidean", "manhattan")],
            # subtract first, then add: adding new - old would give 1e16
            ("euclidean", "replace_term", (1e16, 1.0, 2.0), 1e16 + 2.0),
            ("manhattan", "coordinate_term", (NAN,), NAN),
            ("euclidean", "from_surrogate", (NAN,), NAN),
        ],
    )
    def test_operations(self, name, op, args, expected):
        got = vt.kd_surrogate(name, op, *args)
        assert (math.isnan(got) and math.isnan(expected)) or got == expected

    def test_float32_arithmetic(self):
        # (1e8 - 1) rounds back to 1e8 in float32; then + 2
        assert vt.kd_surrogate("l1", "replace_term", 1e8, 1.0, 2.0, f32=True) == float(np.float32(1e8) + np.float32(2))

    @pytest.mark.parametrize("dtype", DTYPES)
    @pytest.mark.parametrize("name", ["euclidean", "sqeuclidean", "manhattan"])
    def test_compute_equals_the_distance_metric(self, name, dtype):
        rng = np.random.default_rng(2)
        for d in (0, 3, 8, 19, 40):
            a, b = rng.standard_normal(d).astype(dtype), rng.standard_normal(d + 2).astype(dtype)
            s, m = vt.kd_compute(name, a, b)
            assert np.asarray(s, dtype).tobytes() == np.asarray(m, dtype).tobytes()


@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize("metric", ["cosine", "arccosine", "euclidean", "canberra", "jensen_shannon"])
def test_pairwise_bit_exact_across_tiles_and_groups(metric, dtype):
    # 150 rows: several 64-row tiles and 8-row groups, with partial ones at the end
    rng = np.random.default_rng(11)
    n = 150
    X = np.abs(rng.standard_normal((n, 10))).astype(dtype)
    X[7] = 0  # a zero row: cosine 0, arccosine acos(1)
    X[70] = X[3]
    i, c = np.triu_indices(n)
    values = pairs(metric, X[i], X[c])
    want = np.zeros((n, n), dtype)
    want[i, c] = values
    want[c, i] = values
    assert_same_bits(SQUARE[dtype](X, metric), want)
    big, small = np.tril_indices(n, -1)
    assert_same_bits(CONDENSED[dtype](X, metric), pairs(metric, X[big], X[small]))
