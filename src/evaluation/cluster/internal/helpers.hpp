// The common ground of the internal cluster-validity measures: the noise
// option, the rows, the grouping of points by label, the centroids of the
// groups, the distances and the blocks of pooled work between which a long
// measure checks for signals.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "api/function_ref.hpp"
#include "api/matrix.hpp"
#include "evaluation/poll.hpp"
#include "math/unroll.hpp"

namespace vesk::eval {

enum class NoiseHandling { Merge = 0, Singletons = 1, Ignore = 2 };

// The handling named by an already lower-cased text, or nothing.
std::optional<NoiseHandling> parse_noise_handling(std::string_view lowered);

// The points: row i is point i, d float64 values, rows one after the other
// (a row-major view of the caller's array, or of a copy of it).
using Rows = MatrixView<double>;

struct LabelGroup {
    std::span<const size_t> members;  // ascending point indices
    bool is_noise = false;
};

// The groups' members are runs of one list of the point indices, which the
// grouping owns (moving it keeps them valid; it cannot be copied).
struct Grouping {
    std::vector<size_t> order;       // the point indices by (label, index)
    std::vector<LabelGroup> groups;  // ascending label order
    size_t ignored_count = 0;        // noise points dropped under Ignore

    Grouping() = default;
    Grouping(Grouping&&) = default;
    Grouping& operator=(Grouping&&) = default;
    Grouping(const Grouping&) = delete;
    Grouping& operator=(const Grouping&) = delete;
};

// Groups the points by label in ascending label order; the noise label's
// points form one group (Merge), one group each (Singletons) or none
// (Ignore, counted in ignored_count).
Grouping group_by_label(std::span<const int64_t> labels, std::optional<int64_t> noise_label, NoiseHandling handling);

// True for a group that gets no centroid: fewer than two members, or noise.
inline bool centroid_less(const LabelGroup& g) { return g.members.size() < 2 || g.is_noise; }

// The mean of the members' rows: the coordinate sums in member order,
// multiplied by the reciprocal of the member count.
std::vector<double> cluster_centroid(const Rows& rows, std::span<const size_t> members);

// One centroid per group, none for a centroid-less group; the groups are
// spread over the pool.
using Centroids = std::vector<std::optional<std::vector<double>>>;
Centroids cluster_centroids(const Rows& rows, const std::vector<LabelGroup>& groups);

// Where each group's members start in the list of all members, group
// after group; J + 1 entries, the last one the total.
std::vector<size_t> member_offsets(const std::vector<LabelGroup>& groups);

// Every member's distance to its group's centroid (left 0 for a group
// without one) and to `centre`, squared or not, in group and member order
// (group g from offset[g]); the groups are spread over the pool.
struct MemberDistances {
    std::vector<size_t> offset;
    std::vector<double> to_centroid, to_centre;
};
MemberDistances member_distances(const Rows& rows, const std::vector<LabelGroup>& groups, const Centroids& centroids,
                                 const std::vector<double>& centre, bool squared);

// Members' rows lie far apart in the data; a pass over a group asks for
// the row `prefetch_distance` members ahead, so the loads overlap.
inline constexpr size_t prefetch_distance = 8;
inline void prefetch_row(const Rows& rows, std::span<const size_t> members, size_t q) {
    if (q < members.size()) {
        const double* row = rows.row(members[q]);
        __builtin_prefetch(row);
        __builtin_prefetch(row + rows.cols - 1);
    }
}

// Squared Euclidean distance of two vectors of d coordinates, in the
// eight-lane order of squared_distance_unrolled, and its square root.
inline double sq(const double* a, const double* b, size_t d) { return math::squared_distance_lanes(a, b, d); }
inline double dist(const double* a, const double* b, size_t d) { return std::sqrt(sq(a, b, d)); }

// Maximum and minimum that ignore a NaN operand when the other is a number.
inline double max_num(double a, double b) { return std::fmax(a, b); }
inline double min_num(double a, double b) { return std::fmin(a, b); }

// Runs body(i) for every i in [0, n) on the pool, `block` items at a time,
// calling poll() after each block. Every item writes only its own results,
// so the outcome does not depend on the pool size.
void pooled_blocks(size_t n, size_t block, Poll poll, FunctionRef<void(size_t)> body);

// A block size of about `work_per_block` units for items costing
// `work_per_item` units each, at least one item per pool thread.
size_t block_for(size_t work_per_item, size_t work_per_block = size_t(1) << 24);

}  // namespace vesk::eval
