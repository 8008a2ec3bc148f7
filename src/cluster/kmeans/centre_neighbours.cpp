#include "cluster/kmeans/centre_neighbours.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "api/errors.hpp"
#include "api/interrupt.hpp"
#include "api/pool.hpp"
#include "cluster/kmeans/nearest_centre.hpp"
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
    neighbor_half.reset(new T[checked_elements(k, k - 1, sizeof(T))]);  // written by every sort
    for (size_t a = 0; a < k; ++a) {
        if ((a & 63) == 63) throw_if_interrupted();
        for (size_t c = 0; c < k; ++c)
            if (c != a) neighbor_order.push_back(c);
    }
}

template <class T>
void compute_center_half_distances(const Matrix<T>& centers, CentreSeparation<T>& s) {
    const size_t k = centers.rows;
    if (k == 0) return;
    const bool store = !s.half_distances.empty();
    // Every centre against all others a block of packed centres at a time
    // (each distance the same as sqdist's, whichever centre is the point),
    // the centres shared out on the pool: centre i writes only its own
    // pairs (i, j < i) and its own separation, the smallest of its k - 1
    // half distances (strict: a NaN never enters).
    const PackedCentres<T> packed = pack_centres(centers);
    const CancelToken* token = current_cancel_token();
    current_pool().parallel_for(k, [&](size_t begin, size_t end) {
        std::vector<T> all(k);
        for (size_t i = begin; i < end && !token->is_set(); ++i) {
            centre_distances(packed, centers.row(i), all.data());
            T separation = std::numeric_limits<T>::infinity();
            T* pairs = store && i > 0 ? s.half_distances.data() + center_pair_index(i, 0) : nullptr;
            for (size_t j = 0; j < k; ++j) {
                if (j == i) continue;
                const T h = std::sqrt(all[j]) * T(0.5);
                if (pairs && j < i) pairs[j] = h;
                if (h < separation) separation = h;
            }
            s.half_separation[i] = separation;
        }
    });
    throw_if_interrupted();
}

template <class T>
void sort_center_neighbors(size_t k, CentreSeparation<T>& s) {
    if (k < 3) {  // rows of at most one entry: nothing to sort
        if (k == 2) s.neighbor_half[0] = s.neighbor_half[1] = s.half_distances[0];
        return;
    }
    for (const T h : s.half_distances)
        if (std::isnan(h)) throw InternalFault("a centre distance is NaN: the neighbour order of the centres is undefined");
    // Rows change little between iterations; each is checked before it is
    // sorted. The rows are shared out on the pool.
    const auto by_distance = [](const std::pair<T, uint64_t>& x, const std::pair<T, uint64_t>& y) {
        return x.first < y.first;
    };
    const CancelToken* token = current_cancel_token();
    current_pool().parallel_for(k, [&](size_t begin, size_t end) {
        std::vector<std::pair<T, uint64_t>> keyed(k - 1);
        for (size_t a = begin; a < end && !token->is_set(); ++a) {
            uint64_t* row = s.neighbor_order.data() + a * (k - 1);
            T* halves = s.neighbor_half.get() + a * (k - 1);
            for (size_t p = 0; p < k - 1; ++p) keyed[p] = {s.half_distances[center_pair_index(a, row[p])], row[p]};
            if (!std::is_sorted(keyed.begin(), keyed.end(), by_distance))
                std::stable_sort(keyed.begin(), keyed.end(), by_distance);
            for (size_t p = 0; p < k - 1; ++p) {
                row[p] = keyed[p].second;
                halves[p] = keyed[p].first;
            }
        }
    });
    throw_if_interrupted();
}

template struct CentreSeparation<float>;
template struct CentreSeparation<double>;
template void compute_center_half_distances<float>(const Matrix<float>&, CentreSeparation<float>&);
template void compute_center_half_distances<double>(const Matrix<double>&, CentreSeparation<double>&);
template void sort_center_neighbors<float>(size_t, CentreSeparation<float>&);
template void sort_center_neighbors<double>(size_t, CentreSeparation<double>&);

}  // namespace vesk
