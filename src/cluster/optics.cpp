/*
 * Orders the points the way OPTICS does. run starts an expansion at each unprocessed point in
 * point-number order. expand searches a point's eps-neighbourhood and, when it has at least
 * min_points entries, lowers its unprocessed neighbours' reachability through update_seeds.
 * drain_seeds then keeps expanding the entry with the least reachability until the heap is empty.
 * processed_ keeps any point from being expanded twice, so ordering ends with each point exactly
 * once. label_at reads the finished ordering, and result_ is moved out, so one OpticsRun serves
 * one call of run.
 */
#include "cluster/optics.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "api/total_order.hpp"
#include "cluster/eps_neighbourhood.hpp"

namespace vesk {

namespace {

// Seed heap entries; a point has one entry per lowering of its
// reachability, and the stale ones are skipped when they come out.
template <class T>
struct Seed {
    T key;
    size_t point;
};

// Max-heap comparator that puts the smallest key first, equal keys by the
// smaller point, NaN keys after every number.
struct SeedAfter {
    template <class T>
    bool operator()(const Seed<T>& a, const Seed<T>& b) const {
        return value_index_less(b.key, b.point, a.key, a.point);
    }
};

// The larger of two values, a NaN operand ignored.
template <class T>
T max_ignoring_nan(T a, T b) {
    if (std::isnan(a)) return b;
    if (std::isnan(b)) return a;
    return std::max(a, b);
}

template <class T>
class OpticsRun {
public:
    OpticsRun(const EpsNeighbourhoods<T>& range, uint64_t min_points) : range_(range), min_points_(min_points) {
        const size_t n = range.points();
        processed_.assign(n, 0);
        result_.ordering.reserve(n);
        // +inf stays on every point that no core point reaches, which is what run relies on to
        // start each new expansion.
        result_.reachability.assign(n, std::numeric_limits<T>::infinity());
        result_.core_distance.assign(n, std::numeric_limits<T>::quiet_NaN());
        result_.predecessor.assign(n, -1);
    }

    OpticsResult<T> run(T eps) {
        for (size_t i = 0; i < processed_.size(); ++i) {
            throw_if_interrupted();
            if (processed_[i]) continue;
            expand(i);
            drain_seeds();
        }
        label_at(eps);
        return std::move(result_);
    }

private:
    void expand(size_t p) {
        search::NeighborList<T>& neighbours = neighbours_;
        range_.of(p, neighbours);
        processed_[p] = 1;
        result_.ordering.push_back(p);
        // Not a core point: it keeps its NaN core distance and pushes no seeds, so its neighbours
        // can only be reached from some other point.
        if (neighbours.size() < min_points_) return;
        const T core = kth_smallest_distance(neighbours);
        result_.core_distance[p] = core;
        update_seeds(neighbours, p, core);
    }

    // The min_points-th smallest distance, by selection: a max-heap of
    // the smallest distances so far when min_points is small, else a
    // partial reordering.
    T kth_smallest_distance(search::NeighborList<T>& neighbours) {
        // k <= neighbours.size() holds here because of the check in expand, so the heap fills to k
        // entries and the kth iterator stays in range.
        const size_t k = static_cast<size_t>(min_points_);
        // With k = 3 and distances 5, 1, 4, 2: the heap holds 5, 1, 4 with 5 in front. 2 beats 5
        // and replaces it, which leaves 4 in front, the third smallest of 1, 2, 4, 5.
        if (k <= 64) {
            smallest_.clear();
            for (const auto& q : neighbours) {
                if (smallest_.size() < k) {
                    smallest_.push_back(q.distance);
                    std::push_heap(smallest_.begin(), smallest_.end(), nan_last_less<T>);
                } else if (nan_last_less(q.distance, smallest_.front())) {
                    std::pop_heap(smallest_.begin(), smallest_.end(), nan_last_less<T>);
                    smallest_.back() = q.distance;
                    std::push_heap(smallest_.begin(), smallest_.end(), nan_last_less<T>);
                }
            }
            return smallest_.front();
        }
        const auto kth = neighbours.begin() + static_cast<ptrdiff_t>(k - 1);
        // nth_element reorders neighbours in place. update_seeds reads them next, and it gives the
        // same result in any order, because each q keeps its least reach and p is the predecessor
        // either way.
        std::nth_element(neighbours.begin(), kth, neighbours.end(),
                         [](const auto& a, const auto& b) { return nan_last_less(a.distance, b.distance); });
        return kth->distance;
    }

    void update_seeds(const search::NeighborList<T>& neighbours, size_t p, T core) {
        for (const auto& [d, q] : neighbours) {
            if (q == p || processed_[q]) continue;
            const T reach = max_ignoring_nan(core, d);
            // The comparison is strict, so a NaN reach never lowers the value and on a tie the
            // earlier predecessor stays. Each lowering pushes a new entry instead of updating the
            // old one.
            if (reach < result_.reachability[q]) {
                result_.reachability[q] = reach;
                result_.predecessor[q] = static_cast<int64_t>(p);
                seeds_.push_back({reach, q});
                std::push_heap(seeds_.begin(), seeds_.end(), SeedAfter{});
            }
        }
    }

    void drain_seeds() {
        while (!seeds_.empty()) {
            std::pop_heap(seeds_.begin(), seeds_.end(), SeedAfter{});
            const Seed<T> s = seeds_.back();
            seeds_.pop_back();
            // An entry whose key exceeds the point's current reachability was superseded by a
            // later, lower entry. Entries of points that are already expanded are dropped as well.
            if (processed_[s.point] || s.key > result_.reachability[s.point]) continue;
            expand(s.point);
        }
    }

    // A cluster starts at each core point (core distance <= eps) that is
    // not density-reachable at eps from its predecessors in the ordering.
    void label_at(T eps) {
        result_.labels.assign(processed_.size(), -1);
        int64_t cluster = -1;
        for (uint64_t p : result_.ordering) {
            // With eps = 1 and the ordering a (reach +inf, core 0.5), b (reach 0.7), c (reach
            // +inf, core NaN), d (reach 2, core 0.8): a opens cluster 0, b joins 0, c stays -1 and
            // d opens cluster 1.
            if (result_.reachability[p] > eps) {
                if (result_.core_distance[p] <= eps) result_.labels[p] = ++cluster;  // false for NaN
            } else {
                // Reachability within eps: the point takes the most recently opened id.
                result_.labels[p] = cluster;
            }
        }
    }

    const EpsNeighbourhoods<T>& range_;
    uint64_t min_points_;
    std::vector<uint8_t> processed_;
    std::vector<Seed<T>> seeds_;
    search::NeighborList<T> neighbours_;
    std::vector<T> smallest_;
    OpticsResult<T> result_;
};

}  // namespace

template <class T>
OpticsResult<T> run_optics(const search::SearchIndex& index, const search::SearchContext<T>& context, T eps,
                           uint64_t min_points) {
    require_valid_eps(eps);
    require_positive_min_points(min_points);
    const EpsNeighbourhoods<T> range(index, context, eps);
    return OpticsRun<T>(range, min_points).run(eps);
}

template OpticsResult<float> run_optics<float>(const search::SearchIndex&, const search::SearchContext<float>&, float,
                                               uint64_t);
template OpticsResult<double> run_optics<double>(const search::SearchIndex&, const search::SearchContext<double>&,
                                                 double, uint64_t);

}  // namespace vesk
