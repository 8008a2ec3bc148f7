// The starting working matrix of the matrix algorithms: every pairwise
// distance through the linkage's transform, in condensed order (the pair
// i > j at i(i-1)/2 + j). Rows are computed on the pool; each row first
// looks at the call's cancel token and the build stops with "interrupted"
// once it is set.
#pragma once

#include <atomic>
#include <cstddef>
#include <utility>
#include <variant>
#include <vector>

#include "api/condensed_distance_matrix.hpp"
#include "api/interrupt.hpp"
#include "api/pool.hpp"
#include "cluster/hierarchical/huge_pages.hpp"
#include "cluster/hierarchical/input.hpp"
#include "cluster/hierarchical/linkage/matrix_linkage.hpp"

namespace vesk::hierarchical {

// Runs row(i) for i = 1..n-1 on the pool, rows 1 + h and n - 1 - h in one
// item so that items cost about the same; ComputeError "interrupted" when
// the token was set before some row started.
template <class Row>
void for_each_triangle_row(size_t n, Row&& row) {
    if (n < 2) return;
    CancelToken* token = current_cancel_token();
    std::atomic<bool> stop{false};
    auto run = [&](size_t i) {
        if (stop.load(std::memory_order_relaxed)) return;
        if (token->is_set()) {
            stop.store(true, std::memory_order_relaxed);
            return;
        }
        row(i);
    };
    parallel_for_each(n / 2, [&](size_t h) {
        run(1 + h);
        if (n - 1 - h != 1 + h) run(n - 1 - h);
    });
    if (stop.load()) throw ComputeError("interrupted");
}

// The working matrix of `input` under linkage L. Precomputed values are
// taken over from the matrix and transformed in place.
template <MatrixLinkage L, class T>
std::vector<T> init_working_matrix(const MatrixInput<T>& input, bool squared) {
    if (auto* const* m = std::get_if<CondensedDistanceMatrix<T>*>(&input)) {
        std::vector<T> values = std::move((*m)->values);
        T* x = values.data();
        for_each_triangle_row((*m)->n, [&](size_t i) {
            if constexpr (transform_class(L) != TransformClass::plain)
                for (size_t at = i * (i - 1) / 2, end = at + i; at < end; ++at) x[at] = linkage_transform<L>(x[at], squared);
        });
        return values;
    }
    const RawInput<T>& raw = std::get<RawInput<T>>(input);
    const size_t n = raw.n(), d = raw.data.dim();
    std::vector<T> values;
    reserve_huge(values, condensed_length(n, sizeof(T)));
    resize_in_steps(values, condensed_length(n, sizeof(T)), [] { throw_if_cancelled(); });
    T* x = values.data();
    with_distance_kernel(*raw.metric, [&](auto kernel) {
        for_each_triangle_row(n, [&](size_t i) {
            const T* a = raw.data.row_slice(i).data();
            T* out = x + i * (i - 1) / 2;
            for (size_t j = 0; j < i; ++j) out[j] = linkage_transform<L>(kernel(a, raw.data.row_slice(j).data(), d), squared);
        });
    });
    return values;
}

template <class T>
size_t input_points(const MatrixInput<T>& input) {
    if (auto* const* m = std::get_if<CondensedDistanceMatrix<T>*>(&input)) return (*m)->n;
    return std::get<RawInput<T>>(input).n();
}

template <class T>
bool input_squared(const MatrixInput<T>& input) {
    if (auto* const* m = std::get_if<CondensedDistanceMatrix<T>*>(&input)) return (*m)->squared;
    return std::get<RawInput<T>>(input).squared();
}

}  // namespace vesk::hierarchical
