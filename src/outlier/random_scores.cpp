// Uniform random scores in [0, 1) from a ChaCha12 generator keyed from the
// seed (absent: 0), drawn in row order; float32 scores are the same draws
// rounded, so 1.0 can occur.
#include "outlier/detectors.hpp"
#include "random/chacha12.hpp"
#include "random/draws.hpp"

namespace vesk::outlier {

template <class T>
OutlierResult<T> random_scores(const DetectorInput<T>& in, std::optional<uint64_t> seed) {
    ChaCha12 generator = ChaCha12::from_seed(seed.value_or(0));
    std::vector<T> scores(in.n());
    for (T& s : scores) s = static_cast<T>(fraction53(generator));
    return OutlierResult<T>::make(std::move(scores), "Random outlier score");
}

}  // namespace vesk::outlier

VESK_OUTLIER_DETECTOR(random_scores, std::optional<uint64_t>)
