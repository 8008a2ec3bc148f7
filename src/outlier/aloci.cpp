// aLOCI: LOCI by box counts. For every row and level, the row's cell (the
// closest-centred among the grids) against the cells of that level inside
// a cell alpha levels coarser: the deviation of the row's count from the
// count-weighted mean, in units of the standard deviation; the score is the
// largest over all levels. The metric plays no part.
#include <algorithm>
#include <cmath>
#include <limits>
#include <memory_resource>
#include <span>

#include "api/interrupt.hpp"
#include "outlier/aloci_tree.hpp"
#include "outlier/detectors.hpp"

namespace vesk::outlier {

namespace {

double euclidean(std::span<const double> a, std::span<const double> b) {
    double s = 0;
    for (size_t j = 0; j < a.size(); ++j) s += (a[j] - b[j]) * (a[j] - b[j]);
    return std::sqrt(s);
}

// Stops a walk over many grids once the call is cancelled (the score is
// then discarded).
bool cancelled_at(size_t grid, const CancelToken& token) { return (grid & 1023) == 0 && token.is_set(); }

double row_score(const std::vector<AlociQuadTree>& grids, const std::vector<double>& x, int64_t deepest,
                 uint64_t alpha, const CancelToken& token) {
    if (deepest < 0) return 0;
    // Per level the counting cell: the first grid's cell of that level on
    // the way down to x, replaced by a later grid's only when strictly
    // closer. Grids go outermost, so memory stays one entry per level.
    const size_t levels = static_cast<size_t>(deepest) + 1;
    std::vector<const QuadTreeNode*> cells(levels, nullptr);
    std::vector<size_t> cell_grid(levels, 0);
    std::vector<double> cell_distance(levels, 0.0);
    for (size_t g = 0; g < grids.size(); ++g) {
        if (cancelled_at(g, token)) return 0;
        const std::vector<const QuadTreeNode*> path = grids[g].path(x);
        for (size_t l = 0; l < levels && l + 1 < path.size(); ++l) {
            const double dist = euclidean(grids[g].centre(*path[l + 1]), x);
            if (!cells[l] || dist < cell_distance[l])
                cells[l] = path[l + 1], cell_grid[l] = g, cell_distance[l] = dist;
        }
    }
    double score = 0;
    for (int64_t l = 0; l <= deepest; ++l) {
        const QuadTreeNode* c = cells[static_cast<size_t>(l)];
        if (!c) break;
        const std::span<const double> c_centre = grids[cell_grid[static_cast<size_t>(l)]].centre(*c);
        const bool at_root = alpha > static_cast<uint64_t>(l);
        const int64_t t = at_root ? -1 : l - static_cast<int64_t>(alpha);
        const QuadTreeNode* s = nullptr;
        const AlociQuadTree* s_tree = nullptr;
        double s_distance = 0;
        for (size_t g = 0; g < grids.size(); ++g) {
            if (cancelled_at(g, token)) return 0;
            const AlociQuadTree& tree = grids[g];
            const QuadTreeNode& v = at_root ? tree.root() : tree.find_cell(c_centre, t);
            const double dist = euclidean(tree.centre(v), c_centre);
            if (!s || (v.level >= s->level && dist < s_distance)) s = &v, s_tree = &tree, s_distance = dist;
        }
        const int64_t k = c->level - s->level;
        const unsigned __int128 s1 = s->count;
        const unsigned __int128 s2 = s_tree->sum_squared_counts(*s, k);
        double m = 0;
        if (s2 != s1) {
            const double f1 = static_cast<double>(s1), f2 = static_cast<double>(s2);
            const double f3 = static_cast<double>(s_tree->sum_cubed_counts(*s, k));
            const double sigma = std::sqrt(f1 * f3 - f2 * f2) / f1;
            m = sigma < 2.2250738585072014e-308 ? 0.0 : (f2 / f1 - static_cast<double>(c->count)) / sigma;
        }
        if (m > score) score = m;
    }
    return score;
}

}  // namespace

template <class T>
OutlierResult<T> approximate_local_correlation_integral(const DetectorInput<T>& in, uint64_t nmin, uint64_t alpha,
                                                        uint64_t g, std::optional<uint64_t> seed) {
    const char* label = "aLOCI";
    const size_t n = in.n(), d = in.d();
    if (n == 0) return OutlierResult<T>::make({}, label);
    require(d <= 32, "aLOCI quadtree supports up to 32 dimensions");
    // The grids' memory, released in a few large blocks when the call ends.
    std::pmr::monotonic_buffer_resource memory;
    Matrix<double> rows(n, d);
    for (size_t i = 0; i < n; ++i)
        for (size_t j = 0; j < d; ++j) rows(i, j) = static_cast<double>(in.rows(i, j));
    const std::vector<AlociQuadTree> grids = build_aloci_grids(rows, nmin, g, seed, memory);
    int64_t deepest = -1;
    for (const AlociQuadTree& tree : grids) deepest = std::max(deepest, tree.max_level());
    const CancelToken& token = *current_cancel_token();
    return OutlierResult<T>::make(point_pass<T>(n, [&](size_t i) {
        const std::vector<double> x(rows.row(i), rows.row(i) + d);
        const double score = row_score(grids, x, deepest, alpha, token);
        return std::isinf(score) ? std::numeric_limits<T>::infinity() : static_cast<T>(score);
    }), label);
}

}  // namespace vesk::outlier

VESK_OUTLIER_DETECTOR(approximate_local_correlation_integral, uint64_t, uint64_t, uint64_t, std::optional<uint64_t>)
