/*
 * Maps each bound-accelerated k-means variant onto a runner from bounded_frame.hpp and offers one
 * entry point per variant with default options. Since these templates are defined in this source
 * file, they are explicitly instantiated for float and double so other units can link against
 * them.
 */
#include "cluster/kmeans/bounded.hpp"

#include <utility>

#include "cluster/kmeans/bounded_frame.hpp"

namespace vesk {

template <class T>
KMeansResult<T> run_bounded_kmeans(BoundedVariant variant, KMeansJob<T> job, const BoundedOptions<T>& options) {
    // Every case returns. The elkan and simp_elkan pair share run_elkan_with, and the hamerly and
    // simp_hamerly pair share run_hamerly_with; within each pair only the leading boolean differs,
    // true for the first name.
    switch (variant) {
        case BoundedVariant::elkan: return run_elkan_with(true, job, options);
        case BoundedVariant::simp_elkan: return run_elkan_with(false, job, options);
        case BoundedVariant::hamerly: return run_hamerly_with(true, job, options);
        case BoundedVariant::simp_hamerly: return run_hamerly_with(false, job, options);
        case BoundedVariant::exponion: return run_exponion_with(job, options);
        case BoundedVariant::shallot: return run_shallot_with(job, options);
    }
    // Reached only when `variant` holds a value outside the enumerators, such as a cast integer.
    throw InternalFault("unknown bound-accelerated variant");
}

// The entry points: each variant with the default options.
template <class T> KMeansResult<T> run_elkan(KMeansJob<T> job) { return run_bounded_kmeans(BoundedVariant::elkan, std::move(job), {}); }
template <class T> KMeansResult<T> run_simp_elkan(KMeansJob<T> job) { return run_bounded_kmeans(BoundedVariant::simp_elkan, std::move(job), {}); }
template <class T> KMeansResult<T> run_hamerly(KMeansJob<T> job) { return run_bounded_kmeans(BoundedVariant::hamerly, std::move(job), {}); }
template <class T> KMeansResult<T> run_simp_hamerly(KMeansJob<T> job) { return run_bounded_kmeans(BoundedVariant::simp_hamerly, std::move(job), {}); }
template <class T> KMeansResult<T> run_exponion(KMeansJob<T> job) { return run_bounded_kmeans(BoundedVariant::exponion, std::move(job), {}); }
template <class T> KMeansResult<T> run_shallot(KMeansJob<T> job) { return run_bounded_kmeans(BoundedVariant::shallot, std::move(job), {}); }

// Instantiates the six entry points for one element type; the macro is undefined right after its
// two uses.
#define VESK_BOUNDED_ENTRIES(T)                                   \
    template KMeansResult<T> run_elkan<T>(KMeansJob<T>);          \
    template KMeansResult<T> run_simp_elkan<T>(KMeansJob<T>);     \
    template KMeansResult<T> run_hamerly<T>(KMeansJob<T>);        \
    template KMeansResult<T> run_simp_hamerly<T>(KMeansJob<T>);   \
    template KMeansResult<T> run_exponion<T>(KMeansJob<T>);       \
    template KMeansResult<T> run_shallot<T>(KMeansJob<T>);
VESK_BOUNDED_ENTRIES(float)
VESK_BOUNDED_ENTRIES(double)
#undef VESK_BOUNDED_ENTRIES

template KMeansResult<float> run_bounded_kmeans<float>(BoundedVariant, KMeansJob<float>, const BoundedOptions<float>&);
// The dispatcher itself is instantiated too, so callers can pass options other than the defaults.
template KMeansResult<double> run_bounded_kmeans<double>(BoundedVariant, KMeansJob<double>,
                                                         const BoundedOptions<double>&);

}  // namespace vesk
