// The driver's part that knows no Python: the initial means drawn from the
// data and the k initial components built from them and from the model's
// global statistic of the data. It runs on the call's worker: a wide k x d
// takes seconds to write, so every step tests the call's cancel token at
// least once per million values.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "api/csr.hpp"
#include "api/interrupt.hpp"
#include "api/matrix.hpp"
#include "cluster/kmeans/util.hpp"
#include "random/draws.hpp"
#include "random/pcg32.hpp"

namespace vesk::em {

// body(lo, hi) over [0, count) in pieces of a million, the call's cancel
// token tested before each.
template <class F>
void in_cancellable_pieces(size_t count, F&& body) {
    constexpr size_t piece = size_t(1) << 20;
    for (size_t lo = 0; lo < count; lo += piece) {
        throw_if_interrupted();
        body(lo, std::min(count, lo + piece));
    }
}

// The k x d initial means: k distinct rows of the data drawn at random.
// The buffer is refused with MemoryError when k x d cannot exist, and is
// not zero-filled first: every value is written from the data.
template <class T>
class InitialMeans {
public:
    InitialMeans(size_t k, size_t d) : d_(d) {
        require_centre_matrix_fits<T>(k, d);
        values_ = std::make_unique_for_overwrite<T[]>(k * d);
    }

    // Row t from dense data row `from`.
    void copy_row(const MatrixView<T>& data, size_t from, size_t t) {
        T* out = row(t);
        in_cancellable_pieces(d_, [&](size_t lo, size_t hi) {
            for (size_t j = lo; j < hi; ++j) out[j] = data(from, j);
        });
    }
    // Row t from CSR row `from`: zeros, then every stored entry in order (a
    // repeated column keeps its last value).
    void copy_row(const CsrMatrix<T>& data, size_t from, size_t t) {
        T* out = row(t);
        in_cancellable_pieces(d_, [&](size_t lo, size_t hi) { std::fill(out + lo, out + hi, T(0)); });
        data.for_each_in_row(from, [&](size_t c, T v) { out[c] = v; });
    }

    const T* row(size_t t) const { return values_.get() + t * d_; }

private:
    T* row(size_t t) { return values_.get() + t * d_; }

    size_t d_;
    std::unique_ptr<T[]> values_;
};

// Rows of `data` (rows x d) at k distinct indices drawn from rng, in the
// order drawn; more components than rows is an internal fault.
template <class T, class Data>
InitialMeans<T> random_rows_as_means(Pcg32& rng, const Data& data, size_t rows, size_t d, size_t k) {
    InitialMeans<T> means(k, d);
    const std::vector<size_t> idx = sample_distinct_indices(rng, rows, k);
    for (size_t t = 0; t < idx.size(); ++t) means.copy_row(data, idx[t], t);
    return means;
}

// Component j from mean row j and `args`, for j = 0 .. k-1.
template <class Model, class T, class... Args>
std::vector<Model> components_from_means(const InitialMeans<T>& means, size_t k, size_t d, const Args&... args) {
    std::vector<Model> out;
    out.reserve(k);
    for (size_t j = 0; j < k; ++j) {
        throw_if_interrupted();
        out.emplace_back(means.row(j), d, args..., k);
    }
    return out;
}

// The Gaussian components: the model's statistic of the data (a pass over
// every row that stops on Ctrl-C), then component j from mean row j.
template <class Model, class T>
std::vector<Model> build_components(const MatrixView<T>& data, const InitialMeans<T>& means, size_t k) {
    const auto statistic = Model::initial_statistic(data, k);
    return components_from_means<Model>(means, k, data.cols, statistic);
}

}  // namespace vesk::em
