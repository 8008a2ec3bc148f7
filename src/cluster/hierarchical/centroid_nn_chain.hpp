// Centre-based NN-chains in O(n d) memory: the geometric one scans every
// active cluster for a chain element's nearest; the incremental one asks a
// vantage-point or cover tree over the points, skipping clusters already
// examined. Both end with the history reordered by height.
#pragma once

#include <string_view>

#include "api/data.hpp"
#include "cluster/hierarchical/merge_history.hpp"
#include "search/index.hpp"

namespace vesk::hierarchical {

template <class T>
MergeHistory<T> geometric_nn_chain(std::string_view linkage, const DataSource<T>& rows);

template <class T>
MergeHistory<T> incremental_nn_chain(std::string_view linkage, const search::SearchIndex& index,
                                     const DataSource<T>& rows);

}  // namespace vesk::hierarchical
