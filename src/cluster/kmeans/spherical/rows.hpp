// Row sources: how a spherical form reads its points. Each chunk of points
// makes one Cursor, loads a point into it and asks it for dot products
// with one centre or with all of them, and for its coordinates added to
// or subtracted from a sum.
//
// DenseRows copies the point into a scratch row. CsrRows reads only the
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
    void centres_changed(const Matrix<T>&) {}

    class Cursor;
    // The dot products of `count` (at most 4) loaded cursors with every
    // centre, count x k.
    void dots(const Cursor* xs, size_t count, const Matrix<T>& centers, T* out) const {
        require(count <= 4, "assertion failed: at most four rows at a time");
        const T* rows[4];
        for (size_t p = 0; p < count; ++p) rows[p] = xs[p].data();
        dot_products(rows, count, centers, out);
    }

    class Cursor {
    public:
        explicit Cursor(const DenseRows& source) : data_(source.data_), row_(source.data_.cols, T(0)) {}
        void load(size_t i) { copy_row_into(data_, i, std::span<T>(row_)); }
        T dot(const T* centre) const { return dot_product(row_.data(), centre, row_.size()); }
        T dot(const Matrix<T>& centers, size_t j) const { return dot(centers.row(j)); }
        void dots(const Matrix<T>& centers, T* out) const { dot_products(row_.data(), centers, out); }
        const T* data() const { return row_.data(); }
        void add_to(T* sum) const { math::vec_add_assign(std::span<T>(sum, row_.size()), std::span<const T>(row_), row_.size()); }
        void subtract_from(T* sum) const {
            math::vec_sub_assign(std::span<T>(sum, row_.size()), std::span<const T>(row_), row_.size());
        }

    private:
        const MatrixView<T>& data_;
        std::vector<T> row_;
    };

private:
    MatrixView<T> data_;
};

template <class T>
class CsrRows {
public:
    explicit CsrRows(const CsrMatrix<T>& data);
    size_t rows() const { return data_.nrows; }
    size_t cols() const { return data_.ncols; }
    // Notes which centres hold a non-finite value, after every change of
    // the centres and before the next pass.
    void centres_changed(const Matrix<T>& centers);

    class Cursor;
    void dots(const Cursor* xs, size_t count, const Matrix<T>& centers, T* out) const {
        for (size_t p = 0; p < count; ++p) xs[p].dots(centers, out + p * centers.rows);
    }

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
