// What the kernel-density LOF variants share: a density per point from one
// term per neighbour, and the mean density of a point's neighbours.
#pragma once

#include <limits>
#include <optional>
#include <vector>

#include "outlier/frame.hpp"

namespace vesk::outlier {

// dens(p) = mean of term(neighbour) over p's list, 0 for an empty list;
// +infinity as soon as a term is absent (a neighbour without a usable
// bandwidth).
template <class T, class Term>
std::vector<double> kernel_densities(const Neighbourhoods<T>& lists, Term&& term) {
    return point_pass<double>(lists.size(), [&](size_t p) {
        const NeighbourList<T>& list = lists[p];
        if (list.empty()) return 0.0;
        double sum = 0;
        for (const auto& nb : list) {
            const std::optional<double> t = term(nb);
            if (!t) return std::numeric_limits<double>::infinity();
            sum += *t;
        }
        return sum / static_cast<double>(list.size());
    });
}

// The mean density of p's neighbours in list order, 0 for an empty list.
template <class T>
double neighbour_mean(const NeighbourList<T>& list, const std::vector<double>& dens) {
    if (list.empty()) return 0.0;
    double mean = 0;
    for (const auto& nb : list) mean += dens[nb.index];
    return mean / static_cast<double>(list.size());
}

}  // namespace vesk::outlier
