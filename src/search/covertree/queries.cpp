/*
 * Instantiates the shared tree query set for float and double cover trees.
 */
#include "search/tree_queries_impl.hpp"

namespace vesk::search {

VESK_TREE_QUERIES(float, CoverTreeNodes<float>)
VESK_TREE_QUERIES(double, CoverTreeNodes<double>)

}  // namespace vesk::search
