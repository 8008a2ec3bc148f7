// Shallot: Hamerly's bounds plus each point's second-nearest centre from
// its last search. A point whose bounds fail is measured against its own
// and its second centre, and the search starts from the nearer of the two,
// visiting the centres in increasing distance from it within a radius that
// shrinks as better candidates turn up.
#include <algorithm>
#include <limits>
#include <optional>
#include <utility>

#include "cluster/kmeans/hamerly_family.hpp"

namespace vesk {

namespace {

// std::fmin without its library call: the smaller of the two, or the one
// that is not NaN.
template <class T>
inline T min_number(T a, T b) {
    return b < a || std::isnan(a) ? b : a;
}

// The state of a walk along the start centre's neighbour row: the two
// best so far, the bound r on the distance to the second nearest centre,
// the radius in half distances, the distances measured and whether the
// other tracked centre was met.
template <class T>
struct ShallotWalk {
    TwoBest<T> t;
    T r, radius;
    uint64_t measured;
    bool other_seen;
};

// The walk itself, its state in locals: every entry of the row within
// the radius, in order, offered with its distance (`other` with the one
// already known).
template <class T, class Measure>
ShallotWalk<T> walk_row(std::span<const uint64_t> row, std::span<const T> halves, uint64_t other, T other_value,
                        T d0, ShallotWalk<T> w, Measure&& measure) {
    uint64_t best = w.t.best, second = w.t.second;
    T best_value = w.t.best_value, second_value = w.t.second_value, r = w.r, radius = w.radius;
    uint64_t measured = 0;
    bool other_seen = false;
    for (size_t p = 0; p < row.size(); ++p) {
        if (halves[p] > radius) break;
        const uint64_t j = row[p];
        T v;
        if (j == other) {
            v = other_value;
            other_seen = true;
        } else {
            v = measure(j);
            measured += 1;
        }
        if (v < best_value) {
            // The displaced best becomes the second: r shrinks to its
            // distance, not to that of the new best (which could leave a
            // nearer second centre unvisited).
            if (best_value < r * r) {
                r = std::sqrt(best_value);
                radius = min_number(radius, (d0 + r) * T(0.5));
            }
            second = best;
            second_value = best_value;
            best = j;
            best_value = v;
        } else if (v < second_value) {
            r = std::sqrt(v);
            radius = min_number(radius, (d0 + r) * T(0.5));
            second = j;
            second_value = v;
        }
    }
    return {{best, best_value, second, second_value}, r, radius, measured, other_seen};
}

// The walk's outcome without the walk, where that outcome is plain: when
// the radius cannot drop below the last half distance of the row before
// the walk ends (every offer leaves it at least (d0 + sqrt(best)) / 2, the
// best being the smallest distance of all), every entry is visited; and
// when the smallest and the second smallest of the start, the initial
// second and the entries are each held once, the order of the offers does
// not matter. `all` holds every distance, `smallest4` the four smallest of
// them; the other tracked centre's must be other_value. Null where it is
// not so plain.
template <class T>
std::optional<TwoBest<T>> whole_row_two_best(std::span<const T> halves, const T* all, const T* smallest4, size_t k,
                                             uint64_t start, uint64_t other, T other_value, const TwoBest<T>& t,
                                             T radius, T d0) {
    if (halves.empty() || !(t.best_value < t.second_value) || !(all[other] == other_value)) return std::nullopt;
    // The three smallest of the entries: the four smallest of all centres
    // less one holding the start's distance (none when that is not among
    // them).
    T v[3];
    size_t m = 0;
    bool dropped = false;
    for (size_t r = 0; r < 4 && m < 3; ++r) {
        if (!dropped && smallest4[r] == all[start]) {
            dropped = true;
            continue;
        }
        v[m++] = smallest4[r];
    }
    const T best = v[0] < t.best_value ? v[0] : t.best_value;
    const T last = halves.back();
    if (!(last <= radius && last <= (d0 + std::sqrt(best)) * T(0.5))) return std::nullopt;
    constexpr uint64_t entry = UINT64_MAX;  // an entry's distance, its centre found below
    std::pair<T, uint64_t> c[4] = {{t.best_value, t.best}, {t.second_value, t.second}, {v[0], entry}, {v[1], entry}};
    std::sort(c, c + 4, [](const auto& x, const auto& y) { return x.first < y.first; });
    const T third = c[2].first < v[2] ? c[2].first : v[2];
    if (!(c[0].first < c[1].first && c[1].first < third)) return std::nullopt;
    // Each of the two, when an entry's, is held by that entry alone.
    for (size_t r = 0; r < 2; ++r)
        if (c[r].second == entry)
            for (uint64_t j = 0; j < k; ++j)
                if (j != start && all[j] == c[r].first) {
                    c[r].second = j;
                    break;
                }
    return TwoBest<T>{c[0].second, c[0].first, c[1].second, c[1].first};
}

template <class T>
class ShallotVariant : public NeighbourSearchFamily<T> {
public:
    explicit ShallotVariant(Frame<T>& f) : NeighbourSearchFamily<T>(f, true) {}

    uint64_t pass(Frame<T>& f) {
        return bounded_pass(f, std::span<std::pair<T, T>>(this->bounds_), 1, f.n < f.options.serial_below,
                            [&](size_t i, uint64_t& label, std::pair<T, T>* b, auto& sink) {
                                step(f, i, label, *b, this->second_labels_[i], sink);
                            });
    }

private:
    void fetch_row(uint64_t c, size_t k) const {
        const std::span<const uint64_t> row = this->centres_.neighbors(c, k);
        const std::span<const T> halves = this->centres_.neighbor_halves(c, k);
        for (size_t p = 0; p < row.size(); p += 64 / sizeof(uint64_t)) __builtin_prefetch(row.data() + p);
        for (size_t p = 0; p < halves.size(); p += 64 / sizeof(T)) __builtin_prefetch(halves.data() + p);
    }

    template <class Sink>
    void step(const Frame<T>& f, size_t i, uint64_t& label, std::pair<T, T>& bounds, uint64_t& second_label,
              Sink& sink) const {
        const size_t k = f.k, d = f.d;
        const uint64_t a = label;
        const T* x = f.rows.row(i);
        const T* s = this->centres_.half_separation.data();
        HamerlyOpening<T, true> open{s, a};
        if (open.moved_hold(f, bounds)) return;
        // Searched first, every distance is at hand before the own one is
        // tested; meanwhile the neighbour rows the walk may start from are
        // fetched.
        if (sink.search.next) {
            fetch_row(a, k);
            if (second_label < k) fetch_row(second_label, k);
        }
        // The walk's outcome is read off the four smallest distances only
        // where the lane scans pay; elsewhere the walk is cheaper.
        T four[4];
        T* smallest4 = lane_scans_pay(f) ? four : nullptr;
        const T* all = sink.search.next ? f.distances_into(x, sink.row, smallest4) : nullptr;
        const T q = all ? all[a] : sqdist(x, f.centers.row(a), d);
        sink.distances += 1;
        const T w = std::sqrt(q);
        if (open.own_holds(w, bounds)) {
            sink.search.note(false);
            return;
        }
        sink.search.note(true);

        const uint64_t b = second_label;
        if (b >= k) throw InternalFault("index out of bounds: second label not below k");
        const T qb = all ? all[b] : sqdist(x, f.centers.row(b), d);
        sink.distances += 1;
        const T db = std::sqrt(qb);
        // Start from the nearer of the two (a on a tie or NaN); o is the other.
        const bool from_b = qb < q;
        const uint64_t start = from_b ? b : a, other = from_b ? a : b;
        const T other_value = from_b ? q : qb;
        const T d0 = from_b ? db : w;

        const std::span<const uint64_t> row = this->centres_.neighbors(start, k);
        if (row.empty())
            throw InternalFault("index out of bounds: the start centre has no other centre to search from");
        const std::span<const T> halves = this->centres_.neighbor_halves(start, k);
        const T h = halves[0];
        // r bounds the distance to the second-nearest centre; the search
        // radius (in half distances) follows it down.
        T r = min_number(w + db, T(2) * (d0 + h));
        TwoBest<T> t{start, from_b ? qb : q, w + db < T(2) * (d0 + h) ? other : row[0], r * r};
        T radius = min_number(d0 + s[start], (d0 + r) * T(0.5));
        bool other_seen = false;
        // The radius only shrinks: the centres within it now bound the scan.
        const size_t reach = centres_within(halves, radius);
        if (!all) all = f.distances_for_scan(x, reach, sink.row, smallest4);
        const std::optional<TwoBest<T>> plain =
            all && smallest4 ? whole_row_two_best(halves, all, smallest4, k, start, other, other_value, t, radius, d0)
                             : std::nullopt;
        if (plain) {
            t = *plain;
            other_seen = true;
            sink.distances += row.size() - 1;
        } else {
            const auto measured = [&](uint64_t j) { return all ? all[j] : sqdist(x, f.centers.row(j), d); };
            const ShallotWalk<T> walked =
                walk_row(row, halves, other, other_value, d0, ShallotWalk<T>{t, r, radius, 0, false}, measured);
            t = walked.t;
            other_seen = walked.other_seen;
            sink.distances += walked.measured;
        }
        // The other measured centre, when rounding kept the search from
        // reaching it, still holds with its exact distance.
        if (t.second == other && !other_seen && other_value < t.second_value) t.second_value = other_value;

        hamerly_relabel(label, bounds, a, t, d0, x, sink);
        if (t.second != b) second_label = t.second;
    }
};

}  // namespace

template <class T>
KMeansResult<T> run_shallot_with(KMeansJob<T>& job, const BoundedOptions<T>& options) {
    return run_bounded_driver<T, ShallotVariant<T>>(job, options);
}

template KMeansResult<float> run_shallot_with<float>(KMeansJob<float>&, const BoundedOptions<float>&);
template KMeansResult<double> run_shallot_with<double>(KMeansJob<double>&, const BoundedOptions<double>&);

}  // namespace vesk
