/*
 * Builds a CSR row source whose columns are sorted and distinct within each row, and computes
 * every centre's dot product with one stored row in the eight-lane order. When the input columns
 * are already sorted, the matrix's own arrays are reused; otherwise resolved copies are built.
 * centres_changed must run before choose or all_dots, because it sets k_, k_padded_, transposed_
 * and non_finite_. choose then scores each point through a Cursor and keeps the winner chosen by
 * most_similar_of.
 */
#include "cluster/kmeans/spherical/rows.hpp"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "api/interrupt.hpp"
#include "cluster/kmeans/lanes.hpp"
#include "math/unroll.hpp"
#include "math/vector_isa.hpp"

namespace vesk::spherical {

template <class T>
CsrRows<T>::CsrRows(const CsrMatrix<T>& data) : data_(data), dense_only_(data.ncols <= 3) {
    // A centre matrix this wide could not be allocated either.
    if (data.ncols > UINT32_MAX) throw std::bad_alloc();
    const size_t n = data.nrows;
    ptr_.resize(n + 1);
    bool sorted = true;  // every row's columns strictly increasing
    // The test stops at the first row that is out of order. Strictly increasing columns also rule
    // out repeats, so the reuse path never needs to resolve duplicates.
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
        // Wide indices are narrowed into own_cols_, which is safe because ncols was checked
        // against UINT32_MAX. An empty matrix also takes this path and gets an empty array.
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
        // The interrupt is polled once every 4096 rows.
        if ((r & 4095) == 4095) throw_if_interrupted();
        ptr_[r] = own_cols_.size();
        entries.clear();
        for (size_t p = data.row_begin(r); p < data.row_end(r); ++p)
            entries.emplace_back(static_cast<uint32_t>(data.column(p)), p);
        // Pairs sort by column and then by position. For columns 5,2,5 at positions 10,11,12 the
        // order is (2,11),(5,10),(5,12), and the skip below keeps only (5,12), the entry stored
        // last.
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

namespace {

// acc[j] += v * c[j] for j < count (a multiple of 8), and the same with
// out = acc + b: element-wise, so vector registers round as scalars would.
template <class T>
void add_scaled(T* acc, const T* c, T v, size_t count) {
    for (size_t j = 0; j < count; ++j) acc[j] = acc[j] + v * c[j];
}
template <class T>
void add_rows(T* acc, const T* b, size_t count) {
    for (size_t j = 0; j < count; ++j) acc[j] = acc[j] + b[j];
}


template <class T, class V>
VESK_AVX2 void add_scaled_avx2(T* acc, const T* c, T v, size_t count) {
    // Each step covers 32 bytes, which is eight floats or four doubles, so the multiple-of-8 count
    // always divides evenly.
    for (size_t j = 0; j < count; j += sizeof(V) / sizeof(T)) {
        V a, b;
        std::memcpy(&a, acc + j, sizeof a);
        std::memcpy(&b, c + j, sizeof b);
        a = a + b * v;
        std::memcpy(acc + j, &a, sizeof a);
    }
}
template <class T, class V>
VESK_AVX2 void add_rows_avx2(T* acc, const T* c, size_t count) {
    for (size_t j = 0; j < count; j += sizeof(V) / sizeof(T)) {
        V a, b;
        std::memcpy(&a, acc + j, sizeof a);
        std::memcpy(&b, c + j, sizeof b);
        a = a + b;
        std::memcpy(acc + j, &a, sizeof a);
    }
}

template <class T>
struct Kernels {
    void (*scaled)(T*, const T*, T, size_t);
    void (*rows)(T*, const T*, size_t);
};

template <class T>
Kernels<T> pick_kernels() {
    using V = typename math::LaneVector<T, 32>::V;
    // The vector kernels are used whenever the lane choice is not generic.
    if (centre_blocks::lanes() != centre_blocks::Lanes::generic) return {&add_scaled_avx2<T, V>, &add_rows_avx2<T, V>};
    return {&add_scaled<T>, &add_rows<T>};
}

}  // namespace

template <class T>
void CsrRows<T>::all_dots(size_t begin, size_t end, std::vector<T>& lanes, T* out) const {
    const Kernels<T> kernels = pick_kernels<T>();
    // whole rounds d down to a multiple of 8. For d=21, whole is 16, and columns 16 to 20 are
    // added after the lane sum.
    const size_t kp = k_padded_, whole = cols() & ~size_t{7};
    lanes.assign(9 * kp, T(0));  // eight lanes, then the combined sums
    size_t p = begin;
    // Since the columns are sorted, this loop ends at the first tail column and leaves p there for
    // the tail loop.
    for (; p < end && cols_[p] < whole; ++p)
        kernels.scaled(&lanes[(cols_[p] & 7) * kp], &transposed_[cols_[p] * kp], vals_[p], kp);
    T* sum = &lanes[8 * kp];
    kernels.rows(sum, &lanes[0], kp);  // +0 + lane 0 is lane 0: lanes never hold -0
    for (size_t l = 1; l < 8; ++l) kernels.rows(sum, &lanes[l * kp], kp);
    // Tail entries are added to the combined sum in column order.
    for (; p < end; ++p) kernels.scaled(sum, &transposed_[cols_[p] * kp], vals_[p], kp);
    // Only the first k_ of the k_padded_ slots are copied out; the padding slots were never filled
    // from a centre.
    for (size_t j = 0; j < k_; ++j) out[j] = sum[j];
}

template <class T>
void CsrRows<T>::centres_changed(const Matrix<T>& centers, Scan) {
    k_ = centers.rows;
    // Rounds up to whole blocks of eight, so k=5 gives 8 and k=8 stays 8.
    k_padded_ = (k_ + 7) & ~size_t{7};
    // A dense-only source never reads transposed_, so it is not built.
    if (!dense_only_) {
        transposed_.assign(cols() * k_padded_, T(0));
        for (size_t j = 0; j < k_; ++j)
            for (size_t c = 0; c < cols(); ++c) transposed_[c * k_padded_ + j] = centers(j, c);
    }
    // A centre flagged here makes the Cursor fall back to the densified row for that centre.
    non_finite_.assign(centers.rows, 0);
    for (size_t j = 0; j < centers.rows; ++j)
        for (size_t c = 0; c < centers.cols; ++c)
            if (!std::isfinite(centers(j, c))) {
                non_finite_[j] = 1;
                break;
            }
}

template <class T>
void CsrRows<T>::choose(const Matrix<T>& centers, size_t begin, size_t end, const uint64_t* current,
                        uint64_t* choice, T* best) const {
    const size_t k = centers.rows;
    Cursor x(*this);
    std::vector<T> sims(k);
    for (size_t i = begin; i < end; ++i) {
        x.load(i);
        x.dots(centers, sims.data());
        // A null current is passed on as SIZE_MAX, meaning no current centre.
        choice[i - begin] = most_similar_of(sims.data(), k, current ? current[i - begin] : SIZE_MAX, best[i - begin]);
    }
}

template class CsrRows<float>;
template class CsrRows<double>;

}  // namespace vesk::spherical
