"""The vector and squared-distance kernels against NumPy references that add
in the same order and the same float type: every value must match bit for
bit, whatever the layout of the data or the size of the pool."""
import numpy as np
import pytest

from revuvu import _vesk_testing as vt

from kernel_reference import assert_same_bits, eight_lane, sequential, short_sum

DTYPES = [np.float32, np.float64]
DIMS = [0, 1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 19, 33, 64]


def panics(match):
    """The binding layer's panic exception (it derives from BaseException)."""

    class Check:
        def __enter__(self):
            self.ctx = pytest.raises(BaseException, match=match)
            self.info = self.ctx.__enter__()
            return self.info

        def __exit__(self, *exc):
            handled = self.ctx.__exit__(*exc)
            assert type(self.info.value).__name__ == "PanicException"
            return handled

    return Check()


def data(rng, shape, dtype):
    return (rng.standard_normal(shape) * 10).astype(dtype)


# name -> (term of two arrays, value for d = 0 in the short form)
REDUCTIONS = {
    "squared_distance": (lambda a, b: (a - b) * (a - b), -0.0),
    "l1_distance": (lambda a, b: np.abs(a - b), 0.0),
    "dot": (lambda a, b: a * b, -0.0),
}


def reduction_reference(name, a, b, d):
    term, empty = REDUCTIONS[name]
    terms = term(a[:d], b[:d])
    return short_sum(terms, empty) if d < 4 else eight_lane(terms)


class TestReductions:
    @pytest.mark.parametrize("dtype", DTYPES)
    @pytest.mark.parametrize("d", DIMS)
    @pytest.mark.parametrize("name", sorted(REDUCTIONS))
    def test_bit_exact(self, name, d, dtype):
        rng = np.random.default_rng(d)
        for _ in range(5):
            # longer vectors: values beyond d must not be read
            a, b = data(rng, d + 3, dtype), data(rng, d + 5, dtype)
            got = vt.kernel_reduce(name, a, b, d)
            assert_same_bits(np.asarray(got, dtype=dtype), reduction_reference(name, a, b, d))

    @pytest.mark.parametrize("dtype", DTYPES)
    @pytest.mark.parametrize("la, lb", [(0, 0), (0, 5), (3, 3), (5, 3), (19, 19), (40, 33), (64, 64)])
    def test_unrolled_squared_distance_uses_shorter_length(self, la, lb, dtype):
        rng = np.random.default_rng(la * 100 + lb)
        a, b = data(rng, la, dtype), data(rng, lb, dtype)
        n = min(la, lb)
        want = eight_lane((a[:n] - b[:n]) * (a[:n] - b[:n]))
        assert_same_bits(np.asarray(vt.kernel_reduce("squared_distance_unrolled", a, b), dtype=dtype), want)

    def test_lane_order_differs_from_plain_order_on_this_data(self):
        # guards the power of the tests above: the orders must be told apart
        rng = np.random.default_rng(5)
        differ = 0
        for _ in range(50):
            a, b = data(rng, 19, np.float32), data(rng, 19, np.float32)
            t = (a - b) * (a - b)
            differ += eight_lane(t) != sequential(t)
        assert differ > 0

    @pytest.mark.parametrize(
        "name, a, b, d, want",
        [
            ("dot", [-1.0], [0.0], 1, "-0"),
            ("dot", [-1.0, 0, 0, 0], [0.0, 0, 0, 0], 4, "+0"),
            ("dot", [1.0], [2.0], 0, "-0"),
            ("squared_distance", [1.0], [2.0], 0, "-0"),
            ("l1_distance", [1.0], [2.0], 0, "+0"),
            ("squared_distance", [np.nan, 1, 2, 3, 4], [0.0, 1, 2, 3, 4], 5, "nan"),
            ("squared_distance", [np.inf, 1], [np.inf, 1], 2, "nan"),
            ("squared_distance", [np.inf, 1], [0.0, 1], 2, "inf"),
            ("l1_distance", [-np.inf, 0, 0, 0, 0], [0.0, 0, 0, 0, 0], 5, "inf"),
            ("dot", [np.inf, 0, 0, 0], [0.0, 0, 0, 0], 4, "nan"),
        ],
    )
    @pytest.mark.parametrize("dtype", DTYPES)
    def test_special_values(self, name, a, b, d, want, dtype):
        got = vt.kernel_reduce(name, np.array(a, dtype), np.array(b, dtype), d)
        if want == "nan":
            assert np.isnan(got)
        elif want == "inf":
            assert got == np.inf
        else:
            assert got == 0 and np.signbit(got) == (want == "-0")


UPDATES = {
    "add_assign": lambda y, x, s: y + x,
    "sub_assign": lambda y, x, s: y - x,
    "scale": lambda y, x, s: s * y,
    "scaled_copy": lambda y, x, s: s * x,
    "axpy": lambda y, x, s: (s * x) + y,
}


class TestUpdates:
    @pytest.mark.parametrize("dtype", DTYPES)
    @pytest.mark.parametrize("d", [0, 1, 3, 4, 8, 13, 19])
    @pytest.mark.parametrize("name", sorted(UPDATES))
    def test_bit_exact_and_tail_untouched(self, name, d, dtype):
        rng = np.random.default_rng(d)
        y, x = data(rng, d + 2, dtype), data(rng, d + 2, dtype)
        s = dtype(1) / dtype(3)
        got = vt.kernel_update(name, y, x, float(s), d)
        want = y.copy()
        want[:d] = UPDATES[name](y[:d], x[:d], s)
        assert_same_bits(got, want)

    def test_axpy_rounds_the_product_before_adding(self):
        # s*x + y with one rounding (fused) differs here from two roundings
        s = np.float32(1) / np.float32(3)
        x = np.array([3.0] * 9, np.float32)
        y = np.array([-1.0] * 9, np.float32)
        got = vt.kernel_update("axpy", y, x, float(s), 9)
        assert_same_bits(got, (s * x) + y)
        assert got[0] != np.float32(float(s) * 3.0 - 1.0)


class TestLengthChecks:
    @pytest.mark.parametrize(
        "call, text",
        [
            (lambda: vt.kernel_reduce("squared_distance", np.zeros(3), np.zeros(4), 4), r"v1.len\(\) >= d && v2.len\(\) >= d"),
            (lambda: vt.kernel_reduce("dot", np.zeros(9), np.zeros(8), 9), r"v1.len\(\) >= d && v2.len\(\) >= d"),
            (lambda: vt.kernel_reduce("l1_distance", np.zeros(2), np.zeros(2), 3), r"v1.len\(\) >= d && v2.len\(\) >= d"),
            (lambda: vt.kernel_update("axpy", np.zeros(3), np.zeros(2), 1.0, 3), r"v1.len\(\) >= d && v2.len\(\) >= d"),
            (lambda: vt.kernel_update("scale", np.zeros(3), None, 1.0, 4), r"assertion failed: v.len\(\) >= d"),
            (lambda: vt.kernel_rows(np.zeros(3), np.zeros((5, 3)), 3, n=6), "index < dim"),
            (lambda: vt.kernel_rows(np.zeros(3), np.zeros((5, 3)), 4), r"v1.len\(\) >= d"),
            (lambda: vt.kernel_rows(np.zeros(9), np.zeros((5, 8)), 9, form="unrolled"), r"v1.len\(\) >= d"),
            (lambda: vt.kernel_rows(np.zeros(2), np.zeros((5, 3)), 3, form="scalar"), r"v1.len\(\) >= d"),
            (lambda: vt.kernel_point_centres(np.zeros((2, 3)), np.zeros((2, 4)), 4), r"v1.len\(\) >= d"),
        ],
    )
    def test_short_operands_are_internal_faults(self, call, text):
        with panics(text):
            call()


def rows_reference(v, X, d, unit_column_stride):
    out = []
    for row in X:
        t = (v[:d] - row[:d]) * (v[:d] - row[:d])
        if d == 0:
            out.append(-0.0 if (X.shape[1] <= 1 or unit_column_stride) else 0.0)
        elif d < 4:
            out.append(short_sum(t, 0.0))
        elif unit_column_stride:
            out.append(eight_lane(t))
        else:
            out.append(sequential(t))
    return np.array(out, dtype=X.dtype)


def layouts(X):
    """The same matrix in several memory layouts: (name, array, unit column stride)."""
    n, d = X.shape
    wide = np.zeros((n, 2 * d + 1), X.dtype)
    wide[:, 1::2] = X
    flipped = np.ascontiguousarray(X[::-1, ::-1])
    return [
        ("row-major", X, True),
        ("column-major", np.asfortranarray(X), n <= 1 or d <= 1),
        ("strided", wide[:, 1::2], d <= 1),
        ("negative", flipped[::-1, ::-1], d <= 1),
        ("negative rows", np.ascontiguousarray(X[::-1])[::-1], True),
    ]


class TestSquaredDistancesToRows:
    @pytest.mark.parametrize("dtype", DTYPES)
    @pytest.mark.parametrize("d", [0, 1, 2, 3, 4, 7, 8, 19, 33])
    def test_every_layout_bit_exact(self, d, dtype):
        rng = np.random.default_rng(d)
        X = data(rng, (21, d), dtype)
        v = data(rng, d, dtype)
        for name, Y, unit in layouts(X):
            assert np.array_equal(Y, X)
            got = vt.kernel_rows(v, Y, d)
            assert_same_bits(got, rows_reference(v, X, d, unit))

    def test_d19_lanes_for_row_major_plain_order_for_column_major(self):
        rng = np.random.default_rng(19)
        X = data(rng, (200, 19), np.float32)
        v = data(rng, 19, np.float32)
        lanes = vt.kernel_rows(v, X, 19)
        plain = vt.kernel_rows(v, np.asfortranarray(X), 19)
        assert_same_bits(lanes, [eight_lane((v - r) * (v - r)) for r in X])
        assert_same_bits(plain, [sequential((v - r) * (v - r)) for r in X])
        assert (lanes != plain).any()

    @pytest.mark.parametrize("dtype", DTYPES)
    @pytest.mark.parametrize("n", [1023, 1024, 3001])
    @pytest.mark.parametrize("d", [2, 9])
    def test_parallel_cut_does_not_change_values(self, n, d, dtype):
        rng = np.random.default_rng(n)
        X = data(rng, (n, d), dtype)
        v = data(rng, d, dtype)
        want = rows_reference(v, X, d, True)
        for threads in (1, 3, 64):
            assert_same_bits(vt.kernel_rows(v, X, d, threads=threads), want)
        # fewer outputs than rows: only the first n rows are read
        assert_same_bits(vt.kernel_rows(v, X, d, n=n - 5, threads=4), want[: n - 5])

    def test_nan_row_gives_nan_only_there(self):
        X = np.ones((10, 6))
        X[3, 4] = np.nan
        got = vt.kernel_rows(np.zeros(6), X, 6)
        assert np.isnan(got[3]) and not np.isnan(np.delete(got, 3)).any()

    def test_forms_agree_with_the_entry_point(self):
        rng = np.random.default_rng(1)
        X = data(rng, (30, 12), np.float64)
        v = data(rng, 12, np.float64)
        assert_same_bits(vt.kernel_rows(v, X, 3, form="scalar"), vt.kernel_rows(v, X, 3))
        assert_same_bits(vt.kernel_rows(v, X, 12, form="unrolled"), vt.kernel_rows(v, X, 12))

    def test_zero_rows(self):
        assert vt.kernel_rows(np.zeros(5), np.zeros((0, 5)), 5).shape == (0,)


def point_centre_reference(P, C, d, start=0.0):
    s = np.full((P.shape[0], C.shape[0]), start, dtype=P.dtype)
    for j in range(d):
        diff = P[:, j, None] - C[None, :, j]
        s = s + diff * diff
    return s


class TestPointCentreDistances:
    @pytest.mark.parametrize("dtype", DTYPES)
    @pytest.mark.parametrize("n, k, d", [(5, 9, 6), (1, 1, 4), (4, 8, 4), (7, 3, 1), (6, 17, 2), (5, 5, 3), (13, 30, 37)])
    def test_every_layout_is_the_plain_sum(self, n, k, d, dtype):
        rng = np.random.default_rng(n * k * d)
        P, C = data(rng, (n, d), dtype), data(rng, (k, d), dtype)
        want = point_centre_reference(P, C, d)
        for _, P2, _ in layouts(P):
            for _, C2, _ in layouts(C)[:3]:
                assert_same_bits(vt.kernel_point_centres(P2, C2, d), want)

    @pytest.mark.parametrize("dtype", DTYPES)
    def test_d0_is_negative_zero_for_standard_layouts(self, dtype):
        got = vt.kernel_point_centres(np.zeros((3, 0), dtype), np.zeros((2, 0), dtype), 0)
        assert got.shape == (3, 2) and (got == 0).all() and np.signbit(got).all()
        # d below the column count of a column-major view: the sum starts at +0
        P = np.asfortranarray(np.ones((3, 2), dtype))
        got = vt.kernel_point_centres(P, np.ones((2, 2), dtype), 0)
        assert (got == 0).all() and not np.signbit(got).any()

    @pytest.mark.parametrize("n, k, threads", [(3, 40000, 8), (20, 32768, 8), (2, 32767, 8), (3, 40000, 1), (1, 32768, 64)])
    def test_parallel_cuts_by_points_or_centres(self, n, k, threads):
        rng = np.random.default_rng(k + n)
        P, C = data(rng, (n, 5), np.float32), data(rng, (k, 5), np.float32)
        want = point_centre_reference(P, C, 5)
        assert_same_bits(vt.kernel_point_centres(P, C, 5, threads=threads), want)
        P2, C2 = data(rng, (n, 2), np.float64), data(rng, (k, 2), np.float64)
        assert_same_bits(vt.kernel_point_centres(P2, C2, 2, threads=threads), point_centre_reference(P2, C2, 2))

    def test_nan_point_poisons_its_row_only(self):
        P = np.ones((6, 5))
        P[2, 1] = np.nan
        got = vt.kernel_point_centres(P, np.zeros((11, 5)), 5)
        assert np.isnan(got[2]).all() and not np.isnan(np.delete(got, 2, axis=0)).any()

    @pytest.mark.parametrize("n, k", [(0, 4), (4, 0), (0, 0)])
    def test_empty(self, n, k):
        assert vt.kernel_point_centres(np.zeros((n, 6)), np.zeros((k, 6)), 6).shape == (n, k)
