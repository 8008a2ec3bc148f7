/*
 * Computes float64 ln Γ by a Lanczos sum, with reflection below 0.5, and P(a, x) by a series or a
 * continued fraction. Both branches of P are scaled by one prefactor built from ln Γ(a).
 * Gamma::fit derives a closed-form shape from the mean and mean logarithm of the data and returns
 * through Gamma::make, so failures come back as AlgorithmError values.
 */
#include "statistics/gamma.hpp"

#include <cmath>

namespace vesk::statistics {

namespace {

constexpr double pi = 3.141592653589793;
constexpr double ln_pi = 1.1447298858494002;
constexpr double half_ln_two_pi = 0.9189385332046728;
// Index 0 is the constant term; each later coefficient i is divided by z + i in ln_gamma.
constexpr double lanczos[9] = {0.99999999999980993,     676.5203681218851,     -1259.1392167224028,
                               771.3234287776531,       -176.6150291621406,    12.507343278686905,
                               -0.13857109526572012,    9.984369578019572e-6,  1.5056327351493116e-7};

// Relative stopping test for both branches of regularized_lower_gamma; max_steps caps either loop
// if the test is never met.
constexpr double tolerance = 1e-12;
constexpr double floor_value = 1e-300;  // Lentz's guard against zero denominators
constexpr int max_steps = 300;

AlgorithmError invalid_input(const char* text) { return {AlgorithmError::Kind::InvalidInput, text}; }

// exp(a ln x - x - ln Γ(a)), the factor both branches share.
double prefactor(double a, double x, double lg) { return std::exp(a * std::log(x) - x - lg); }

double clamp_unit(double r) {
    if (r < 0.0) return 0.0;
    if (r > 1.0) return 1.0;
    return r;  // NaN stays
}

}  // namespace

// The names follow the Kind enumerators in order, so a new Kind needs its name added at the same
// index.
std::string AlgorithmError::debug() const {
    static const char* const names[] = {"InvalidInput",   "ConversionError", "EmptyData",
                                        "DimensionMismatch", "NumericalError", "NotFitted",
                                        "InvalidParameter", "IndexOutOfBounds", "MathematicalError"};
    return std::string(names[static_cast<int>(kind)]) + " { message: \"" + message + "\" }";
}

std::variant<Gamma, AlgorithmError> Gamma::make(double alpha, double beta) {
    if (alpha <= 0.0 || beta <= 0.0) return invalid_input("Gamma::new: alpha and beta must be positive");
    return Gamma{alpha, beta};
}

std::variant<Gamma, AlgorithmError> Gamma::fit(std::span<const double> values) {
    if (values.empty()) return invalid_input("Gamma::fit: data must not be empty");
    for (double v : values)
        if (!(v > 0.0)) return invalid_input("Gamma::fit: all data values must be positive");
    double sum = 0.0, sum_log = 0.0, count = 0.0;
    for (double v : values) {
        sum += v;
        sum_log += std::log(v);
        count += 1.0;
    }
    const double mean = sum / count;
    // s = ln(mean) - mean(ln v) is zero when all values are equal; then alpha stays 1 and beta is
    // 1 / mean.
    const double s = std::log(mean) - sum_log / count;
    double alpha = 1.0;
    if (s > 0.0) {
        const double s3 = s + -3.0;
        // For s = 0.1: s3 = -2.9 and sqrt(2.4 + 8.41) ≈ 3.288, so alpha ≈ (2.9 + 3.288) / 1.2 ≈
        // 5.16.
        alpha = ((3.0 - s) + std::sqrt(s * 24.0 + s3 * s3)) / (s * 12.0);
    }
    return make(alpha, alpha / mean);
}

double ln_gamma(double x) {
    // The reflection recurses once: 1 - x > 0.5 takes the other branch.
    if (x < 0.5) return (ln_pi - std::log(std::sin(x * pi))) - ln_gamma(1.0 - x);
    // Γ(x) = Γ(z + 1) with z = x - 1, and t = z + g + 0.5 for g = 7.
    const double z = x + -1.0;
    const double t = (z + 7.0) + 0.5;
    double a = lanczos[1] / (z + 1.0) + lanczos[0];
    for (int i = 2; i <= 8; ++i) a += lanczos[i] / ((z + static_cast<double>(i - 1)) + 1.0);
    return (((z + 0.5) * std::log(t) + half_ln_two_pi) - t) + std::log(a);
}

double regularized_lower_gamma(double a, double x) {
    if (x <= 0.0) return 0.0;
    const double lg = ln_gamma(a);
    // Below a + 1 the series converges quickly; otherwise the continued fraction gives Q = 1 - P.
    if (x < a + 1.0) {
        // Sums x^j / (a (a+1) ... (a+j)); multiplied by the prefactor this is P(a, x).
        double term = 1.0 / a;
        double sum = term;
        for (int j = 1; j < max_steps; ++j) {
            term *= x / (a + static_cast<double>(j));
            sum += term;
            if (std::fabs(term) < std::fabs(sum) * tolerance) break;
        }
        return clamp_unit(prefactor(a, x, lg) * sum);
    }
    // Lentz's method: c starts huge and d at 1/b, and h collects the product of the d·c ratios,
    // which is Q(a, x) divided by the prefactor.
    double b = (x + 1.0) - a;
    double c = 1.0 / floor_value;
    double d = 1.0 / b;
    double h = d;
    for (int j = 1; j <= max_steps; ++j) {
        const double jj = static_cast<double>(j);
        const double aj = -(jj * (jj - a));
        b += 2.0;
        d = 1.0 / std::fmax(d * aj + b, floor_value);
        c = aj / c + b;
        if (std::fabs(c) < floor_value) c = floor_value;
        const double delta = d * c;
        h *= delta;
        if (std::fabs(delta - 1.0) < tolerance) break;
    }
    return 1.0 - clamp_unit(prefactor(a, x, lg) * h);
}

}  // namespace vesk::statistics
