// The silhouette, parallel silhouette and medoid silhouette functions of
// the k-medoids family, per element type of the square matrix; all
// arithmetic is float64. par_silhouette runs inside a pool of its own.
#include <cstdint>
#include <span>
#include <vector>

#include "binding/functions.hpp"
#include "kmedoids/par_silhouette.hpp"
#include "kmedoids/silhouette.hpp"
#include "kmedoids_entry.hpp"

namespace vesk::py::kmedoids_entry {
namespace {

// silhouette(dist, assi, samples) and medoid_silhouette(dist, meds,
// samples): (score, per-object values, empty unless `samples`).
template <class T, bool Medoids>
PyObject* silhouette_pair(const Args& a) {
    const ArrayView<T> dist = array_argument<T>(a, 0, 2);
    const ArrayView<uint64_t> vector_arg = array_argument<uint64_t>(a, 1, 1);
    const bool samples = a.convert(2, to_bool);
    const SquareInput<T> in(dist, vector_arg);
    auto r = run_polling([&] {
        const std::span<const uint64_t> values(in.values);
        if constexpr (Medoids) return kmedoids::medoid_silhouette(in.mat, values, samples);
        else return kmedoids::silhouette(in.mat, values, samples);
    });
    return tuple_of(Ref(loss_object(r.first)), Ref(f64_array(std::move(r.second))));
}

template <class T>
PyObject* silhouette_body(const Args& a) {
    return silhouette_pair<T, false>(a);
}
template <class T>
PyObject* medoid_silhouette_body(const Args& a) {
    return silhouette_pair<T, true>(a);
}

// par_silhouette(dist, assi, n_cpu): the score; the pool is built after the
// shape check and before the copy of `assi`.
template <class T>
PyObject* par_silhouette_body(const Args& a) {
    const ArrayView<T> dist = array_argument<T>(a, 0, 2);
    const ArrayView<uint64_t> assi_arg = array_argument<uint64_t>(a, 1, 1);
    const uint64_t n_cpu = u64_argument(a, 2);
    Matrix<T> storage;
    const auto mat = square_view(dist, storage);
    const auto pool = dedicated_pool(n_cpu);
    const std::vector<uint64_t> assi = copy_vector(assi_arg);
    double score = 0.0;
    run_polling([&] { pool->run([&] { score = kmedoids::par_silhouette(mat, std::span<const uint64_t>(assi)); }); });
    return loss_object(score);
}

}  // namespace
}  // namespace vesk::py::kmedoids_entry

VESK_KMEDOIDS_FLOATS_I32(silhouette, silhouette_body)
VESK_KMEDOIDS_FLOATS_I32(par_silhouette, par_silhouette_body)
VESK_KMEDOIDS_FLOATS_I32(medoid_silhouette, medoid_silhouette_body)
