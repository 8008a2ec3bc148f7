// What a Borůvka run keeps per point between its searches: the candidates
// its searcher reported that still wait, nearest first, and the searcher
// itself put away as its saved words (PrioritySearcher::save), a few words
// per pending subtree where a live searcher holds an object and a queue
// with room to spare. The records of one block of points share an arena of
// words, written anew to its exact size whenever the block is searched;
// blocks are written independently, so a phase writes them on the pool.
//
// The candidates of a point are distinct points with non-NaN weights (a
// searcher reports each point once, never at a NaN distance), so their
// order is total: kept sorted, they come out as from a heap.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <new>
#include <span>
#include <vector>

#include "api/errors.hpp"
#include "cluster/hierarchical/search_single_link_common.hpp"
#include "search/priority_searcher.hpp"
#include "search/saved_words.hpp"

namespace vesk::hierarchical {

template <class T>
class WaitingSearches {
    // A candidate in words: its weight, then its point (fewer than 2^31).
    static constexpr size_t candidate_words = search::words_of<T> + 1;

    struct Slot {
        uint64_t at = 0;          // first word of the record in its block's arena
        uint32_t candidates = 0;  // waiting, nearest first, from `at`
        uint32_t words = 0;       // the saved searcher, after them; 0: retired
        T peek = T(0);            // the searcher's peek_distance
    };

public:
    WaitingSearches(uint64_t n, uint64_t block) : block_(block), slots_(n), arenas_((n + block - 1) / block) {}

    // A point is live while it holds a searcher.
    bool live(uint64_t k) const { return slots_[k].words != 0; }
    bool empty(uint64_t k) const { return slots_[k].candidates == 0; }
    Candidate<T> top(uint64_t k) const { return candidate(data(k)); }
    T top_distance(uint64_t k) const {
        return empty(k) ? std::numeric_limits<T>::infinity() : search::read_words<T>(data(k));
    }
    void pop(uint64_t k) {
        slots_[k].at += candidate_words;
        --slots_[k].candidates;
    }
    T peek(uint64_t k) const { return slots_[k].peek; }
    void retire(uint64_t k) { slots_[k] = {}; }
    // Brings k's searcher back into `s` (a searcher over the same tree).
    void restore(uint64_t k, search::PrioritySearcher<T>& s) const {
        s.restore({data(k) + slots_[k].candidates * candidate_words, slots_[k].words});
    }

    // Writes the records of one block anew, in point order, into a scratch
    // run of words that `commit` makes the block's arena. Until then the
    // old records stay readable.
    class Block {
    public:
        Block(WaitingSearches& w, uint64_t b, std::vector<uint32_t>& scratch) : w_(w), b_(b), out_(scratch) {
            out_.clear();
        }

        // k's record: its waiting candidates that `drop` does not reject,
        // merged with `fresh` (sorted nearest first), and the saved state
        // of `s`, or of k's searcher as it was when `s` is null.
        template <class Drop>
        void write(uint64_t k, Drop&& drop, std::span<const Candidate<T>> fresh,
                   const search::PrioritySearcher<T>* s) {
            w_.write(out_, k, drop, fresh, s);
        }

        // The block's arena becomes the records written, without spare room.
        void commit() { w_.arenas_[b_] = std::vector<uint32_t>(out_.begin(), out_.end()); }

    private:
        WaitingSearches& w_;
        uint64_t b_;
        std::vector<uint32_t>& out_;
    };

    // Writes a record for k, which holds none (retired), at the end of its
    // block's arena: `fresh` and the saved state of `s`.
    void append(uint64_t k, std::span<const Candidate<T>> fresh, const search::PrioritySearcher<T>& s) {
        require(!live(k) && empty(k), "a point written twice");
        write(arenas_[k / block_], k, [](const Candidate<T>&) { return true; }, fresh, &s);
    }

private:
    const uint32_t* data(uint64_t k) const { return arenas_[k / block_].data() + slots_[k].at; }

    static Candidate<T> candidate(const uint32_t* at) {
        return {search::read_words<T>(at), at[search::words_of<T>]};
    }

    static void put_candidate(std::vector<uint32_t>& out, const Candidate<T>& c) {
        search::put_words(out, c.distance);
        out.push_back(static_cast<uint32_t>(c.index));
    }

    static uint32_t count32(size_t count) {
        if (count > std::numeric_limits<uint32_t>::max()) throw std::bad_alloc();
        return static_cast<uint32_t>(count);
    }

    template <class Drop>
    void write(std::vector<uint32_t>& out, uint64_t k, Drop&& drop, std::span<const Candidate<T>> fresh,
               const search::PrioritySearcher<T>* s) {
        Slot& slot = slots_[k];
        const uint32_t* old = data(k);
        const uint64_t at = out.size();
        size_t kept = 0;
        auto next_fresh = fresh.begin();
        for (uint32_t i = 0; i < slot.candidates; ++i) {
            const Candidate<T> c = candidate(old + i * candidate_words);
            if (drop(c)) continue;
            for (; next_fresh != fresh.end() && search::neighbor_less(*next_fresh, c); ++next_fresh, ++kept)
                put_candidate(out, *next_fresh);
            put_candidate(out, c);
            ++kept;
        }
        for (; next_fresh != fresh.end(); ++next_fresh, ++kept) put_candidate(out, *next_fresh);
        const size_t searcher_at = out.size();
        T peek = slot.peek;
        if (s) {
            s->save(out);
            peek = s->peek_distance();
        } else {
            const uint32_t* words = old + slot.candidates * candidate_words;
            out.insert(out.end(), words, words + slot.words);
        }
        slot = {at, count32(kept), count32(out.size() - searcher_at), peek};
    }

    uint64_t block_;
    std::vector<Slot> slots_;
    std::vector<std::vector<uint32_t>> arenas_;
};

}  // namespace vesk::hierarchical
