// The lookup shared by the linkage families: a table of accepted spellings
// (already lower-cased) per linkage, and the step from a name the Python
// layer has validated to its linkage.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>

#include "api/errors.hpp"

namespace vesk::hierarchical {

template <class Linkage, size_t N>
using LinkageNames = std::array<std::pair<std::string_view, Linkage>, N>;

// The linkage spelt `name` in the table, or nothing.
template <class Linkage, size_t N>
std::optional<Linkage> find_spelling(const LinkageNames<Linkage, N>& names, std::string_view name) {
    for (const auto& [spelling, linkage] : names)
        if (spelling == name) return linkage;
    return std::nullopt;
}

// The linkage of a validated name: a miss is an internal fault.
template <class Linkage>
Linkage validated_linkage(std::optional<Linkage> found) {
    require(found.has_value(), "internal error: entered unreachable code: validated above");
    return *found;
}

}  // namespace vesk::hierarchical
