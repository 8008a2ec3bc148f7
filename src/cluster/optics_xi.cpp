#include "cluster/optics_xi.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "api/errors.hpp"

namespace vesk {

namespace {

template <class T>
struct SteepDownArea {
    size_t start;
    T start_reachability;
    T mib;  // the largest reachability seen since the area ended
};

// An interval of positions of the ordering, both ends inclusive.
using Interval = std::pair<size_t, size_t>;

template <class T>
class XiScan {
public:
    XiScan(const OpticsResult<T>& result, T xi, uint64_t min_points)
        : n_(result.ordering.size()), z_(T(1) - xi), min_points_(min_points), result_(result) {
        plot_.resize(n_);
        position_of_.resize(n_);
        for (size_t i = 0; i < n_; ++i) {
            plot_[i] = result.reachability[result.ordering[i]];
            position_of_[result.ordering[i]] = i;
        }
    }

    std::vector<Interval> candidates() {
        size_t p = 0;
        while (p < n_) {
            const T v = plot_[p];
            if (!std::isnan(v)) mib_ = std::max(mib_, v);
            if (p + 1 < n_) {
                const T w = plot_[p + 1];
                if (std::isfinite(w) && w <= z_ * v) {
                    p = steep_down(p);
                } else if (std::isfinite(v) && v <= z_ * w) {
                    p = steep_up(p);
                } else {
                    ++p;
                }
            } else {
                // The last position rises against an implicit +inf.
                if (!std::isfinite(v)) break;
                p = steep_up(p);
            }
        }
        return std::move(candidates_);
    }

private:
    static constexpr T inf = std::numeric_limits<T>::infinity();

    T plot_at_or_inf(size_t i) const { return i < n_ ? plot_[i] : inf; }

    // Drops the areas whose start the reachability since has reached within
    // the factor, and raises the others' maximum in between.
    void filter_areas() {
        std::erase_if(areas_, [&](const SteepDownArea<T>& d) { return z_ * d.start_reachability <= mib_; });
        for (auto& d : areas_)
            if (mib_ > d.mib) d.mib = mib_;
    }

    // Records the steep-down area starting at p; returns where the scan goes on.
    size_t steep_down(size_t p) {
        filter_areas();
        size_t end = p, next = p + 1;
        for (size_t k = p + 1;; ++k) {
            if (k == n_ - 1) {
                next = k;
                break;
            }
            const T a = plot_[k + 1];
            if (!std::isfinite(a)) {
                next = k;
                break;
            }
            if (a <= z_ * plot_[k]) {
                end = k;
            } else if (a > plot_[k] || k - end > min_points_) {
                next = k;
                break;
            }
        }
        areas_.push_back({p, plot_[p], T(0)});
        mib_ = 0;
        return next;
    }

    // Extends the steep-up area starting at p, pairs it with the open
    // steep-down areas; returns where the scan goes on.
    size_t steep_up(size_t p) {
        filter_areas();
        mib_ = plot_[p];
        size_t u_end = p;
        T w = plot_at_or_inf(p + 1);
        size_t next = p + 1;
        if (std::isfinite(w)) {
            size_t k = p + 1;
            for (;; ++k) {
                const T a = plot_[k];
                if (!std::isfinite(a)) break;
                const T b = plot_at_or_inf(k + 1);
                if (k == n_ - 1 || a <= z_ * b) {
                    u_end = k;
                    mib_ = a;
                    w = b;
                    if (!std::isfinite(w)) break;
                } else if (a > b || std::isnan(b) || k - u_end > min_points_) {
                    break;
                }
            }
            next = w == inf ? k + 1 : k;
        }
        for (size_t i = areas_.size(); i-- > 0;) pair_with(areas_[i], u_end);
        return next;
    }

    void pair_with(const SteepDownArea<T>& d, size_t u_end) {
        const size_t s = d.start;
        const size_t e1 = trim_by_predecessor(s, u_end);
        const T r1 = plot_at_or_inf(e1 + 1);
        const T lower = std::isnan(r1) ? d.start_reachability
                        : std::isnan(d.start_reachability) ? r1
                                                           : std::min(d.start_reachability, r1);
        if (d.mib > z_ * lower) return;
        size_t s2 = s, e2 = e1;
        if (z_ * d.start_reachability >= r1) {
            while (s2 < e1 && z_ * plot_[s2 + 1] > r1) ++s2;
        } else if (e1 == s || !(z_ * r1 >= d.start_reachability)) {
            // the ends stay (also when the comparison involves NaN)
        } else {
            while (e2 > s && z_ * plot_[e2] > d.start_reachability) --e2;
        }
        const size_t e3 = trim_by_predecessor(s2, e2);
        if (e3 - s2 + 1 < min_points_) return;
        candidates_.push_back({s2, e3});
    }

    // Pulls the end back over points that neither lie below the start's
    // reachability nor hang from a point inside [s, e).
    size_t trim_by_predecessor(size_t s, size_t e) const {
        while (e > s) {
            if (plot_[e] < plot_[s]) break;
            const int64_t pred = result_.predecessor[result_.ordering[e]];
            if (pred >= 0) {
                const size_t at = position_of_[static_cast<size_t>(pred)];
                if (at >= s && at < e) break;
            }
            --e;
        }
        return e;
    }

    size_t n_;
    T z_;
    uint64_t min_points_;
    const OpticsResult<T>& result_;
    std::vector<T> plot_;
    std::vector<size_t> position_of_;
    T mib_ = 0;
    std::vector<SteepDownArea<T>> areas_;
    std::vector<Interval> candidates_;
};

}  // namespace

template <class T>
std::vector<int64_t> extract_xi(const OpticsResult<T>& result, T xi, uint64_t min_points) {
    require(xi > T(0) && xi < T(1), "xi must be in (0, 1)");
    require(min_points > 0, "min_points must be greater than 0");
    const size_t n = result.ordering.size();
    std::vector<int64_t> labels(n, -1);
    if (n == 0) return labels;

    std::vector<Interval> intervals = XiScan<T>(result, xi, min_points).candidates();
    std::stable_sort(intervals.begin(), intervals.end(), [](const Interval& a, const Interval& b) {
        const size_t la = a.second - a.first, lb = b.second - b.first;
        return la != lb ? la < lb : a.first < b.first;
    });
    // Shorter intervals first, so a point in nested intervals keeps the id
    // of the innermost one.
    int64_t cluster = 0;
    for (const auto& [start, end] : intervals) {
        bool labelled = false;
        for (size_t i = start; i <= end; ++i) {
            int64_t& label = labels[result.ordering[i]];
            if (label < 0) {
                label = cluster;
                labelled = true;
            }
        }
        if (labelled) ++cluster;
    }
    return labels;
}

template std::vector<int64_t> extract_xi<float>(const OpticsResult<float>&, float, uint64_t);
template std::vector<int64_t> extract_xi<double>(const OpticsResult<double>&, double, uint64_t);

}  // namespace vesk
