#include "cluster/kmeans/spherical/rows.hpp"

#include <algorithm>
#include <new>
#include <utility>

namespace vesk::spherical {

template <class T>
CsrRows<T>::CsrRows(const CsrMatrix<T>& data) : data_(data), dense_only_(data.ncols <= 3) {
    // A centre matrix this wide could not be allocated either.
    if (data.ncols > UINT32_MAX) throw std::bad_alloc();
    const size_t n = data.nrows;
    ptr_.resize(n + 1);
    bool sorted = true;  // every row's columns strictly increasing
    for (size_t r = 0; r < n && sorted; ++r)
        for (size_t p = data.row_begin(r) + 1; p < data.row_end(r); ++p)
            if (data.column(p) <= data.column(p - 1)) {
                sorted = false;
                break;
            }
    if (sorted) {
        // The matrix's own arrays serve; int32 columns are read as they are.
        for (size_t r = 0; r <= n; ++r) ptr_[r] = static_cast<size_t>(data.indptr[r]);
        vals_ = data.data;
        if (data.indices.wide || data.nnz == 0) {
            own_cols_.resize(data.nnz);
            for (size_t p = 0; p < data.nnz; ++p) own_cols_[p] = static_cast<uint32_t>(data.column(p));
            cols_ = own_cols_.data();
        } else {
            cols_ = static_cast<const uint32_t*>(data.indices.values);
        }
        return;
    }
    // Sorted by column, a repeated column keeping the entry stored last.
    own_cols_.reserve(data.nnz);
    own_vals_.reserve(data.nnz);
    std::vector<std::pair<uint32_t, size_t>> entries;
    for (size_t r = 0; r < n; ++r) {
        ptr_[r] = own_cols_.size();
        entries.clear();
        for (size_t p = data.row_begin(r); p < data.row_end(r); ++p)
            entries.emplace_back(static_cast<uint32_t>(data.column(p)), p);
        std::sort(entries.begin(), entries.end());
        for (size_t e = 0; e < entries.size(); ++e) {
            if (e + 1 < entries.size() && entries[e + 1].first == entries[e].first) continue;
            own_cols_.push_back(entries[e].first);
            own_vals_.push_back(data.data[entries[e].second]);
        }
    }
    ptr_[n] = own_cols_.size();
    cols_ = own_cols_.data();
    vals_ = own_vals_.data();
}

template <class T>
void CsrRows<T>::centres_changed(const Matrix<T>& centers) {
    non_finite_.assign(centers.rows, 0);
    for (size_t j = 0; j < centers.rows; ++j)
        for (size_t c = 0; c < centers.cols; ++c)
            if (!std::isfinite(centers(j, c))) {
                non_finite_[j] = 1;
                break;
            }
}

template class CsrRows<float>;
template class CsrRows<double>;

}  // namespace vesk::spherical
