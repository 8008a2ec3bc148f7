"""Cophenetic distances and correlation of SciPy-style linkage matrices."""

import numpy as np
import pytest
from scipy.cluster.hierarchy import cophenet, linkage

from revuvu import _vesk as v


def L(*rows, cols=4):
    return np.array(rows, dtype=np.float64).reshape(-1, cols)


def lower_from_scipy(condensed, n):
    """SciPy's row-by-row upper-triangular order to ours: pair (i, j), i < j,
    at i + j (j - 1) / 2."""
    i, j = np.triu_indices(n, 1)
    out = np.empty_like(condensed)
    out[i + j * (j - 1) // 2] = condensed
    return out


def test_worked_examples():
    two = L([0, 1, 0.5, 2], [2, 3, 1.5, 3])
    np.testing.assert_array_equal(v.cophenetic_distance_vector(two), [0.5, 1.5, 1.5])
    empty = np.empty((0, 4))
    assert v.cophenetic_distance_vector(empty).shape == (0,)
    assert v.cophenetic_corr(empty, empty) == 1.0
    one = L([1, 0, 3.0, 2])
    np.testing.assert_array_equal(v.cophenetic_distance_vector(one), [3.0])
    assert v.cophenetic_corr(one, one) == 0.0
    assert v.cophenetic_corr(two, two) == 1.0
    flat = L([0, 1, 2.0, 2], [2, 3, 2.0, 3])
    assert v.cophenetic_corr(flat, flat) == 0.0
    # A fifth column is ignored; ids are truncated, negatives and NaN read as 0.
    np.testing.assert_array_equal(v.cophenetic_distance_vector(L([0, 1, 0.5, 2, 9], [2.9, 3, 1.5, 3, 9], cols=5)),
                                  [0.5, 1.5, 1.5])
    np.testing.assert_array_equal(v.cophenetic_distance_vector(L([-1.0, 1, 0.5, 2], [2, 3, 1.5, np.nan])),
                                  [0.5, 1.5, 1.5])
    np.testing.assert_array_equal(v.cophenetic_distance_vector(L([np.nan, 1, 0.5, 2], [2, 3, 1.5, 3])),
                                  [0.5, 1.5, 1.5])


def test_any_strides_and_argument_errors():
    two = L([0, 1, 0.5, 2], [2, 3, 1.5, 3])
    wide = np.zeros((4, 8))
    wide[::2, ::2] = two
    for view in (np.asfortranarray(two), wide[::2, ::2]):
        np.testing.assert_array_equal(v.cophenetic_distance_vector(view), [0.5, 1.5, 1.5])
    with pytest.raises(TypeError, match="^argument 'linkage': "):
        v.cophenetic_distance_vector(two.astype(np.float32))
    with pytest.raises(TypeError, match="^argument 'linkage1': "):
        v.cophenetic_corr(two.ravel(), None)
    with pytest.raises(TypeError, match="^argument 'linkage2': "):
        v.cophenetic_corr(two, two.astype(np.float32))
    with pytest.raises(ValueError, match="^linkage matrices must have the same number of rows$"):
        v.cophenetic_corr(L([0, 1, 1, 2], [2, 3, 2, 3], [4, 5, 3, 4]), L([0, 1, 1, 2], [2, 3, 2, 3], [4, 5, 3, 4], [6, 7, 4, 5]))


@pytest.mark.parametrize("rows, text", [
    ([[0, 0, 1.0, 2], [1, 3, 2.0, 3]], "linkage row 0 merges cluster 0 with itself"),
    ([[0, 1, 1.0, 2], [1, 2, 2.0, 2]], "linkage row 1 merges cluster 1, which an earlier row already merged"),
    ([[0, 1, 1.0, 2], [3, 2, 2.0, 3], [3, 4, 3.0, 4]],
     "linkage row 2 merges cluster 3, which an earlier row already merged"),
    ([[5, 1, 1.0, 2], [5, 5, 2.0, 2], [3, 4, 3.0, 4]], "linkage row 1 merges cluster 5 with itself"),
])
def test_malformed_rows_are_refused(rows, text):
    with pytest.raises(ValueError, match=f"^{text}$"):
        v.cophenetic_distance_vector(L(*rows))
    with pytest.raises(ValueError, match=f"^{text}$"):
        v.cophenetic_corr(L(*rows), L(*rows))


def test_ids_not_formed_yet_read_as_empty():
    # Row 0 names cluster 5, formed only by row 1: it reads as empty, so
    # cluster 4 is {0}, and 5 may still be merged later. Object 2 never is.
    got = v.cophenetic_distance_vector(L([0, 5, 1.0, 1], [1, 3, 2.0, 2], [4, 5, 3.0, 3]))
    np.testing.assert_array_equal(got, [3.0, 0.0, 0.0, 3.0, 2.0, 0.0])


@pytest.mark.parametrize("rows", [
    [[0, 5, 1.0, 2], [1, 2, 2.0, 2]],  # 5 is n + rows
    [[0, 1, 1.0, 2], [2, 1e30, 2.0, 2]],
    [[0, 1, 1.0, 2], [2, 2**64, 2.0, 2]],  # beyond the unsigned range: its largest value
])
def test_ids_beyond_the_rows_are_an_internal_fault(rows):
    with pytest.raises(BaseException, match="^index out of bounds: ") as info:
        v.cophenetic_distance_vector(L(*rows))
    assert type(info.value).__name__ == "PanicException"


def test_fewer_than_four_columns_is_an_internal_fault():
    with pytest.raises(BaseException, match="^index out of bounds: ") as info:
        v.cophenetic_distance_vector(L([0, 1, 1.0], cols=3))
    assert type(info.value).__name__ == "PanicException"
    assert v.cophenetic_distance_vector(np.empty((0, 3))).shape == (0,)


@pytest.mark.parametrize("method", ["single", "complete", "average", "weighted", "centroid", "median", "ward"])
@pytest.mark.parametrize("n, ties", [(40, True), (40, False), (700, False)])
def test_against_scipy(method, n, ties):
    rng = np.random.default_rng(n)
    data = rng.integers(0, 4, size=(n, 2)).astype(float) if ties else rng.normal(size=(n, 3))
    Z = linkage(data, method)
    expected = lower_from_scipy(cophenet(Z), n)
    got = v.cophenetic_distance_vector(Z)
    np.testing.assert_array_equal(got, expected)
    Z2 = linkage(data, "single" if method != "single" else "complete")
    assert v.cophenetic_corr(Z, Z2) == pytest.approx(np.corrcoef(expected, lower_from_scipy(cophenet(Z2), n))[0, 1],
                                                     abs=1e-9)
