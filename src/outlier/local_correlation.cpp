#include "outlier/local_correlation.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <new>
#include <numeric>

#include "api/interrupt.hpp"
#include "math/blas.hpp"
#include "outlier/allocation.hpp"

namespace vesk::outlier {

namespace {

// LAPACK's workspace for an n x n decomposition, in values; 0 when the
// query fails.
int eigen_workspace(size_t n) {
    require(n <= static_cast<size_t>(INT_MAX), "matrix too large for LAPACK");
    const int order = static_cast<int>(n);
    int info = 0;
    double query = 0, value = 0;
    const int ask = -1;
    blas::lapack().dsyev("V", "U", &order, nullptr, &order, &value, &query, &ask, &info, 1, 1);
    if (info != 0) return 0;
    // The answer as a count, saturating: what does not fit an int is a fault.
    require(query >= 0 && query <= static_cast<double>(INT_MAX), "LAPACK workspace size out of range");
    return std::max(1, static_cast<int>(query));
}

}  // namespace

void require_local_correlation_fits(size_t d, size_t count) {
    if (d == 0 || count < 2) return;
    // The covariance (which becomes the eigenvectors), the centred rows, the
    // eigenvalues and their order, and LAPACK's workspace, all in doubles.
    constexpr size_t most = static_cast<size_t>(PTRDIFF_MAX) / sizeof(double);
    if (d > most / d || count > most / d || d > static_cast<size_t>(INT_MAX)) throw std::bad_alloc();
    const size_t values = d * d + count * d + 2 * d + static_cast<size_t>(eigen_workspace(d));
    if (values > most || !can_allocate(values * sizeof(double))) throw std::bad_alloc();
}

bool symmetric_eigen(std::vector<double>& matrix, size_t n, std::vector<double>& values) {
    const int order = static_cast<int>(n);
    const int size = eigen_workspace(n);
    if (size == 0) return false;
    values.resize(n);
    std::vector<double> work(static_cast<size_t>(size));
    int info = 0;
    blas::lapack().dsyev("V", "L", &order, matrix.data(), &order, values.data(), work.data(), &size, &info, 1, 1);
    return info == 0;
}

template <class T>
std::optional<LocalCorrelation> local_correlation(const DetectorInput<T>& in, std::span<const uint64_t> neighbours) {
    const size_t count = neighbours.size(), d = in.d();
    if (count == 0) return std::nullopt;
    LocalCorrelation model;
    model.centroid.assign(d, 0.0);
    for (uint64_t r : neighbours) {
        const std::span<const T> x = in.row(r);
        for (size_t c = 0; c < d; ++c) model.centroid[c] = model.centroid[c] + static_cast<double>(x[c]);
    }
    const double length = static_cast<double>(count);
    for (double& c : model.centroid) c /= length;
    if (d == 0 || count == 1) return std::nullopt;

    std::vector<double> centred(count * d);
    for (size_t r = 0; r < count; ++r) {
        const std::span<const T> x = in.row(neighbours[r]);
        for (size_t c = 0; c < d; ++c) centred[r * d + c] = static_cast<double>(x[c]) - model.centroid[c];
    }
    // Row a of the covariance at a time, zeroed as it comes (each entry
    // still sums the rows in order), so that wide data stops on Ctrl-C
    // between rows.
    std::vector<double> cov;
    cov.reserve(d * d);
    for (size_t a = 0; a < d; ++a) {
        if (a % 64 == 0) throw_if_cancelled();
        cov.resize((a + 1) * d, 0.0);
        double* line = &cov[a * d];
        for (size_t r = 0; r < count; ++r) {
            const double* row = &centred[r * d];
            for (size_t b = 0; b < d; ++b) line[b] = line[b] + row[a] * row[b];
        }
        for (size_t b = 0; b < d; ++b) line[b] /= length;
    }
    centred = {};

    // cov is symmetric: its row-major layout is also column-major.
    std::vector<double> values;
    throw_if_cancelled();
    if (!symmetric_eigen(cov, d, values)) return std::nullopt;
    throw_if_cancelled();
    std::vector<size_t> order(d);
    std::iota(order.begin(), order.end(), size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return values[b] < values[a]; });
    model.eigenvalues.resize(d);
    for (size_t m = 0; m < d; ++m) model.eigenvalues[m] = std::fmax(values[order[m]], 1e-12);
    // Axis m is eigenvector order[m]: the vectors are moved into that order
    // in place, cycle by cycle, rather than into a second d x d matrix.
    std::vector<double> held(d);
    std::vector<bool> placed(d, false);
    for (size_t start = 0; start < d; ++start) {
        if (placed[start]) continue;
        std::copy_n(&cov[start * d], d, held.data());
        for (size_t m = start;;) {
            placed[m] = true;
            const size_t from = order[m];
            if (from == start) {
                std::copy_n(held.data(), d, &cov[m * d]);
                break;
            }
            std::copy_n(&cov[from * d], d, &cov[m * d]);
            m = from;
        }
    }
    model.eigenvectors = std::move(cov);
    return model;
}

template <class T>
std::vector<double> cumulative_deviations(const LocalCorrelation& model, std::span<const T> x) {
    const size_t d = model.centroid.size();
    std::vector<double> s(d);
    double running = 0.0;
    for (size_t m = 0; m < d; ++m) {
        const double* v = &model.eigenvectors[m * d];
        double p = -0.0;
        for (size_t c = 0; c < d; ++c) p += v[c] * (static_cast<double>(x[c]) - model.centroid[c]);
        running = running + (p * p) / model.eigenvalues[m];
        s[m] = running;
    }
    return s;
}

template std::optional<LocalCorrelation> local_correlation(const DetectorInput<float>&, std::span<const uint64_t>);
template std::optional<LocalCorrelation> local_correlation(const DetectorInput<double>&, std::span<const uint64_t>);
template std::vector<double> cumulative_deviations(const LocalCorrelation&, std::span<const float>);
template std::vector<double> cumulative_deviations(const LocalCorrelation&, std::span<const double>);

}  // namespace vesk::outlier
