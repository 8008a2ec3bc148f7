// What a k-means run receives (the job record) and what it returns.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "api/matrix.hpp"
#include "cluster/kmeans/init/init_method.hpp"
#include "cluster/kmeans/params.hpp"

namespace vesk {

template <class T>
struct KMeansJob {
    InitMethod<T> init;            // owned; the seeding advances its generator
    MatrixView<T> data;            // n x d, any strides, borrowed
    const KMeansParams* params;    // borrowed for the call; read for max_iter
    uint64_t k = 0;                // as read when the call began
    T tol = T(0);                  // converted to the element type
};

template <class T>
struct KMeansResult {
    std::vector<uint64_t> labels;  // one centre index per row
    std::optional<T> objective;
    std::optional<T> aux_value;    // set by no variant
    Matrix<T> centers;             // k x d, row-major
    uint64_t n_iter = 0;
    // Lines the run asks to have written to standard output; the binding
    // writes them through the interpreter's own stdout once the run is over,
    // so that they fall in order with the program's other output.
    std::string stdout_text;
};

// The result of a run that ends with these labels and centres after n_iter
// iterations (no output text).
template <class T>
KMeansResult<T> kmeans_result(std::vector<uint64_t>&& labels, Matrix<T>&& centers, uint64_t n_iter,
                              std::type_identity_t<std::optional<T>> objective) {
    KMeansResult<T> r;
    r.labels = std::move(labels);
    r.objective = objective;
    r.centers = std::move(centers);
    r.n_iter = n_iter;
    return r;
}

// Fuzzy c-means: memberships beside hard labels (the first largest
// membership of each row), and an objective that is always present.
template <class T>
struct FuzzyCMeansResult {
    std::vector<uint64_t> labels;  // n
    Matrix<T> centers;             // k x d
    Matrix<T> memberships;         // n x k
    uint64_t n_iter = 0;
    T objective = T(0);
};

}  // namespace vesk
