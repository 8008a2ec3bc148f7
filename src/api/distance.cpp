/*
 * Maps distance names and Distance values to shared metric objects. Each metric is a Formula that
 * wraps one distance_terms function, with metric and squared flags fixed at compile time. One
 * Instances object per element type holds all fifteen and is built on first use. parse_distance
 * lower-cases the ASCII letters, searches the accepted spellings and returns either the metric or
 * a message that lists the canonical names.
 */
#include "api/distance.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "api/distance_terms.hpp"

namespace vesk {

namespace {

namespace dt = distance_terms;

template <class T, Distance Kind, T (*F)(const T*, const T*, size_t), bool Metric, bool Squared>
class Formula final : public DistanceMetric<T> {
public:
    // Passes the shorter of the two lengths, so spans of unequal size compare only their common
    // prefix: sizes 3 and 5 use 3 coordinates.
    T compute(std::span<const T> a, std::span<const T> b) const override {
        return F(a.data(), b.data(), std::min(a.size(), b.size()));
    }
    bool is_metric() const override { return Metric; }
    bool is_squared() const override { return Squared; }
    Distance kind() const override { return Kind; }
};

// The shared instances of one element type, indexed by Distance.
template <class T>
struct Instances {
    Formula<T, Distance::euclidean, dt::euclidean<T>, true, false> euclidean;
    Formula<T, Distance::sqeuclidean, dt::sqeuclidean<T>, false, true> sqeuclidean;
    Formula<T, Distance::manhattan, dt::manhattan<T>, true, false> manhattan;
    Formula<T, Distance::chebyshev, dt::chebyshev<T>, true, false> chebyshev;
    Formula<T, Distance::cosine, dt::cosine<T>, false, false> cosine;
    Formula<T, Distance::arccosine, dt::arccosine<T>, true, false> arccosine;
    Formula<T, Distance::canberra, dt::canberra<T>, true, false> canberra;
    Formula<T, Distance::braycurtis, dt::braycurtis<T>, false, false> braycurtis;
    Formula<T, Distance::hellinger, dt::hellinger<T>, false, false> hellinger;
    Formula<T, Distance::clark, dt::clark<T>, true, false> clark;
    Formula<T, Distance::chi, dt::chi<T>, false, false> chi;
    Formula<T, Distance::chi_squared, dt::chi_squared<T>, false, false> chi_squared;
    Formula<T, Distance::jensen_shannon, dt::jensen_shannon<T>, false, false> jensen_shannon;
    Formula<T, Distance::jeffrey, dt::jeffrey<T>, false, false> jeffrey;
    Formula<T, Distance::histogram_intersection, dt::histogram_intersection<T>, false, false> histogram_intersection;

    // distance_metric reads this table and distance_name reads names at the same index,
    // static_cast<size_t>(which). Each position in both arrays must therefore denote the same
    // distance, or a lookup returns a mismatched metric or name.
    std::array<const DistanceMetric<T>*, 15> table{
        &euclidean, &sqeuclidean, &manhattan, &chebyshev, &cosine,
        &arccosine, &canberra, &braycurtis, &hellinger, &clark,
        &chi, &chi_squared, &jensen_shannon, &jeffrey, &histogram_intersection};
};

template <class T>
const Instances<T>& instances() {
    // A function-local static is initialised once, and that initialisation is thread-safe. The
    // references handed out stay valid until the program ends.
    static const Instances<T> shared;
    return shared;
}

constexpr std::array<const char*, 15> names{
    "euclidean", "sqeuclidean", "manhattan", "chebyshev", "cosine",
    "arccosine", "canberra", "braycurtis", "hellinger", "clark",
    "chi", "chi_squared", "jensen_shannon", "jeffrey", "histogram_intersection"};

// Every accepted spelling, compared byte for byte after lower-casing.
constexpr std::array<std::pair<std::string_view, Distance>, 29> spellings{{
    {"euclidean", Distance::euclidean},
    {"l2", Distance::euclidean},
    {"sqeuclidean", Distance::sqeuclidean},
    {"squared_euclidean", Distance::sqeuclidean},
    {"manhattan", Distance::manhattan},
    {"cityblock", Distance::manhattan},
    {"l1", Distance::manhattan},
    {"chebyshev", Distance::chebyshev},
    {"chessboard", Distance::chebyshev},
    {"linf", Distance::chebyshev},
    {"cosine", Distance::cosine},
    {"arccosine", Distance::arccosine},
    {"angular", Distance::arccosine},
    {"canberra", Distance::canberra},
    {"braycurtis", Distance::braycurtis},
    {"bray_curtis", Distance::braycurtis},
    {"hellinger", Distance::hellinger},
    {"clark", Distance::clark},
    {"chi", Distance::chi},
    {"chi_squared", Distance::chi_squared},
    {"chisquared", Distance::chi_squared},
    {"chi2", Distance::chi_squared},
    {"jensen_shannon", Distance::jensen_shannon},
    {"jensenshannon", Distance::jensen_shannon},
    {"js", Distance::jensen_shannon},
    {"jeffrey", Distance::jeffrey},
    {"jeffreys", Distance::jeffrey},
    {"histogram_intersection", Distance::histogram_intersection},
    {"intersection", Distance::histogram_intersection},
}};

// The message quotes the lower-cased input, not the caller's spelling: "L3" is reported as 'l3'.
// It lists only the canonical names, not the aliases.
std::string unknown_distance_message(std::string_view lowered) {
    std::string text = "unknown distance '";
    text += lowered;
    text += "', valid options are: ";
    for (size_t i = 0; i < names.size(); ++i) {
        if (i > 0) text += ", ";
        text += names[i];
    }
    return text;
}

}  // namespace

const char* distance_name(Distance which) { return names[static_cast<size_t>(which)]; }

template <class T>
const DistanceMetric<T>& distance_metric(Distance which) {
    return *instances<T>().table[static_cast<size_t>(which)];
}

// Only the bytes 'A' to 'Z' change. Any other byte passes through as it is, so no locale affects
// the match.
std::string ascii_lower(std::string_view name) {
    std::string out(name);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Scans all spellings in turn. `which` is written only on a match and left untouched otherwise.
bool find_distance(std::string_view lowered, Distance& which) {
    for (const auto& [spelling, metric] : spellings)
        if (spelling == lowered) {
            which = metric;
            return true;
        }
    return false;
}

template <class T>
NameLookup<DistanceMetric<T>> parse_distance(std::string_view name) {
    const std::string lowered = ascii_lower(name);
    NameLookup<DistanceMetric<T>> result;
    // Left uninitialised, and read only after find_distance has returned true and written it.
    Distance which;
    if (find_distance(lowered, which))
        result.metric = &distance_metric<T>(which);
    else
        result.error = unknown_distance_message(lowered);
    return result;
}

bool is_precomputed_distance(std::string_view name) {
    // The length test comes first, so names of any other length never build a lower-cased copy.
    return name.size() == 11 && ascii_lower(name) == "precomputed";
}

template const DistanceMetric<float>& distance_metric<float>(Distance);
template const DistanceMetric<double>& distance_metric<double>(Distance);
template NameLookup<DistanceMetric<float>> parse_distance<float>(std::string_view);
template NameLookup<DistanceMetric<double>> parse_distance<double>(std::string_view);

}  // namespace vesk
