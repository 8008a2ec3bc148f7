// The disjoint-set forest: union by size and full path compression over
// the elements 0..n-1. The 64-bit form serves the flat clusterings, the
// outlier detectors and the hierarchical merge replays; the 32-bit form
// keeps parent entries in 32 bits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "api/errors.hpp"

namespace vesk {

// The root of x in a forest of parent links (a root is its own parent);
// every entry on the path then points at it.
template <class Id>
Id find_root_compressing(std::vector<Id>& parent, Id x) {
    Id r = x;
    while (parent.at(r) != r) r = parent[r];
    while (parent[x] != r) x = std::exchange(parent[x], r);
    return r;
}

template <class Id>
struct UnionFindForest {
    std::vector<Id> parent;
    std::vector<uint64_t> size;

    explicit UnionFindForest(size_t n) : parent(n), size(n, 1) {
        if constexpr (sizeof(Id) == 4) require(n <= (uint64_t(1) << 32), "union-find of more than 2^32 elements");
        for (size_t i = 0; i < n; ++i) parent[i] = static_cast<Id>(i);
    }

    // The root of x's set; every entry on the path then points at it.
    Id find_root(Id x) { return find_root_compressing(parent, x); }

    // Joins the sets of a and b: (merged, root of the joined set). On equal
    // sizes the second argument's root goes under the first's.
    std::pair<bool, Id> union_sets(Id a, Id b) {
        Id ra = find_root(a);
        Id rb = find_root(b);
        if (ra == rb) return {false, ra};
        if (size[ra] < size[rb]) std::swap(ra, rb);
        parent[rb] = ra;
        size[ra] += size[rb];
        return {true, ra};
    }

    // The number of elements in x's set.
    uint64_t set_size(Id x) { return size[find_root(x)]; }
};

using UnionFind = UnionFindForest<uint64_t>;
using UnionFind32 = UnionFindForest<uint32_t>;

}  // namespace vesk
