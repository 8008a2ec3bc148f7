"""Taking CSR matrices from Python: every structural check with its exact
message, and the dense copy."""
import types

import numpy as np
import pytest
import scipy.sparse as sp

from revuvu import _vesk_testing as vt


def fake(format="csr", shape=(2, 3), data=None, indices=None, indptr=None, dtype=np.float64):
    """An object with the five attributes a csr_matrix has; any may be set to
    anything."""
    return types.SimpleNamespace(
        format=format,
        shape=shape,
        data=np.array([1.0, 2.0, 3.0], dtype) if data is None else data,
        indices=np.array([0, 2, 1], np.int32) if indices is None else indices,
        indptr=np.array([0, 2, 3], np.int32) if indptr is None else indptr,
    )


def i32(*v):
    return np.array(v, np.int32)


def i64(*v):
    return np.array(v, np.int64)


@pytest.mark.parametrize("dtype, extract", [(np.float32, vt.csr_dense_f32), (np.float64, vt.csr_dense_f64)])
def test_scipy_matrix_densifies_like_scipy(dtype, extract):
    rng = np.random.default_rng(0)
    M = sp.random(13, 9, density=0.3, format="csr", dtype=dtype, random_state=rng)
    got = extract(M)
    assert got.dtype == dtype
    np.testing.assert_array_equal(got, M.toarray())


@pytest.mark.parametrize("indices_type, indptr_type", [(i32, i32), (i32, i64), (i64, i32), (i64, i64)])
def test_index_widths_in_any_combination(indices_type, indptr_type):
    got = vt.csr_dense_f64(fake(indices=indices_type(0, 2, 1), indptr=indptr_type(0, 2, 3)))
    np.testing.assert_array_equal(got, [[1.0, 0.0, 2.0], [0.0, 3.0, 0.0]])


@pytest.mark.parametrize(
    "matrix, dense",
    [
        # a repeated column keeps its last value
        (fake(shape=(1, 3), data=np.array([1.0, 5.0]), indices=i32(2, 2), indptr=i32(0, 2)), [[0.0, 0.0, 5.0]]),
        # unsorted columns
        (fake(shape=(1, 3), data=np.array([1.0, 2.0]), indices=i32(2, 0), indptr=i32(0, 2)), [[2.0, 0.0, 1.0]]),
        # no rows: indptr is [0]
        (fake(shape=(0, 4), data=np.zeros(0), indices=i32(), indptr=i32(0)), np.zeros((0, 4))),
        # every row empty
        (fake(shape=(3, 2), data=np.zeros(0), indices=i64(), indptr=i64(0, 0, 0, 0)), np.zeros((3, 2))),
        # stored entries past indptr[nrows] are neither checked nor used
        (fake(shape=(1, 2), data=np.array([1.0, 2.0, 3.0]), indices=i32(1, -7, 99), indptr=i32(0, 1)), [[0.0, 1.0]]),
    ],
)
def test_accepted_structures(matrix, dense):
    np.testing.assert_array_equal(vt.csr_dense_f64(matrix), dense)


NOT_CONTIGUOUS = "The given array is not contiguous or is misaligned."
CASES = [
    # format
    (fake(format="CSR"), ValueError, "data must be a scipy.sparse.csr_matrix (format='csr')"),
    (fake(format="csc"), ValueError, "data must be a scipy.sparse.csr_matrix (format='csr')"),
    (fake(format="csr "), ValueError, "data must be a scipy.sparse.csr_matrix (format='csr')"),
    (fake(format=3), TypeError, None),
    # shape
    (fake(shape=[2, 3]), TypeError, None),
    (fake(shape=(2, 3, 1)), ValueError, None),
    (fake(shape=(-1, 3)), OverflowError, None),
    (fake(shape=(2, "3")), TypeError, None),
    # data
    (fake(data=np.array([1.0, 2.0, 3.0], np.float32)), TypeError, "'ndarray' object is not an instance of 'ndarray'"),
    (fake(data=[1.0, 2.0, 3.0]), TypeError, "'list' object is not an instance of 'ndarray'"),
    (fake(data=np.ones((3, 1))), TypeError, "'ndarray' object is not an instance of 'ndarray'"),
    (fake(data=np.arange(6.0)[::2]), TypeError, NOT_CONTIGUOUS),
    # index arrays
    (fake(indices=np.array([0, 2, 1], np.uint32)), ValueError, "indices must be a contiguous int32 or int64 numpy array"),
    (fake(indices=np.array([0.0, 2.0, 1.0])), ValueError, "indices must be a contiguous int32 or int64 numpy array"),
    (fake(indices=[0, 2, 1]), ValueError, "indices must be a contiguous int32 or int64 numpy array"),
    (fake(indptr=np.array([[0, 2, 3]], np.int32)), ValueError, "indptr must be a contiguous int32 or int64 numpy array"),
    (fake(indices=i64(0, 9, 2, 9, 1, 9)[::2]), TypeError, NOT_CONTIGUOUS),
    (fake(indptr=i32(0, 9, 2, 9, 3)[::2]), TypeError, NOT_CONTIGUOUS),
    # structure
    (fake(indices=i32(0, 2)), ValueError, "csr data and indices must have identical length"),
    (fake(indptr=i32(0, 3)), ValueError, "csr indptr length must be nrows + 1"),
    (fake(indptr=i32(-1, 2, 3)), ValueError, "csr indptr must be non-negative"),
    (fake(indptr=i32(1, 2, 3)), ValueError, "csr indptr must start at 0"),
    (fake(indptr=i32(0, -2, 3)), ValueError, "csr indptr must be non-negative"),
    (fake(indptr=i32(0, 3, 2)), ValueError, "csr indptr must be monotonic and within nnz range"),
    (fake(shape=(1, 3), indptr=i32(0, 4)), ValueError, "csr indptr must be monotonic and within nnz range"),
    (fake(indices=i32(0, -1, 1)), ValueError, "csr indices must be non-negative"),
    (fake(indices=i32(0, 3, 1)), ValueError, "csr indices out of bounds for shape"),
    # the first bad entry in stored order decides
    (fake(indices=i32(3, -1, 1)), ValueError, "csr indices out of bounds for shape"),
    (fake(indices=i32(-1, 3, 1)), ValueError, "csr indices must be non-negative"),
    # row 0 is checked completely before row 1's offsets
    (fake(indices=i32(0, 5, 1), indptr=i32(0, 2, 1)), ValueError, "csr indices out of bounds for shape"),
]


@pytest.mark.parametrize("matrix, error, text", CASES)
def test_rejected(matrix, error, text):
    with pytest.raises(error) as info:
        vt.csr_dense_f64(matrix)
    assert type(info.value) is error
    if text is not None:
        assert str(info.value) == text


def test_missing_attribute_error_is_passed_on():
    obj = fake()
    del obj.indptr
    with pytest.raises(AttributeError):
        vt.csr_dense_f64(obj)


def test_scipy_csc_matrix_is_rejected():
    with pytest.raises(ValueError, match=r"format='csr'"):
        vt.csr_dense_f64(sp.csc_matrix(np.eye(3)))


# The shape is only stated: a matrix of huge shape and no entries is valid,
# but its dense copy cannot exist.
@pytest.mark.parametrize("shape", [(16, 2**60), (4, 2**62), (3, 2**61)])
def test_dense_copy_of_impossible_shape_is_a_memory_error(shape):
    indptr = np.zeros(shape[0] + 1, np.int32)
    with pytest.raises(MemoryError):
        vt.csr_dense_f64(fake(shape=shape, data=np.zeros(0), indices=i32(), indptr=indptr))
