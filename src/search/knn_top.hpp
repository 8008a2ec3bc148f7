// KnnTop: the k first pairs of one query in neighbour order, and nothing
// beyond them. The batch kNN answers only ever show k pairs per row, so
// unlike KnnHeap it keeps no list of the pairs tied with the k-th: a pair
// tied with the k-th distance enters when its index is smaller, else it is
// turned away at once. A query over many equal distances then costs no more
// than one step per tie it meets, and the first k pairs are exactly the
// first k of KnnHeap's sorted list.
//
// Once the k-th pair is at the least distance the metric can yield, no later
// pair can enter unless its index is smaller (NaN ranks last): searches ask
// `closed_above(i)` to skip points, and whole subtrees, whose indices are
// all above i. That least distance is 0 for the metrics whose values are
// never negative; cosine distances round below 0 and others go negative on
// negative data, so for those only -inf closes.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "api/distance.hpp"
#include "api/errors.hpp"
#include "search/neighbor_order.hpp"

namespace vesk::search {

// The least value `kind` can compute: 0 where every value is a square
// root, an absolute value, a quotient of such or an arccosine (NaN aside),
// -inf where rounding or negative input can take it below 0.
template <class T>
constexpr T least_distance(Distance kind) {
    switch (kind) {
        case Distance::cosine:
        case Distance::chi_squared:
        case Distance::jensen_shannon:
        case Distance::jeffrey:
        case Distance::histogram_intersection: return -std::numeric_limits<T>::infinity();
        default: return T(0);
    }
}

template <class T>
class KnnTop {
public:
    static constexpr T infinity = std::numeric_limits<T>::infinity();

    // `least`: the least distance the search can meet (least_distance); 0
    // serves only metrics that are never negative.
    explicit KnnTop(uint64_t k, uint64_t reserve_limit = UINT64_MAX, T least = T(0))
        : k_(static_cast<size_t>(k)), least_(least) {
        if (k >= (uint64_t(1) << 59)) throw InternalFault("capacity overflow");
        pairs_.reserve(static_cast<size_t>(std::min<uint64_t>(k, reserve_limit)));
    }

    bool full() const { return k_ != 0 && pairs_.size() == k_; }

    // As KnnHeap: +inf until k pairs are held (and while the k-th is NaN),
    // then the k-th distance.
    T current_bound() const {
        if (!full()) return infinity;
        const T d = worst().distance;
        return d == d ? d : infinity;
    }

    // True when no pair of an index above `index` can enter any more.
    bool closed_above(uint64_t index) const {
        return full() && worst().distance <= least_ && index > worst().index;
    }

    T push(uint64_t index, T distance) {
        if (k_ == 0) return infinity;
        const Neighbor<T> pair{distance, index};
        if (pairs_.size() < k_) {
            add(pair);
        } else if (neighbor_less(pair, worst())) {
            remove_worst();
            add(pair);
        }
        return current_bound();
    }

    NeighborList<T> into_sorted() && {
        if (heap_) std::sort_heap(pairs_.begin(), pairs_.end(), neighbor_less<T>);
        return std::move(pairs_);
    }

private:
    // Up to `sorted_limit` pairs are kept sorted (an insertion moves a few
    // pairs); more make a max-heap in neighbour order.
    static constexpr size_t sorted_limit = 32;

    const Neighbor<T>& worst() const { return heap_ ? pairs_.front() : pairs_.back(); }

    void add(const Neighbor<T>& pair) {
        if (heap_) {
            pairs_.push_back(pair);
            std::push_heap(pairs_.begin(), pairs_.end(), neighbor_less<T>);
            return;
        }
        pairs_.insert(std::upper_bound(pairs_.begin(), pairs_.end(), pair, neighbor_less<T>), pair);
        if (pairs_.size() > sorted_limit) {
            std::make_heap(pairs_.begin(), pairs_.end(), neighbor_less<T>);
            heap_ = true;
        }
    }

    void remove_worst() {
        if (heap_) std::pop_heap(pairs_.begin(), pairs_.end(), neighbor_less<T>);
        pairs_.pop_back();
    }

    std::vector<Neighbor<T>> pairs_;
    size_t k_;
    T least_;
    bool heap_ = false;
};

}  // namespace vesk::search
