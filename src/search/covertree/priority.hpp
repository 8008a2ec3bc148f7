// The priority searcher of the cover tree.
//
// Nodes wait in one queue by a lower bound of their subtree's distances
// (lowered by its rounding slack, so that it never exceeds a rounded
// distance below), measured points in another by distance. A point leaves only when its
// distance is strictly below every waiting node's bound, so every point at
// that distance is already measured: points come in increasing distance,
// equal distances by the smaller point number.
//
// What cannot be reported is never measured, under a true metric: a leaf
// or a subtree that the triangle bounds place outside the window, and, in
// a filtered search, a point the filter skips and a subtree it skips whole
// (asked before the subtree's distance is measured, and again when it
// leaves the queue). The callers' filters only ever skip more as they
// learn more, so a point skipped early would have been skipped when it
// came out; the points reported, and their order, are those of a search
// that measures everything. Only `peek_distance` may rise, and it stays a
// lower bound of every point still to come. Other distances break the
// bounds the callers rely on, and are searched as they always were: every
// point measured and offered to the filter as it comes out.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>

#include "api/distance_terms.hpp"
#include "search/candidate_queue.hpp"
#include "search/covertree/knn.hpp"
#include "search/covertree/tree.hpp"
#include "search/priority_forms.hpp"
#include "search/priority_searcher.hpp"
#include "search/rounding_slack.hpp"
#include "search/saved_words.hpp"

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

    std::optional<FoundPoint<T>> next(const SearchQuery<T>& query) override { return step(query, nullptr); }

    std::optional<FoundPoint<T>> next_filtered(const SearchQuery<T>& query, NeighborFilter& filter) override {
        return step(query, &filter);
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

    // Words: a tag with the window flag and the two queues' lengths; the
    // window unless it is [0, +inf]; then the entries of each queue, in
    // queue order, as their bytes.
    void save(std::vector<uint32_t>& out) const override {
        const bool window = !(max_distance_ == infinity && min_distance_ == T(0));
        out.push_back(saved_tag | (window ? saved_window : 0));
        out.push_back(static_cast<uint32_t>(node_heap_.size()));
        out.push_back(static_cast<uint32_t>(result_heap_.size()));
        if (window) {
            put_words(out, max_distance_);
            put_words(out, min_distance_);
        }
        put_objects(out, std::span(node_heap_.entries()));
        put_objects(out, std::span(result_heap_.entries()));
    }

    void restore(std::span<const uint32_t> words) override {
        WordReader in(words);
        const uint32_t head = in.take<uint32_t>();
        require((head & ~saved_window) == saved_tag, "saved state of another kind of searcher");
        const uint32_t nodes = in.take<uint32_t>();
        const uint32_t results = in.take<uint32_t>();
        require(nodes <= words.size() / node_words && results <= words.size() / result_words,
                "saved searcher state is cut short");
        max_distance_ = infinity;
        min_distance_ = T(0);
        if (head & saved_window) {
            max_distance_ = in.take<T>();
            min_distance_ = in.take<T>();
        }
        node_heap_.assign_bytes(in.take_words(nodes * node_words).data(), nodes);
        for (const auto& e : node_heap_.entries()) require(e.payload.node < tree_.nodes.size(), "saved node outside the tree");
        result_heap_.assign_bytes(in.take_words(results * result_words).data(), results);
        require(in.done(), "saved state is too long");
    }

private:
    static constexpr uint32_t saved_window = 1;
    static constexpr uint32_t saved_tag = 0x43540000u | (sizeof(T) << 8);  // "CT", element size
    static constexpr size_t node_words = sizeof(NodeEntry<T, CoverEntry<T>>) / sizeof(uint32_t);
    static constexpr size_t result_words = sizeof(Neighbor<T>) / sizeof(uint32_t);

    std::optional<FoundPoint<T>> step(const SearchQuery<T>& query, NeighborFilter* filter) {
        for (;;) {
            bool take_result;
            if (node_heap_.empty()) {
                if (result_heap_.empty()) return std::nullopt;
                take_result = true;
            } else {
                take_result = !result_heap_.empty() && result_heap_.peek().distance < node_heap_.peek().key;
            }
            if (!take_result) {
                expand(*node_heap_.pop(), query, filter);
                continue;
            }
            const Neighbor<T> r = *pop_nearest_candidate(result_heap_);
            if (r.distance > max_distance_) return std::nullopt;
            if (min_distance_ != T(0) && !(r.distance >= min_distance_)) continue;
            // The filter may have learnt more since the point was queued.
            if (filter && filter->skip_point(r.index)) continue;
            return FoundPoint<T>{r.index, r.distance};
        }
    }

    // Whether the filter skips node c's whole subtree. Only a node whose
    // point list begins with a point of its own is asked: the filters key
    // their caches on that first point.
    bool skips_subtree(NeighborFilter* filter, uint32_t c) const {
        if (!filter) return false;
        const CoverRegion& r = tree_.regions[c];
        if (!r.keyed) return false;
        return filter->skip_node(std::span<const uint32_t>(tree_.subtree_points.data() + r.begin, r.end - r.begin));
    }

    // No distance within `scale` of an upper bound `upper` reaches below
    // a lower end of the window (rounding slack as for the lower bounds).
    bool below_window(T upper, T scale, const RoundingSlack<T>& slack) const {
        return min_distance_ != T(0) && upper + slack(scale) < min_distance_;
    }

    void expand(const NodeEntry<T, CoverEntry<T>>& entry, const SearchQuery<T>& query, NeighborFilter* filter) {
        if (entry.key > max_distance_) return;
        constexpr uint32_t repeats_parent = CoverLink<T>::repeats_parent;
        const uint32_t id = entry.payload.node;
        const uint64_t point = cover_node(tree_, id).point;
        const bool triangle = Form::triangle(query);
        if (!triangle) filter = nullptr;  // asked only as points come out
        if (skips_subtree(filter, id)) return;
        const auto measure = Form::measure(query);
        T dn = entry.payload.node_distance;
        if (std::isinf(dn)) dn = measure(point);
        if (entry.payload.report && in_window(dn, max_distance_, min_distance_) && !(filter && filter->skip_point(point)))
            result_heap_.push({dn, point});
        const RoundingSlack<T> slack(query.rows().cols);
        const uint32_t* points = tree_.subtree_points.data();
        const CoverSpan& span = tree_.spans[id];
        // The triangle bounds prune leaves, and subtrees below the window,
        // only under a true metric; children above the window under any
        // distance, as they always were.
        for (uint32_t j = span.leaves_begin; j < span.leaves_end; ++j) {
            const T leaf_distance = tree_.leaf_distance[j];
            if (triangle && (cover_leaf_bound(leaf_distance, dn, slack) > max_distance_ ||
                             below_window(dn + leaf_distance, std::abs(dn) + std::abs(leaf_distance), slack)))
                continue;
            if (filter && filter->skip_point(points[j])) continue;
            const T d = measure(points[j]);
            if (in_window(d, max_distance_, min_distance_)) result_heap_.push({d, points[j]});
        }
        for (uint32_t l = span.links_begin; l < span.links_end; ++l) {
            const CoverLink<T>& link = tree_.links[l];
            if (cover_child_bound(link.parent_dist, link.max_dist, dn, slack) > max_distance_) continue;
            if (skips_subtree(filter, link.node)) continue;
            // The child that repeats the node's point has its distance already.
            const bool repeats = link.position == repeats_parent;
            const T e = repeats ? dn : measure(points[link.position]);
            const T key = cover_node_bound(link.max_dist, e, slack);
            if (key > max_distance_) continue;
            if (triangle && below_window(e + link.max_dist, std::abs(e) + std::abs(link.max_dist), slack)) continue;
            node_heap_.push({key, {e, link.node, !repeats}});
        }
    }

    const CoverTreeNodes<T>& tree_;
    NodeQueue<T, CoverEntry<T>> node_heap_;
    CandidateQueue<T> result_heap_;
    T max_distance_ = infinity;
    T min_distance_ = T(0);
};

}  // namespace vesk::search
