/*
 * Reads a CSR matrix object into a CsrMatrix view without copying its arrays. It checks the format
 * attribute, reads shape, borrows data, indices and indptr as one-dimensional arrays, and then
 * validates the structure. The view's pointers point into those arrays' buffers, so the Refs to
 * the three arrays are kept in the ExtractedCsr beside the view. The index arrays may be int32 or
 * int64, with wide marking the 64-bit case.
 */
#include "sparse.hpp"

#include <cstdint>
#include <string>

#include "binding/args.hpp"
#include "binding/error.hpp"
#include "binding/numpy.hpp"

namespace vesk::py {

namespace {

Ref attribute(PyObject* object, const char* name) { return Ref(check(PyObject_GetAttrString(object, name))); }

// A one-dimensional array of U whose elements are adjacent and aligned
// (or that is empty).
template <class U>
const U* contiguous_values(const ArrayView<U>& a) {
    // An empty array returns null before the layout checks, so a zero-length array is accepted
    // whatever its strides or alignment, and its count of zero means nothing is read.
    if (a.length() == 0) return nullptr;
    if (!a.aligned || !a.any_contiguous) throw_not_contiguous();
    return reinterpret_cast<const U*>(a.bytes);
}

// The array as one-dimensional of element type U, false when it is not.
template <class U>
bool borrow_as(PyObject* object, ArrayView<U>& out) {
    // Any PyError is swallowed here, not only a type mismatch, so index_array reports it with its
    // own "must be" message.
    try {
        out = borrow_array<U>(object, 1);
        return true;
    } catch (const PyError&) {
        return false;
    }
}

// An int32 or else int64 array; neither gives "<name> must be ...". The
// type decides first, so a strided array of the right type gets the
// contiguity error.
CsrIndexArray index_array(PyObject* object, const char* name) {
    CsrIndexArray out;
    ArrayView<int32_t> narrow;
    ArrayView<int64_t> wide;
    if (borrow_as(object, narrow)) {
        out.values = contiguous_values(narrow);
        out.count = narrow.length();
    } else if (borrow_as(object, wide)) {
        // Only the int64 path sets wide; values holds the address of the elements for either
        // width.
        out.wide = true;
        out.values = contiguous_values(wide);
        out.count = wide.length();
    } else {
        throw_value_error(std::string(name) + " must be a contiguous int32 or int64 numpy array");
    }
    return out;
}

void read_shape(PyObject* shape, size_t& nrows, size_t& ncols) {
    if (!PyTuple_Check(shape)) throw PyError::cast(shape, "PyTuple");
    const Py_ssize_t length = PyTuple_GET_SIZE(shape);
    // For example, a shape of (3,) gives "expected tuple of length 2, but got tuple of length 1".
    if (length != 2)
        throw_value_error("expected tuple of length 2, but got tuple of length " + std::to_string(length));
    nrows = static_cast<size_t>(to_u64(PyTuple_GET_ITEM(shape, 0)));
    ncols = static_cast<size_t>(to_u64(PyTuple_GET_ITEM(shape, 1)));
}

template <class T>
void check_structure(const CsrMatrix<T>& m) {
    // nnz is the data length, so data and indices must have one entry each per stored value.
    if (m.nnz != m.indices.count) throw_value_error("csr data and indices must have identical length");
    // Testing nrows == SIZE_MAX first keeps nrows + 1 from wrapping to zero, which would otherwise
    // let an empty indptr pass.
    if (m.nrows == SIZE_MAX || m.indptr.count != m.nrows + 1) throw_value_error("csr indptr length must be nrows + 1");
    const int64_t nnz = static_cast<int64_t>(m.nnz);
    // ncols is clamped to INT64_MAX so the signed comparison with column indices cannot overflow;
    // with a larger width, every non-negative index is accepted.
    const int64_t ncols = m.ncols > static_cast<size_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(m.ncols);
    // indptr[0] exists because the length check guarantees at least one entry. A negative value
    // gets its own message before the start-at-zero test.
    if (m.indptr[0] < 0) throw_value_error("csr indptr must be non-negative");
    if (m.indptr[0] != 0) throw_value_error("csr indptr must start at 0");
    // Each row's end is checked against its start and against nnz before the indices in [start,
    // end) are read, so s stays below nnz. For example, indptr [0, 2, 1] fails on the second row
    // because 1 < 2.
    for (size_t r = 0; r < m.nrows; ++r) {
        const int64_t start = m.indptr[r], end = m.indptr[r + 1];
        if (end < 0) throw_value_error("csr indptr must be non-negative");
        if (end > nnz || end < start) throw_value_error("csr indptr must be monotonic and within nnz range");
        for (int64_t s = start; s < end; ++s) {
            // Only the range of each column index is checked; indices within a row may be unsorted
            // or repeated.
            const int64_t c = m.indices[static_cast<size_t>(s)];
            if (c < 0) throw_value_error("csr indices must be non-negative");
            if (c >= ncols) throw_value_error("csr indices out of bounds for shape");
        }
    }
}

}  // namespace

template <class T>
ExtractedCsr<T> extract_csr_matrix(PyObject* object) {
    ExtractedCsr<T> out;
    {
        const Ref format = attribute(object, "format");
        // Any object whose format attribute is the string "csr" passes, whatever its class.
        if (to_str(format.get()) != "csr") throw_value_error("data must be a scipy.sparse.csr_matrix (format='csr')");
    }
    {
        const Ref shape = attribute(object, "shape");
        read_shape(shape.get(), out.matrix.nrows, out.matrix.ncols);
    }
    // Each Ref is stored in out before its buffer is borrowed, so the pointers in out.matrix are
    // backed by objects that out holds.
    out.data = attribute(object, "data");
    const ArrayView<T> data = borrow_array<T>(out.data.get(), 1);
    out.matrix.data = contiguous_values(data);
    out.matrix.nnz = data.length();
    out.indices = attribute(object, "indices");
    out.matrix.indices = index_array(out.indices.get(), "indices");
    out.indptr = attribute(object, "indptr");
    out.matrix.indptr = index_array(out.indptr.get(), "indptr");
    // Runs last because it reads indptr and indices through out.matrix, which is only complete
    // once every pointer and count is set.
    check_structure(out.matrix);
    return out;
}

// Only float and double element types are instantiated.
template ExtractedCsr<float> extract_csr_matrix<float>(PyObject*);
template ExtractedCsr<double> extract_csr_matrix<double>(PyObject*);

}  // namespace vesk::py
