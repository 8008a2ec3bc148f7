// The driver's part that knows no Python: the initial means drawn from the
// data and the k initial components built from them and from the model's
// global statistic of the data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "api/matrix.hpp"
#include "cluster/kmeans/util.hpp"
#include "random/pcg32.hpp"

namespace vesk::em {

// The zero-filled k x d buffer of the initial means: k-means' centre array,
// refused with MemoryError when k x d cannot exist.
template <class T>
Matrix<T> initial_means_buffer(size_t k, size_t d) {
    return centre_array<T>(k, d);
}

// Component j from mean row j, for j = 0 .. k-1, after the model's
// statistic of the data (a pass over every row that stops on Ctrl-C).
template <class Model, class T>
std::vector<Model> build_components(const MatrixView<T>& data, const Matrix<T>& means, size_t k) {
    const auto statistic = Model::initial_statistic(data, k);
    std::vector<Model> out;
    out.reserve(k);
    for (size_t j = 0; j < k; ++j) out.emplace_back(means.row(j), data.cols, statistic, k);
    return out;
}

}  // namespace vesk::em
