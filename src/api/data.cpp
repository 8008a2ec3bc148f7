/*
 * Implements DataSource row access and the copy helpers beneath it. copy_row_into copies one row,
 * as a block when rows are contiguous and element by element otherwise. to_array repeats that for
 * every row, and DataSource::over uses to_array to copy a strided view into row-major storage
 * before wrapping it.
 */
#include "api/data.hpp"

#include <algorithm>
#include <string>

#include "api/errors.hpp"

namespace vesk {

namespace {
constexpr const char* index_fault = "assertion failed: index < dim";
}

template <class T>
void copy_row_into(const MatrixView<T>& v, size_t i, std::span<T> out) {
    require(i < v.rows, index_fault);
    // A buffer of the wrong size is an internal fault, never a partial copy.
    if (out.size() != v.cols)
        throw InternalFault("row copy: buffer holds " + std::to_string(out.size()) + " values, the row " +
                            std::to_string(v.cols));
    // With no columns there is nothing to copy, so row(i) is never formed.
    if (v.cols == 0) return;
    if (has_contiguous_rows(v)) {
        std::copy_n(v.row(i), v.cols, out.data());
        return;
    }
    for (size_t k = 0; k < v.cols; ++k) out[k] = v(i, k);
}

template <class T>
Matrix<T> to_array(const MatrixView<T>& v) {
    Matrix<T> m(v.rows, v.cols);
    for (size_t i = 0; i < v.rows; ++i) copy_row_into(v, i, std::span<T>(m.row(i), v.cols));
    return m;
}

template <class T>
DataSource<T>::DataSource(const MatrixView<T>& view) : view_(view) {
    require(has_contiguous_rows(view), "DataSource needs a view with contiguous rows");
}

template <class T>
DataSource<T> DataSource<T>::over(const MatrixView<T>& view, Matrix<T>& storage) {
    if (has_contiguous_rows(view)) return DataSource(view);
    // The returned source points into storage, so the caller must keep storage alive and unchanged
    // while the source is read.
    storage = vesk::to_array(view);
    return DataSource(storage.view());
}

template <class T>
std::span<const T> DataSource<T>::row_slice(size_t i) const {
    require(i < view_.rows, index_fault);
    if (view_.cols == 0) return {};
    return {view_.row(i), view_.cols};
}

template <class T>
void DataSource<T>::copy_row(size_t i, std::span<T> out) const {
    copy_row_into(view_, i, out);
}

template <class T>
Matrix<T> DataSource<T>::to_array() const {
    return vesk::to_array(view_);
}

template class DataSource<float>;
template class DataSource<double>;
template void copy_row_into<float>(const MatrixView<float>&, size_t, std::span<float>);
template void copy_row_into<double>(const MatrixView<double>&, size_t, std::span<double>);
template Matrix<float> to_array<float>(const MatrixView<float>&);
template Matrix<double> to_array<double>(const MatrixView<double>&);

}  // namespace vesk
