// Input preparation of the hierarchical bodies: precomputed distances in
// condensed order, linkage names, data rows.
#include <Python.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "api/distance.hpp"
#include "api/interrupt.hpp"
#include "api/pool.hpp"
#include "binding/args.hpp"
#include "binding/error.hpp"
#include "binding/ref.hpp"
#include "cluster/hierarchical/huge_pages.hpp"
#include "cluster/hierarchical/linkage/matrix_linkage.hpp"
#include "cluster/hierarchical/set/set_linkage.hpp"
#include "hierarchical.hpp"

namespace vesk::py {

namespace {

// SciPy's pdist order (upper triangle by rows) into condensed order (lower
// triangle by rows), appended to `out` (room reserved) block of rows by
// block: the rows of a block are one run of `out`, grown just before they
// are written. Within a block, each input row gives one run of a few
// cache lines, and the columns are cut into tiles copied on the pool (each
// tile writes its own values; a tile's output lines stay in cache while
// they fill). The call's cancel is looked at before each block.
template <class T>
void pdist_to_condensed(const T* in, size_t n, std::vector<T>& out) {
    constexpr size_t block = 512, tile = 32;
    for (size_t r0 = 1; r0 < n; r0 += block) {
        throw_if_cancelled();
        const size_t r1 = std::min(n, r0 + block);
        out.resize(r1 * (r1 - 1) / 2);
        T* o = out.data();
        const size_t tiles = (r1 - 1 + tile - 1) / tile;
        parallel_for_each(tiles, [&](size_t t) {
            const size_t c0 = t * tile, c1 = std::min(r1 - 1, c0 + tile);
            for (size_t c = c0; c < c1; ++c) {
                const size_t row = c * (n - 1) - c * (c + 1) / 2 - 1;  // in[row + r] is the pair (c, r); wraps at c = 0
                for (size_t r = std::max(r0, c + 1); r < r1; ++r) o[r * (r - 1) / 2 + c] = in[row + r];
            }
        }, 8);
    }
}

template <class T>
PrecomputedInput<T> check_vector(PyObject* data) {
    const ArrayView<T> a = borrow_array<T>(data, 1);
    const size_t length = a.view.cols;
    if (length > 0 && (!a.any_contiguous || !a.bytes)) throw_value_error("The given array is not contiguous or is misaligned.");
    const auto s = static_cast<uint64_t>(std::sqrt(static_cast<double>(8 * static_cast<uint64_t>(length) + 1)));
    const uint64_t n = (s + 1) / 2;
    if (s + 1 < 4 || n * (n - 1) / 2 != length)
        throw_value_error("condensed distance vector length " + std::to_string(length) +
                          " is not n*(n-1)/2 for any n>=2");
    PrecomputedInput<T> input;
    input.pdist = reinterpret_cast<const T*>(a.bytes);
    input.n = n;
    return input;
}

template <class T>
PrecomputedInput<T> check_square(PyObject* data) {
    const ArrayView<T> a = borrow_array<T>(data, 2);
    if (a.view.rows != a.view.cols) throw_value_error("precomputed distance matrix must be square");
    PrecomputedInput<T> input;
    input.square = a.aligned ? a.view : row_major(a, input.storage);
    input.n = input.square.rows;
    return input;
}

}  // namespace

template <class T>
PrecomputedInput<T> check_precomputed(PyObject* data) {
    Ref ndim_object(check(PyObject_GetAttrString(data, "ndim")));
    const uint64_t ndim = to_u64(ndim_object.get());
    if (ndim == 1) return check_vector<T>(data);
    if (ndim == 2) return check_square<T>(data);
    throw_value_error("precomputed data must be a 1D condensed vector or 2D square matrix");
}

template <class T>
void copy_precomputed(const PrecomputedInput<T>& input, CondensedDistanceMatrix<T>& m) {
    m.n = input.n;
    const size_t length = condensed_length(m.n, sizeof(T));
    hierarchical::reserve_huge(m.values, length);
    if (input.pdist) return pdist_to_condensed(input.pdist, input.n, m.values);
    hierarchical::resize_in_steps(m.values, length, [] { throw_if_cancelled(); });
    T* out = m.values.data();
    const MatrixView<T>& v = input.square;
    for (size_t i = 1; i < v.rows; ++i) {
        if (i % 64 == 0) throw_if_cancelled();
        for (size_t j = 0; j < i; ++j) *out++ = v(i, j);
    }
}

template <class T>
CondensedDistanceMatrix<T> precomputed_to_condensed(PyObject* data) {
    // The input's own storage copy must outlive the copy into condensed order.
    const PrecomputedInput<T> input = check_precomputed<T>(data);
    CondensedDistanceMatrix<T> m;
    copy_precomputed(input, m);
    return m;
}

template <class T>
DataSource<T> contiguous_rows(const ArrayView<T>& array, Matrix<T>& storage) {
    if (array.aligned && has_contiguous_rows(array.view)) return DataSource<T>(array.view);
    return DataSource<T>(row_major(array, storage));
}

namespace {

constexpr std::array<std::string_view, 11> geometric_names{
    "average", "group_average", "centroid", "ward", "missq", "minimum_sum_squares", "mnssq",
    "minimum_variance", "mnvar", "minimum_variance_increase", "mivar"};

// The matrix and set linkages accept the names their own lookups know.
bool known_matrix_linkage(std::string_view name) { return hierarchical::find_matrix_linkage(name).has_value(); }
bool known_set_linkage(std::string_view name) { return hierarchical::find_set_linkage(name).has_value(); }
bool known_geometric_linkage(std::string_view name) {
    return std::find(geometric_names.begin(), geometric_names.end(), name) != geometric_names.end();
}

}  // namespace

const LinkageNames matrix_linkage_names{
    &known_matrix_linkage,
    "unsupported linkage: expected one of single, complete, average, group_average, weighted_average, centroid, "
    "median, ward, minimum_sum_squares, minimum_variance, minimum_variance_increase"};
const LinkageNames set_linkage_names{
    &known_set_linkage,
    "unsupported set linkage: expected one of single, complete, average, group_average, ward, minimum_sum_squares, "
    "minimum_variance, minimum_variance_increase, minimax, hausdorff, medoid, minimum_sum, minimum_sum_increase"};
const LinkageNames geometric_linkage_names{
    &known_geometric_linkage,
    "unsupported geometric linkage: expected one of average, group_average, centroid, ward, minimum_sum_squares, "
    "minimum_variance, minimum_variance_increase"};
const LinkageNames incremental_linkage_names{
    &known_geometric_linkage,
    "unsupported incremental linkage: expected one of average, group_average, centroid, ward, minimum_sum_squares, "
    "minimum_variance, minimum_variance_increase"};

std::string validate_linkage(const std::string& linkage, const LinkageNames& table) {
    std::string lowered = ascii_lower(linkage);
    if (!table.known(lowered)) throw_value_error(table.error);
    return lowered;
}

template CondensedDistanceMatrix<float> precomputed_to_condensed<float>(PyObject*);
template PrecomputedInput<float> check_precomputed<float>(PyObject*);
template PrecomputedInput<double> check_precomputed<double>(PyObject*);
template void copy_precomputed<float>(const PrecomputedInput<float>&, CondensedDistanceMatrix<float>&);
template void copy_precomputed<double>(const PrecomputedInput<double>&, CondensedDistanceMatrix<double>&);
template CondensedDistanceMatrix<double> precomputed_to_condensed<double>(PyObject*);
template DataSource<float> contiguous_rows<float>(const ArrayView<float>&, Matrix<float>&);
template DataSource<double> contiguous_rows<double>(const ArrayView<double>&, Matrix<double>&);

}  // namespace vesk::py
