// What a Borůvka run keeps per point between its searches: the candidates
// its searcher reported that still wait, nearest first, and the searcher
// itself put away as its saved words (PrioritySearcher::save), a few words
// per pending subtree where a live searcher holds an object and a queue
// with room to spare. The records of one page of consecutive points share
// an arena of words, written anew to its exact size when one of them
// searched; pages are written independently, so a phase writes them on the
// pool.
//
// A candidate is kept as its point alone: its weight is the point's
// distance weighed by the run (`weigh`), which measures again exactly what
// the searcher measured. Only the first candidate's weight is held.
//
// The candidates of a point are distinct points with non-NaN weights (a
// searcher reports each point once, never at a NaN distance), so their
// order is total: kept sorted, they come out as from a heap.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <span>
#include <utility>
#include <vector>

#include "api/errors.hpp"
#include "cluster/hierarchical/search_single_link_common.hpp"
#include "search/priority_searcher.hpp"

namespace vesk::hierarchical {

// A run of 32-bit words in storage of its own, made by the thread that
// makes the arena and only ever resized (realloc) after: the allocator
// resizes storage within the heap it came from, so every block's words
// stay in the heap of the thread that started the run, rather than
// wandering between the pool threads' heaps, each of which would keep
// for itself what is freed to it.
class WordArena {
public:
    WordArena() { reserve_exactly(1); }
    WordArena(const WordArena&) = delete;
    WordArena& operator=(const WordArena&) = delete;
    ~WordArena() { std::free(data_); }

    const uint32_t* data() const { return data_; }
    size_t size() const { return size_; }

    // The words become `words`, in storage of exactly their size.
    void assign(std::span<const uint32_t> words) {
        reserve_exactly(words.size());
        if (!words.empty()) std::memcpy(data_, words.data(), words.size_bytes());
        size_ = words.size();
    }

    // Appends `words`, with room to spare for later appends.
    void append(std::span<const uint32_t> words) {
        if (size_ + words.size() > capacity_) reserve_exactly(std::max(size_ + words.size(), capacity_ + capacity_ / 2));
        if (!words.empty()) std::memcpy(data_ + size_, words.data(), words.size_bytes());
        size_ += words.size();
    }

private:
    // Never below one word: the storage is kept, and with it its heap.
    void reserve_exactly(size_t n) {
        n = std::max<size_t>(n, 1);
        if (n == capacity_) return;
        if (n > std::numeric_limits<size_t>::max() / sizeof(uint32_t)) throw std::bad_alloc();
        void* p = std::realloc(data_, n * sizeof(uint32_t));
        if (!p) throw std::bad_alloc();
        data_ = static_cast<uint32_t*>(p);
        capacity_ = n;
        size_ = std::min(size_, n);
    }

    uint32_t* data_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
};

template <class T>
class WaitingSearches {
    struct Slot {
        uint64_t at = 0;          // first word of the record in its block's arena
        uint32_t candidates = 0;  // their points, waiting nearest first, from `at`
        uint32_t words = 0;       // the saved searcher, after them; 0: retired
        T peek = T(0);            // the searcher's peek_distance
        T top = T(0);             // the first candidate's weight
    };

public:
    // The records of every `page` consecutive points share an arena.
    WaitingSearches(uint64_t n, uint64_t page) : page_(page), slots_(n), arenas_((n + page - 1) / page) {}

    // A point is live while it holds a searcher.
    bool live(uint64_t k) const { return slots_[k].words != 0; }
    bool empty(uint64_t k) const { return slots_[k].candidates == 0; }
    Candidate<T> top(uint64_t k) const { return {slots_[k].top, *data(k)}; }
    T top_distance(uint64_t k) const { return empty(k) ? std::numeric_limits<T>::infinity() : slots_[k].top; }
    T peek(uint64_t k) const { return slots_[k].peek; }
    void retire(uint64_t k) { slots_[k] = {}; }

    // Pops k's first candidate while `inside` accepts its point.
    // weigh(k, point) gives a candidate's weight.
    template <class Inside, class Weigh>
    void pop_while(uint64_t k, Inside&& inside, Weigh&& weigh) {
        Slot& slot = slots_[k];
        const uint32_t* c = data(k);
        const uint32_t* const end = c + slot.candidates;
        while (c != end && inside(*c)) ++c;
        if (c == data(k)) return;
        slot.at += c - data(k);
        slot.candidates = static_cast<uint32_t>(end - c);
        if (c != end) slot.top = weigh(k, *c);
    }

    template <class Weigh>
    void pop(uint64_t k, Weigh&& weigh) {
        bool first = true;
        pop_while(k, [&](uint32_t) { return std::exchange(first, false); }, weigh);
    }

    // Brings k's searcher back into `s` (a searcher over the same tree).
    void restore(uint64_t k, search::PrioritySearcher<T>& s) const {
        s.restore({data(k) + slots_[k].candidates, slots_[k].words});
    }

    // Gives points new records, in increasing point order. The first one
    // in a page starts the page anew in a scratch run of words, after
    // copies of the records of the page's live points before it; moving on
    // to another page, or `commit`, copies the rest and makes the words
    // the page's arena. The copies leave out the candidates drop(k, point)
    // rejects. A page given no new record is left as it is. Until its
    // commit a page's old records stay readable.
    template <class Drop, class Weigh>
    class Writer {
    public:
        Writer(WaitingSearches& w, std::vector<uint32_t>& scratch, Drop drop, Weigh weigh)
            : w_(w), out_(scratch), drop_(drop), weigh_(weigh) {}

        // k's record: its waiting candidates that are not dropped, merged
        // with `fresh` (sorted nearest first), and the saved state of `s`.
        void write(uint64_t k, std::span<const Candidate<T>> fresh, const search::PrioritySearcher<T>& s) {
            if (!started_ || k / w_.page_ != page_) {
                commit();
                page_ = k / w_.page_;
                next_ = page_ * w_.page_;
                out_.clear();
                started_ = true;
            }
            copy_to(k);
            w_.write(out_, k, [&](uint32_t c) { return drop_(k, c); }, fresh, &s, weigh_);
            next_ = k + 1;
        }

        // The page's arena becomes the records written, without spare
        // room, if any was.
        void commit() {
            if (!started_) return;
            copy_to(std::min<uint64_t>((page_ + 1) * w_.page_, w_.slots_.size()));
            w_.arenas_[page_].assign(out_);
            started_ = false;
        }

    private:
        void copy_to(uint64_t k) {
            for (; next_ < k; ++next_) {
                const uint64_t j = next_;
                if (w_.live(j)) w_.write(out_, j, [&](uint32_t c) { return drop_(j, c); }, {}, nullptr, weigh_);
            }
        }

        WaitingSearches& w_;
        std::vector<uint32_t>& out_;
        Drop drop_;
        Weigh weigh_;
        bool started_ = false;
        uint64_t page_ = 0;
        uint64_t next_ = 0;  // the first point of the page whose record is not yet written
    };

    // Writes a record for k, which holds none (retired), at the end of its
    // page's arena: `fresh` and the saved state of `s`; `scratch` is room
    // to build it in.
    void append(uint64_t k, std::span<const Candidate<T>> fresh, const search::PrioritySearcher<T>& s,
                std::vector<uint32_t>& scratch) {
        require(!live(k) && empty(k), "a point written twice");
        scratch.clear();
        WordArena& arena = arenas_[k / page_];
        write(scratch, k, [](uint32_t) { return true; }, fresh, &s, [](uint64_t, uint32_t) { return T(0); });
        slots_[k].at += arena.size();
        arena.append(scratch);
    }

private:
    const uint32_t* data(uint64_t k) const { return arenas_[k / page_].data() + slots_[k].at; }

    static uint32_t count32(size_t count) {
        if (count > std::numeric_limits<uint32_t>::max()) throw std::bad_alloc();
        return static_cast<uint32_t>(count);
    }

    template <class Drop, class Weigh>
    void write(std::vector<uint32_t>& out, uint64_t k, Drop&& drop, std::span<const Candidate<T>> fresh,
               const search::PrioritySearcher<T>* s, Weigh&& weigh) {
        Slot& slot = slots_[k];
        const uint32_t* const old = data(k);
        const uint64_t at = out.size();
        T top = T(0);
        auto put = [&](uint32_t point, T weight) {
            if (out.size() == at) top = weight;
            out.push_back(point);
        };
        auto next_fresh = fresh.begin();
        for (uint32_t i = 0; i < slot.candidates; ++i) {
            const uint32_t point = old[i];
            if (drop(point)) continue;
            if (next_fresh == fresh.end()) {
                put(point, out.size() == at ? (i == 0 ? slot.top : weigh(k, point)) : T(0));
                continue;
            }
            const Candidate<T> c{i == 0 ? slot.top : weigh(k, point), point};
            for (; next_fresh != fresh.end() && search::neighbor_less(*next_fresh, c); ++next_fresh)
                put(static_cast<uint32_t>(next_fresh->index), next_fresh->distance);
            put(point, c.distance);
        }
        for (; next_fresh != fresh.end(); ++next_fresh) put(static_cast<uint32_t>(next_fresh->index), next_fresh->distance);
        const size_t searcher_at = out.size();
        T peek = slot.peek;
        if (s) {
            s->save(out);
            peek = s->peek_distance();
        } else {
            const uint32_t* words = old + slot.candidates;
            out.insert(out.end(), words, words + slot.words);
        }
        slot = {at, count32(searcher_at - at), count32(out.size() - searcher_at), peek, top};
    }

    uint64_t page_;
    std::vector<Slot> slots_;
    std::vector<WordArena> arenas_;
};

}  // namespace vesk::hierarchical
