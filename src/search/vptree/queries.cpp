/*
 * Expands the shared tree query code for float and double vantage-point trees.
 */
#include "search/tree_queries_impl.hpp"

namespace vesk::search {

VESK_TREE_QUERIES(float, VpTreeNodes<float>)
VESK_TREE_QUERIES(double, VpTreeNodes<double>)

}  // namespace vesk::search
