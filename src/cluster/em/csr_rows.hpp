// Rows of a CSR matrix for the EM passes. A row is handed on as a
// SparseRow: its stored entries, whether their columns strictly increase,
// and the densified row on demand (zeros, then every stored entry in
// order, so a repeated column keeps its last value), built at most once
// per row in the cursor's scratch.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "api/csr.hpp"

namespace vesk::em {

template <class T>
class CsrRows {
public:
    using Element = T;

    explicit CsrRows(const CsrMatrix<T>& m) : m_(m), increasing_(m.nrows) {
        for (size_t r = 0; r < m.nrows; ++r) {
            bool ok = true;
            for (size_t s = m.row_begin(r) + 1; ok && s < m.row_end(r); ++s) ok = m.column(s - 1) < m.column(s);
            increasing_[r] = ok;
        }
    }

    size_t rows() const { return m_.nrows; }
    size_t cols() const { return m_.ncols; }

    class Cursor;

    struct SparseRow {
        const CsrMatrix<T>* m;
        size_t r;
        bool increasing;  // columns strictly increase: no repeats, storage order is column order
        Cursor* cursor;

        // f(column, value) for every stored entry in storage order.
        template <class F>
        void for_each(F&& f) const {
            m->for_each_in_row(r, f);
        }
        const T* dense() const { return cursor->densify(r); }
        size_t cols() const { return m->ncols; }
    };

    class Cursor {
    public:
        explicit Cursor(const CsrRows& owner) : owner_(&owner) {}
        SparseRow row(size_t r) { return {&owner_->m_, r, static_cast<bool>(owner_->increasing_[r]), this}; }
        const T* densify(size_t r) {
            if (r != densified_) {
                scratch_.resize(owner_->m_.ncols);  // first use: most rows never need it
                owner_->m_.densify_row(r, std::span<T>(scratch_));
                densified_ = r;
            }
            return scratch_.data();
        }

    private:
        const CsrRows* owner_;
        std::vector<T> scratch_;
        size_t densified_ = SIZE_MAX;
    };
    Cursor cursor() const { return Cursor(*this); }

private:
    const CsrMatrix<T>& m_;
    std::vector<uint8_t> increasing_;
};

}  // namespace vesk::em
