// The k-medoids functions that optimise a silhouette (FastMSC, FasterMSC,
// DynMSC, PAMMEDSIL, PAMSIL) and alternating k-medoids, per element type.
// Each runs on the calling thread with the interpreter lock held and polls
// for signals from its loops.
#include <cstdint>
#include <span>
#include <vector>

#include "binding/functions.hpp"
#include "kmedoids/alternating.hpp"
#include "kmedoids/dynmsc.hpp"
#include "kmedoids/fastermsc.hpp"
#include "kmedoids/fastmsc.hpp"
#include "kmedoids/pammedsil.hpp"
#include "kmedoids/pamsil.hpp"
#include "kmedoids_entry.hpp"

namespace vesk::py::kmedoids_entry {
namespace {

template <class T>
using Condensed = kmedoids::CondensedDissimilarity<T>;

template <class T>
PyObject* fastmsc_body(const Args& a) {
    return condensed_swap<T, &kmedoids::fastmsc<Condensed<T>>>(a);
}
template <class T>
PyObject* fastermsc_body(const Args& a) {
    return condensed_swap<T, &kmedoids::fastermsc<Condensed<T>>>(a);
}
template <class T>
PyObject* pammedsil_body(const Args& a) {
    return condensed_swap<T, &kmedoids::pammedsil<Condensed<T>>>(a);
}
template <class T>
PyObject* pamsil_body(const Args& a) {
    return condensed_swap<T, &kmedoids::pamsil<Condensed<T>>>(a);
}

// dynmsc(dist, meds, minimum_k, max_iter): (loss, labels, medoids, best k,
// silhouettes, k range, n_iter, n_swap); the k range labels the silhouettes.
template <class T>
PyObject* dynmsc_body(const Args& a) {
    const ArrayView<T> dist = array_argument<T>(a, 0, 2);
    const ArrayView<uint64_t> meds_arg = array_argument<uint64_t>(a, 1, 1);
    const uint64_t minimum_k = u64_argument(a, 2);
    const uint64_t max_iter = u64_argument(a, 3);
    SquareInput<T> in(dist, meds_arg);
    const uint64_t k0 = in.values.size();
    auto r = run_polling([&] { return kmedoids::dynmsc(in.mat, in.values, minimum_k, max_iter); });
    std::vector<uint64_t> range;
    for (uint64_t k = std::min(k0, std::max<uint64_t>(minimum_k, 1)); k <= k0; ++k) range.push_back(k);
    return tuple_of(Ref(loss_object(r.loss)), Ref(u64_array(std::move(r.labels))), Ref(u64_array(std::move(r.medoids))),
                    Ref(count_object(r.best_k)), Ref(f64_array(std::move(r.silhouettes))),
                    Ref(u64_array(std::move(range))), Ref(count_object(r.n_iter)), Ref(count_object(r.n_swap)));
}

// alternating(dist, meds, max_iter): (loss, labels, medoids, n_iter).
template <class T>
PyObject* alternating_body(const Args& a) {
    const ArrayView<T> dist = array_argument<T>(a, 0, 2);
    const ArrayView<uint64_t> meds_arg = array_argument<uint64_t>(a, 1, 1);
    const uint64_t max_iter = u64_argument(a, 2);
    SquareInput<T> in(dist, meds_arg);
    auto r = run_polling([&] { return kmedoids::alternating(in.mat, std::span<uint64_t>(in.values), max_iter); });
    return tuple_of(Ref(loss_object(r.loss)), Ref(u64_array(std::move(r.labels))), Ref(u64_array(std::move(in.values))),
                    Ref(count_object(r.n_iter)));
}

}  // namespace
}  // namespace vesk::py::kmedoids_entry

VESK_KMEDOIDS_FLOATS(fastmsc, fastmsc_body)
VESK_KMEDOIDS_FLOATS(fastermsc, fastermsc_body)
VESK_KMEDOIDS_FLOATS(dynmsc, dynmsc_body)
VESK_KMEDOIDS_FLOATS(pammedsil_swap, pammedsil_body)
VESK_KMEDOIDS_FLOATS(pamsil_swap, pamsil_body)
VESK_KMEDOIDS_TYPES(alternating, alternating_body)
