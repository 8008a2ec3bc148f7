// The priority searcher of the vantage-point tree.
//
// Subtrees wait in a queue keyed by a lower bound of their points' distances
// to the query. Taking the smallest makes it the current subtree; its
// vantage point is then measured, its children queued with bounds from that
// distance, and the point reported when it lies in the window. Points come
// in the order of their subtrees' bounds, not strictly by distance, but
// `peek_distance` never exceeds a distance still to come.
//
// The queue keys are the plain triangle bounds, which can exceed by a few
// units in the last place the rounded distance of a point lying on them.
// Every comparison of a key with a distance therefore lowers it by the
// largest rounding slack of the bounds queued so far (see
// search/rounding_slack.hpp), which covers every queued key; the keys
// themselves, and so the order of the subtrees, stay as they are.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <span>

#include "api/distance_terms.hpp"
#include "api/errors.hpp"
#include "search/candidate_queue.hpp"
#include "search/priority_forms.hpp"
#include "search/priority_searcher.hpp"
#include "search/rounding_slack.hpp"
#include "search/saved_words.hpp"
#include "search/vptree/tree.hpp"

namespace vesk::search {

// Point numbers are 32-bit in the tree, so are the ranges: a smaller queue
// entry keeps more of the queue in cache. An end of 0 (no subtree ends
// there) is not known yet: a restored searcher finds it when it takes the
// subtree.
struct VpRange {
    uint32_t start;
    uint32_t end;
};

template <class T, class Form>
class VpPrioritySearcher final : public PrioritySearcher<T> {
public:
    static constexpr T infinity = std::numeric_limits<T>::infinity();

    explicit VpPrioritySearcher(const VpTreeNodes<T>& tree) : tree_(tree) { reset(); }

    void reset() override {
        subtree_heap_.clear();
        subtree_heap_.push({T(0), {0, static_cast<uint32_t>(tree_.size())}});
        has_current_ = false;
        pending_ = false;
        vantage_distance_.reset();
        max_distance_ = infinity;
        min_distance_ = T(0);
        slack_ = T(0);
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
        if (pending_) return lowered(current_lower_bound_);
        return subtree_heap_.empty() ? infinity : lowered(subtree_heap_.peek().key);
    }

    // A pending subtree stays pending: its vantage point meets the new
    // window when it is handled.
    void shrink_radius(T x) override {
        max_distance_ = x;
        if (!subtree_heap_.empty() && x < lowered(subtree_heap_.peek().key)) subtree_heap_.clear();
    }

    // Words: a tag with the flags, the queue's length and the slack; the
    // window unless it is [0, +inf]; the current subtree while one is
    // pending; then per queued subtree its key and start, in queue order.
    // A subtree's end follows from its start, so it is left out.
    void save(std::vector<uint32_t>& out) const override {
        const bool window = !(max_distance_ == infinity && min_distance_ == T(0));
        const bool vantage = pending_ && vantage_distance_.has_value();
        const uint32_t flags = (pending_ ? saved_pending : 0) | (vantage ? saved_vantage : 0) |
                               (window ? saved_window : 0);
        out.push_back(saved_tag | flags);
        out.push_back(static_cast<uint32_t>(subtree_heap_.size()));
        put_words(out, slack_);
        if (window) {
            put_words(out, max_distance_);
            put_words(out, min_distance_);
        }
        if (pending_) {
            out.push_back(static_cast<uint32_t>(current_start_));
            out.push_back(static_cast<uint32_t>(current_end_));
            put_words(out, current_lower_bound_);
        }
        if (vantage) put_words(out, *vantage_distance_);
        const auto& entries = subtree_heap_.entries();
        const size_t at = out.size();
        out.resize(at + entries.size() * entry_words);
        uint32_t* w = out.data() + at;
        for (const auto& e : entries) {
            std::memcpy(w, &e.key, sizeof(T));
            w[words_of<T>] = e.payload.start;
            w += entry_words;
        }
    }

    void restore(std::span<const uint32_t> words) override {
        WordReader in(words);
        const uint32_t head = in.take<uint32_t>();
        require((head & ~saved_flags) == saved_tag, "saved state of another kind of searcher");
        const uint32_t count = in.take<uint32_t>();
        slack_ = in.take<T>();
        max_distance_ = infinity;
        min_distance_ = T(0);
        if (head & saved_window) {
            max_distance_ = in.take<T>();
            min_distance_ = in.take<T>();
        }
        pending_ = has_current_ = (head & saved_pending) != 0;
        vantage_distance_.reset();
        if (pending_) {
            current_start_ = in.take<uint32_t>();
            current_end_ = in.take<uint32_t>();
            current_lower_bound_ = in.take<T>();
            require(current_start_ < current_end_ && current_end_ <= tree_.size(), "saved subtree outside the tree");
        }
        if (head & saved_vantage) vantage_distance_ = in.take<T>();
        require(count <= words.size() / entry_words, "saved searcher state is cut short");
        const uint32_t* entry = in.take_words(count * entry_words).data();
        subtree_heap_.assign(count, [&](size_t i) {
            const uint32_t* at = entry + i * entry_words;
            const uint32_t start = at[words_of<T>];
            require(start < tree_.size(), "saved subtree outside the tree");
            return NodeEntry<T, VpRange>{read_words<T>(at), {start, 0}};
        });
        require(in.done(), "saved state is too long");
    }

private:
    static constexpr uint32_t saved_pending = 1, saved_vantage = 2, saved_window = 4, saved_flags = 7;
    static constexpr uint32_t saved_tag = 0x56500000u | (sizeof(T) << 8);  // "VP", element size
    static constexpr size_t entry_words = words_of<T> + 1;

    std::optional<FoundPoint<T>> step(const SearchQuery<T>& query, NeighborFilter* filter) {
        for (;;) {
            if (!pending_) {
                if (!pop_subtree()) return std::nullopt;
                continue;
            }
            const uint32_t v = tree_.points[current_start_];
            if (filter) {
                // A rejected subtree costs no distance at all; a rejected
                // vantage point still lets its children through, with the
                // bound they inherit.
                const std::span<const uint32_t> ids(tree_.points.data() + current_start_, current_end_ - current_start_);
                if (filter->skip_node(ids)) {
                    pending_ = false;
                    continue;
                }
                if (filter->skip_point(v)) {
                    push_children(query.rows().cols);
                    pending_ = false;
                    continue;
                }
            }
            if (!vantage_distance_) vantage_distance_ = Form::distance(query, v);
            const T d = *vantage_distance_;
            push_children(query.rows().cols);
            pending_ = false;
            if (in_window(d, max_distance_, min_distance_)) return FoundPoint<T>{v, d};
        }
    }

    bool pop_subtree() {
        if (subtree_heap_.empty()) {
            has_current_ = false;
            pending_ = false;
            return false;
        }
        const auto entry = *subtree_heap_.pop();
        if (lowered(entry.key) > max_distance_) {
            subtree_heap_.clear();
            return false;
        }
        has_current_ = true;
        current_start_ = entry.payload.start;
        current_end_ = entry.payload.end != 0 ? entry.payload.end : vp_subtree_end(tree_.size(), current_start_);
        current_lower_bound_ = entry.key;
        vantage_distance_.reset();
        pending_ = true;
        return true;
    }

    // `dims`: the number of coordinates the distances sum over.
    void push_children(size_t dims) {
        if (!has_current_) throw InternalFault("current node must be set");
        const size_t s = current_start_, e = current_end_;
        if (s + 1 >= e) return;
        const size_t mid = vp_mid(s, e);
        if (s + 1 < mid) push_child(s + 1, mid, dims);
        push_child(mid, e, dims);
    }

    // The child is queued unless its bounds, widened by their rounding
    // slack, are known to miss the window.
    void push_child(size_t c, size_t end, size_t dims) {
        const VpBounds<T>& b = tree_.bounds[c];
        if (lowered(current_lower_bound_) > max_distance_) return;
        // A NaN vantage distance bounds nothing: the children inherit, as
        // when the vantage point was never measured.
        T lower = current_lower_bound_;
        if (vantage_distance_ && !std::isnan(*vantage_distance_)) {
            const T v = *vantage_distance_;
            const T own = distance_terms::max_num(distance_difference(v, b.max), distance_difference(b.min, v));
            const T scale = std::abs(v) + std::abs(b.max);
            const T slack = rounding_slack(scale, dims);
            if (rounded_lower_bound(own, scale, dims) > max_distance_) return;
            if (!(b.max + v + slack >= min_distance_)) return;
            lower = distance_terms::max_num(own, current_lower_bound_);
            slack_ = distance_terms::max_num(slack_, slack);
        }
        subtree_heap_.push({lower, {static_cast<uint32_t>(c), static_cast<uint32_t>(end)}});
    }

    // A queue key lowered by the largest slack of the bounds queued so far.
    T lowered(T key) const { return std::isinf(key) ? key : key - slack_; }

    const VpTreeNodes<T>& tree_;
    NodeQueue<T, VpRange> subtree_heap_;
    bool has_current_ = false;
    size_t current_start_ = 0;
    size_t current_end_ = 0;
    T current_lower_bound_ = T(0);
    bool pending_ = false;
    std::optional<T> vantage_distance_;
    T max_distance_ = infinity;
    T min_distance_ = T(0);
    T slack_ = T(0);  // see lowered()
};

}  // namespace vesk::search
