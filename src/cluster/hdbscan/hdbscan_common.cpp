/*
 * Computes every point's core distance for the HDBSCAN builders, either by brute force over all
 * rows or from one kNN pass of a search index. The dense path splits the points into blocks of 16
 * for the pool. For each point it keeps a bounded max-heap of its smallest distances. The index
 * path reads the min_points-th entry of each row's neighbour list. Both paths start every point at
 * +inf, so min_points above n or a short list leaves +inf.
 */
#include "cluster/hdbscan/hdbscan_common.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "api/distance_terms.hpp"
#include "api/interrupt.hpp"
#include "api/pool.hpp"
#include "api/total_order.hpp"
#include "search/dispatch.hpp"
#include "search/row_search.hpp"

namespace vesk::hdbscan {

namespace {
// Points per pool item: each costs n distances and one selection.
constexpr size_t points_per_block = 16;
}  // namespace

template <class T>
std::vector<T> dense_core_distances(const hierarchical::RawInput<T>& input, uint64_t min_points) {
    const size_t n = input.n();
    require(n > 0, "number of points must be positive");
    std::vector<T> core(n, std::numeric_limits<T>::infinity());
    if (min_points > n) return core;
    // k is the heap's last index: the heap holds k + 1 = min_points values, so with min_points 5
    // it keeps five and its top is the 5th smallest.
    const size_t k = min_points - 1;
    const size_t d = input.data.dim();
    const size_t blocks = (n + points_per_block - 1) / points_per_block;
    // The square root is monotone: select the squared Euclidean distance
    // and take the root of the selected one only.
    const bool root = input.metric->kind() == Distance::euclidean;
    auto select = [&](auto kernel) {
        parallel_for_each(blocks, [&](size_t b) {
            throw_if_cancelled();
            // The min_points smallest distances so far, as a max-heap under
            // the total order (NaN last): the k-th smallest is its top.
            std::vector<T> smallest;
            smallest.reserve(k + 1);
            for (size_t p = b * points_per_block; p < std::min(n, (b + 1) * points_per_block); ++p) {
                const T* row = input.data.row_slice(p).data();
                smallest.clear();
                for (size_t i = 0; i < n; ++i) {
                    const T v = kernel(row, input.data.row_slice(i).data(), d);
                    // Until the heap is full every distance goes in; after that a value enters
                    // only if it sorts below the top, which pop_heap moves to the back to be
                    // overwritten.
                    if (smallest.size() <= k) {
                        smallest.push_back(v);
                        std::push_heap(smallest.begin(), smallest.end(), nan_last_less<T>);
                    } else if (nan_last_less(v, smallest.front())) {
                        std::pop_heap(smallest.begin(), smallest.end(), nan_last_less<T>);
                        smallest.back() = v;
                        std::push_heap(smallest.begin(), smallest.end(), nan_last_less<T>);
                    }
                }
                // The loop over i includes p itself, so its self-distance is one of the
                // min_points. A NaN top means fewer than min_points numbers; its square root stays
                // NaN, and core_distance_from turns it into +inf.
                core[p] = core_distance_from(root ? std::sqrt(smallest.front()) : smallest.front());
            }
        });
    };
    // Euclidean selects on the squared kernel, so no root is taken per pair; other metrics get
    // their own kernel, which with_distance_kernel passes to select.
    if (root)
        select([](const T* a, const T* b, size_t dim) { return distance_terms::sqeuclidean(a, b, dim); });
    else
        hierarchical::with_distance_kernel(*input.metric, select);
    throw_if_interrupted();
    return core;
}

template <class T>
std::vector<T> index_core_distances(const search::SearchIndex& index, const search::SearchContext<T>& context,
                                    uint64_t min_points) {
    const size_t n = context.data_rows.rows;
    require(n > 0, "number of points must be positive");
    std::vector<T> core(n, std::numeric_limits<T>::infinity());
    if (min_points > n) return core;
    // One all-rows pass: every row gets the list its own search gives.
    search::RowSearch<T>(index, context).knn(min_points, [&](size_t p, const search::NeighborList<T>& list) {
        // A list shorter than min_points leaves the point at +inf; the min_points-th entry sits at
        // index min_points - 1, e.g. min_points 3 reads list[2].
        if (list.size() >= min_points) core[p] = core_distance_from(list[min_points - 1].distance);
    });
    throw_if_interrupted();
    return core;
}

// The definitions live in this file, so only these float and double forms exist for other files to
// link to.
template std::vector<float> dense_core_distances<float>(const hierarchical::RawInput<float>&, uint64_t);
template std::vector<double> dense_core_distances<double>(const hierarchical::RawInput<double>&, uint64_t);
template std::vector<float> index_core_distances<float>(const search::SearchIndex&, const search::SearchContext<float>&,
                                                        uint64_t);
template std::vector<double> index_core_distances<double>(const search::SearchIndex&,
                                                          const search::SearchContext<double>&, uint64_t);

}  // namespace vesk::hdbscan
