// SearchIndex arguments of the hierarchical functions.
#include <string>
#include <type_traits>
#include <variant>

#include "binding/error.hpp"
#include "hierarchical_entry.hpp"

namespace vesk::py {

// The borrow is taken on the instance's counter before the pointer into its record is handed out,
// and it lasts as long as the returned IndexArgument.
IndexArgument index_argument(const Args& a, size_t i) {
    auto* inst = a.convert(i, [](PyObject* o) { return instance_of<search::SearchIndex>(o, search_index_class()); });
    IndexArgument out;
    out.borrow.emplace(inst->borrow_count);
    out.index = &inst->record;
    return out;
}

template <class T>
void check_hierarchy_index(const search::SearchIndex& index, const MatrixView<T>& data, IndexUse use,
                           std::optional<Distance> distance) {
    check_search_index<T>(index, use, distance);
    // Only vantage-point and cover trees of T pass the check above.
    std::visit(
        [&](const auto& ix) {
            // The requires-expression is decided at compile time, so only index alternatives with
            // build.rows get the shape check against data.
            if constexpr (requires { ix.build.rows; }) check_build_shape(data, ix.build.rows, ix.build.cols);
        },
        index);
    // The limit is 2^31 − 1 = 2147483647 rows; data with 2147483648 rows raises ValueError.
    constexpr size_t most = (size_t(1) << 31) - 1;
    if (data.rows > most)
        throw_value_error("data has " + std::to_string(data.rows) + " rows, more than the " + std::to_string(most) +
                          " points that 32-bit cluster ids allow");
}

// Instantiated for float and double, which are the only element types the bindings use.
template void check_hierarchy_index<float>(const search::SearchIndex&, const MatrixView<float>&, IndexUse,
                                           std::optional<Distance>);
template void check_hierarchy_index<double>(const search::SearchIndex&, const MatrixView<double>&, IndexUse,
                                            std::optional<Distance>);

}  // namespace vesk::py
