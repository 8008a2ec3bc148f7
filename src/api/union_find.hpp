// Union by size with path compression over the elements 0..m-1.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

namespace vesk {

class UnionFind {
public:
    explicit UnionFind(size_t m) : parent_(m), size_(m, 1) {
        for (size_t r = 0; r < m; ++r) parent_[r] = r;
    }

    size_t find(size_t x) {
        size_t root = x;
        while (parent_[root] != root) root = parent_[root];
        while (parent_[x] != root) x = std::exchange(parent_[x], root);
        return root;
    }

    // On equal sizes the root of `a` stays root.
    void unite(size_t a, size_t b) {
        size_t ra = find(a), rb = find(b);
        if (ra == rb) return;
        if (size_[ra] < size_[rb]) std::swap(ra, rb);
        parent_[rb] = ra;
        size_[ra] += size_[rb];
    }

    // The number of elements in x's set.
    size_t set_size(size_t x) { return size_[find(x)]; }

private:
    std::vector<size_t> parent_;
    std::vector<size_t> size_;
};

}  // namespace vesk
