// Seeding over a CSR matrix: the chosen rows are densified into the centre
// rows; the weighted methods run the dense seeding on a dense copy.
#include "cluster/kmeans/init/seeding.hpp"
#include "cluster/kmeans/init/weighted_seeding.hpp"

namespace vesk {

namespace {

// Both indices are checked before anything is written, so a bad index throws InternalFault and
// leaves the centre row untouched; densify_row then fills exactly centers.cols entries of row
// `to`.
template <class T>
void copy_csr_row(const CsrMatrix<T>& data, size_t from, Matrix<T>& centers, size_t to) {
    if (from >= data.nrows || to >= centers.rows) throw InternalFault("assertion failed: index < dim");
    data.densify_row(from, std::span<T>(centers.row(to), centers.cols));
}

// Hands the shared seeding two callables: the first centre is densified straight from the CSR row,
// and the distance passes run on a full dense copy. NoObserver with observe_all false keeps no
// per-point state, so the last centre gets no distance pass.
template <class T, bool Geometric>
void weighted_csr_seeding(Pcg32& rng, const CsrMatrix<T>& data, Matrix<T>& centers, size_t k) {
    seeding_detail::weighted_seeding_over<T, Geometric>(
        rng, data.nrows, data.ncols, [&](size_t from, size_t to) { copy_csr_row(data, from, centers, to); },
        [&](Matrix<T>& storage) {
            // The storage matrix belongs to weighted_seeding_over and lives for the whole seeding,
            // so the returned view stays valid while the passes read it.
            storage = csr_to_dense(data);
            return storage.view();
        },
        centers, k, seeding_detail::NoObserver{}, false);
}

}  // namespace

// Centre row t takes the t-th sampled index, so centre order follows the sampling order.
template <class T>
void init_random_rows(Pcg32& rng, const CsrMatrix<T>& data, Matrix<T>& centers, size_t k) {
    const std::vector<size_t> idx = sample_distinct_indices(rng, data.nrows, k);
    for (size_t t = 0; t < idx.size(); ++t) copy_csr_row(data, idx[t], centers, t);
}

template <class T>
void init_centers(InitMethod<T>& method, const CsrMatrix<T>& data, Matrix<T>& centers, size_t k) {
    // The shape is checked before the method is inspected, so a mismatched array fails with
    // nothing written for any method.
    if (centers.rows != k || centers.cols != data.ncols) throw InternalFault("centre array is not k x d");
    if (auto* m = std::get_if<init_kind::Random>(&method)) {
        init_random_rows(m->rng, data, centers, k);
    } else if (std::holds_alternative<init_kind::First>(method)) {
        // copy_csr_row throws InternalFault when the matrix has fewer than k rows.
        for (size_t i = 0; i < k; ++i) copy_csr_row(data, i, centers, i);
    } else if (auto* m = std::get_if<init_kind::Fixed<T>>(&method)) {
        seeding_detail::copy_fixed(m->centers, centers, k);
    } else if (auto* m = std::get_if<init_kind::KMeansPlusPlus>(&method)) {
        weighted_csr_seeding<T, false>(m->rng, data, centers, k);
    } else if (auto* m = std::get_if<init_kind::KGeometricPlusPlus>(&method)) {
        weighted_csr_seeding<T, true>(m->rng, data, centers, k);
    }
}

// Explicit instantiations for float and double let other files link against these definitions.
#define VESK_CSR_SEEDING_INSTANTIATE(T)                                                     \
    template void init_centers<T>(InitMethod<T>&, const CsrMatrix<T>&, Matrix<T>&, size_t); \
    template void init_random_rows<T>(Pcg32&, const CsrMatrix<T>&, Matrix<T>&, size_t);
VESK_CSR_SEEDING_INSTANTIATE(float)
VESK_CSR_SEEDING_INSTANTIATE(double)

}  // namespace vesk
