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

// fastmsc, fastermsc, pammedsil_swap, pamsil_swap: (dist, meds, max_iter).
template <class T, auto Algorithm>
PyObject* condensed_msc(const Args& a) {
    const SwapArguments<T> args(a);
    SwapInput<T> in(args);
    auto r = run_polling([&] { return Algorithm(in.dist, in.medoids(), args.max_iter); });
    return swap_result(std::move(r), std::move(in.meds));
}

template <class T>
using Condensed = kmedoids::CondensedDissimilarity<T>;

template <class T>
PyObject* fastmsc_body(const Args& a) {
    return condensed_msc<T, &kmedoids::fastmsc<Condensed<T>>>(a);
}
template <class T>
PyObject* fastermsc_body(const Args& a) {
    return condensed_msc<T, &kmedoids::fastermsc<Condensed<T>>>(a);
}
template <class T>
PyObject* pammedsil_body(const Args& a) {
    return condensed_msc<T, &kmedoids::pammedsil<Condensed<T>>>(a);
}
template <class T>
PyObject* pamsil_body(const Args& a) {
    return condensed_msc<T, &kmedoids::pamsil<Condensed<T>>>(a);
}

// dynmsc(dist, meds, minimum_k, max_iter): (loss, labels, medoids, best k,
// silhouettes, k range, n_iter, n_swap); the k range labels the silhouettes.
template <class T>
PyObject* dynmsc_body(const Args& a) {
    const ArrayView<T> dist = array_argument<T>(a, 0, 2);
    const ArrayView<uint64_t> meds_arg = array_argument<uint64_t>(a, 1, 1);
    const uint64_t minimum_k = u64_argument(a, 2);
    const uint64_t max_iter = u64_argument(a, 3);
    Matrix<T> storage;
    const auto mat = square_view(dist, storage);
    std::vector<uint64_t> meds = copy_vector(meds_arg);
    const uint64_t k0 = meds.size();
    auto r = run_polling([&] { return kmedoids::dynmsc(mat, meds, minimum_k, max_iter); });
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
    Matrix<T> storage;
    const auto mat = square_view(dist, storage);
    std::vector<uint64_t> meds = copy_vector(meds_arg);
    auto r = run_polling([&] { return kmedoids::alternating(mat, std::span<uint64_t>(meds), max_iter); });
    return tuple_of(Ref(loss_object(r.loss)), Ref(u64_array(std::move(r.labels))), Ref(u64_array(std::move(meds))),
                    Ref(count_object(r.n_iter)));
}

}  // namespace
}  // namespace vesk::py::kmedoids_entry

#define VESK_KMEDOIDS_FLOATS(family, body)                                             \
    VESK_FUNCTION(family##_f32, &vesk::py::kmedoids_entry::body<float>)                \
    VESK_FUNCTION(family##_f64, &vesk::py::kmedoids_entry::body<double>)

VESK_KMEDOIDS_FLOATS(fastmsc, fastmsc_body)
VESK_KMEDOIDS_FLOATS(fastermsc, fastermsc_body)
VESK_KMEDOIDS_FLOATS(dynmsc, dynmsc_body)
VESK_KMEDOIDS_FLOATS(pammedsil_swap, pammedsil_body)
VESK_KMEDOIDS_FLOATS(pamsil_swap, pamsil_body)
VESK_KMEDOIDS_FLOATS(alternating, alternating_body)
VESK_FUNCTION(alternating_i32, &vesk::py::kmedoids_entry::alternating_body<int32_t>)
VESK_FUNCTION(alternating_i64, &vesk::py::kmedoids_entry::alternating_body<int64_t>)
