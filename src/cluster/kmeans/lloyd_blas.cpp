// Lloyd's algorithm with the point-centre distances expanded as
// |x|^2 + |c|^2 - 2 x.c, the cross products x.c coming from matrix products
// (BLAS GEMM).
//
// The products are made block of rows by block of rows on the shared pool,
// each block scanned for its nearest centres right away, so that no n x k
// matrix is ever held; OpenBLAS itself runs single-threaded inside the
// pool's tasks (math/blas.hpp). Every per-point result is independent of the
// blocking, and the objective, counts and coordinate sums are accumulated in
// data order, so a run gives the same result on every pool size.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <span>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "api/errors.hpp"
#include "api/interrupt.hpp"
#include "api/pool.hpp"
#include "cluster/kmeans/cluster_sums.hpp"
#include "cluster/kmeans/init/seeding.hpp"
#include "cluster/kmeans/lloyd_variants.hpp"
#include "cluster/kmeans/run_support.hpp"
#include "cluster/kmeans/util.hpp"
#include "math/blas.hpp"
#include "math/unroll.hpp"

namespace vesk {

namespace {

// Squared norm: BLAS dot product from 32 elements on, else summed in order.
template <class T>
T squared_norm(const T* x, size_t d) {
    if (d >= 32 && d <= static_cast<size_t>(INT_MAX)) {
        const blas::Functions& f = blas::functions();
        if constexpr (std::is_same_v<T, float>) return f.sdot(static_cast<int>(d), x, 1, x, 1);
        else return f.ddot(static_cast<int>(d), x, 1, x, 1);
    }
    T s = T(0);
    for (size_t j = 0; j < d; ++j) s += x[j] * x[j];
    return s;
}

// G (m x k) = X (m x d, row-major) times C^T (C k x d, row-major). Tiny
// products (every dimension of the whole problem at most 7) are summed here.
template <class T>
void cross_products(const T* X, size_t m, const T* C, size_t k, size_t d, bool tiny, T* G) {
    if (tiny || d > static_cast<size_t>(INT_MAX) || k > static_cast<size_t>(INT_MAX)) {
        for (size_t i = 0; i < m; ++i)
            for (size_t c = 0; c < k; ++c) {
                T s = T(0);
                for (size_t j = 0; j < d; ++j) s += X[i * d + j] * C[c * d + j];
                G[i * k + c] = s;
            }
        return;
    }
    const int M = static_cast<int>(m), N = static_cast<int>(k), K = static_cast<int>(d);
    const blas::Functions& f = blas::functions();
    if constexpr (std::is_same_v<T, float>)
        f.sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, M, N, K, 1.0f, X, K, C, K, 0.0f, G, N);
    else
        f.dgemm(CblasRowMajor, CblasNoTrans, CblasTrans, M, N, K, 1.0, X, K, C, K, 0.0, G, N);
}

// Rows per product: about a megabyte of cross products per block.
size_t block_rows(size_t k, size_t element_bytes) {
    const size_t budget = (size_t{1} << 20) / element_bytes;
    return std::clamp<size_t>(budget / std::max<size_t>(k, 1), 16, 1024);
}

// The centre of smallest expanded distance (pn + cn[c]) - 2 g[c] and that
// value, as a strict-less scan from centre 0 finds it: the lowest index
// among equals; a NaN never wins, and a NaN for centre 0 keeps centre 0.
// The values are formed in vector lanes (overwriting g) together with their
// NaN-skipping minimum; the first index holding the minimum is the answer.
template <class T>
std::pair<uint64_t, T> nearest_expanded(T pn, const T* cn, T* g, size_t k) {
    using V = typename math::Simd<T>::V;
    constexpr size_t W = math::Simd<T>::width;
    const T two = T(2);
    V low = V{} + std::numeric_limits<T>::infinity();
    size_t c = 0;
    for (; c + W <= k; c += W) {
        V norms, cross;
        std::memcpy(&norms, cn + c, sizeof(V));
        std::memcpy(&cross, g + c, sizeof(V));
        const V v = (pn + norms) - two * cross;
        std::memcpy(g + c, &v, sizeof(V));
        low = v < low ? v : low;
    }
    T m = std::numeric_limits<T>::infinity();
    for (size_t l = 0; l < W; ++l) m = low[l] < m ? low[l] : m;
    for (; c < k; ++c) {
        g[c] = (pn + cn[c]) - two * g[c];
        m = g[c] < m ? g[c] : m;
    }
    if (!(g[0] >= m)) return {0, g[0]};  // NaN for centre 0 (or nothing below +inf: g[0] is then +inf)
    size_t best = 0;
    while (!(g[best] == m)) ++best;
    return {best, g[best]};
}

// What every assignment step reads.
template <class T>
struct BlasContext {
    MatrixView<T> rows;          // n x d, row-major contiguous
    std::vector<T> point_norms;  // |x_i|^2
    bool tiny = false;           // n, k and d all at most 7
};

// Assigns every point to the centre of the smallest expanded distance
// (pn + cn) - 2 x.c (strictly smaller wins: lowest index among equals, NaN
// never wins, a NaN for centre 0 keeps centre 0), then rebuilds the counts,
// the coordinate sums and the objective (the sum of the chosen values in
// data order, unclamped) from the new labels.
template <class T>
void lloyd_blas_step(const BlasContext<T>& ctx, const Matrix<T>& centers, std::span<uint64_t> labels,
                     std::span<uint64_t> counts, Matrix<T>& sums, T& objective, std::vector<T>& best_value) {
    const MatrixView<T>& X = ctx.rows;
    const size_t n = X.rows, d = X.cols, k = centers.rows;
    std::vector<T> centre_norms(k);
    for (size_t c = 0; c < k; ++c) centre_norms[c] = squared_norm(centers.row(c), d);

    ThreadPool& pool = current_pool();
    CancelToken* token = current_cancel_token();
    const size_t rows_per_block = block_rows(k, sizeof(T));
    const size_t blocks = (n + rows_per_block - 1) / rows_per_block;
    pool.parallel_for(blocks, [&](size_t begin, size_t end) {
        std::unique_ptr<T[]> G(new T[std::min(n, rows_per_block) * k]);
        for (size_t b = begin; b < end; ++b) {
            if (token->is_set()) return;
            const size_t lo = b * rows_per_block, m = std::min(n, lo + rows_per_block) - lo;
            cross_products(X.row(lo), m, centers.values.data(), k, d, ctx.tiny, G.get());
            for (size_t p = 0; p < m; ++p) {
                const size_t i = lo + p;
                std::tie(labels[i], best_value[i]) =
                    nearest_expanded(ctx.point_norms[i], centre_norms.data(), G.get() + p * k, k);
            }
        }
    });
    if (token->is_set()) throw ComputeError("interrupted");

    std::fill(counts.begin(), counts.end(), uint64_t{0});
    objective = T(0);
    for (size_t i = 0; i < n; ++i) {
        counts[labels[i]] += 1;
        objective += best_value[i];
    }

    // Each cluster's sums run over its members in data order: the points are
    // grouped by cluster, and the clusters, each cut into column blocks when
    // there are few of them, are shared out.
    const Members members(labels, k);
    std::fill(sums.values.begin(), sums.values.end(), T(0));
    const size_t threads = pool.threads();
    const size_t column_blocks = k >= 4 * threads ? 1 : std::min((d + 15) / 16, (4 * threads + k - 1) / k);
    const size_t width = column_blocks == 0 ? 0 : (d + column_blocks - 1) / column_blocks;
    auto sum_cluster = [&](size_t task) {
        const size_t c = task / std::max<size_t>(column_blocks, 1), block = task % std::max<size_t>(column_blocks, 1);
        const size_t j0 = block * width, j1 = std::min(d, j0 + width);
        T* s = sums.row(c);
        for (const size_t i : members.of(c)) {
            const T* x = X.row(i);
            for (size_t j = j0; j < j1; ++j) s[j] += x[j];
        }
    };
    const size_t tasks = k * std::max<size_t>(column_blocks, 1);
    if (n * d < (size_t{1} << 16)) {
        for (size_t t = 0; t < tasks; ++t) sum_cluster(t);
    } else {
        parallel_for_each(tasks, sum_cluster);
    }
}

}  // namespace

template <class T>
KMeansResult<T> run_lloyd_blas(KMeansJob<T> job) {
    const size_t k = job.k;
    if (k == 0) throw InternalFault("k must be positive");
    const uint64_t max_iter = job.params->max_iter;
    const size_t n = job.data.rows;
    const size_t d = job.data.cols;
    const T tol = job.tol;
    blas::functions();  // loads OpenBLAS, or fails here before any work

    require_centre_matrix_fits<T>(k, d);
    Matrix<T> storage;
    BlasContext<T> ctx;
    ctx.rows = to_standard_layout(job.data, storage);
    Matrix<T> centers(k, d);
    init_centers<T>(job.init, ctx.rows, centers, k);
    poll_or_stop();

    ctx.point_norms.resize(n);
    ctx.tiny = n <= 7 && k <= 7 && d <= 7;
    parallel_for_each(n, [&](size_t i) { ctx.point_norms[i] = squared_norm(ctx.rows.row(i), d); }, 1024);

    std::vector<uint64_t> labels(n, 0), previous;
    std::vector<uint64_t> counts(k, 0);
    std::vector<T> best_value(n);
    Matrix<T> sums(k, d);
    T objective = T(0);
    lloyd_blas_step(ctx, centers, labels, counts, sums, objective, best_value);
    uint64_t iteration = 1;

    if (max_iter >= 2) {
        for (;;) {
            throw_if_interrupted();
            const CentreShiftTest<T> shift(tol, centers);
            // Non-empty clusters move to their mean; empty ones stay.
            for (size_t c = 0; c < k; ++c) {
                if (counts[c] == 0) continue;
                const T count = static_cast<T>(counts[c]);
                const std::span<const T> sum = matrix_row(sums, c);
                const std::span<T> centre = matrix_row_mut(centers, c);
                for (size_t j = 0; j < d; ++j) centre[j] = sum[j] / count;
            }
            iteration += 1;
            if (shift.converged(centers)) break;

            previous = labels;
            lloyd_blas_step(ctx, centers, labels, counts, sums, objective, best_value);
            if (labels == previous || iteration == max_iter) break;
        }
    }

    return kmeans_result(std::move(labels), std::move(centers), iteration, objective);
}

template KMeansResult<float> run_lloyd_blas<float>(KMeansJob<float>);
template KMeansResult<double> run_lloyd_blas<double>(KMeansJob<double>);

}  // namespace vesk
