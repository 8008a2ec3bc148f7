// Row sources: how a spherical form reads its points. Each chunk of points
// makes one Cursor, loads a point into it and asks it for dot products
// with one centre or with all of them, and for its coordinates added to
// or subtracted from a sum.
//
// DenseRows reads the caller's rows in place (copying a row only when its
// columns are not adjacent) and measures the centres packed. CsrRows reads only the
// stored entries, with results bit-identical to the densified row: columns
// are resolved (a repeated column keeps its last value) and sorted once,
// every product goes into the lane its column falls in (column mod 8 over
// whole blocks of eight, in column order within a lane) and the tail
// columns follow the lane sum in column order, so each skipped column
// would only have added a zero. Where a zero product is not zero (a
// centre holding an infinity or a NaN) or the short kernel starts from -0
// (d <= 3), the row is densified and the dense kernel used.
#pragma once

#include <cmath>
#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "api/csr.hpp"
#include "api/errors.hpp"
#include "api/data.hpp"
#include "api/matrix.hpp"
#include "cluster/kmeans/spherical/kernels.hpp"
#include "cluster/kmeans/spherical/many_dots.hpp"
#include "math/kernels.hpp"

namespace vesk::spherical {

template <class T>
class DenseRows {
public:
    explicit DenseRows(const MatrixView<T>& data) : data_(data) {}
    size_t rows() const { return data_.rows; }
    size_t cols() const { return data_.cols; }
    // The centres packed for the full scans; after every change of the
    // centres and before the next pass.
    void centres_changed(const Matrix<T>& centers, Scan scan = Scan::every_point) {
        packed_ = pack_centres(centers, scan);
    }

    // For the points begin..end-1: the centre a Lloyd pass chooses and its
    // similarity (most_similar); `current` null in the first pass.
    void choose(const Matrix<T>&, size_t begin, size_t end, const uint64_t* current, uint64_t* choice,
                T* best) const {
        if (contiguous()) {
            most_similar(packed_, data_.row(begin), data_.row_stride, end - begin, current, choice, best);
            return;
        }
        const size_t d = cols();
        std::vector<T> block(choose_block * d);
        for (size_t lo = begin; lo < end; lo += choose_block) {
            const size_t m = std::min(choose_block, end - lo);
            for (size_t p = 0; p < m; ++p) copy_row_into(data_, lo + p, std::span<T>(block.data() + p * d, d));
            most_similar(packed_, block.data(), static_cast<ptrdiff_t>(d), m, current ? current + (lo - begin) : nullptr,
                         choice + (lo - begin), best + (lo - begin));
        }
    }

    // A point's coordinates: the caller's row itself when its columns are
    // adjacent, else a copy in the cursor's scratch row.
    class Cursor {
    public:
        explicit Cursor(const DenseRows& source) : source_(source), direct_(source.contiguous()) {
            if (!direct_) row_.assign(source.cols(), T(0));
            x_ = row_.data();
        }
        void load(size_t i) {
            if (direct_) {
                x_ = source_.data_.row(i);
            } else {
                copy_row_into(source_.data_, i, std::span<T>(row_));
                x_ = row_.data();
            }
        }
        T dot(const T* centre) const { return dot_product(x_, centre, source_.cols()); }
        T dot(const Matrix<T>& centers, size_t j) const { return dot(centers.row(j)); }
        // Every centre at once, over the packed centres.
        void dots(const Matrix<T>&, T* out) const { centre_similarities(source_.packed_, x_, out); }
        // out[r] = dot(centers, j[r]) for four centres.
        void four_dots(const Matrix<T>& centers, const size_t* j, T* out) const {
            const T* const c[4] = {centers.row(j[0]), centers.row(j[1]), centers.row(j[2]), centers.row(j[3])};
            four_dot_products(x_, c, source_.cols(), out);
        }
        const T* data() const { return x_; }
        void add_to(T* sum) const {
            const size_t d = source_.cols();
            math::vec_add_assign(std::span<T>(sum, d), std::span<const T>(x_, d), d);
        }
        void subtract_from(T* sum) const {
            const size_t d = source_.cols();
            math::vec_sub_assign(std::span<T>(sum, d), std::span<const T>(x_, d), d);
        }

    private:
        const DenseRows& source_;
        bool direct_;
        const T* x_ = nullptr;
        std::vector<T> row_;
    };

private:
    static constexpr size_t choose_block = 16;
    bool contiguous() const { return data_.cols == 1 || (data_.cols > 1 && data_.col_stride == 1); }

    MatrixView<T> data_;
    PackedCentres<T> packed_;
};

template <class T>
class CsrRows {
public:
    explicit CsrRows(const CsrMatrix<T>& data);
    size_t rows() const { return data_.nrows; }
    size_t cols() const { return data_.ncols; }
    // Notes which centres hold a non-finite value, after every change of
    // the centres and before the next pass.
    void centres_changed(const Matrix<T>& centers, Scan = Scan::every_point);

    // As DenseRows::choose, from each point's dot products.
    void choose(const Matrix<T>& centers, size_t begin, size_t end, const uint64_t* current, uint64_t* choice,
                T* best) const;

    class Cursor;

    class Cursor {
    public:
        explicit Cursor(const CsrRows& source) : source_(source) {}
        void load(size_t i) {
            i_ = i;
            dense_ready_ = false;
            begin_ = source_.ptr_[i];
            end_ = source_.ptr_[i + 1];
        }
        T dot(const Matrix<T>& centers, size_t j) const {
            if (source_.dense_only_ || source_.non_finite_[j]) return dot_product(dense().data(), centers.row(j), source_.cols());
            return sparse_dot(centers.row(j));
        }
        // Every centre at once over the transposed centres: per stored
        // entry one run over the centres in the entry's lane.
        void dots(const Matrix<T>& centers, T* out) const {
            if (source_.dense_only_) {
                for (size_t j = 0; j < centers.rows; ++j) out[j] = dot(centers, j);
                return;
            }
            source_.all_dots(begin_, end_, lanes_, out);
            for (size_t j = 0; j < centers.rows; ++j)
                if (source_.non_finite_[j]) out[j] = dot(centers, j);
        }
        void four_dots(const Matrix<T>& centers, const size_t* j, T* out) const {
            for (size_t r = 0; r < 4; ++r) out[r] = dot(centers, j[r]);
        }
        void add_to(T* sum) const {
            for (size_t p = begin_; p < end_; ++p) sum[source_.cols_[p]] = sum[source_.cols_[p]] + source_.vals_[p];
        }
        void subtract_from(T* sum) const {
            for (size_t p = begin_; p < end_; ++p) sum[source_.cols_[p]] = sum[source_.cols_[p]] - source_.vals_[p];
        }

    private:
        T sparse_dot(const T* c) const {
            const size_t whole = source_.cols() & ~size_t{7};
            T lane[8] = {};
            size_t p = begin_;
            const uint32_t* cols = source_.cols_;
            const T* vals = source_.vals_;
            for (; p < end_ && cols[p] < whole; ++p) lane[cols[p] & 7] += vals[p] * c[cols[p]];
            T s = lane[0];
            for (size_t j = 1; j < 8; ++j) s = s + lane[j];
            for (; p < end_; ++p) s = s + vals[p] * c[cols[p]];
            return s;
        }
        const std::vector<T>& dense() const {
            if (!dense_ready_) {
                row_.resize(source_.cols());
                source_.data_.densify_row(i_, std::span<T>(row_));
                dense_ready_ = true;
            }
            return row_;
        }

        const CsrRows& source_;
        size_t i_ = 0, begin_ = 0, end_ = 0;
        mutable bool dense_ready_ = false;
        mutable std::vector<T> row_;
        mutable std::vector<T> lanes_;  // 8 lanes for every centre
    };

private:
    // out[j] = the dot product of the stored entries begin..end-1 with
    // centre j, in the eight-lane order; `lanes` is scratch.
    void all_dots(size_t begin, size_t end, std::vector<T>& lanes, T* out) const;

    CsrMatrix<T> data_;
    bool dense_only_ = false;         // d <= 3
    std::vector<size_t> ptr_;         // row offsets into cols_ / vals_
    const uint32_t* cols_ = nullptr;  // sorted, distinct per row
    const T* vals_ = nullptr;
    std::vector<uint32_t> own_cols_;  // when the matrix's own arrays cannot serve
    std::vector<T> own_vals_;
    std::vector<char> non_finite_;    // per centre
    size_t k_ = 0, k_padded_ = 0;     // centres, and the row length of transposed_
    std::vector<T> transposed_;       // d x k_padded_: column c of every centre
};

}  // namespace vesk::spherical
