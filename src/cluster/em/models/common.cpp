/*
 * Factors d x d row-major covariance matrices with LAPACK's Cholesky routine and uses the factor
 * for densities. cholesky_lower transposes the matrix, factors it, checks the pivots and moves the
 * factor back to row-major; regularized_cholesky prepares the matrix, calls it up to twice and
 * turns the factor's diagonal into the log normaliser that the density adds to minus half of
 * mahalanobis_squared.
 */
#include "cluster/em/models/common.hpp"

#include <algorithm>
#include <climits>
#include <cmath>

#include "api/errors.hpp"
#include "cluster/em/models/square_lines.hpp"
#include "math/blas.hpp"

namespace vesk::em {

namespace {

// Overloads pick spotrf or dpotrf by element type; the last argument is the length of the
// one-character uplo string.
void potrf(const char* uplo, const int* n, float* a, const int* lda, int* info) {
    blas::lapack().spotrf(uplo, n, a, lda, info, 1);
}
void potrf(const char* uplo, const int* n, double* a, const int* lda, int* info) {
    blas::lapack().dpotrf(uplo, n, a, lda, info, 1);
}

}  // namespace

template <class T>
std::optional<std::vector<T>> cholesky_lower(const std::vector<T>& matrix, size_t d) {
    // n reaches LAPACK as an int, so a d above INT_MAX is refused rather than narrowed.
    if (d == 0 || matrix.size() != d * d || d > static_cast<size_t>(INT_MAX)) return std::nullopt;
    // Row-major lower triangle = column-major upper: a transposed copy lets
    // LAPACK read our lower triangle as its own.
    std::vector<T> work = zeros_with_checks<T>(d * d);
    transposed_copy(matrix.data(), work.data(), d);
    const int n = static_cast<int>(d);
    int info = 0;
    potrf("L", &n, work.data(), &n, &info);
    if (info != 0) return std::nullopt;
    // LAPACK's reference routine also fails on a NaN pivot; OpenBLAS's own
    // one lets it through.
    for (size_t i = 0; i < d; ++i)
        if (!(work[i * d + i] > T(0))) return std::nullopt;
    // Back to row-major, zeros above the diagonal: LAPACK left the factor
    // in the column-major lower triangle, our upper one.
    for_each_mirrored_pair(work.data(), d, [](T& lower, T& upper) {
        lower = upper;
        upper = T(0);
    });
    return work;
}

template <class T>
T regularized_cholesky(std::vector<T>& matrix, size_t d, std::vector<T>& factor, T min_variance, T weight,
                       T d_log_2pi) {
    require(matrix.size() == d * d && factor.size() == d * d, "index out of bounds: matrix is not d x d");
    // The callers' sums fill only the lower triangle; mirroring first leaves the matrix symmetric
    // for the caller as well as for the factorisation.
    mirror_lower_triangle(matrix.data(), d);
    for (size_t i = 0; i < d; ++i)
        if (matrix[i * d + i] < min_variance) matrix[i * d + i] = min_variance;
    auto l = cholesky_lower(matrix, d);
    if (!l) {
        T trace = T(0);
        for (size_t i = 0; i < d; ++i) trace = trace + matrix[i * d + i];
        // 1e-100 is 0 in float32.
        const T tiny = static_cast<T>(1e-100);
        // The ridge is 1e-10 of the mean diagonal entry, e.g. trace 4 over d = 2 gives 2e-10; a
        // trace that is not above tiny, NaN included, gets 1e-5 instead.
        const T ridge = trace > tiny ? (trace * static_cast<T>(1e-10)) / static_cast<T>(d) : static_cast<T>(1e-5);
        for (size_t i = 0; i < d; ++i) matrix[i * d + i] = ridge + matrix[i * d + i];
        l = cholesky_lower(matrix, d);
    }
    if (l) factor = std::move(*l);
    bool all_zero = true;
    EntryCount checks;
    // The scan stops at the first row with a nonzero entry, so all_zero stays true only when every
    // entry is zero.
    for (size_t i = 0; i < d && all_zero; ++i) {
        const T* line = factor.data() + i * d;
        all_zero = std::all_of(line, line + d, [](T x) { return x == T(0); });
        checks.add(d);
    }
    // An identity factor gives ln L_ii = 0 below instead of ln 0.
    if (all_zero)
        for (size_t i = 0; i < d; ++i) factor[i * d + i] = T(1);
    T s = T(0);
    for (size_t i = 0; i < d; ++i) s = s + std::log(factor[i * d + i]);
    // For example weight 0.5, d = 1 and L_11 = 2 give ln 0.5 - 0.919 - ln 2, about -2.31.
    return (std::log(weight) + d_log_2pi * T(-0.5)) - s;
}

template <class T>
T mahalanobis_squared(const std::vector<T>& factor, const std::vector<T>& mean, const T* row, T* z) {
    EntryCount checks;
    const size_t d = mean.size();
    for (size_t i = 0; i < d; ++i) {
        const T* l = factor.data() + i * d;
        T s = row[i] - mean[i];
        // Forward substitution: z solves L z = x - mean, row i using the z[0..i) already found, so
        // the sum of z squared is the quadratic form with (L L')^-1.
        for (size_t k = 0; k < i; ++k) s = s - l[k] * z[k];
        z[i] = s / l[i];
        checks.add(i + 1);
    }
    T total = T(0);
    for (size_t i = 0; i < d; ++i) total = total + z[i] * z[i];
    return total;
}

template std::optional<std::vector<float>> cholesky_lower<float>(const std::vector<float>&, size_t);
template std::optional<std::vector<double>> cholesky_lower<double>(const std::vector<double>&, size_t);
template float regularized_cholesky<float>(std::vector<float>&, size_t, std::vector<float>&, float, float, float);
template double regularized_cholesky<double>(std::vector<double>&, size_t, std::vector<double>&, double, double,
                                             double);
template float mahalanobis_squared<float>(const std::vector<float>&, const std::vector<float>&, const float*, float*);
template double mahalanobis_squared<double>(const std::vector<double>&, const std::vector<double>&, const double*,
                                            double*);

}  // namespace vesk::em
