"""Row access to data matrices: every layout reads the right values and
nothing outside the array."""
import numpy as np
import pytest

from revuvu import _vesk_testing as vt


def layouts(X):
    wide = np.zeros((2 * X.shape[0], 2 * X.shape[1] + 1), X.dtype)
    wide[::2, 1::2] = X
    return {
        "row-major": X,
        "fortran": np.asfortranarray(X),
        "strided": wide[::2, 1::2],
        "reversed": np.ascontiguousarray(X[::-1, ::-1])[::-1, ::-1],
        "reversed rows": np.ascontiguousarray(X[::-1])[::-1],
    }


@pytest.mark.parametrize("dtype", [np.float32, np.float64])
@pytest.mark.parametrize("shape", [(5, 4), (5, 1), (1, 4), (3, 0)])
@pytest.mark.parametrize("layout", ["row-major", "fortran", "strided", "reversed", "reversed rows"])
def test_rows_of_every_layout(layout, shape, dtype):
    X = np.arange(np.prod(shape), dtype=dtype).reshape(shape) * 1.5 - 2
    Y = layouts(X)[layout]
    assert np.array_equal(Y, X)
    for i in range(shape[0]):
        sliced, copied, from_view, whole = vt.data_source_row(Y, i)
        for got in (sliced, copied, from_view):
            np.testing.assert_array_equal(got, X[i])
        np.testing.assert_array_equal(whole, X)


@pytest.mark.parametrize("shape, i", [((5, 4), 5), ((5, 4), 99), ((0, 3), 0)])
@pytest.mark.parametrize("layout", ["row-major", "fortran", "reversed"])
def test_row_out_of_range_is_an_internal_fault(shape, i, layout):
    Y = layouts(np.ones(shape))[layout]
    with pytest.raises(BaseException, match="assertion failed: index < dim") as info:
        vt.data_source_row(Y, i)
    assert type(info.value).__name__ == "PanicException"


@pytest.mark.parametrize(
    "values",
    [
        [3.0, np.nan, 1.0, np.nan, 1.0, -np.inf, np.inf, 0.0, -0.0],
        [np.nan] * 40 + [2.0, 1.0] * 30,
        list(np.where(np.random.default_rng(0).random(500) < 0.3, np.nan, np.random.default_rng(1).integers(0, 5, 500))),
    ],
)
def test_total_order_puts_nan_last_and_ties_by_index(values):
    # NumPy's stable argsort sorts NaN last and keeps ties in index order;
    # -0.0 and 0.0 are equal values and keep their index order too
    values = np.array(values, dtype=np.float64)
    np.testing.assert_array_equal(vt.total_order_argsort(values), np.argsort(values, kind="stable"))
