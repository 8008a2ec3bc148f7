#include "cluster/kmeans/bounded.hpp"

#include "cluster/kmeans/bounded_frame.hpp"

namespace vesk {

template <class T>
KMeansResult<T> run_bounded_kmeans(BoundedVariant variant, KMeansJob<T> job, const BoundedOptions<T>& options) {
    switch (variant) {
        case BoundedVariant::elkan: return run_elkan_with(true, job, options);
        case BoundedVariant::simp_elkan: return run_elkan_with(false, job, options);
        case BoundedVariant::hamerly: return run_hamerly_with(true, job, options);
        case BoundedVariant::simp_hamerly: return run_hamerly_with(false, job, options);
        case BoundedVariant::exponion: return run_exponion_with(job, options);
        case BoundedVariant::shallot: return run_shallot_with(job, options);
    }
    throw InternalFault("unknown bound-accelerated variant");
}

template KMeansResult<float> run_bounded_kmeans<float>(BoundedVariant, KMeansJob<float>, const BoundedOptions<float>&);
template KMeansResult<double> run_bounded_kmeans<double>(BoundedVariant, KMeansJob<double>,
                                                         const BoundedOptions<double>&);

}  // namespace vesk
