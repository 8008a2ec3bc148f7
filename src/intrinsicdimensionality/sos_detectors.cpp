// SOS, kNN-SOS and ISOS. Each row's neighbours and affinities are found on
// the pool; the affinities are then combined strictly in row order, so the
// scores do not depend on the number of pool threads.
#include <algorithm>
#include <cmath>
#include <limits>

#include "api/interrupt.hpp"
#include "api/pool.hpp"
#include "intrinsicdimensionality/detectors.hpp"
#include "intrinsicdimensionality/estimate.hpp"
#include "intrinsicdimensionality/sos.hpp"

namespace vesk::outlier {

namespace {

using namespace intrinsic_dimensionality;

template <class T>
std::vector<double> widened(std::span<const IndexedNeighbor<T>> list) {
    std::vector<double> d(list.size());
    for (size_t j = 0; j < list.size(); ++j) d[j] = list[j].distance;
    return d;
}

template <class T>
std::vector<T> narrowed(const std::vector<double>& scores) {
    return std::vector<T>(scores.begin(), scores.end());
}

// One row's share of SOS: its neighbours (every other row, in search order)
// and their affinities.
template <class T>
struct SosRow {
    std::vector<IndexedNeighbor<T>> neighbours;
    std::vector<double> affinities;
};

// The rows a SOS block holds at once: about 2^21 neighbour entries, and
// enough rows to keep every pool thread busy.
inline size_t sos_block_rows(size_t n) {
    const size_t by_memory = (size_t{1} << 21) / std::max<size_t>(n, 1);
    return std::max<size_t>({by_memory, 4 * current_pool().threads(), 1});
}

// The kNN-SOS and ISOS combination: the rows' affinities in row order into
// the logarithmic form, then the rescaling with the perplexity.
template <class T>
std::vector<T> log_form_scores(const Neighbourhoods<T>& lists, const std::vector<std::vector<double>>& affinities,
                               double perplexity) {
    SosAccumulators acc(lists.size());
    for (size_t i = 0; i < lists.size(); ++i)
        acc.nominate_log(std::span<const IndexedNeighbor<T>>(lists[i]), std::span<const double>(affinities[i]));
    return narrowed<T>(acc.rescaled(perplexity));
}

// ISOS's rescaled distances (d / D)^(ID / 2) with D the running maximum,
// or none when the ID or D gives no finite positive scale.
inline bool rescale_by_id(std::vector<double>& d, double id) {
    if (!std::isfinite(id) || d.empty()) return false;
    double reference = d[0];
    for (size_t j = 1; j < d.size(); ++j) reference = reference > d[j] ? reference : d[j];
    if (!(reference > 0 && reference < std::numeric_limits<double>::infinity())) return false;
    const double r = 1.0 / reference;
    const double e = id * 0.5;
    for (double& x : d) x = std::pow(x * r, e);
    return true;
}

}  // namespace

template <class T>
OutlierResult<T> stochastic_outlier_selection(const DetectorInput<T>& in, double perplexity) {
    const size_t n = in.n();
    const IdSearch<T> search(in);
    SosAccumulators acc(n);
    const size_t block = sos_block_rows(n);
    std::vector<SosRow<T>> rows;
    for (size_t begin = 0; begin < n; begin += block) {
        const size_t end = std::min(n, begin + block);
        rows.assign(end - begin, {});
        CancelToken* token = current_cancel_token();
        current_pool().parallel_for(end - begin, [&](size_t lo, size_t hi) {
            for (size_t r = lo; r < hi; ++r) {
                if (token->is_set()) return;
                const size_t i = begin + r;
                search::NeighborList<T> found = search.knn(i, uint64_t(n) + 1);
                auto& kept = rows[r].neighbours;
                kept.reserve(n - 1);
                for (const auto& nb : found) {
                    if (kept.size() == n - 1) break;
                    if (nb.index == i) continue;
                    require(nb.index < n, "neighbour index out of bounds");
                    kept.push_back({nb.index, nb.distance});
                }
                rows[r].affinities = sos_affinities(widened<T>(kept), perplexity);
            }
        });
        throw_if_cancelled();
        for (const SosRow<T>& row : rows)
            acc.nominate_product(std::span<const IndexedNeighbor<T>>(row.neighbours),
                                 std::span<const double>(row.affinities));
    }
    return OutlierResult<T>::make(narrowed<T>(acc.values), "SOS");
}

template <class T>
OutlierResult<T> k_nearest_neighbors_sos(const DetectorInput<T>& in, uint64_t k) {
    const uint64_t kc = clamp_k(k, in.n());
    if (kc == 0) return constant_result<T>(in.n(), T(0), "kNNSOS");
    const double perplexity = static_cast<double>(k) / 3.0;
    const Neighbourhoods<T> lists = knn_lists(in, kc);
    const auto affinities = point_pass<std::vector<double>>(in.n(), [&](size_t i) {
        return sos_affinities(widened<T>(lists[i]), perplexity);
    });
    return OutlierResult<T>::make(log_form_scores(lists, affinities, perplexity), "kNNSOS");
}

template <class T>
OutlierResult<T> intrinsic_stochastic_outlier_selection(const DetectorInput<T>& in, uint64_t k,
                                                         IdEstimator estimator) {
    const uint64_t kc = clamp_k(k, in.n());
    if (kc == 0) return constant_result<T>(in.n(), T(0), "ISOS");
    const double perplexity = static_cast<double>(k) / 3.0;
    const Neighbourhoods<T> lists = knn_lists(in, kc);
    const IdSearch<T> search(in);
    const auto affinities = with_id_estimator(estimator, [&](auto e) {
        return point_pass<std::vector<double>>(in.n(), [&](size_t i) {
            if (lists[i].empty()) return std::vector<double>{};
            std::vector<double> d = widened<T>(lists[i]);
            std::vector<double> t = d;
            if (rescale_by_id(t, estimate_id<decltype(e)::value>(search, i, kc + 1))) return sos_affinities(t, perplexity);
            return sos_affinities(d, perplexity);
        });
    });
    return OutlierResult<T>::make(log_form_scores(lists, affinities, perplexity), "ISOS");
}

#define VESK_SOS_DETECTORS(T)                                                                              \
    template OutlierResult<T> stochastic_outlier_selection<T>(const DetectorInput<T>&, double);           \
    template OutlierResult<T> k_nearest_neighbors_sos<T>(const DetectorInput<T>&, uint64_t);              \
    template OutlierResult<T> intrinsic_stochastic_outlier_selection<T>(const DetectorInput<T>&, uint64_t, \
                                                                         IdEstimator);
VESK_SOS_DETECTORS(float)
VESK_SOS_DETECTORS(double)

}  // namespace vesk::outlier
