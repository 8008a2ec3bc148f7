// The k-medoids functions of the swap-based optimisers and PAM BUILD, per
// element type. Each runs on the calling thread with the interpreter lock
// held and polls for signals from its loops; par_fasterpam runs inside a
// pool of its own for the length of the call.
#include <cstdint>
#include <span>
#include <vector>

#include "binding/functions.hpp"
#include "kmedoids/fasterpam.hpp"
#include "kmedoids/fastpam1.hpp"
#include "kmedoids/pam.hpp"
#include "kmedoids/par_fasterpam.hpp"
#include "kmedoids_entry.hpp"
#include "random/chacha12.hpp"

namespace vesk::py::kmedoids_entry {
namespace {

template <class T>
PyObject* fasterpam_body(const Args& a) {
    return condensed_swap<T, &kmedoids::fasterpam<kmedoids::CondensedDissimilarity<T>>>(a);
}
template <class T>
PyObject* fastpam1_body(const Args& a) {
    return condensed_swap<T, &kmedoids::fastpam1<kmedoids::CondensedDissimilarity<T>>>(a);
}
template <class T>
PyObject* pam_swap_body(const Args& a) {
    return condensed_swap<T, &kmedoids::pam_swap<kmedoids::CondensedDissimilarity<T>>>(a);
}

// rand_fasterpam(dist, meds, max_iter, seed).
template <class T>
PyObject* rand_fasterpam_body(const Args& a) {
    const SwapArguments<T> args(a);
    const uint64_t seed = u64_argument(a, 3);
    SwapInput<T> in(args);
    ChaCha12 generator = ChaCha12::from_seed(seed);
    auto r = run_polling([&] { return kmedoids::rand_fasterpam(in.dist, in.medoids(), args.max_iter, generator); });
    return swap_result(std::move(r), std::move(in.meds));
}

// par_fasterpam(dist, meds, max_iter, seed, n_cpu): the pool is built after
// the conversions and before the copies, and released last.
template <class T>
PyObject* par_fasterpam_body(const Args& a) {
    const SwapArguments<T> args(a);
    const uint64_t seed = u64_argument(a, 3);
    const uint64_t n_cpu = u64_argument(a, 4);
    const auto pool = dedicated_pool(n_cpu);
    SwapInput<T> in(args, pool.get());
    ChaCha12 generator = ChaCha12::from_seed(seed);
    kmedoids::SwapResult<T> r;
    run_polling([&] {
        pool->run([&] { r = kmedoids::par_fasterpam(in.dist, in.medoids(), args.max_iter, generator); });
    });
    return swap_result(std::move(r), std::move(in.meds));
}

// pam_build(dist, k): (loss, labels, medoids, 1).
template <class T>
PyObject* pam_build_body(const Args& a) {
    const ArrayView<T> dist = array_argument<T>(a, 0, 2);
    const uint64_t k = u64_argument(a, 1);
    Matrix<T> storage;
    const auto mat = square_view(dist, storage);
    auto r = run_polling([&] { return kmedoids::pam_build(mat, k); });
    return tuple_of(Ref(loss_object(r.loss)), Ref(u64_array(std::move(r.labels))), Ref(u64_array(std::move(r.medoids))),
                    Ref(count_object(1)));
}

}  // namespace
}  // namespace vesk::py::kmedoids_entry

VESK_KMEDOIDS_TYPES(fasterpam, fasterpam_body)
VESK_KMEDOIDS_TYPES(rand_fasterpam, rand_fasterpam_body)
VESK_KMEDOIDS_TYPES(fastpam1, fastpam1_body)
VESK_KMEDOIDS_TYPES(pam_swap, pam_swap_body)
VESK_KMEDOIDS_TYPES(pam_build, pam_build_body)
VESK_KMEDOIDS_TYPES(par_fasterpam, par_fasterpam_body)
