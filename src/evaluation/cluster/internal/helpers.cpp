#include "evaluation/cluster/internal/helpers.hpp"

#include <algorithm>
#include <numeric>

#include "api/pool.hpp"

namespace vesk::eval {

std::optional<NoiseHandling> parse_noise_handling(std::string_view lowered) {
    if (lowered == "merge" || lowered == "merge_noise") return NoiseHandling::Merge;
    if (lowered == "singletons" || lowered == "treat_noise_as_singletons") return NoiseHandling::Singletons;
    if (lowered == "ignore" || lowered == "ignore_noise") return NoiseHandling::Ignore;
    return std::nullopt;
}

Rows rows_to_vectors(const MatrixView<double>& data) {
    Rows rows(data.rows, data.cols);
    if (data.cols == 0) return rows;
    for (size_t i = 0; i < data.rows; ++i) {
        // A row is one block when its elements are adjacent.
        if (data.col_stride == 1 || data.cols < 2) {
            std::copy(&data(i, 0), &data(i, 0) + data.cols, rows.row(i));
        } else {
            for (size_t j = 0; j < data.cols; ++j) rows(i, j) = data(i, j);
        }
    }
    return rows;
}

Grouping group_by_label(std::span<const int64_t> labels, std::optional<int64_t> noise_label, NoiseHandling handling) {
    // Sorting the indices by (label, index) yields the groups of an ordered
    // map from label to indices, in the same order, in one allocation.
    std::vector<size_t> order(labels.size());
    std::iota(order.begin(), order.end(), size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return labels[a] < labels[b]; });
    Grouping out;
    for (size_t lo = 0; lo < order.size();) {
        const int64_t label = labels[order[lo]];
        size_t hi = lo + 1;
        while (hi < order.size() && labels[order[hi]] == label) ++hi;
        const auto run = std::span<const size_t>(order).subspan(lo, hi - lo);
        if (!noise_label || label != *noise_label) {
            out.groups.push_back({{run.begin(), run.end()}, false});
        } else if (handling == NoiseHandling::Merge) {
            out.groups.push_back({{run.begin(), run.end()}, true});
        } else if (handling == NoiseHandling::Singletons) {
            for (size_t i : run) out.groups.push_back({{i}, true});
        } else {
            out.ignored_count += run.size();
        }
        lo = hi;
    }
    return out;
}

std::vector<double> cluster_centroid(const Rows& rows, std::span<const size_t> members) {
    const size_t d = rows.cols;
    std::vector<double> c(d, 0.0);
    for (size_t m : members) {
        const double* x = rows.row(m);
        for (size_t j = 0; j < d; ++j) c[j] += x[j];
    }
    const double scale = 1.0 / static_cast<double>(members.size());
    for (double& v : c) v *= scale;
    return c;
}

std::vector<std::optional<std::vector<double>>> cluster_centroids(const Rows& rows, const std::vector<LabelGroup>& groups) {
    std::vector<std::optional<std::vector<double>>> out;
    out.reserve(groups.size());
    for (const LabelGroup& g : groups) {
        if (centroid_less(g)) out.emplace_back();
        else out.emplace_back(cluster_centroid(rows, g.members));
    }
    return out;
}

void pooled_blocks(size_t n, size_t block, Poll poll, FunctionRef<void(size_t)> body) {
    if (block == 0) block = 1;
    for (size_t lo = 0; lo < n; lo += block) {
        const size_t hi = std::min(n, lo + block);
        current_pool().parallel_for(hi - lo, [&](size_t b, size_t e) {
            for (size_t i = b; i < e; ++i) body(lo + i);
        });
        poll();
    }
}

size_t block_for(size_t work_per_item, size_t work_per_block) {
    const size_t threads = current_pool().threads();
    const size_t items = work_per_block / std::max<size_t>(work_per_item, 1);
    return std::max(items, threads);
}

}  // namespace vesk::eval
