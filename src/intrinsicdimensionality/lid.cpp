// Local intrinsic dimensionality and IDOS: one ID per row on the pool, and
// for IDOS the comparison of each row's ID with its neighbours' IDs.
#include <algorithm>
#include <cmath>
#include <limits>

#include "intrinsicdimensionality/detectors.hpp"
#include "intrinsicdimensionality/estimate.hpp"
#include "search/row_search.hpp"

namespace vesk::outlier {

namespace {

using namespace intrinsic_dimensionality;

// The estimate when it is positive and finite, else 0.
inline double usable_id(double v) { return v > 0 && v < std::numeric_limits<double>::infinity() ? v : 0.0; }

// m = min(k, n) + 1 never wraps, and asks no search for room beyond the rows.
inline uint64_t asked(uint64_t k, size_t n) { return std::min<uint64_t>(k, n) + 1; }

// The usable ID of every row. The rows' own lists come from one all-rows
// pass (the same lists their single searches give); alid's searches of the
// neighbours' neighbourhoods stay single.
template <class T, class R>
std::vector<R> lid_pass(const DetectorInput<T>& in, uint64_t k, IdEstimator estimator) {
    const IdSearch<T> search(in);
    const uint64_t m = asked(k, in.n());
    std::vector<R> out(in.n());
    with_id_estimator(estimator, [&](auto e) {
        constexpr IdEstimator E = decltype(e)::value;
        auto store = [&](size_t i, const search::NeighborList<T>& list) {
            out[i] = static_cast<R>(usable_id(estimate_id_from<E>(search, i, m, list)));
        };
        const uint64_t wanted = id_list_size<E>(m);
        if (wanted == 0) {
            for (size_t i = 0; i < out.size(); ++i) store(i, {});
        } else {
            search::RowSearch<T>(*in.index, search.context).knn(wanted, store);
        }
    });
    return out;
}

// The IDOS score of every row: its ID times the mean over its k_r - 1
// nearest other rows of their inverse IDs (a zero ID adds nothing but
// counts).
template <class T>
std::vector<double> idos_score_pass(const DetectorInput<T>& in, uint64_t k_r, const std::vector<double>& ids) {
    const size_t n = in.n();
    const uint64_t wanted = std::min<uint64_t>(k_r, n);
    std::vector<double> out(n, 0.0);
    if (wanted == 0) return out;  // no neighbours: every score is 0
    const uint64_t keep = k_r - 1;
    search::RowSearch<T>(*in.index, in.context()).knn(wanted, [&](size_t i, const search::NeighborList<T>& found) {
        double s = 0.0;
        uint64_t count = 0;
        for (const auto& nb : found) {
            if (count == keep) break;
            if (nb.index == i) continue;
            require(nb.index < n, "neighbour index out of bounds");
            const double v = ids[nb.index];
            if (v > 0) s += 1.0 / v;
            ++count;
        }
        const double u = ids[i];
        out[i] = !(u > 0) || count == 0 ? 0.0 : (s * u) / static_cast<double>(count);
    });
    return out;
}

}  // namespace

template <class T>
OutlierResult<T> local_intrinsic_dimensionality(const DetectorInput<T>& in, uint64_t k, IdEstimator estimator) {
    if (in.n() == 0) return OutlierResult<T>::make({}, "LID");
    return OutlierResult<T>::make(lid_pass<T, T>(in, k, estimator), "LID");
}

template <class T>
OutlierResult<double> intrinsic_dimensionality_outlier_score(const DetectorInput<T>& in, uint64_t k_c,
                                                             uint64_t k_r, IdEstimator estimator) {
    if (in.n() == 0) return OutlierResult<double>::make({}, "IDOS");
    const std::vector<double> ids = lid_pass<T, double>(in, k_c, estimator);
    return OutlierResult<double>::make(idos_score_pass(in, k_r, ids), "IDOS");
}

template OutlierResult<float> local_intrinsic_dimensionality<float>(const DetectorInput<float>&, uint64_t, IdEstimator);
template OutlierResult<double> local_intrinsic_dimensionality<double>(const DetectorInput<double>&, uint64_t,
                                                                      IdEstimator);
template OutlierResult<double> intrinsic_dimensionality_outlier_score<float>(const DetectorInput<float>&, uint64_t,
                                                                             uint64_t, IdEstimator);
template OutlierResult<double> intrinsic_dimensionality_outlier_score<double>(const DetectorInput<double>&,
                                                                              uint64_t, uint64_t, IdEstimator);

}  // namespace vesk::outlier
