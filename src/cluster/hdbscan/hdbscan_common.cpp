#include "cluster/hdbscan/hdbscan_common.hpp"

#include <algorithm>
#include <limits>
#include <optional>

#include "api/interrupt.hpp"
#include "api/pool.hpp"
#include "api/total_order.hpp"
#include "search/dispatch.hpp"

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
    const size_t k = min_points - 1;
    const size_t d = input.data.dim();
    const size_t blocks = (n + points_per_block - 1) / points_per_block;
    hierarchical::with_distance_kernel(*input.metric, [&](auto kernel) {
        parallel_for_each(blocks, [&](size_t b) {
            throw_if_cancelled();
            std::vector<T> scratch(n);
            for (size_t p = b * points_per_block; p < std::min(n, (b + 1) * points_per_block); ++p) {
                const T* row = input.data.row_slice(p).data();
                for (size_t i = 0; i < n; ++i) scratch[i] = kernel(row, input.data.row_slice(i).data(), d);
                // NaN distances rank last, so they never hide a number.
                std::nth_element(scratch.begin(), scratch.begin() + k, scratch.end(), nan_last_less<T>);
                core[p] = scratch[k];
            }
        });
    });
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
    const size_t blocks = (n + points_per_block - 1) / points_per_block;
    parallel_for_each(blocks, [&](size_t b) {
        throw_if_cancelled();
        for (size_t p = b * points_per_block; p < std::min(n, (b + 1) * points_per_block); ++p) {
            const search::SearchQuery<T> query{std::nullopt, &context, p};
            const auto list = search::search_knn(index, query, min_points);
            if (list.size() >= min_points) core[p] = list[min_points - 1].distance;
        }
    });
    throw_if_interrupted();
    return core;
}

template std::vector<float> dense_core_distances<float>(const hierarchical::RawInput<float>&, uint64_t);
template std::vector<double> dense_core_distances<double>(const hierarchical::RawInput<double>&, uint64_t);
template std::vector<float> index_core_distances<float>(const search::SearchIndex&, const search::SearchContext<float>&,
                                                        uint64_t);
template std::vector<double> index_core_distances<double>(const search::SearchIndex&,
                                                          const search::SearchContext<double>&, uint64_t);

}  // namespace vesk::hdbscan
