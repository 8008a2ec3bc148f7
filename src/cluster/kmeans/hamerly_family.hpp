// What Hamerly, simplified Hamerly, Exponion and Shallot share: one pair
// (upper, lower) of bounds per point, the first assignment that gives every
// point its two nearest centres, the bound tests that open every point step
// and the relabelling that closes it.
#pragma once

#include <cmath>
#include <utility>
#include <vector>

#include "cluster/kmeans/bounded_frame.hpp"
#include "cluster/kmeans/centre_neighbours.hpp"
#include "cluster/kmeans/nearest_centre.hpp"

namespace vesk {

template <class T>
class HamerlyFamily {
public:
    // keep_second: the variant reads the second-nearest centres after the
    // first assignment (Shallot); the others release them there.
    HamerlyFamily(Frame<T>& f, bool keep_second)
        : bounds_(f.n, {std::numeric_limits<T>::infinity(), std::numeric_limits<T>::infinity()}),
          second_labels_(f.n, 0), keep_second_(keep_second) {}

    void first_assignment(Frame<T>& f, InitMethod<T>& init) {
        hamerly_first_assignment(f, init, std::span<std::pair<T, T>>(bounds_), std::span<uint64_t>(second_labels_));
        if (!keep_second_) std::vector<uint64_t>().swap(second_labels_);
    }

    void observe(const Frame<T>& f) const {
        if (!f.options.observe) return;
        std::vector<T> flat(2 * bounds_.size());
        for (size_t i = 0; i < bounds_.size(); ++i) {
            flat[2 * i] = bounds_[i].first;
            flat[2 * i + 1] = bounds_[i].second;
        }
        f.options.observe({f.centers, f.labels, flat, 2, second_labels_});
    }

protected:
    std::vector<std::pair<T, T>> bounds_;  // (upper, lower) per point
    std::vector<uint64_t> second_labels_;
    bool keep_second_;
};

// Exponion and Shallot: the Hamerly family searching each point's candidates
// among its centre's neighbours, in increasing distance from that centre;
// the half distances and neighbour rows are refreshed before every pass.
template <class T>
class NeighbourSearchFamily : public HamerlyFamily<T> {
public:
    NeighbourSearchFamily(Frame<T>& f, bool keep_second) : HamerlyFamily<T>(f, keep_second), centres_(f.k, true) {}

    void prepare(Frame<T>& f) {
        compute_center_half_distances(f.centers, centres_);
        sort_center_neighbors(f.k, centres_);
    }

protected:
    CentreSeparation<T> centres_;
};

// The opening of every point step: move the bounds by the centre movements
// and try to prove the label, first with the moved upper bound, then with
// the exact distance w = sqrt(q) to the own centre. With `separation` half
// the distance from the own centre to its nearest other centre (s) proves
// it too. The tests fail on NaN.
template <class T, bool Separation>
struct HamerlyOpening {
    const T* s;
    uint64_t a;
    T l = T(0);

    // The moved bounds; true when they prove the label (and are stored).
    bool moved_hold(const Frame<T>& f, std::pair<T, T>& b) {
        if (a >= f.k) throw InternalFault("index out of bounds: label not below k");
        const T u = b.first + f.moves.movement[a];
        l = b.second - f.moves.other_than(a);
        if (u <= l || (Separation && u <= s[a])) {
            b = {u, l};
            return true;
        }
        return false;
    }

    // The exact distance w to the own centre; true when it proves the
    // label (and (w, l) is stored).
    bool own_holds(T w, std::pair<T, T>& b) const {
        if (w <= l || (Separation && w <= s[a])) {
            b = {w, l};
            return true;
        }
        return false;
    }
};

// Below a group of eight coordinates a distance costs less than what the
// lane scans add to it (merging the lanes' candidates, keeping the four
// smallest): the steps then take a row of every distance and read it in
// index order.
template <class T>
inline bool lane_scans_pay(const Frame<T>& f) {
    return f.options.lane_scans.value_or(f.d >= 8);
}

// The squared distance from x to its own centre a: read off a search of
// every other centre made first when the sink asks for one (which leaves
// the two nearest others, and whether they are unique, in `others` and
// `unique`), else measured alone.
template <class T, class Sink>
inline T own_distance(const Frame<T>& f, const T* x, uint64_t a, Sink& sink, TwoBest<T>& others,
                      bool* unique = nullptr) {
    T q;
    if (sink.search.next) others = nearest_two_centres(f.packed, SumOrder::eight_lane, x, a, unique, &q);
    else q = sqdist(x, f.centers.row(a), f.d);
    sink.distances += 1;
    return q;
}

// The close of a point step after a search that found t: the new bounds
// (exact distance to the new label; for the others the distance to the
// second candidate, or `own_second` when that is the own centre a) and,
// when the label changed, the move.
template <class T, class Sink>
inline void hamerly_relabel(uint64_t& label, std::pair<T, T>& b, uint64_t a, const TwoBest<T>& t, T own_second,
                            const T* x, Sink& sink) {
    const T lower = t.second == a ? own_second : std::sqrt(t.second_value);
    b = {std::sqrt(t.best_value), lower};
    if (t.best != a) {
        label = t.best;
        sink.move(a, t.best, x);
    }
}

}  // namespace vesk
