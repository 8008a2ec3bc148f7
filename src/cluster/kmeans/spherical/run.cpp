// Seeding, normalisation and the chosen form, for dense and CSR data.
#include <cstdint>
#include <vector>

#include "api/csr.hpp"
#include "cluster/kmeans/init/seeding.hpp"
#include "cluster/kmeans/spherical/centres.hpp"
#include "cluster/kmeans/spherical/forms.hpp"
#include "cluster/kmeans/spherical/pass.hpp"
#include "cluster/kmeans/spherical/rows.hpp"
#include "cluster/kmeans/util.hpp"

namespace vesk::spherical {

namespace {

// The overload picked by the data type chooses the row adapter, so run_spherical is written once
// for dense and CSR input alike.
template <class T>
DenseRows<T> row_source(const MatrixView<T>& data) {
    return DenseRows<T>(data);
}
template <class T>
CsrRows<T> row_source(const CsrMatrix<T>& data) {
    return CsrRows<T>(data);
}

}  // namespace

// A process-wide flag that starts off and is returned by reference so callers can switch it. The
// simplified Hamerly form reads it to check its bounds after the first assignment.
bool& verify_bounds() {
    static bool on = false;
    return on;
}

template <class T, class Data>
KMeansResult<T> run_spherical(Form form, InitMethod<T>& init, const Data& data, uint64_t k, uint64_t max_iter, T tol) {
    // Built first, because its column count gives d for the centre matrix.
    auto rows = row_source(data);
    {
        // Every form keeps a label per point and a count per cluster: sizes
        // that cannot exist fail here, before a seeding that walks k rows.
        std::vector<uint64_t> labels, counts;
        labels.reserve(rows.rows());
        counts.reserve(k);
    }
    // centre_array refuses a k x d size that could never be allocated before it zero-fills the
    // matrix.
    Matrix<T> centers = centre_array<T>(k, rows.cols());
    // Seeding works on the raw dense or CSR data rather than on the row adapter.
    init_centers(init, data, centers, k);
    // The seeded centres are normalised here once, so every form starts from the same centres.
    normalize_centers(centers);
    // Each case moves the centres into its form, which returns the whole result. A Form value
    // outside these cases falls through to the throw below.
    switch (form) {
        case Form::lloyd: return spherical_lloyd(rows, std::move(centers), max_iter, tol);
        case Form::elkan: return spherical_elkan(rows, std::move(centers), max_iter, tol);
        case Form::simp_elkan: return spherical_simp_elkan(rows, std::move(centers), max_iter, tol);
        case Form::hamerly: return spherical_hamerly(rows, std::move(centers), max_iter, tol);
        case Form::simp_hamerly: return spherical_simp_hamerly(rows, std::move(centers), max_iter, tol);
    }
    throw InternalFault("unknown spherical k-means form");
}

// These are the only instantiations: float or double, with dense or CSR input.
template KMeansResult<float> run_spherical<float>(Form, InitMethod<float>&, const MatrixView<float>&, uint64_t,
                                                  uint64_t, float);
template KMeansResult<double> run_spherical<double>(Form, InitMethod<double>&, const MatrixView<double>&, uint64_t,
                                                    uint64_t, double);
template KMeansResult<float> run_spherical<float>(Form, InitMethod<float>&, const CsrMatrix<float>&, uint64_t,
                                                  uint64_t, float);
template KMeansResult<double> run_spherical<double>(Form, InitMethod<double>&, const CsrMatrix<double>&, uint64_t,
                                                    uint64_t, double);

}  // namespace vesk::spherical
