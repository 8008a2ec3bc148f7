// The gamma function helpers of the outlier detectors: ln Γ, the
// regularized lower incomplete gamma function P(a, x), and the gamma
// distribution with its approximate maximum-likelihood fit. All in float64,
// pure, callable from any thread.
#pragma once

#include <span>
#include <string>
#include <variant>

namespace vesk::statistics {

// The statistics code's error, returned as a value (never thrown).
struct AlgorithmError {
    enum class Kind {
        InvalidInput,
        ConversionError,
        EmptyData,
        DimensionMismatch,
        NumericalError,
        NotFitted,
        InvalidParameter,
        IndexOutOfBounds,
        MathematicalError,
    };
    Kind kind = Kind::InvalidInput;
    std::string message;

    // `InvalidInput { message: "..." }`
    std::string debug() const;
};

// Shape `alpha` and rate `beta`; the distribution function at x > 0 is
// regularized_lower_gamma(alpha, beta * x).
struct Gamma {
    double alpha = 1.0;
    double beta = 1.0;

    // Refuses alpha <= 0 or beta <= 0 (NaN passes).
    static std::variant<Gamma, AlgorithmError> make(double alpha, double beta);
    // From the mean and the mean logarithm of positive values.
    static std::variant<Gamma, AlgorithmError> fit(std::span<const double> values);
};

// ln Γ(x): Lanczos (g = 7, nine coefficients), reflection below 0.5.
double ln_gamma(double x);

// P(a, x) = γ(a, x) / Γ(a): series below a + 1, else Lentz's continued
// fraction for the upper function; 0 for x <= 0.
double regularized_lower_gamma(double a, double x);

}  // namespace vesk::statistics
