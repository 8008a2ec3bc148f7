// Shallot: Hamerly's bounds plus each point's second-nearest centre from
// its last search. A point whose bounds fail is measured against its own
// and its second centre, and the search starts from the nearer of the two,
// visiting the centres in increasing distance from it within a radius that
// shrinks as better candidates turn up.
#include <emmintrin.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <utility>

#include "cluster/kmeans/hamerly_family.hpp"

namespace vesk {

namespace {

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
                radius = std::fmin(radius, (d0 + r) * T(0.5));
            }
            second = best;
            second_value = best_value;
            best = j;
            best_value = v;
        } else if (v < second_value) {
            r = std::sqrt(v);
            radius = std::fmin(radius, (d0 + r) * T(0.5));
            second = j;
            second_value = v;
        }
    }
    return {{best, best_value, second, second_value}, r, radius, measured, other_seen};
}

// The three smallest of v[0..k), ascending, equal ones counted apart and
// NaN left out (+inf where there are fewer): two sets of SSE2 registers
// side by side keep the three smallest of their lanes through min/max
// exchanges, and the few survivors are sorted.
template <class T>
struct Sse;
template <>
struct Sse<double> {
    using V = __m128d;
    static constexpr size_t width = 2;
    static V all(double x) { return _mm_set1_pd(x); }
    static V load(const double* p) { return _mm_loadu_pd(p); }
    static void store(double* p, V x) { _mm_storeu_pd(p, x); }
    static V min(V x, V y) { return _mm_min_pd(x, y); }
    static V max(V x, V y) { return _mm_max_pd(x, y); }
    static V or_inf(V x, V inf) {  // NaN lanes become +inf
        const V ordered = _mm_cmpord_pd(x, x);
        return _mm_or_pd(_mm_and_pd(ordered, x), _mm_andnot_pd(ordered, inf));
    }
};
template <>
struct Sse<float> {
    using V = __m128;
    static constexpr size_t width = 4;
    static V all(float x) { return _mm_set1_ps(x); }
    static V load(const float* p) { return _mm_loadu_ps(p); }
    static void store(float* p, V x) { _mm_storeu_ps(p, x); }
    static V min(V x, V y) { return _mm_min_ps(x, y); }
    static V max(V x, V y) { return _mm_max_ps(x, y); }
    static V or_inf(V x, V inf) {
        const V ordered = _mm_cmpord_ps(x, x);
        return _mm_or_ps(_mm_and_ps(ordered, x), _mm_andnot_ps(ordered, inf));
    }
};

template <class T>
void three_smallest(const T* v, size_t k, T (&out)[3]) {
    using S = Sse<T>;
    using V = typename S::V;
    constexpr size_t W = S::width;
    const T inf = std::numeric_limits<T>::infinity();
    const V infs = S::all(inf);
    V low[2][3] = {{infs, infs, infs}, {infs, infs, infs}};
    const auto take = [&](V (&m)[3], V x) {
        x = S::or_inf(x, infs);
        V hi = S::max(x, m[0]);
        m[0] = S::min(x, m[0]);
        const V mid = S::min(hi, m[1]);
        hi = S::max(hi, m[1]);
        m[1] = mid;
        m[2] = S::min(hi, m[2]);
    };
    size_t j = 0;
    for (; j + 2 * W <= k; j += 2 * W) {
        take(low[0], S::load(v + j));
        take(low[1], S::load(v + j + W));
    }
    T lanes[6 * W + 2 * W];
    for (size_t s = 0; s < 2; ++s)
        for (size_t r = 0; r < 3; ++r) S::store(lanes + (3 * s + r) * W, low[s][r]);
    size_t m = 6 * W;
    for (; j < k; ++j) lanes[m++] = v[j] == v[j] ? v[j] : inf;
    std::partial_sort(lanes, lanes + 3, lanes + m);
    out[0] = lanes[0];
    out[1] = lanes[1];
    out[2] = lanes[2];
}

// The walk's outcome without the walk, where that outcome is plain: when
// the radius cannot drop below the last half distance of the row before
// the walk ends (every offer leaves it at least (d0 + sqrt(best)) / 2, the
// best being the smallest distance of all), every entry is visited; and
// when the smallest and the second smallest of the start, the initial
// second and the entries are each held once, the order of the offers does
// not matter. `all` holds every distance; it is left with the start's at
// +inf and the other's at other_value. Null where it is not so plain.
template <class T>
std::optional<TwoBest<T>> whole_row_two_best(std::span<const T> halves, T* all, size_t k, uint64_t start,
                                             uint64_t other, T other_value, const TwoBest<T>& t, T radius, T d0) {
    if (halves.empty() || !(t.best_value < t.second_value)) return std::nullopt;
    const T inf = std::numeric_limits<T>::infinity();
    all[start] = inf;  // not an entry of its own row
    all[other] = other_value;
    T v[3];
    three_smallest(all, k, v);
    const T best = v[0] < t.best_value ? v[0] : t.best_value;
    const T last = halves.back();
    if (!(last <= radius && last <= (d0 + std::sqrt(best)) * T(0.5))) return std::nullopt;
    constexpr uint64_t entry = UINT64_MAX;  // an entry's value, its centre found below
    std::pair<T, uint64_t> c[4] = {{t.best_value, t.best}, {t.second_value, t.second}, {v[0], entry}, {v[1], entry}};
    std::sort(c, c + 4, [](const auto& x, const auto& y) { return x.first < y.first; });
    const T third = c[2].first < v[2] ? c[2].first : v[2];
    if (!(c[0].first < c[1].first && c[1].first < third)) return std::nullopt;
    // Each of the two, when an entry's, is held by that entry alone.
    for (size_t r = 0; r < 2; ++r)
        if (c[r].second == entry) c[r].second = static_cast<uint64_t>(std::find(all, all + k, c[r].first) - all);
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
        if (sink.search_first) {
            fetch_row(a, k);
            if (second_label < k) fetch_row(second_label, k);
        }
        T* all = sink.search_first ? f.distances_to_all_here(x) : nullptr;
        const T q = all ? all[a] : sqdist(x, f.centers.row(a), d);
        sink.distances += 1;
        const T w = std::sqrt(q);
        if (open.own_holds(w, bounds)) {
            note_search(sink, false);
            return;
        }
        note_search(sink, true);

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
        T r = std::fmin(w + db, T(2) * (d0 + h));
        TwoBest<T> t{start, from_b ? qb : q, w + db < T(2) * (d0 + h) ? other : row[0], r * r};
        T radius = std::fmin(d0 + s[start], (d0 + r) * T(0.5));
        bool other_seen = false;
        // The radius only shrinks: the centres within it now bound the scan.
        const size_t reach = centres_within(halves, radius);
        if (!all) all = f.distances_for_scan(x, reach);
        const std::optional<TwoBest<T>> plain =
            all ? whole_row_two_best(halves, all, k, start, other, other_value, t, radius, d0) : std::nullopt;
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
