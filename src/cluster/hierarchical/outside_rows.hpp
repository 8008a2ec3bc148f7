// The rows of the points still outside a growing Prim tree, packed eight
// at a time (packed_rows.hpp) so that one step measures its point against
// eight rows in one vector chain. Points taken into the tree are dropped
// by repacking once they make up a sixteenth of the places, so a step
// measures little beyond the points it needs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "api/data.hpp"
#include "cluster/hierarchical/packed_rows.hpp"

namespace vesk::hierarchical {

template <class T>
class OutsideRows {
public:
    OutsideRows(const DataSource<T>& data, size_t n) : data_(data) {
        point_.resize(n);
        for (size_t i = 0; i < n; ++i) point_[i] = static_cast<uint32_t>(i);
        pack();
    }

    size_t places() const { return point_.size(); }
    uint32_t point(size_t place) const { return point_[place]; }

    // One more point has joined the tree; `key` is NaN at every tree point.
    template <class Key>
    void one_joined(const Key* key) {
        if (++joined_ * 16 < point_.size()) return;
        size_t kept = 0;
        for (uint32_t p : point_)
            if (key[p] == key[p]) point_[kept++] = p;
        point_.resize(kept);
        joined_ = 0;
        pack();
    }

    // out[i] = d(a, the row at place begin + i) for places in [begin, end)
    // (begin a multiple of 8).
    void distances(PackedDistances<T> kernel, const T* a, size_t begin, size_t end, T* out) const {
        packed_range(kernel, rows_, a, begin, end, out);
    }

private:
    void pack() {
        rows_ = PackedRows<T>(point_.size(), data_.dim());
        for (size_t i = 0; i < point_.size(); ++i) rows_.set(i, data_.row_slice(point_[i]).data());
    }

    const DataSource<T>& data_;
    std::vector<uint32_t> point_;  // increasing
    size_t joined_ = 0;
    PackedRows<T> rows_;
};

}  // namespace vesk::hierarchical
