#include "evaluation/cluster/external/mutual_information.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace vesk {
namespace {

// ln k of small counts, computed once each; a slot of 0.0 is empty (ln 1
// is 0.0 and simply recomputed). Values are those of std::log.
class LogMemo {
public:
    explicit LogMemo(uint64_t largest) : memo_(static_cast<size_t>(std::min<uint64_t>(largest, 1 << 16)) + 1, 0.0) {}

    double operator()(uint64_t k) {
        if (k >= memo_.size()) return std::log(static_cast<double>(k));
        double& slot = memo_[k];
        if (slot <= 0.0) slot = std::log(static_cast<double>(k));
        return slot;
    }

private:
    std::vector<double> memo_;
};

double ratio(double numerator, double denominator) { return denominator == 0.0 ? 0.0 : numerator / denominator; }

// The expected mutual information by the hypergeometric model, summed over
// every row-column pair; `a_terms` and `b_terms` hold L - ln r_i and
// L - ln s_j.
double expected_mutual_information(const ContingencyTable& t, const std::vector<double>& a_terms,
                                   const std::vector<double>& b_terms, double l, LogMemo& ln) {
    const uint64_t n = t.total;
    const double w = 1.0 / static_cast<double>(n);
    std::vector<double> lf(n + 1, 0.0);
    for (uint64_t k = 2; k <= n; ++k) lf[k] = lf[k - 1] + std::log(static_cast<double>(k));
    const auto N = static_cast<int64_t>(n);
    double emi = 0.0;
    for (size_t i = 0; i < t.size1(); ++i) {
        const auto a = static_cast<int64_t>(t.row_sums[i]);
        for (size_t j = 0; j < t.size2(); ++j) {
            const auto b = static_cast<int64_t>(t.col_sums[j]);
            const int64_t lo = a + b > N + 1 ? a + b - N : 1;
            const int64_t hi = std::min(a, b);
            if (lo > hi) continue;
            const double d = (a_terms[i] + b_terms[j]) - l;
            // ln of the hypergeometric probability of the count k.
            auto log_probability = [&](int64_t k) {
                double x = (lf[N - a] + (lf[a] + lf[b])) + lf[N - b];
                x -= lf[N];
                x -= lf[k];
                x -= lf[a - k];
                x -= lf[b - k];
                x -= lf[N - a - b + k];
                return x;
            };
            double p = std::exp(log_probability(lo));
            emi += p * ((w * static_cast<double>(lo)) * (d + ln(static_cast<uint64_t>(lo))));
            for (int64_t k = lo + 1; k <= hi; ++k) {
                // The ratio of successive probabilities carries them on, but
                // not from a first one that underflowed: that one stays 0
                // and would zero the rest, so it is taken from the logarithms
                // until it is a normal number again.
                if (p >= std::numeric_limits<double>::min())
                    p *= (static_cast<double>(a - k + 1) * static_cast<double>(b - k + 1)) /
                         (static_cast<double>(k) * static_cast<double>(N - a - b + k));
                else
                    p = std::exp(log_probability(k));
                emi += p * ((w * static_cast<double>(k)) * (d + ln(static_cast<uint64_t>(k))));
            }
        }
    }
    return emi;
}

}  // namespace

EntropyMeasures entropy_measures(const ContingencyTable& t) {
    EntropyMeasures m;
    const uint64_t n = t.total;
    if (n == 0) return m;
    const bool with_emi = n <= emi_limit;
    uint64_t largest_row = 0;
    for (uint64_t r : t.row_sums) largest_row = std::max(largest_row, r);
    LogMemo ln(with_emi ? largest_row : 15);
    const double l = std::log(static_cast<double>(n));
    const double w = 1.0 / static_cast<double>(n);

    std::vector<double> a_terms(t.size1()), b_terms(t.size2());
    double h1 = 0.0, h2 = 0.0;
    for (size_t i = 0; i < t.size1(); ++i) {
        a_terms[i] = l - ln(t.row_sums[i]);
        h1 += (w * static_cast<double>(t.row_sums[i])) * a_terms[i];
    }
    for (size_t j = 0; j < t.size2(); ++j) {
        b_terms[j] = l - ln(t.col_sums[j]);
        h2 += (w * static_cast<double>(t.col_sums[j])) * b_terms[j];
    }
    double hj = 0.0, mi = 0.0, vi = 0.0;
    for (const ContingencyCell& cell : t.cells) {
        const double a = a_terms[cell.row], b = b_terms[cell.col];
        const double c = l - ln(cell.count);
        const double p = w * static_cast<double>(cell.count);
        hj += p * c;
        mi += p * ((a + b) - c);
        vi += p * ((c + (c - a)) - b);
    }
    const double emi = with_emi ? expected_mutual_information(t, a_terms, b_terms, l, ln) : 0.0;

    m.entropy_first = h1;
    m.entropy_second = h2;
    m.entropy_joint = hj;
    m.mutual_information = mi;
    m.variation_of_information = vi;
    m.expected_mutual_information = emi;
    m.conditional_entropy_first = hj - h2;
    m.conditional_entropy_second = hj - h1;
    m.upper_bound_mi = std::min(h1, h2);
    const double largest_size = static_cast<double>(std::max(t.size1(), t.size2()));
    m.upper_bound_vi = std::min(l, 2 * std::log(largest_size));
    m.joint_nmi = ratio(mi, hj);
    m.min_nmi = ratio(mi, std::min(h1, h2));
    m.max_nmi = ratio(mi, std::max(h1, h2));
    m.arithmetic_nmi = ratio(mi + mi, h2 + h1);
    const double product = h2 * h1;
    m.geometric_nmi = product == 0.0 ? 0.0 : mi / std::sqrt(product);
    m.normalized_vi = ratio(vi, hj);
    return m;
}

}  // namespace vesk
