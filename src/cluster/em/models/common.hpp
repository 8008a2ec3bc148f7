// The linear algebra of the full-covariance Gaussian components: the LAPACK
// Cholesky factor of a d x d matrix, its repair when the matrix is not
// positive definite, and the squared Mahalanobis distance with the factor.
// Matrices and factors are d * d values, row-major; a factor holds L in its
// lower triangle and zeros above the diagonal.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

namespace vesk::em {

// The lower Cholesky factor of `matrix` (only its lower triangle is read),
// or nothing when the matrix does not hold d * d values or is not positive
// definite. d = 0 never reaches LAPACK, which would refuse it.
template <class T>
std::optional<std::vector<T>> cholesky_lower(const std::vector<T>& matrix, size_t d);

// Symmetrises `matrix` from its lower triangle, floors its diagonal at
// `min_variance` and factors it, adding a ridge to the diagonal and
// retrying once when that fails; `factor` takes the result, keeps what it
// held when both attempts fail, and becomes the identity when it is then
// all zeros. Returns ln(weight) - d_log_2pi / 2 - sum_i ln L_ii.
template <class T>
T regularized_cholesky(std::vector<T>& matrix, size_t d, std::vector<T>& factor, T min_variance, T weight,
                       T d_log_2pi);

// (x - mean)' (L L')^-1 (x - mean) by forward substitution; d = mean size.
// `z` is scratch of d values.
template <class T>
T mahalanobis_squared(const std::vector<T>& factor, const std::vector<T>& mean, const T* row, T* z);

}  // namespace vesk::em
