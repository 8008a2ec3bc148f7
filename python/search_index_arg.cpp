/*
 * Implements the checks declared in the header. Each check visits the SearchIndex variant and
 * chooses its branch at compile time from the alternative's type. In check_index_shape, an
 * alternative that no branch names, such as the plain linear scan, passes unchecked. Error
 * messages name the element type by its width and the algorithm by its IndexUse.
 */
#include "search_index_arg.hpp"

#include <string>
#include <type_traits>
#include <variant>

#include "binding/error.hpp"
#include "binding/numpy.hpp"

namespace vesk::py {

namespace {

using namespace vesk::search;

template <class T>
const char* type_name() {
    // Only the width picks the tag: 4 bytes gives "f32", and any other size gives "f64". Only
    // float and double are instantiated below.
    return sizeof(T) == 4 ? "f32" : "f64";
}

const char* function_of(IndexUse use) {
    switch (use) {
        case IndexUse::knn: return "search_knn";
        case IndexUse::range: return "search_range";
        // Both priority uses fall here, so the Euclidean priority searcher is also reported as
        // "priority_searcher".
        default: return "priority_searcher";
    }
}

}  // namespace

std::string shape_text(size_t rows, size_t cols) {
    return "(" + std::to_string(rows) + ", " + std::to_string(cols) + ")";
}

void check_build_metric(Distance built, Distance asked) {
    // Compares the Distance values themselves; the message then names each one through
    // distance_name.
    if (built != asked)
        throw_value_error(std::string("the index was built with distance '") + distance_name(built) +
                          "' and cannot answer queries with distance '" + distance_name(asked) + "'");
}

template <class T>
void check_index_shape(const SearchIndex& index, const MatrixView<T>& data) {
    std::visit(
        [&](const auto& ix) {
            using I = std::decay_t<decltype(ix)>;
            // is_base_of also matches any alternative derived from these tree types, so such an
            // index takes the same branch as its tree.
            if constexpr (std::is_base_of_v<KdTree<T>, I>) {
                check_build_shape(data, ix.data.rows, ix.data.cols);
            } else if constexpr (std::is_base_of_v<VPTree<T>, I> || std::is_base_of_v<CoverTree<T>, I>) {
                check_build_shape(data, ix.build.rows, ix.build.cols);
            } else if constexpr (std::is_same_v<I, LinearScanWithLists<T>>) {
                // cols defaults to the data's own width. If the kept object no longer borrows as a
                // 2-D T array, only the row count is compared.
                size_t cols = data.cols;
                try {
                    cols = borrow_array<T>(static_cast<PyObject*>(ix.data_object.get()), 2).view.cols;
                } catch (PyError&) {
                }
                check_build_shape(data, ix.rows, cols);
            }
        },
        index);
}

template <class T>
void check_search_index(const SearchIndex& index, IndexUse use, std::optional<Distance> distance) {
    // Both priority uses refuse k-d trees and linear scans. The Euclidean one also forces the
    // distance to euclidean, so a tree built with any other distance is refused even when the
    // caller gave none.
    const bool priority = use == IndexUse::priority || use == IndexUse::euclidean_priority;
    if (use == IndexUse::euclidean_priority) distance = Distance::euclidean;
    std::visit(
        [&](const auto& ix) {
            using I = std::decay_t<decltype(ix)>;
            using U = typename I::element_type;
            // The element type is checked before anything else. For example,
            // check_search_index<float> with use knn on a double tree throws TypeError "search_knn
            // called with f64 variant on f32 impl".
            if constexpr (!std::is_same_v<U, T>) {
                throw_type_error(std::string(function_of(use)) + " called with " + type_name<U>() + " variant on " +
                                 type_name<T>() + " impl");
            } else if constexpr (std::is_base_of_v<VPTree<T>, I> || std::is_base_of_v<CoverTree<T>, I>) {
                // With no distance given, a vantage-point or cover tree serves knn, range and
                // plain priority uses whatever distance it was built with.
                if (distance) check_build_metric(ix.build.metric, *distance);
            } else if constexpr (std::is_base_of_v<KdTree<T>, I>) {
                if (priority)
                    throw_value_error(
                        "KdTree does not support arbitrary distance metrics for priority search; use VPTree or CoverTree");
            } else {
                if (priority)
                    throw_value_error("LinearScan SearchIndex cannot be used for priority search; use VPTree or CoverTree");
                // By this point the priority uses have already thrown, so use is knn or range. A
                // plain linear scan is therefore always refused, with one message for each use,
                // while a linear scan with lists passes.
                if constexpr (std::is_same_v<I, LinearScan<T>>) {
                    if (use == IndexUse::knn)
                        throw_value_error(
                            "LinearScan SearchIndex cannot be used for outlier/HDBSCAN kNN; use VPTree or CoverTree");
                    throw_value_error(
                        "LinearScan SearchIndex cannot be used for outlier/HDBSCAN range search; use VPTree or CoverTree");
                }
            }
        },
        index);
}

// Only float and double are instantiated.
template void check_search_index<float>(const SearchIndex&, IndexUse, std::optional<Distance>);
template void check_search_index<double>(const SearchIndex&, IndexUse, std::optional<Distance>);
template void check_index_shape<float>(const SearchIndex&, const MatrixView<float>&);
template void check_index_shape<double>(const SearchIndex&, const MatrixView<double>&);

}  // namespace vesk::py
