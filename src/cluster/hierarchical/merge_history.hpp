// The record every hierarchical algorithm produces: one row per merge, in
// the order of recording. Ids 0..n-1 are the points and id n + r is the
// cluster made by row r (SciPy's numbering). The prototype column exists
// only once some row carries a prototype.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "api/errors.hpp"

namespace vesk::hierarchical {

inline constexpr uint64_t no_prototype = std::numeric_limits<uint64_t>::max();

template <class T>
struct MergeRow {
    uint64_t idx1;
    uint64_t idx2;
    T distance;
    uint64_t size;
    uint64_t prototype;  // no_prototype when the row has none
};

template <class T>
struct MergeHistory {
    std::vector<uint64_t> idx1;
    std::vector<uint64_t> idx2;
    std::vector<T> distance;
    std::vector<uint64_t> size;
    std::optional<std::vector<uint64_t>> prototype;
    uint64_t n = 0;  // point count while the history is built

    size_t rows() const { return idx1.size(); }
};

// An empty history with room for `capacity` rows and no prototype column.
template <class T>
MergeHistory<T> merge_history_with_capacity(size_t capacity) {
    MergeHistory<T> h;
    h.idx1.reserve(capacity);
    h.idx2.reserve(capacity);
    h.distance.reserve(capacity);
    h.size.reserve(capacity);
    return h;
}

// Row r, or nothing when r is not below the number of rows.
template <class T>
std::optional<MergeRow<T>> get_row(const MergeHistory<T>& h, size_t r) {
    if (r >= h.rows()) return std::nullopt;
    return MergeRow<T>{h.idx1.at(r), h.idx2.at(r), h.distance.at(r), h.size.at(r),
                       h.prototype ? h.prototype->at(r) : no_prototype};
}

// Appends a row unchanged; the first prototype creates the column.
template <class T>
void push_row(MergeHistory<T>& h, const MergeRow<T>& row) {
    if (!h.prototype && row.prototype != no_prototype) {
        h.prototype.emplace();
        h.prototype->reserve(h.idx1.capacity());
        h.prototype->assign(h.rows(), no_prototype);
    }
    h.idx1.push_back(row.idx1);
    h.idx2.push_back(row.idx2);
    h.distance.push_back(row.distance);
    h.size.push_back(row.size);
    if (h.prototype) h.prototype->push_back(row.prototype);
}

// Points count 1; a cluster id counts its row's size.
template <class T>
uint64_t cluster_size(const MergeHistory<T>& h, uint64_t id) {
    if (id < h.n) return 1;
    const auto row = get_row(h, id - h.n);
    require(row.has_value(), "cluster id names no merge row");
    return row->size;
}

// Records the merge of clusters a and b (the caller passes the smaller
// first) and returns the id of the new cluster.
template <class T>
uint32_t record_merge(MergeHistory<T>& h, uint32_t a, uint32_t b, uint64_t prototype, T distance) {
    const uint64_t size_a = cluster_size(h, a);
    const uint64_t size_b = cluster_size(h, b);
    const uint64_t id = h.n + h.rows();
    push_row(h, MergeRow<T>{a, b, distance, size_a + size_b, prototype});
    return static_cast<uint32_t>(id);
}

// Rewrites a history recorded out of height order so that rows follow
// increasing distance while every row stays after the rows that made its
// clusters. Returns the new position of every old row, or nothing when the
// history was already in order (and left untouched).
template <class T>
std::optional<std::vector<uint64_t>> reorder_by_distance(MergeHistory<T>& h);

}  // namespace vesk::hierarchical
