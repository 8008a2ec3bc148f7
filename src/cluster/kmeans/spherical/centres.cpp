#include "cluster/kmeans/spherical/centres.hpp"

#include <cmath>

#include "api/errors.hpp"
#include "api/interrupt.hpp"
#include "api/parallel.hpp"
#include "cluster/kmeans/spherical/kernels.hpp"
#include "cluster/kmeans/spherical/pass.hpp"
#include "math/kernels.hpp"

namespace vesk::spherical {

namespace {

// Scales v to unit length when its squared length is positive; returns
// whether it did.
template <class T>
bool scale_to_unit(T* v, size_t d) {
    const T s = dot_product(v, v, d);
    if (!(s > T(0))) return false;
    const T inv = T(1) / std::sqrt(s);
    math::vec_scale(std::span<T>(v, d), inv, d);
    return true;
}

}  // namespace

template <class T>
void normalize_centers(Matrix<T>& centers) {
    for (size_t c = 0; c < centers.rows; ++c) scale_to_unit(centers.row(c), centers.cols);
}

template <class T>
void recompute_centers(Matrix<T>& centers, const Matrix<T>& sums, std::span<const uint64_t> counts) {
    const size_t d = centers.cols;
    for (size_t j = 0; j < centers.rows; ++j) {
        if (counts[j] == 0) continue;
        const T f = T(1) / static_cast<T>(counts[j]);
        math::vec_scaled_copy(std::span<T>(centers.row(j), d), std::span<const T>(sums.row(j), d), f, d);
        scale_to_unit(centers.row(j), d);
    }
}

template <class T>
void update_centers_with_shift(Matrix<T>& centers, const Matrix<T>& sums, std::span<const uint64_t> counts,
                               std::vector<T>& shift_sims) {
    const size_t d = centers.cols;
    std::vector<T> mean(d, T(0));
    for (size_t c = 0; c < centers.rows; ++c) {
        shift_sims[c] = T(1);
        if (counts[c] == 0) continue;
        const T f = T(1) / static_cast<T>(counts[c]);
        math::vec_scaled_copy(std::span<T>(mean), std::span<const T>(sums.row(c), d), f, d);
        if (!scale_to_unit(mean.data(), d)) continue;  // a zero or NaN mean is never stored
        T* centre = centers.row(c);
        const T moved = dot_product(mean.data(), static_cast<const T*>(centre), d);
        shift_sims[c] = moved > T(1) ? T(1) : moved;  // NaN stays NaN
        for (size_t j = 0; j < d; ++j) centre[j] = mean[j];
    }
}

// The rows of the pair table are shared out over the pool; each pair is
// computed once, by the chunk that holds its larger index, and each chunk
// keeps its own maxima, merged at the end: all values lie in [0, 1], so the
// largest of them does not depend on the order they are met in.
template <class T>
void compute_center_half_sims(const Matrix<T>& centers, Matrix<T>* half_sims, std::vector<T>* nearest) {
    const size_t k = centers.rows, d = centers.cols;
    if (half_sims) {
        *half_sims = Matrix<T>(k, k);
        for (size_t a = 0; a < k; ++a) (*half_sims)(a, a) = T(1);
    }
    if (nearest) nearest->assign(k, T(0));
    std::vector<char> rows(k);
    auto parts = par_point_chunk_map(std::span<char>(rows), [&](size_t, std::span<char> part) {
        std::vector<T> largest(nearest ? k : 0, T(0));
        const size_t lo = static_cast<size_t>(part.data() - rows.data());
        for (size_t a = lo; a < lo + part.size() && !cancelled_at(a - lo); ++a) {
            for (size_t b = 0; b < a; ++b) {
                const T v = half_angle_sim(dot_product(centers.row(a), centers.row(b), d));
                if (half_sims) (*half_sims)(a, b) = (*half_sims)(b, a) = v;
                if (nearest) {
                    if (v > largest[a]) largest[a] = v;
                    if (v > largest[b]) largest[b] = v;
                }
            }
        }
        return largest;
    });
    if (!nearest) return;
    for (const std::vector<T>& part : parts)
        for (size_t j = 0; j < k; ++j)
            if (part[j] > (*nearest)[j]) (*nearest)[j] = part[j];
}

#define VESK_SPHERICAL_CENTRES(T)                                                                              \
    template void normalize_centers<T>(Matrix<T>&);                                                            \
    template void recompute_centers<T>(Matrix<T>&, const Matrix<T>&, std::span<const uint64_t>);               \
    template void update_centers_with_shift<T>(Matrix<T>&, const Matrix<T>&, std::span<const uint64_t>,        \
                                               std::vector<T>&);                                               \
    template void compute_center_half_sims<T>(const Matrix<T>&, Matrix<T>*, std::vector<T>*);
VESK_SPHERICAL_CENTRES(float)
VESK_SPHERICAL_CENTRES(double)

}  // namespace vesk::spherical
