/*
 * Puts merge rows in increasing height by a topological sort of the merge tree. A row becomes
 * ready once the rows that built both its clusters are placed, and a heap takes the ready row of
 * smallest distance first, the lower row on ties. Cluster ids are then renumbered through the
 * rows' new positions.
 */
#include "cluster/hierarchical/merge_history.hpp"

#include <utility>

#include "cluster/hierarchical/indexed_value.hpp"

namespace vesk::hierarchical {

namespace {

// Marks the root row, which has no parent, and rows not yet placed.
inline constexpr uint64_t none = std::numeric_limits<uint64_t>::max();

template <class T>
bool in_height_order(const MergeHistory<T>& h) {
    for (size_t r = 1; r < h.rows(); ++r)
        if (h.distance[r] < h.distance[r - 1]) return false;
    return true;
}

}  // namespace

template <class T>
std::optional<std::vector<uint64_t>> reorder_by_distance(MergeHistory<T>& h) {
    const size_t rows = h.rows();
    // A NaN distance compares false, so on its own it never counts as out of order here.
    if (rows < 2 || in_height_order(h)) return std::nullopt;
    const uint64_t n = h.n;

    // pending counts a row's child rows not yet placed (0 to 2); parent is the row that merges a
    // row's cluster.
    std::vector<uint64_t> pending(rows, 0), parent(rows, none);
    for (size_t r = 0; r < rows; ++r) {
        for (const uint64_t id : {h.idx1[r], h.idx2[r]}) {
            if (id < n) continue;
            const uint64_t child = id - n;
            require(child < rows, "merge history child row out of range");
            ++pending[r];
            parent[child] = r;
        }
    }

    IndexedValueHeap<T> ready;  // rows whose children are placed
    for (size_t r = 0; r < rows; ++r)
        if (pending[r] == 0) ready.push({r, h.distance[r]});
    std::vector<uint64_t> order;
    order.reserve(rows);
    // Example: row 0 at 2, row 1 at 1, and row 2 joining both at 1.5. Row 1 pops, then row 0, and
    // only then is row 2 ready, so the order is 1, 0, 2.
    while (auto top = ready.pop()) {
        order.push_back(top->index);
        const uint64_t p = parent[top->index];
        if (p != none && --pending[p] == 0) ready.push({p, h.distance[p]});
    }
    require(order.size() == rows, "merge history contains a cycle");

    MergeHistory<T> old = std::move(h);
    h = merge_history_with_capacity<T>(rows);
    h.n = n;
    if (old.prototype) h.prototype.emplace().reserve(rows);
    std::vector<uint64_t> new_position(rows, none);
    // A child row is always placed before its parent, so its new position is already known when
    // the parent is copied.
    auto map = [&](uint64_t id) { return id < n ? id : n + new_position.at(id - n); };
    for (size_t k = 0; k < rows; ++k) {
        const uint64_t r = order[k];
        h.idx1.push_back(map(old.idx1[r]));
        h.idx2.push_back(map(old.idx2[r]));
        h.distance.push_back(old.distance[r]);
        h.size.push_back(old.size[r]);
        if (old.prototype) h.prototype->push_back((*old.prototype)[r]);
        new_position[r] = k;
    }
    return new_position;
}

template std::optional<std::vector<uint64_t>> reorder_by_distance<float>(MergeHistory<float>&);
template std::optional<std::vector<uint64_t>> reorder_by_distance<double>(MergeHistory<double>&);

}  // namespace vesk::hierarchical
