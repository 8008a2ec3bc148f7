// SmallKnnList: the candidates of one k-nearest-neighbour query for a small
// k, with exactly the behaviour of KnnHeap (see search/knn_heap.hpp): the
// same pairs held, the same ties kept, the same bound answered after every
// push. The k pairs are kept sorted in neighbour order in a fixed array:
// for a few pairs an insertion moves less than a heap's two sifts, and a
// query allocates nothing unless it meets ties.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "search/neighbor_order.hpp"

namespace vesk::search {

template <class T>
class SmallKnnList {
public:
    static constexpr size_t capacity = 32;
    static constexpr T infinity = std::numeric_limits<T>::infinity();

    // 1 <= k <= capacity.
    explicit SmallKnnList(uint64_t k) : k_(static_cast<size_t>(k)) {}

    bool full() const { return size_ == k_; }

    // +inf until k pairs are held (and while the k-th is NaN), then the
    // k-th distance.
    T current_bound() const { return full() && !std::isnan(bound_) ? bound_ : infinity; }

    T push(uint64_t index, T distance) {
        const Neighbor<T> pair{distance, index};
        if (size_ < k_) {
            insert(pair);
            if (full()) bound_ = pairs_[k_ - 1].distance;
            return current_bound();
        }
        if (std::isnan(distance)) return current_bound();
        // From here the distance is a number, and a NaN bound_ ranks after
        // it: compare_distance written out for that case.
        const bool bound_is_nan = std::isnan(bound_);
        if (!bound_is_nan && !(distance < bound_)) {
            if (distance == bound_) ties_.push_back(pair);
            return current_bound();
        }
        // Closer than the k-th: it replaces the greatest pair, the last one.
        const Neighbor<T> evicted = pairs_[k_ - 1];
        --size_;
        insert(pair);
        const T r_new = pairs_[k_ - 1].distance;
        // The new k-th distance: below the old one the ties are gone, equal
        // to it the evicted pair is one more tie (NaN: none of these).
        if (!std::isnan(r_new)) {
            if (bound_is_nan || r_new < bound_) {
                ties_.clear();
            } else if (r_new == bound_) {
                ties_.push_back(evicted);
            }
        }
        bound_ = r_new;
        return current_bound();
    }

    // The held pairs and the ties, in neighbour order (a total order on
    // pairs of distinct points, so the sort has one result).
    NeighborList<T> into_sorted() && {
        NeighborList<T> out;
        out.reserve(size_ + ties_.size());
        sorted_into(out);
        return out;
    }

    // The same list into `out` (its room reused).
    void sorted_into(NeighborList<T>& out) const {
        out.assign(pairs_.begin(), pairs_.begin() + static_cast<ptrdiff_t>(size_));
        if (!ties_.empty()) {
            out.insert(out.end(), ties_.begin(), ties_.end());
            sort_neighbours(out);
        }
    }

private:
    // Inserts into the sorted pairs, moving the greater ones up by one.
    void insert(const Neighbor<T>& pair) {
        size_t i = size_;
        while (i > 0 && neighbor_less(pair, pairs_[i - 1])) {
            pairs_[i] = pairs_[i - 1];
            --i;
        }
        pairs_[i] = pair;
        ++size_;
    }

    std::array<Neighbor<T>, capacity> pairs_;
    NeighborList<T> ties_;
    size_t k_;
    size_t size_ = 0;
    T bound_ = infinity;
};

}  // namespace vesk::search
