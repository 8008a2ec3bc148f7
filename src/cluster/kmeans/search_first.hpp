// Whether a Hamerly-family step whose moved bounds failed should search
// every centre before testing its own distance. Searched first, the own
// distance comes with the search for free; but when the own distance alone
// would have proved the label, the whole search is wasted. The step
// searches first only while the last such point needed the search, and
// only in a pass where the previous one showed that nearly every such point
// does (data the bounds hardly prune): elsewhere, at low d above all, the
// wasted searches cost more than the saved own distances. The choice
// changes only how much is measured, never a value.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vesk {

struct SearchFirst {
    bool pays = false;       // the previous pass's verdict
    bool next = false;       // search first at the next point that needs its own distance
    uint64_t tested = 0;     // points that needed their own distance
    uint64_t searched = 0;   // of them, those that then needed the search

    void note(bool search) {
        tested += 1;
        searched += search;
        next = search && pays;
    }

    void add(const SearchFirst& other) {
        tested += other.tested;
        searched += other.searched;
    }

    // The verdict for the next pass from this one's tally: the saved own
    // distance (d terms) must outweigh the wasted searches (k d terms, about
    // a register of centres at a time), i.e. searched / (tested - searched)
    // above k / 8.
    bool verdict(size_t k) const { return (searched * 8) > (tested - searched) * k; }
};

}  // namespace vesk
