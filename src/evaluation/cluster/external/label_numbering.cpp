/*
 * Gives each label a number in order of first appearance and writes one number per position.
 * Labels in a narrow range are looked up in a direct table indexed by label minus the minimum.
 * Others go through LabelMap, an open-addressing hash table from label to number. Both hand out
 * `next` the first time a label is seen, so they produce the same numbering.
 */
#include "evaluation/cluster/external/label_numbering.hpp"

#include <algorithm>
#include <limits>
#include <new>

namespace vesk {
namespace {

// Marks an empty slot. number_labels rejects n >= this value, so no real number reaches it.
constexpr uint32_t unseen = std::numeric_limits<uint32_t>::max();

// Open addressing with linear probing; grows at half load.
class LabelMap {
public:
    LabelMap() { rehash(10); }

    // The number of `label`, giving it `next` when it is new.
    uint32_t find_or_insert(int64_t label, uint32_t next) {
        for (size_t s = slot_of(label);; s = (s + 1) & mask_) {
            if (values_[s] == unseen) {
                keys_[s] = label;
                values_[s] = next;
                // Load stays at or below one half, so the probe loop always meets an empty slot.
                if (++used_ * 2 > values_.size()) rehash(bits_ + 1);
                return next;
            }
            if (keys_[s] == label) return values_[s];
        }
    }

private:
    size_t slot_of(int64_t label) const {
        // Multiplicative hashing: the top bits_ bits of the 64-bit product pick one of the 2^bits_
        // slots.
        return static_cast<size_t>((static_cast<uint64_t>(label) * 0x9E3779B97F4A7C15ull) >> (64 - bits_));
    }

    void rehash(unsigned bits) {
        std::vector<int64_t> keys = std::move(keys_);
        std::vector<uint32_t> values = std::move(values_);
        bits_ = bits;
        mask_ = (size_t{1} << bits) - 1;
        keys_.assign(size_t{1} << bits, 0);
        values_.assign(size_t{1} << bits, unseen);
        for (size_t i = 0; i < values.size(); ++i) {
            if (values[i] == unseen) continue;
            size_t s = slot_of(keys[i]);
            while (values_[s] != unseen) s = (s + 1) & mask_;
            keys_[s] = keys[i];
            values_[s] = values[i];
        }
    }

    std::vector<int64_t> keys_;
    std::vector<uint32_t> values_;
    unsigned bits_ = 0;
    size_t mask_ = 0;
    size_t used_ = 0;
};

}  // namespace

LabelNumbering number_labels(Strided<int64_t> labels, eval::PollEvery& every) {
    const size_t n = labels.size;
    // Numbers run up to n - 1 and must stay below unseen.
    if (n >= unseen) throw std::bad_alloc();
    LabelNumbering out;
    out.ids.resize(n);
    if (n == 0) return out;
    int64_t lo = labels[0], hi = labels[0];
    for (size_t p = 1; p < n; ++p) {
        lo = std::min(lo, labels[p]);
        hi = std::max(hi, labels[p]);
    }
    // Unsigned arithmetic keeps hi - lo from overflowing even when the labels span the whole int64
    // range.
    const uint64_t span = static_cast<uint64_t>(hi) - static_cast<uint64_t>(lo);
    uint32_t next = 0;
    // For example, 100 labels within 0..1000 have span 1000 < 1224, so they use a table of 1001
    // entries.
    if (span < 2 * static_cast<uint64_t>(n) + 1024) {
        std::vector<uint32_t> slot(span + 1, unseen);
        for (size_t p = 0; p < n; ++p, every.tick()) {
            uint32_t& id = slot[static_cast<uint64_t>(labels[p]) - static_cast<uint64_t>(lo)];
            if (id == unseen) id = next++;
            out.ids[p] = id;
        }
    } else {
        LabelMap map;
        for (size_t p = 0; p < n; ++p, every.tick()) {
            const uint32_t id = map.find_or_insert(labels[p], next);
            // Earlier labels all hold smaller numbers, so getting `next` back means the label was
            // new.
            if (id == next) ++next;
            out.ids[p] = id;
        }
    }
    out.distinct = next;
    return out;
}

}  // namespace vesk
