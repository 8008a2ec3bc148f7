// The neighbour question of one query: a query vector, or a data row named
// by its number, over the data rows of a context and (for metric searches)
// its distance. The trees keep no rows of their own; every search reads the
// rows it is handed here, which must be those the tree was built from.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "api/distance.hpp"
#include "api/errors.hpp"
#include "api/matrix.hpp"

namespace vesk::search {

template <class T>
struct SearchContext {
    MatrixView<T> data_rows;                    // row i: cols elements from (i, 0)
    const DistanceMetric<T>* metric = nullptr;  // read by the metric searches only
};

template <class T>
struct SearchQuery {
    std::optional<std::vector<T>> query_vector;  // when present, the query
    const SearchContext<T>* search_context = nullptr;
    size_t query_row = 0;  // otherwise the query is this data row

    const MatrixView<T>& rows() const { return search_context->data_rows; }

    // Row i of the data; a number beyond the data is a broken invariant.
    std::span<const T> row(size_t i) const {
        require(i < rows().rows, "assertion failed: index < dim");
        return {rows().row(i), rows().cols};
    }

    std::span<const T> vector() const {
        if (query_vector) return {query_vector->data(), query_vector->size()};
        return row(query_row);
    }
};

}  // namespace vesk::search
