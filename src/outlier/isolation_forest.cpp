#include "outlier/isolation_forest.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <vector>

#include "api/errors.hpp"
#include "api/pool.hpp"
#include "random/chacha12.hpp"
#include "random/draws.hpp"

namespace vesk::outlier {

double average_path_length(uint64_t m) {
    if (m <= 1) return 0.0;
    const double size = static_cast<double>(m);
    double a = std::log(size - 1.0) + 0.5772156649015329;
    a = a + a;
    double b = (size - 1.0) + (size - 1.0);
    b = b / size;
    return a - b;
}

uint64_t depth_limit(uint64_t t) {
    const double limit = std::ceil(std::log2(static_cast<double>(t)));
    if (!(limit > 0)) return 0;  // t <= 1, and NaN
    if (limit >= 18446744073709551615.0) return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(limit);
}

namespace {

// One node in depth-first order: a split's left child follows it directly,
// its right child is at `right`; a leaf (right = 0) holds c(size).
struct Node {
    double value = 0;  // split value, or the leaf's correction c(size)
    uint32_t attribute = 0;
    uint32_t right = 0;
};

template <class T>
class TreeBuilder {
public:
    TreeBuilder(const MatrixView<T>& rows, uint64_t limit, ChaCha12& generator)
        : rows_(rows), limit_(limit), generator_(generator), low_(rows.cols), high_(rows.cols) {}

    std::vector<Node> build(std::vector<uint64_t> members) {
        nodes_.clear();
        grow(std::move(members), 0);
        return std::move(nodes_);
    }

private:
    double value(uint64_t row, size_t j) const { return static_cast<double>(rows_(static_cast<size_t>(row), j)); }

    void leaf(size_t size) { nodes_.push_back({average_path_length(size), 0, 0}); }

    // Recursion no deeper than limit_, ceil(log2 t) <= 64.
    void grow(std::vector<uint64_t> members, uint64_t depth) {
        const size_t m = members.size();
        if (m < 2 || depth >= limit_) return leaf(m);
        // The attributes that still vary among the members; NaN values
        // widen no range.
        std::vector<uint32_t> candidates;
        for (size_t j = 0; j < rows_.cols; ++j) {
            double lo = std::numeric_limits<double>::infinity(), hi = -lo;
            for (uint64_t r : members) {
                const double v = value(r, j);
                if (v < lo) lo = v;
                if (v > hi) hi = v;
            }
            low_[j] = lo;
            high_[j] = hi;
            if (hi > lo) candidates.push_back(static_cast<uint32_t>(j));
        }
        if (candidates.empty()) return leaf(m);
        const uint32_t a = candidates[static_cast<size_t>(uniform_index(generator_, candidates.size()))];
        const double split = low_[a] + ((high_[a] - low_[a]) * fraction52(generator_));
        std::vector<uint64_t> left, right;
        for (uint64_t r : members) (value(r, a) <= split ? left : right).push_back(r);
        // An infinite range can put every member on one side.
        if (left.empty() || right.empty()) return leaf(m);
        members = {};
        const size_t at = nodes_.size();
        require(at < std::numeric_limits<uint32_t>::max(), "isolation tree too large");
        nodes_.push_back({split, a, 0});
        grow(std::move(left), depth + 1);
        nodes_[at].right = static_cast<uint32_t>(nodes_.size());
        grow(std::move(right), depth + 1);
    }

    const MatrixView<T>& rows_;
    uint64_t limit_;
    ChaCha12& generator_;
    std::vector<double> low_, high_;
    std::vector<Node> nodes_;
};

// Edges to the row's leaf, plus one, plus the leaf's correction.
template <class T>
double path_length(const std::vector<Node>& tree, const MatrixView<T>& rows, size_t i) {
    size_t at = 0;
    uint64_t edges = 0;
    while (tree[at].right != 0) {
        const Node& node = tree[at];
        at = static_cast<double>(rows(i, node.attribute)) <= node.value ? at + 1 : node.right;
        ++edges;
    }
    return static_cast<double>(edges + 1) + tree[at].value;
}

// The first t entries of a forward Fisher-Yates shuffle of 0 .. n-1. Every
// position draws its partner; a later position only moves its own number
// into the prefix, which is all that needs doing.
std::vector<uint64_t> shuffled_prefix(ChaCha12& generator, size_t n, size_t t) {
    std::vector<uint64_t> prefix(t);
    std::iota(prefix.begin(), prefix.end(), uint64_t{0});
    if (n < 2) return prefix;
    FisherYatesIndices<ChaCha12> partners(generator, n);
    for (size_t i = 0; i < n; ++i) {
        const size_t j = partners.next();
        if (i < t) std::swap(prefix[i], prefix[j]);
        else if (j < t) prefix[j] = i;
    }
    return prefix;
}

// Trees grown before their rows are scored together, and rows per pool
// batch between two polls.
constexpr size_t trees_per_batch = 32;
constexpr size_t rows_per_batch = 1 << 16;

}  // namespace

template <class T>
OutlierResult<T> isolation_forest(const MatrixView<T>& rows, uint64_t num_trees, uint64_t subsample_size,
                                  std::optional<uint64_t> seed, FunctionRef<void()> poll) {
    const char* label = "IsolationForest";
    const size_t n = rows.rows;
    if (n == 0) {
        OutlierResult<T> trivial = OutlierResult<T>::make({}, label);
        trivial.theoretical_maximum = 1;
        return trivial;
    }
    ChaCha12 generator = ChaCha12::from_seed(seed.value_or(0));
    const size_t t = static_cast<size_t>(std::min<uint64_t>(subsample_size, n));
    const double c_t = average_path_length(t);
    TreeBuilder<T> builder(rows, depth_limit(t), generator);
    std::vector<double> sums(n, 0.0);
    std::vector<std::vector<Node>> batch;
    for (uint64_t tree = 0; tree < num_trees;) {
        batch.clear();
        for (; tree < num_trees && batch.size() < trees_per_batch; ++tree) {
            // A tree over fewer than two rows is one leaf, whatever the draws.
            batch.push_back(t < 2 ? std::vector<Node>{{average_path_length(t), 0, 0}}
                                  : builder.build(shuffled_prefix(generator, n, t)));
            poll();
        }
        // Each row adds the batch's trees in tree order.
        for (size_t begin = 0; begin < n; begin += rows_per_batch) {
            const size_t end = std::min(n, begin + rows_per_batch);
            current_pool().parallel_for(end - begin, [&](size_t lo, size_t hi) {
                for (size_t i = begin + lo; i < begin + hi; ++i)
                    for (const std::vector<Node>& nodes : batch) sums[i] += path_length(nodes, rows, i);
            }, 256);
            poll();
        }
    }
    const double trees = static_cast<double>(num_trees);
    std::vector<T> scores(n);
    for (size_t i = 0; i < n; ++i) scores[i] = static_cast<T>(std::exp2((-sums[i] / trees) / c_t));
    return OutlierResult<T>::make(std::move(scores), label);
}

template OutlierResult<float> isolation_forest<float>(const MatrixView<float>&, uint64_t, uint64_t,
                                                      std::optional<uint64_t>, FunctionRef<void()>);
template OutlierResult<double> isolation_forest<double>(const MatrixView<double>&, uint64_t, uint64_t,
                                                        std::optional<uint64_t>, FunctionRef<void()>);

}  // namespace vesk::outlier
