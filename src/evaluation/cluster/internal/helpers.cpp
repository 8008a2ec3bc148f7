/*
 * Groups points by label and prepares the per-group data the cluster measures share.
 * order_by_label sorts the indices by (label, index), and group_by_label cuts that order into
 * runs, one group per label, applying the noise handling. Every group's members are a span into
 * Grouping::order, so they stay valid only while that vector keeps its storage. Centroids, member
 * distances and pooled loops then work group by group over those spans.
 */
#include "evaluation/cluster/internal/helpers.hpp"

#include <algorithm>
#include <numeric>

#include "api/pool.hpp"

namespace vesk::eval {

// The text must already be lower case; any other spelling gives nullopt.
std::optional<NoiseHandling> parse_noise_handling(std::string_view lowered) {
    if (lowered == "merge" || lowered == "merge_noise") return NoiseHandling::Merge;
    if (lowered == "singletons" || lowered == "treat_noise_as_singletons") return NoiseHandling::Singletons;
    if (lowered == "ignore" || lowered == "ignore_noise") return NoiseHandling::Ignore;
    return std::nullopt;
}

namespace {

// The point indices ordered by (label, index). Labels within a span of a
// few times n are counted into buckets; others are sorted.
std::vector<size_t> order_by_label(std::span<const int64_t> labels) {
    const size_t n = labels.size();
    std::vector<size_t> order(n);
    if (n == 0) return order;
    const auto [lo, hi] = std::minmax_element(labels.begin(), labels.end());
    // Unsigned subtraction gives the label range without signed overflow, even for labels at both
    // ends of int64_t.
    const uint64_t span = static_cast<uint64_t>(*hi) - static_cast<uint64_t>(*lo);
    // Counting sort: labels {5, 3, 5} give lo 3, span 2, bucket starts {0, 1, 1, 3}, and the order
    // {1, 0, 2}.
    if (span < 4 * static_cast<uint64_t>(n) + 1024) {
        std::vector<size_t> start(static_cast<size_t>(span) + 2, 0);
        // Each count goes one slot to the right, so the prefix sums turn start[l - lo] into the
        // first place of label l.
        for (int64_t l : labels) ++start[static_cast<uint64_t>(l) - static_cast<uint64_t>(*lo) + 1];
        for (size_t b = 1; b < start.size(); ++b) start[b] += start[b - 1];
        // Indices are visited in ascending order, so equal labels keep index order, matching the
        // stable_sort branch.
        for (size_t i = 0; i < n; ++i) order[start[static_cast<uint64_t>(labels[i]) - static_cast<uint64_t>(*lo)]++] = i;
        return order;
    }
    std::iota(order.begin(), order.end(), size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return labels[a] < labels[b]; });
    return order;
}

}  // namespace

Grouping group_by_label(std::span<const int64_t> labels, std::optional<int64_t> noise_label, NoiseHandling handling) {
    // The indices ordered by (label, index) hold the groups of an ordered
    // map from label to indices, in the same order.
    Grouping out;
    out.order = order_by_label(labels);
    const std::vector<size_t>& order = out.order;
    for (size_t lo = 0; lo < order.size();) {
        const int64_t label = labels[order[lo]];
        size_t hi = lo + 1;
        while (hi < order.size() && labels[order[hi]] == label) ++hi;
        const auto run = std::span<const size_t>(order).subspan(lo, hi - lo);
        // Without a noise label every run is an ordinary group, whatever the handling.
        if (!noise_label || label != *noise_label) {
            out.groups.push_back({run, false});
        } else if (handling == NoiseHandling::Merge) {
            out.groups.push_back({run, true});
        } else if (handling == NoiseHandling::Singletons) {
            // Singletons turns each noise point into its own one-member group, still flagged as
            // noise.
            for (size_t k = 0; k < run.size(); ++k) out.groups.push_back({run.subspan(k, 1), true});
        } else {
            // Ignored noise points join no group and are only counted.
            out.ignored_count += run.size();
        }
        lo = hi;
    }
    return out;
}

std::vector<double> cluster_centroid(const Rows& rows, std::span<const size_t> members) {
    const size_t d = rows.cols;
    std::vector<double> c(d, 0.0);
    for (size_t q = 0; q < members.size(); ++q) {
        prefetch_row(rows, members, q + prefetch_distance);
        const double* x = rows.row(members[q]);
        for (size_t j = 0; j < d; ++j) c[j] += x[j];
    }
    const double scale = 1.0 / static_cast<double>(members.size());
    for (double& v : c) v *= scale;
    return c;
}

Centroids cluster_centroids(const Rows& rows, const std::vector<LabelGroup>& groups) {
    Centroids out(groups.size());
    // Each task writes only its own slot, so no lock is needed; a group that centroid_less accepts
    // keeps an empty centroid.
    parallel_for_each(groups.size(), [&](size_t g) {
        if (!centroid_less(groups[g])) out[g] = cluster_centroid(rows, groups[g].members);
    });
    return out;
}

std::vector<size_t> member_offsets(const std::vector<LabelGroup>& groups) {
    std::vector<size_t> offset(groups.size() + 1, 0);
    // Prefix sums of the group sizes: sizes 2 and 3 give {0, 2, 5}, where back() is the total.
    for (size_t g = 0; g < groups.size(); ++g) offset[g + 1] = offset[g] + groups[g].members.size();
    return offset;
}

MemberDistances member_distances(const Rows& rows, const std::vector<LabelGroup>& groups, const Centroids& centroids,
                                 const std::vector<double>& centre, bool squared) {
    const size_t d = rows.cols;
    MemberDistances out;
    out.offset = member_offsets(groups);
    // Members of groups without a centroid keep 0.0 here.
    out.to_centroid.assign(out.offset.back(), 0.0);
    out.to_centre.resize(out.offset.back());
    // Each group writes only its own range, offset[g] to offset[g + 1], so groups run in parallel.
    parallel_for_each(groups.size(), [&](size_t g) {
        const std::span<const size_t> members = groups[g].members;
        for (size_t q = 0; q < members.size(); ++q) {
            prefetch_row(rows, members, q + prefetch_distance);
            const double* x = rows.row(members[q]);
            if (centroids[g]) {
                const double s = sq(centroids[g]->data(), x, d);
                out.to_centroid[out.offset[g] + q] = squared ? s : std::sqrt(s);
            }
            const double s = sq(centre.data(), x, d);
            out.to_centre[out.offset[g] + q] = squared ? s : std::sqrt(s);
        }
    });
    return out;
}

void pooled_blocks(size_t n, size_t block, Poll poll, FunctionRef<void(size_t)> body) {
    // A block of 0 would never advance lo, so it becomes 1.
    if (block == 0) block = 1;
    for (size_t lo = 0; lo < n; lo += block) {
        const size_t hi = std::min(n, lo + block);
        // The blocks run one after another, each split over the pool, and poll runs once after
        // every block.
        current_pool().parallel_for(hi - lo, [&](size_t b, size_t e) {
            for (size_t i = b; i < e; ++i) body(lo + i);
        });
        poll();
    }
}

size_t block_for(size_t work_per_item, size_t work_per_block) {
    const size_t threads = current_pool().threads();
    // Items per block, at least one per thread: work_per_item 1000 against 2^20 gives 1048; item
    // work above block work gives 0, so the thread count.
    const size_t items = work_per_block / std::max<size_t>(work_per_item, 1);
    return std::max(items, threads);
}

}  // namespace vesk::eval
