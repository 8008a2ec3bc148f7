// Reference scores: a constant 0, and each row's distance from the column
// means or from the origin. (The random scores live in random_scores.cpp.)
#include <vector>

#include "outlier/detectors.hpp"

namespace vesk::outlier {

namespace {

template <class T>
OutlierResult<T> distance_to(const DetectorInput<T>& in, const std::vector<T>& reference, const char* label) {
    const std::span<const T> ref(reference);
    return OutlierResult<T>::make(point_pass<T>(in.n(), [&](size_t i) { return in.metric->compute(in.row(i), ref); }),
                                  label);
}

}  // namespace

template <class T>
OutlierResult<T> zero(const DetectorInput<T>& in) {
    return constant_result<T>(in.n(), T(0), "Random outlier score");
}

template <class T>
OutlierResult<T> distance_from_center(const DetectorInput<T>& in) {
    const char* label = "Distance from center";
    const size_t n = in.n(), d = in.d();
    if (n == 0) return OutlierResult<T>::make({}, label);
    // Column sums in the element type, rows in order, so the centre is the
    // same on every run.
    std::vector<T> centre(d, T(0));
    for (size_t i = 0; i < n; ++i) {
        const std::span<const T> row = in.row(i);
        for (size_t j = 0; j < d; ++j) centre[j] = row[j] + centre[j];
    }
    for (T& c : centre) c /= static_cast<T>(n);
    return distance_to(in, centre, label);
}

template <class T>
OutlierResult<T> distance_from_origin(const DetectorInput<T>& in) {
    return distance_to(in, std::vector<T>(in.d(), T(0)), "Distance from origin");
}

}  // namespace vesk::outlier

VESK_OUTLIER_DETECTOR(zero)
VESK_OUTLIER_DETECTOR(distance_from_center)
VESK_OUTLIER_DETECTOR(distance_from_origin)
