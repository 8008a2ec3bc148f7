// Single linkage over a working matrix through its spanning tree, when the
// tree settles every choice (distinct_spanning_tree.hpp): the matrix
// algorithms would then merge exactly along the tree, each reading the
// whole matrix once per merge, where the tree reads it once in all. On
// data rows the tree computes its distances itself (each pair once, as the
// working matrix would), so that a settled run needs no matrix at all.
#pragma once

#include <algorithm>
#include <limits>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "api/interrupt.hpp"
#include "api/pool.hpp"
#include "cluster/hierarchical/distinct_spanning_tree.hpp"
#include "cluster/hierarchical/input.hpp"
#include "cluster/hierarchical/outside_rows.hpp"
#include "cluster/hierarchical/packed_rows.hpp"
#include "cluster/hierarchical/linkage/matrix_linkage.hpp"

namespace vesk::hierarchical {

// The settled spanning tree of the single-link working matrix `working`
// (the distances themselves) of `input`, or nothing.
template <class T>
std::optional<std::vector<MstEdge<T>>> settled_single_link_tree(const MatrixInput<T>& input,
                                                                const std::vector<T>& working, size_t n) {
    // Data rows had their tree tried by settled_tree_of_rows, on these same
    // distances: it did not settle.
    if (std::holds_alternative<RawInput<T>>(input)) return std::nullopt;
    const T* upper = nullptr;
    if (auto* const* m = std::get_if<CondensedDistanceMatrix<T>*>(&input)) upper = (*m)->pdist_order;
    return distinct_spanning_tree(TwoWayDistances<T>{working.data(), upper, n});
}

// For single linkage on two or more data rows, the settled spanning tree
// of their distances (computed as the working matrix does: the metric on
// the row of the larger index first), or nothing: another linkage, other
// input, or a tree that does not settle every choice.
template <class T>
std::optional<std::vector<MstEdge<T>>> settled_tree_of_rows(std::string_view linkage, const MatrixInput<T>& input) {
    const RawInput<T>* raw = std::get_if<RawInput<T>>(&input);
    if (!raw || raw->n() < 2 || dispatch_linkage(linkage) != MatrixLinkage::single) return std::nullopt;
    const size_t n = raw->n(), dim = raw->data.dim();
    // Data whose working matrix could not exist are refused as before
    // (MemoryError): the room is asked for, never touched, and given back.
    std::vector<T>().reserve(condensed_length(n, sizeof(T)));
    // A step computes a distance to every point outside the tree. Long
    // steps (2^16 coordinates and more) go to the pool in pieces, combined
    // exactly (a minimum and an or), so that every pool size gives the same
    // step.
    const size_t threads = current_pool().threads();
    const size_t pieces = threads > 1 ? std::max<size_t>(1, std::min(4 * threads, n / 1024)) : 1;
    size_t outside = n;
    std::vector<T> piece_min(pieces);
    std::vector<unsigned char> piece_met(pieces);
    // Runs scan(lo, hi, smallest, seen) over [0, places), in pieces on the
    // pool when the step is long; `align` keeps the piece bounds multiples
    // of it.
    auto step = [&](size_t places, size_t align, T& best, bool& met, auto&& scan) {
        if (pieces == 1 || --outside * dim < (size_t(1) << 16)) return scan(0, places, best, met);
        auto bound = [&](size_t p) { return std::min(places, (p * places / pieces + align - 1) / align * align); };
        parallel_for_each(pieces, [&](size_t p) {
            T smallest = std::numeric_limits<T>::infinity();
            bool seen = false;
            scan(bound(p), bound(p + 1), smallest, seen);
            piece_min[p] = smallest;
            piece_met[p] = seen;
        });
        for (size_t p = 0; p < pieces; ++p) {
            best = piece_min[p] < best ? piece_min[p] : best;
            met |= piece_met[p] != 0;
        }
    };
    // The common metrics measure v against eight outside rows at a time,
    // each value the metric's own (and symmetric in the two rows).
    if (const auto packed = packed_kernel(raw->metric->kind())) {
        const PackedDistances<T> kernel = packed_distances<T>(*packed);
        OutsideRows<T> rows(raw->data, n);
        return prim_watching_ties<T>(n, [&](size_t v, T* k, uint32_t* f, T& best, bool& met) {
            throw_if_interrupted();
            rows.one_joined(k);
            const T* a = raw->data.row_slice(v).data();
            const uint32_t from_v = static_cast<uint32_t>(v);
            step(rows.places(), pack_width, best, met, [&](size_t lo, size_t hi, T& smallest, bool& seen) {
                constexpr size_t block = 32 * pack_width;
                T x[block];
                for (size_t b = lo; b < hi; b += block) {
                    const size_t e = std::min(hi, b + block);
                    rows.distances(kernel, a, b, e, x);
                    for (size_t p = b; p < e; ++p) {
                        const uint32_t j = rows.point(p);
                        if (k[j] == k[j]) prim_take(x[p - b], k[j], f[j], from_v, smallest, seen);
                    }
                }
            });
        });
    }
    return with_distance_kernel(*raw->metric, [&](auto kernel) {
        return prim_watching_ties<T>(n, [&](size_t v, T* k, uint32_t* f, T& best, bool& met) {
            throw_if_interrupted();
            const T* a = raw->data.row_slice(v).data();
            const uint32_t from_v = static_cast<uint32_t>(v);
            step(n, 1, best, met, [&](size_t lo, size_t hi, T& smallest, bool& seen) {
                for (size_t j = lo; j < hi; ++j) {
                    if (k[j] != k[j]) continue;
                    const T* b = raw->data.row_slice(j).data();
                    prim_take(j < v ? kernel(a, b, dim) : kernel(b, a, dim), k[j], f[j], from_v, smallest, seen);
                }
            });
        });
    });
}

}  // namespace vesk::hierarchical
