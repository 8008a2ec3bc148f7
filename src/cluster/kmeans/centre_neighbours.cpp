#include "cluster/kmeans/centre_neighbours.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "api/errors.hpp"
#include "api/interrupt.hpp"
#include "cluster/kmeans/bounded_frame.hpp"
#include "cluster/kmeans/util.hpp"

namespace vesk {

template <class T>
CentreSeparation<T>::CentreSeparation(size_t k, bool with_order, bool with_pairs)
    : half_distances(k < 2 || !with_pairs ? 0 : checked_elements(k, k - 1, 2 * sizeof(T)) / 2),
      half_separation(k, std::numeric_limits<T>::infinity()) {
    if (!with_order || k < 2) return;
    // k(k-1) entries can take seconds to write: built row by row (no
    // zero-fill first), with the call's cancel token tested as it goes.
    neighbor_order.reserve(checked_elements(k, k - 1, sizeof(uint64_t)));
    for (size_t a = 0; a < k; ++a) {
        if ((a & 63) == 63) throw_if_interrupted();
        for (size_t c = 0; c < k; ++c)
            if (c != a) neighbor_order.push_back(c);
    }
}

template <class T>
void compute_center_half_distances(const Matrix<T>& centers, CentreSeparation<T>& s) {
    const size_t k = centers.rows, d = centers.cols;
    std::fill(s.half_separation.begin(), s.half_separation.end(), std::numeric_limits<T>::infinity());
    const bool store = !s.half_distances.empty();
    size_t pos = 0;
    for (size_t i = 1; i < k; ++i) {
        if ((i & 63) == 0) throw_if_interrupted();  // k x k distances: seconds for large k
        for (size_t j = 0; j < i; ++j, ++pos) {
            T h = std::sqrt(sqdist(centers.row(i), centers.row(j), d));
            h = h * T(0.5);
            if (store) s.half_distances[pos] = h;
            if (h < s.half_separation[i]) s.half_separation[i] = h;
            if (h < s.half_separation[j]) s.half_separation[j] = h;
        }
    }
}

template <class T>
void sort_center_neighbors(size_t k, CentreSeparation<T>& s) {
    if (k < 3) return;  // rows of at most one entry
    for (const T h : s.half_distances)
        if (std::isnan(h)) throw InternalFault("a centre distance is NaN: the neighbour order of the centres is undefined");
    std::vector<std::pair<T, uint64_t>> keyed(k - 1);
    for (size_t a = 0; a < k; ++a) {
        if ((a & 63) == 63) throw_if_interrupted();
        uint64_t* row = s.neighbor_order.data() + a * (k - 1);
        for (size_t p = 0; p < k - 1; ++p) keyed[p] = {s.half_distances[center_pair_index(a, row[p])], row[p]};
        // Rows change little between iterations; check before sorting.
        const auto by_distance = [](const std::pair<T, uint64_t>& x, const std::pair<T, uint64_t>& y) {
            return x.first < y.first;
        };
        if (std::is_sorted(keyed.begin(), keyed.end(), by_distance)) continue;
        std::stable_sort(keyed.begin(), keyed.end(), by_distance);
        for (size_t p = 0; p < k - 1; ++p) row[p] = keyed[p].second;
    }
}

template struct CentreSeparation<float>;
template struct CentreSeparation<double>;
template void compute_center_half_distances<float>(const Matrix<float>&, CentreSeparation<float>&);
template void compute_center_half_distances<double>(const Matrix<double>&, CentreSeparation<double>&);
template void sort_center_neighbors<float>(size_t, CentreSeparation<float>&);
template void sort_center_neighbors<double>(size_t, CentreSeparation<double>&);

}  // namespace vesk
