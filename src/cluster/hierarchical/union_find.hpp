// The hierarchical algorithms use the shared disjoint-set forest; the
// Boruvka-style single link's component filter reads its `parent` links.
#pragma once

#include "api/union_find.hpp"

namespace vesk::hierarchical {

using vesk::find_root_compressing;
using vesk::UnionFind;
using vesk::UnionFind32;
using vesk::UnionFindForest;

}  // namespace vesk::hierarchical
