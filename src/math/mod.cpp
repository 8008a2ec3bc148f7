// Entry points of the kernels: each picks the small-dimension or the
// unrolled form and, for the bulk kernels, cuts large inputs into chunks on
// the current pool. Every value depends only on its own operands, so the
// cut never changes a result.
#include <algorithm>
#include <cmath>
#include <vector>

#include "api/errors.hpp"
#include "api/pool.hpp"
#include "math/kernels.hpp"
#include "math/scalar.hpp"
#include "math/unroll.hpp"

namespace vesk::math {

namespace {

// The message passed to require when either length is below d.
constexpr const char* two_lengths_fault = "assertion failed: v1.len() >= d && v2.len() >= d";

void check_two(size_t len1, size_t len2, size_t d) { require(len1 >= d && len2 >= d, two_lengths_fault); }

// Rows a, a+1, ... of X as a view with the same strides.
template <class T>
MatrixView<T> rows_from(const MatrixView<T>& X, size_t a, size_t rows) {
    // The copy keeps cols and both strides, so only the start and the row count change. For
    // example, a = 3 with row_stride 10 moves data by 30. A null start, or a = 0, is left as it
    // is.
    MatrixView<T> sub = X;
    sub.rows = rows;
    if (X.data != nullptr && a > 0) sub.data = X.data + static_cast<ptrdiff_t>(a) * X.row_stride;
    return sub;
}

// Reports at least one thread, so the chunk sizes below never divide by zero.
size_t pool_threads() {
    const size_t p = current_pool().threads();
    return p == 0 ? 1 : p;
}

// Below these counts, rows for the first and centres for the second, the work runs on the calling
// thread alone.
constexpr size_t rows_parallel_from = 1024;
constexpr size_t centres_parallel_from = 32768;

// Reductions of fewer than four terms, added left to right from the first.
template <class T, class Term>
T short_sum(const T* a, const T* b, size_t d, T empty, Term term) {
    // For d = 3 the terms are added as (t0 + t1) + t2, the same left-to-right order the scalar
    // forms use. `empty` sets the sign of the zero returned for d = 0.
    switch (d) {
        case 0: return empty;
        case 1: return term(a[0], b[0]);
        case 2: return term(a[0], b[0]) + term(a[1], b[1]);
        default: return (term(a[0], b[0]) + term(a[1], b[1])) + term(a[2], b[2]);
    }
}

}  // namespace

template <class T>
T squared_distance_unrolled(std::span<const T> a, std::span<const T> b) {
    return squared_distance_lanes(a.data(), b.data(), std::min(a.size(), b.size()));
}

template <class T>
T vec_squared_distance(std::span<const T> a, std::span<const T> b, size_t d) {
    check_two(a.size(), b.size(), d);
    // For d = 0 this gives -0, while vec_l1_distance below gives +0.
    if (d < 4) return short_sum(a.data(), b.data(), d, T(-0.0), SquaredTerm{});
    return squared_distance_lanes(a.data(), b.data(), d);
}

template <class T>
T vec_l1_distance(std::span<const T> a, std::span<const T> b, size_t d) {
    check_two(a.size(), b.size(), d);
    if (d < 4) return short_sum(a.data(), b.data(), d, T(0), AbsTerm{});
    return abs_difference_lanes(a.data(), b.data(), d);
}

template <class T>
T vec_dot(std::span<const T> a, std::span<const T> b, size_t d) {
    check_two(a.size(), b.size(), d);
    if (d < 4) return short_sum(a.data(), b.data(), d, T(-0.0), ProductTerm{});
    return eight_lane_sum(a.data(), b.data(), d, ProductTerm{});
}

// The element-wise updates compute every coordinate on its own, so one loop
// serves every d.
template <class T>
void vec_add_assign(std::span<T> y, std::span<const T> x, size_t d) {
    check_two(y.size(), x.size(), d);
    // Each coordinate depends only on its own operands, so the order of the loop cannot change any
    // value.
    for (size_t j = 0; j < d; ++j) y[j] = y[j] + x[j];
}

template <class T>
void vec_sub_assign(std::span<T> y, std::span<const T> x, size_t d) {
    check_two(y.size(), x.size(), d);
    for (size_t j = 0; j < d; ++j) y[j] = y[j] - x[j];
}

template <class T>
void vec_scale(std::span<T> y, T s, size_t d) {
    require(y.size() >= d, "assertion failed: v.len() >= d");
    for (size_t j = 0; j < d; ++j) y[j] = s * y[j];
}

template <class T>
void vec_scaled_copy(std::span<T> out, std::span<const T> x, T s, size_t d) {
    check_two(out.size(), x.size(), d);
    for (size_t j = 0; j < d; ++j) out[j] = s * x[j];
}

template <class T>
void vec_axpy(std::span<T> y, std::span<const T> x, T s, size_t d) {
    check_two(y.size(), x.size(), d);
    for (size_t j = 0; j < d; ++j) {
        // The product is formed first and then added to y[j], in the order the header gives: (s *
        // x) + y.
        const T product = s * x[j];
        y[j] = product + y[j];
    }
}

template <class T>
void squared_distances_to_rows(std::span<const T> v, const MatrixView<T>& X, size_t d, std::span<T> out) {
    const size_t n = out.size();
    // Both checks come before any row is read: n rows must exist and X must have at least d
    // columns.
    require(n <= X.rows, "assertion failed: index < dim");
    check_two(v.size(), X.cols, d);
    // Handles rows [a, a + len). It chooses the form by d and writes only out[a, a + len).
    auto run = [&](size_t a, size_t len) {
        const MatrixView<T> rows = rows_from(X, a, len);
        if (d < 4)
            squared_distances_to_rows_scalar(v, rows, d, out.subspan(a, len));
        else
            squared_distances_to_rows_unrolled(v, rows, d, out.subspan(a, len));
    };
    if (n < rows_parallel_from) {
        run(0, n);
        return;
    }
    const size_t p = pool_threads();
    // Example: n = 1030 and p = 4 give q = 258 and chunks = 4; the last chunk covers rows 774 to
    // 1029, which is 256 rows.
    const size_t q = (n + p - 1) / p;
    const size_t chunks = (n + q - 1) / q;
    // Each chunk writes its own disjoint part of out, so the tasks need no synchronisation.
    current_pool().parallel_for(chunks, [&](size_t begin, size_t end) {
        for (size_t c = begin; c < end; ++c) run(c * q, std::min(n, c * q + q) - c * q);
    });
}

template <class T>
void point_center_sq_distances(const MatrixView<T>& P, const MatrixView<T>& C, size_t d, std::span<T> out) {
    const size_t n = P.rows, k = C.rows;
    require(out.size() == n * k, "point_center_sq_distances: output length differs from points x centres");
    check_two(P.cols, C.cols, d);
    // The start only shows for d = 0; it is taken from the whole views so
    // that no cut can change it.
    const T start = is_standard_layout(P) && is_standard_layout(C) ? T(-0.0) : T(0);
    auto run = [&](const MatrixView<T>& points, const MatrixView<T>& centres, T* dest) {
        if (d < 4)
            point_center_sq_distances_scalar(points, centres, d, dest, start);
        else
            point_center_sq_distances_tiled(points, centres, d, dest);
    };
    // Empty inputs return before the pool is touched and before any chunk size is worked out.
    if (n == 0 || k == 0) return;
    // The parallel split depends on the number of centres; with few centres even many points run
    // serially.
    if (k < centres_parallel_from) {
        run(P, C, out.data());
        return;
    }
    const size_t p = pool_threads();
    // Example: n = 10 and p = 4 give q = 3 and 4 chunks. The last chunk is point 9 alone, written
    // from out + 9 * k.
    if (n >= p) {
        // Chunks of whole points write their own consecutive runs of out.
        const size_t q = (n + p - 1) / p;
        const size_t chunks = (n + q - 1) / q;
        current_pool().parallel_for(chunks, [&](size_t begin, size_t end) {
            for (size_t a = begin; a < end; ++a) {
                const size_t len = std::min(n, a * q + q) - a * q;
                run(rows_from(P, a * q, len), C, out.data() + a * q * k);
            }
        });
        return;
    }
    // Few points: chunks of centres, each filling a private matrix and then
    // its own column range of every row.
    const size_t q = (k + p - 1) / p;
    current_pool().parallel_for(p, [&](size_t begin, size_t end) {
        for (size_t a = begin; a < end; ++a) {
            const size_t first = a * q;
            if (first >= k) continue;
            const size_t len = std::min(k, first + q) - first;
            // A chunk of centres fills an n x len block whose rows are not adjacent in out. It is
            // computed privately, and then each row's len values are copied to columns first to
            // first + len - 1 of row i.
            std::vector<T> part(n * len);
            run(P, rows_from(C, first, len), part.data());
            for (size_t i = 0; i < n; ++i)
                std::copy(part.begin() + i * len, part.begin() + (i + 1) * len, out.begin() + i * k + first);
        }
    });
}

// Instantiates every entry point for float and for double, so the definitions here serve callers
// in other files.
#define VESK_KERNELS(T)                                                                                        \
    template T squared_distance_unrolled<T>(std::span<const T>, std::span<const T>);                           \
    template T vec_squared_distance<T>(std::span<const T>, std::span<const T>, size_t);                        \
    template T vec_l1_distance<T>(std::span<const T>, std::span<const T>, size_t);                             \
    template T vec_dot<T>(std::span<const T>, std::span<const T>, size_t);                                     \
    template void vec_add_assign<T>(std::span<T>, std::span<const T>, size_t);                                 \
    template void vec_sub_assign<T>(std::span<T>, std::span<const T>, size_t);                                 \
    template void vec_scale<T>(std::span<T>, T, size_t);                                                       \
    template void vec_scaled_copy<T>(std::span<T>, std::span<const T>, T, size_t);                             \
    template void vec_axpy<T>(std::span<T>, std::span<const T>, T, size_t);                                    \
    template void squared_distances_to_rows<T>(std::span<const T>, const MatrixView<T>&, size_t, std::span<T>); \
    template void point_center_sq_distances<T>(const MatrixView<T>&, const MatrixView<T>&, size_t, std::span<T>);

VESK_KERNELS(float)
VESK_KERNELS(double)

}  // namespace vesk::math
