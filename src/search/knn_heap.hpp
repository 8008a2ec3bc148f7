// KnnHeap: the candidates of one k-nearest-neighbour query.
//
// It keeps the k best pairs in neighbour order in a binary max-heap (the
// greatest pair at the root) and, beside them, every further candidate whose
// distance equals the k-th distance, so that a query returns all points tied
// with the k-th one. `push` answers with the pruning bound: +inf while fewer
// than k pairs are held, else the k-th distance. A search may skip a region
// only when its lower bound is strictly above that bound, so ties are found.
//
// NaN distances: a NaN candidate enters only while the heap is filling,
// where it ranks after every number; it never joins a full heap nor the tie
// list, and any number displaces it. While a NaN sits at the root the
// pruning bound stays +inf, since no number has been excluded yet.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "api/errors.hpp"
#include "search/candidate_queue.hpp"
#include "search/neighbor_order.hpp"

namespace vesk::search {

// The greatest pair leaves first.
template <class T>
struct FartherFirst {
    bool operator()(const Neighbor<T>& a, const Neighbor<T>& b) const { return neighbor_less(b, a); }
};

template <class T>
class KnnHeap {
public:
    static constexpr T infinity = std::numeric_limits<T>::infinity();

    // Room for min(k, reserve_limit) pairs is reserved: a list never holds
    // more pairs than the search offers candidates.
    explicit KnnHeap(uint64_t k, uint64_t reserve_limit = UINT64_MAX) : k_(k) {
        if (k >= (uint64_t(1) << 59)) throw InternalFault("capacity overflow");
        heap_.reserve(static_cast<size_t>(std::min(k, reserve_limit)));
    }

    uint64_t k() const { return k_; }
    size_t size() const { return heap_.size(); }
    bool full() const { return k_ != 0 && heap_.size() == k_; }

    // The pruning bound: +inf until k pairs are held (and while the k-th
    // is NaN), then the k-th distance.
    T current_bound() const { return full() && !std::isnan(bound_) ? bound_ : infinity; }

    T push(uint64_t index, T distance) {
        if (k_ == 0) return infinity;
        const Neighbor<T> pair{distance, index};
        if (heap_.size() < k_) {
            heap_.push(pair);
            if (heap_.size() == k_) bound_ = heap_.peek().distance;
            return current_bound();
        }
        if (std::isnan(distance)) return current_bound();
        const int c = compare_distance(distance, bound_);
        if (c > 0) return current_bound();
        if (c == 0) {
            ties_.push_back(pair);
            return current_bound();
        }
        // Closer than the k-th: it replaces the greatest pair.
        const Neighbor<T> evicted = *heap_.pop();
        heap_.push(pair);
        const T r_new = heap_.peek().distance;
        const int fall = compare_distance(r_new, bound_);
        if (fall < 0) {
            ties_.clear();
        } else if (fall == 0 && !std::isnan(r_new)) {
            ties_.push_back(evicted);
        }
        bound_ = r_new;
        return current_bound();
    }

    // The held pairs and the ties, in neighbour order.
    NeighborList<T> into_sorted() && {
        NeighborList<T> out = heap_.take();
        out.insert(out.end(), ties_.begin(), ties_.end());
        ties_ = {};
        sort_neighbours(out);
        return out;
    }

    // The same list into `out` (its room reused), the heap left as it is.
    void sorted_into(NeighborList<T>& out) const {
        out.assign(heap_.entries().begin(), heap_.entries().end());
        out.insert(out.end(), ties_.begin(), ties_.end());
        sort_neighbours(out);
    }

    // Back to the state of a new heap for the same k, keeping the room.
    void reset() {
        heap_.clear();
        ties_.clear();
        bound_ = infinity;
    }

private:
    MinQueue<Neighbor<T>, FartherFirst<T>> heap_;
    NeighborList<T> ties_;
    uint64_t k_;
    T bound_ = infinity;
};

}  // namespace vesk::search
