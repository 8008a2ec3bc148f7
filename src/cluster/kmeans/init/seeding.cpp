/*
 * Places the initial centres over a dense data view and, for the weighted seedings, can record
 * each point's nearest or two nearest centres while they are seeded. init_centers dispatches on
 * the InitMethod alternative. The two recording variants pass a lambda to
 * init_centers_with_distances, which calls it in point order for every one of the k centres. The
 * caller must preset the distances to +inf so that the first observed centre always takes the
 * point. Fixed centres call no observer, so labels and distances keep the values passed in.
 */
#include "cluster/kmeans/init/seeding.hpp"

#include "cluster/kmeans/init/weighted_seeding.hpp"

namespace vesk {

template <class T>
void init_random_rows(Pcg32& rng, const MatrixView<T>& data, Matrix<T>& centers, size_t k) {
    const std::vector<size_t> idx = sample_distinct_indices(rng, data.rows, k);
    for (size_t t = 0; t < idx.size(); ++t) seeding_detail::copy_row(data, idx[t], centers, t);
}

template <class T>
void init_centers(InitMethod<T>& method, const MatrixView<T>& data, Matrix<T>& centers, size_t k) {
    using namespace seeding_detail;
    // Checked before dispatch, so a mismatched array fails before the generator advances.
    if (centers.rows != k || centers.cols != data.cols) throw InternalFault("centre array is not k x d");
    if (auto* m = std::get_if<init_kind::Random>(&method)) {
        init_random_rows(m->rng, data, centers, k);
    } else if (std::holds_alternative<init_kind::First>(method)) {
        // copy_row throws InternalFault when the data has fewer than k rows.
        for (size_t i = 0; i < k; ++i) copy_row(data, i, centers, i);
    } else if (auto* m = std::get_if<init_kind::Fixed<T>>(&method)) {
        copy_fixed(m->centers, centers, k);
    } else if (auto* m = std::get_if<init_kind::KMeansPlusPlus>(&method)) {
        // With observe_all false, nothing records the last centre's distances, so that pass is
        // skipped.
        weighted_seeding<T, false>(m->rng, data, centers, k, NoObserver{}, false);
    } else if (auto* m = std::get_if<init_kind::KGeometricPlusPlus>(&method)) {
        weighted_seeding<T, true>(m->rng, data, centers, k, NoObserver{}, false);
    }
}

template <class T>
void init_centers_with_assignment(InitMethod<T>& method, const MatrixView<T>& data, Matrix<T>& centers, size_t k,
                                  std::span<T> distances, std::span<uint64_t> labels) {
    const size_t n = data.rows;
    // Longer spans are accepted; entries past n are never touched.
    if (distances.size() < n || labels.size() < n) throw InternalFault("index out of bounds: per-point state is shorter than the data");
    // Strict less-than: ties stay with the earlier centre, NaN never wins.
    init_centers_with_distances(method, data, centers, k, [&](size_t i, size_t c, T dist) {
        // Example: from +inf, centre 0 at 4 sets label 0; centre 1 at 4 keeps label 0; centre 2 at
        // 1 sets label 2.
        if (dist < distances[i]) {
            labels[i] = c;
            distances[i] = dist;
        }
    });
}

template <class T>
void init_centers_with_two_nearest(InitMethod<T>& method, const MatrixView<T>& data, Matrix<T>& centers, size_t k,
                                   std::span<std::pair<T, T>> nearest, std::span<uint64_t> labels,
                                   std::span<uint64_t> second_labels) {
    const size_t n = data.rows;
    if (nearest.size() < n || labels.size() < n || second_labels.size() < n)
        throw InternalFault("index out of bounds: per-point state is shorter than the data");
    // Example: from (+inf, +inf), centre 0 at 5 gives (5, +inf); centre 1 at 3 gives (3, 5) with
    // second label 0; centre 2 at 4 gives (3, 4) with second label 2. With k = 1 the second
    // distance stays +inf and the second label is the caller's label.
    init_centers_with_distances(method, data, centers, k, [&](size_t i, size_t c, T dist) {
        auto& [first, second] = nearest[i];
        if (dist < first) {
            second_labels[i] = labels[i];
            second = first;
            labels[i] = c;
            first = dist;
        } else if (dist < second) {
            second_labels[i] = c;
            second = dist;
        }
    });
}

// Explicit instantiations for float and double of all four entry points.
#define VESK_SEEDING_INSTANTIATE(T)                                                                              \
    template void init_centers<T>(InitMethod<T>&, const MatrixView<T>&, Matrix<T>&, size_t);                     \
    template void init_random_rows<T>(Pcg32&, const MatrixView<T>&, Matrix<T>&, size_t);                         \
    template void init_centers_with_assignment<T>(InitMethod<T>&, const MatrixView<T>&, Matrix<T>&, size_t,      \
                                                  std::span<T>, std::span<uint64_t>);                            \
    template void init_centers_with_two_nearest<T>(InitMethod<T>&, const MatrixView<T>&, Matrix<T>&, size_t,     \
                                                   std::span<std::pair<T, T>>, std::span<uint64_t>,              \
                                                   std::span<uint64_t>);
VESK_SEEDING_INSTANTIATE(float)
VESK_SEEDING_INSTANTIATE(double)

}  // namespace vesk
