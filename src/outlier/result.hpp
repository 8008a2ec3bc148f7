// OutlierResult: one detector run's scores (one per data row, in row order)
// with the method's label and the metadata that tell a reader how to take
// the scores.
#pragma once

#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vesk::outlier {

template <class T>
struct OutlierResult {
    std::vector<T> scores;
    std::string label;
    T baseline = 0;
    T minimum = 0;
    T maximum = 0;
    T theoretical_minimum = 0;
    T theoretical_maximum = std::numeric_limits<T>::infinity();
    bool ascending = false;  // true: smaller scores mark stronger outliers

    // The observed range over the scores and the default metadata.
    static OutlierResult make(std::vector<T> scores, std::string_view label) {
        OutlierResult r;
        r.label = std::string(label);
        r.scores = std::move(scores);
        r.set_observed_range();
        return r;
    }

    // Strict comparisons in row order, so NaN never enters and the first of
    // equal values stays; a range infinite at both ends (nothing observed,
    // or only infinite extremes) is reported as 0 to 0.
    void set_observed_range() {
        T lo = std::numeric_limits<T>::infinity();
        T hi = -std::numeric_limits<T>::infinity();
        for (T s : scores) {
            if (s < lo) lo = s;
            if (s > hi) hi = s;
        }
        if (is_infinite(lo) && is_infinite(hi)) lo = hi = 0;
        minimum = lo;
        maximum = hi;
    }

private:
    static bool is_infinite(T v) { return v == std::numeric_limits<T>::infinity() || v == -std::numeric_limits<T>::infinity(); }
};

// n copies of `score` under `label`: the trivial paths that answer without
// searching.
template <class T>
OutlierResult<T> constant_result(size_t n, T score, std::string_view label) {
    return OutlierResult<T>::make(std::vector<T>(n, score), label);
}

}  // namespace vesk::outlier
