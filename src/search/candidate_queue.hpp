// The min-heaps in which searches keep their pending work.
//
// CandidateQueue holds (distance, point) candidates and hands out the
// nearest first, ties by the smaller point. NodeQueue holds tree nodes keyed
// by a lower bound of the distances below them and hands out the smallest
// key first; equal keys leave in the order the push and pop moves below
// give, so those moves are kept exactly. NaN keys and distances rank after
// every number, which keeps both orders consistent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "search/neighbor_order.hpp"

namespace vesk::search {

// An array-based binary min-heap; Before(a, b) says that a leaves before b.
template <class Entry, class Before>
class MinQueue {
public:
    bool empty() const { return entries_.empty(); }
    size_t size() const { return entries_.size(); }
    // The entry that leaves next; the queue must not be empty.
    const Entry& peek() const { return entries_.front(); }
    void clear() { entries_.clear(); }
    void reserve(size_t n) { entries_.reserve(n); }
    // The entries in heap order, leaving the queue empty.
    std::vector<Entry> take() { return std::exchange(entries_, {}); }
    // The entries in heap order.
    const std::vector<Entry>& entries() const { return entries_; }

    // Makes the queue hold `count` entries, the i-th being make(i), taken
    // to be in heap order as entries() lists them: given the entries of
    // another queue, this one is then that queue, ties and all.
    template <class Make>
    void assign(size_t count, Make&& make) {
        entries_.clear();
        entries_.reserve(count);
        for (size_t i = 0; i < count; ++i) entries_.push_back(make(i));
    }

    // The same from the bytes of `count` entries (as put_objects saves
    // them), for trivially copyable entries.
    void assign_bytes(const uint32_t* bytes, size_t count) {
        static_assert(std::is_trivially_copyable_v<Entry>);
        entries_.resize(count);
        if (count) std::memcpy(entries_.data(), bytes, count * sizeof(Entry));
    }

    void push(const Entry& e) {
        entries_.push_back(e);
        sift_up(entries_.size() - 1, e);
    }

    // The hole left by the root walks down to the bottom, taking the child
    // that leaves first (the right one on a tie); the last entry then fills
    // the hole and climbs back.
    std::optional<Entry> pop() {
        if (entries_.empty()) return std::nullopt;
        Entry last = std::move(entries_.back());
        entries_.pop_back();
        if (entries_.empty()) return last;
        Entry* e = entries_.data();
        Entry root = std::move(e[0]);
        const size_t n = entries_.size();
        size_t hole = 0;
        // Both children present: the choice is made without a branch.
        for (size_t left = 1; left + 1 < n; left = 2 * hole + 1) {
            const size_t child = left + static_cast<size_t>(!Before{}(e[left], e[left + 1]));
            e[hole] = std::move(e[child]);
            hole = child;
        }
        if (2 * hole + 1 < n) {
            e[hole] = std::move(e[2 * hole + 1]);
            hole = 2 * hole + 1;
        }
        sift_up(hole, last);
        return root;
    }

private:
    // Climbs while the parent leaves strictly after e; a tie stops it.
    void sift_up(size_t i, Entry e) {
        Entry* a = entries_.data();
        while (i > 0) {
            const size_t parent = (i - 1) / 2;
            if (!Before{}(e, a[parent])) break;
            a[i] = std::move(a[parent]);
            i = parent;
        }
        a[i] = std::move(e);
    }

    std::vector<Entry> entries_;
};

template <class T>
struct CandidateBefore {
    bool operator()(const Neighbor<T>& a, const Neighbor<T>& b) const { return neighbor_less(a, b); }
};

// Candidates with known distances, nearest first, ties by the smaller point.
template <class T>
using CandidateQueue = MinQueue<Neighbor<T>, CandidateBefore<T>>;

template <class T, class Payload>
struct NodeEntry {
    T key;
    Payload payload;
};

template <class T, class Payload>
struct NodeBefore {
    bool operator()(const NodeEntry<T, Payload>& a, const NodeEntry<T, Payload>& b) const {
        // nan_last_less(a.key, b.key) without branches, for the heap's moves.
        return (a.key < b.key) | ((b.key != b.key) & (a.key == a.key));
    }
};

// Tree nodes keyed by a lower bound, smallest key first.
template <class T, class Payload>
using NodeQueue = MinQueue<NodeEntry<T, Payload>, NodeBefore<T, Payload>>;

template <class T>
std::optional<Neighbor<T>> pop_nearest_candidate(CandidateQueue<T>& queue) {
    return queue.pop();
}

template <class T, class Payload>
std::optional<NodeEntry<T, Payload>> pop_node_entry(NodeQueue<T, Payload>& queue) {
    return queue.pop();
}

}  // namespace vesk::search
