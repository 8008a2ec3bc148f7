// The two forms of dissimilarity input the k-medoids algorithms are written
// against (len, is_square, get): a condensed lower triangle owned by the
// call, and a square matrix read in place through its strides.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "api/matrix.hpp"

namespace vesk::kmedoids {

// The pair i > j at i(i-1)/2 + j; 0 on the diagonal. Indexes are the
// callers' business: object numbers are below N by construction and medoid
// numbers are checked against N before the first read.
template <class T>
class CondensedDissimilarity {
public:
    using value_type = T;

    CondensedDissimilarity(std::vector<T>&& values, size_t n) : values_(std::move(values)), n_(n) {}

    size_t len() const { return n_; }
    bool is_square() const { return values_.size() == n_ * (n_ - 1) / 2; }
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
        size_t at = o * (o - 1) / 2 + j;
        for (; o < end; at += o, ++o) f(o, values_[at]);
    }

private:
    std::vector<T> values_;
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
