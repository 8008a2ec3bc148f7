// The resolved initialisation of a k-means run: which seeding places the
// initial centres, with its seeded generator or the user's fixed centres.
// Made before any thread starts and moved into the computation; the seeding
// advances the generator in place.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>

#include "api/matrix.hpp"
#include "random/pcg32.hpp"

namespace vesk {

namespace init_kind {
struct Random { Pcg32 rng; };
struct First {};
struct KMeansPlusPlus { Pcg32 rng; };
struct KGeometricPlusPlus { Pcg32 rng; };
template <class T>
struct Fixed { Matrix<T> centers; };  // owned row-major k x d copy
}  // namespace init_kind

template <class T>
using InitMethod = std::variant<init_kind::Random, init_kind::First, init_kind::KMeansPlusPlus,
                                init_kind::KGeometricPlusPlus, init_kind::Fixed<T>>;

// True for the two seedings that measure every point's distance to the
// centres they place (and can hand over a first assignment).
template <class T>
bool is_weighted(const InitMethod<T>& m) {
    return std::holds_alternative<init_kind::KMeansPlusPlus>(m) ||
           std::holds_alternative<init_kind::KGeometricPlusPlus>(m);
}

// A choice that cannot be resolved; the binding layer raises it as ValueError
// with `text`, which keeps the name whole even when it holds a NUL (what()
// would end at the first one).
struct InitChoiceError : std::invalid_argument {
    explicit InitChoiceError(const std::string& message) : std::invalid_argument(message), text(message) {}
    std::string text;
};

// The method named `name` (exact, case-sensitive) with a generator seeded
// from `seed`; never Fixed.
template <class T>
InitMethod<T> parse_init_method(std::string_view name, uint64_t seed) {
    if (name == "random") return init_kind::Random{Pcg32::from_seed(seed)};
    if (name == "first") return init_kind::First{};
    if (name == "kmeans++") return init_kind::KMeansPlusPlus{Pcg32::from_seed(seed)};
    if (name == "kgeometric++") return init_kind::KGeometricPlusPlus{Pcg32::from_seed(seed)};
    throw InitChoiceError("unknown initialization method '" + std::string(name) +
                          "', valid options are 'random', 'first', 'kmeans++', 'kgeometric++'");
}

}  // namespace vesk
