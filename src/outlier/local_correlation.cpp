#include "outlier/local_correlation.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <numeric>

#include "math/blas.hpp"

namespace vesk::outlier {

bool symmetric_eigen(std::vector<double>& matrix, size_t n, std::vector<double>& values) {
    require(n <= static_cast<size_t>(INT_MAX), "matrix too large for LAPACK");
    const int order = static_cast<int>(n);
    int info = 0;
    values.resize(n);
    double query = 0;
    const int ask = -1;
    const auto& syev = blas::lapack().dsyev;
    syev("V", "U", &order, nullptr, &order, values.data(), &query, &ask, &info, 1, 1);
    if (info != 0) return false;
    // The answer as a count, saturating: what does not fit an int is a fault.
    require(query >= 0 && query <= static_cast<double>(INT_MAX), "LAPACK workspace size out of range");
    const int size = std::max(1, static_cast<int>(query));
    std::vector<double> work(static_cast<size_t>(size));
    syev("V", "L", &order, matrix.data(), &order, values.data(), work.data(), &size, &info, 1, 1);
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
    std::vector<double> cov(d * d, 0.0);
    for (size_t r = 0; r < count; ++r) {
        const double* row = &centred[r * d];
        for (size_t a = 0; a < d; ++a)
            for (size_t b = 0; b < d; ++b) cov[a * d + b] = cov[a * d + b] + row[a] * row[b];
    }
    for (double& v : cov) v /= length;

    // cov is symmetric: its row-major layout is also column-major.
    std::vector<double> values;
    if (!symmetric_eigen(cov, d, values)) return std::nullopt;
    std::vector<size_t> order(d);
    std::iota(order.begin(), order.end(), size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return values[b] < values[a]; });
    model.eigenvalues.resize(d);
    model.eigenvectors.resize(d * d);
    for (size_t m = 0; m < d; ++m) {
        model.eigenvalues[m] = std::fmax(values[order[m]], 1e-12);
        std::copy_n(&cov[order[m] * d], d, &model.eigenvectors[m * d]);
    }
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
