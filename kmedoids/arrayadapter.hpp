// The two forms of dissimilarity input the k-medoids algorithms are written
// against (len, is_square, get): a condensed lower triangle owned by the
// call, and a square matrix read in place through its strides.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include <sys/mman.h>

#include "api/matrix.hpp"

namespace vesk::kmedoids {

// An owned array of values for a large copy, placed on huge pages where the
// system allows it: the column walks of the condensed triangle land on a
// new page at nearly every step, and small pages then cost a TLB miss each.
template <class T>
class ValueBuffer {
public:
    ValueBuffer() = default;
    explicit ValueBuffer(size_t size) : size_(size) {
        if (size == 0) return;
        if (size > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
        const size_t bytes = size * sizeof(T);
        constexpr size_t huge = size_t{2} << 20;
        void* p = nullptr;
        if (bytes >= 2 * huge) {
            if (posix_memalign(&p, huge, (bytes + huge - 1) / huge * huge) != 0) throw std::bad_alloc();
            madvise(p, bytes, MADV_HUGEPAGE);  // a hint; failure changes nothing
        } else if (!(p = std::malloc(bytes))) {
            throw std::bad_alloc();
        }
        data_.reset(static_cast<T*>(p));
    }

    size_t size() const { return size_; }
    T* data() { return data_.get(); }
    const T* data() const { return data_.get(); }
    const T& operator[](size_t i) const { return data_.get()[i]; }

private:
    struct Free {
        void operator()(T* p) const { std::free(p); }
    };
    std::unique_ptr<T, Free> data_;
    size_t size_ = 0;
};

// The pair i > j at i(i-1)/2 + j; 0 on the diagonal. Indexes are the
// callers' business: object numbers are below N by construction and medoid
// numbers are checked against N before the first read.
template <class T>
class CondensedDissimilarity {
public:
    using value_type = T;

    CondensedDissimilarity(ValueBuffer<T>&& values, size_t n) : values_(std::move(values)), n_(n) {}

    size_t len() const { return n_; }
    bool is_square() const { return values_.size() == n_ * (n_ - 1) / 2; }
    // The triangle row by row: row i (d(i, 0) .. d(i, i-1)) at i(i-1)/2.
    const T* data() const { return values_.data(); }
    T get(size_t i, size_t j) const {
        if (i == j) return T{0};
        return i > j ? values_[i * (i - 1) / 2 + j] : values_[j * (j - 1) / 2 + i];
    }
    // f(o, d(j, o)) for o = begin .. end-1 in order: row j of the triangle
    // up to the diagonal, then its column, stepping without the index
    // arithmetic of get.
    template <class F>
    void visit(size_t j, size_t begin, size_t end, F&& f) const {
        size_t o = begin;
        const T* row = values_.data() + (j == 0 ? 0 : j * (j - 1) / 2);
        for (; o < end && o < j; ++o) f(o, row[o]);
        if (o < end && o == j) f(o++, T{0});
        if (o >= end) return;
        // Each step of the column lands on another cache line: ask for the
        // line `ahead` steps further while this one is used.
        constexpr size_t ahead = 16;
        size_t at = o * (o - 1) / 2 + j;
        size_t next = at;  // the index of o + ahead
        for (size_t step = 0; step < ahead; ++step) next += o + step;
        for (; o < end; at += o, next += o + ahead, ++o) {
            if (o + ahead < end) __builtin_prefetch(values_.data() + next);
            f(o, values_[at]);
        }
    }

private:
    ValueBuffer<T> values_;
    size_t n_;
};

// The element in row i, column j as stored (the diagonal is read).
template <class T>
class SquareDissimilarity {
public:
    using value_type = T;

    explicit SquareDissimilarity(MatrixView<T> view) : view_(view) {}

    size_t len() const { return view_.rows; }
    bool is_square() const { return view_.rows == view_.cols; }
    T get(size_t i, size_t j) const { return view_(i, j); }
    template <class F>
    void visit(size_t j, size_t begin, size_t end, F&& f) const {
        for (size_t o = begin; o < end; ++o) f(o, view_(j, o));
    }

private:
    MatrixView<T> view_;
};

// N for a condensed vector of `length` values, or nothing when no N fits.
inline bool condensed_size(uint64_t length, size_t& n) {
    const auto candidate = static_cast<uint64_t>((std::sqrt(8.0 * static_cast<double>(length) + 1.0) + 1.0) * 0.5);
    n = static_cast<size_t>(candidate);
    return candidate * (candidate - 1) / 2 == length;
}

}  // namespace vesk::kmedoids
