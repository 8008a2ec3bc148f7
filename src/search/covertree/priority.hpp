// The priority searcher of the cover tree.
//
// Nodes wait in one queue by a lower bound of their subtree's distances
// (lowered by its rounding slack, so that it never exceeds a rounded
// distance below), measured points in another by distance. A point leaves only when its
// distance is strictly below every waiting node's bound, so every point at
// that distance is already measured: points come in increasing distance,
// equal distances by the smaller point number.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

#include "api/distance_terms.hpp"
#include "search/candidate_queue.hpp"
#include "search/covertree/knn.hpp"
#include "search/covertree/tree.hpp"
#include "search/priority_forms.hpp"
#include "search/priority_searcher.hpp"

namespace vesk::search {

template <class T, class Form>
class CoverPrioritySearcher final : public PrioritySearcher<T> {
public:
    static constexpr T infinity = std::numeric_limits<T>::infinity();

    explicit CoverPrioritySearcher(const CoverTreeNodes<T>& tree) : tree_(tree) { reset(); }

    void reset() override {
        node_heap_.clear();
        result_heap_.clear();
        node_heap_.push({T(0), {infinity, 0, true}});
        max_distance_ = infinity;
        min_distance_ = T(0);
    }

    void reset_bounded(T max_distance, T min_distance) override {
        reset();
        max_distance_ = max_distance;
        min_distance_ = min_distance;
    }

    std::optional<FoundPoint<T>> next(const SearchQuery<T>& query) override {
        for (;;) {
            bool take_result;
            if (node_heap_.empty()) {
                if (result_heap_.empty()) return std::nullopt;
                take_result = true;
            } else {
                take_result = !result_heap_.empty() && result_heap_.peek().distance < node_heap_.peek().key;
            }
            if (!take_result) {
                expand(*node_heap_.pop(), query);
                continue;
            }
            const Neighbor<T> r = *pop_nearest_candidate(result_heap_);
            if (r.distance > max_distance_) return std::nullopt;
            if (min_distance_ == T(0) || r.distance >= min_distance_) return FoundPoint<T>{r.index, r.distance};
        }
    }

    // Every point is measured before the filter sees it; subtrees are never
    // offered to it.
    std::optional<FoundPoint<T>> next_filtered(const SearchQuery<T>& query, NeighborFilter& filter) override {
        for (;;) {
            const auto found = next(query);
            if (!found || !filter.skip_point(found->point)) return found;
        }
    }

    T peek_distance() const override {
        const T node = node_heap_.empty() ? infinity : node_heap_.peek().key;
        const T result = result_heap_.empty() ? infinity : result_heap_.peek().distance;
        return distance_terms::min_num(node, result);
    }

    void shrink_radius(T x) override {
        max_distance_ = x;
        while (!node_heap_.empty() && !(node_heap_.peek().key <= x)) node_heap_.pop();
        while (!result_heap_.empty() && !(result_heap_.peek().distance <= x)) result_heap_.pop();
    }

private:
    void offer(uint64_t point, T d) {
        if (in_window(d, max_distance_, min_distance_)) result_heap_.push({d, point});
    }

    void expand(const NodeEntry<T, CoverEntry<T>>& entry, const SearchQuery<T>& query) {
        if (entry.key > max_distance_) return;
        const CoverNode<T>& node = cover_node(tree_, entry.payload.node);
        T dn = entry.payload.node_distance;
        if (std::isinf(dn)) dn = Form::distance(query, node.point);
        if (entry.payload.report) offer(node.point, dn);
        for (const CoverLeaf<T>& leaf : node.leaves) offer(leaf.point, Form::distance(query, leaf.point));
        const size_t dims = query.rows().cols;
        for (const uint32_t c : node.children) {
            const CoverNode<T>& child = cover_node(tree_, c);
            if (cover_child_bound(child, dn, dims) > max_distance_) continue;
            // The child that repeats the node's point has its distance already.
            const T e = child.point == node.point ? dn : Form::distance(query, child.point);
            const T key = cover_node_bound(child, e, dims);
            if (!(key > max_distance_)) node_heap_.push({key, {e, c, child.point != node.point}});
        }
    }

    const CoverTreeNodes<T>& tree_;
    NodeQueue<T, CoverEntry<T>> node_heap_;
    CandidateQueue<T> result_heap_;
    T max_distance_ = infinity;
    T min_distance_ = T(0);
};

}  // namespace vesk::search
