// A disjoint-set forest that many threads may join at once. A root is
// always linked under a smaller root, so every parent is smaller than its
// child: no link can close a cycle, any ancestor ever read stays one (path
// halving may store it), and a set's root is its smallest element. The sets
// after a run of unions are those of the pairs joined, whatever the order
// or the interleaving; only the shape of the trees depends on it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "api/errors.hpp"

namespace vesk {

class ConcurrentUnionFind {
public:
    explicit ConcurrentUnionFind(size_t n) : parent_(std::make_unique<std::atomic<uint32_t>[]>(n)), n_(n) {
        require(n <= (uint64_t(1) << 32), "union-find of more than 2^32 elements");
        for (size_t i = 0; i < n; ++i) parent_[i].store(static_cast<uint32_t>(i), std::memory_order_relaxed);
    }

    size_t size() const { return n_; }

    // The root of x's set, the smallest element in it (once no union runs).
    uint32_t find_root(uint32_t x) const {
        for (;;) {
            const uint32_t p = parent_[x].load(std::memory_order_relaxed);
            if (p == x) return x;
            const uint32_t g = parent_[p].load(std::memory_order_relaxed);
            if (g != p) parent_[x].store(g, std::memory_order_relaxed);  // halving: g is an ancestor of x
            x = g;
        }
    }

    // Joins the sets of a and b; callable from any thread. A root is linked
    // under the other only while it is still a root.
    void union_sets(uint32_t a, uint32_t b) { union_roots(find_root(a), find_root(b)); }

    // Joins the sets of the roots a and b (as they were found); returns the
    // root of the joined set as this thread sees it.
    uint32_t union_roots(uint32_t a, uint32_t b) {
        for (;;) {
            if (a == b) return a;
            if (a < b) std::swap(a, b);
            uint32_t expected = a;
            if (parent_[a].compare_exchange_weak(expected, b, std::memory_order_relaxed)) return b;
            a = find_root(a);
            b = find_root(b);
        }
    }

private:
    std::unique_ptr<std::atomic<uint32_t>[]> parent_;
    size_t n_;
};

}  // namespace vesk
