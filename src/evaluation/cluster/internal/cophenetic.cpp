// Cophenetic distances: the members of every cluster are kept as linked
// lists over the objects; a row joining two non-empty clusters writes its
// distance at every pair of their members and appends the second list to
// the first. Every pair is written by exactly one row, so the large merges
// run on the pool (each member of the first cluster writes its own pairs).
#include "evaluation/cluster/internal/cophenetic.hpp"

#include <cmath>
#include <limits>

#include "api/errors.hpp"
#include "api/pool.hpp"
#include "evaluation/cluster/internal/pair_list.hpp"

namespace vesk::eval {

namespace {

constexpr uint64_t none = std::numeric_limits<uint64_t>::max();

// Truncation toward zero; NaN and negatives give 0, too large values the
// largest unsigned value.
uint64_t to_unsigned(double v) {
    if (!(v > 0.0)) return 0;
    if (v >= 18446744073709551616.0) return none;
    return static_cast<uint64_t>(v);
}

inline size_t pair_index(uint64_t x, uint64_t y) {
    const uint64_t lo = x < y ? x : y, hi = x < y ? y : x;
    return static_cast<size_t>(lo + hi * (hi - 1) / 2);
}

[[noreturn]] void out_of_bounds(size_t len, uint64_t index) {
    throw InternalFault("index out of bounds: the len is " + std::to_string(len) + " but the index is " +
                        std::to_string(index));
}

// Merges of more member pairs than this run on the pool.
constexpr size_t pooled_pairs = size_t(1) << 16;

}  // namespace

LinkageHistory split_linkage_matrix(const MatrixView<double>& linkage) {
    LinkageHistory h;
    if (linkage.rows > 0 && linkage.cols < 4) out_of_bounds(linkage.cols, linkage.cols);
    h.idx1.reserve(linkage.rows);
    h.idx2.reserve(linkage.rows);
    h.distance.reserve(linkage.rows);
    h.size.reserve(linkage.rows);
    for (size_t r = 0; r < linkage.rows; ++r) {
        h.idx1.push_back(to_unsigned(linkage(r, 0)));
        h.idx2.push_back(to_unsigned(linkage(r, 1)));
        h.distance.push_back(linkage(r, 2));
        h.size.push_back(to_unsigned(linkage(r, 3)));
    }
    return h;
}

std::optional<std::string> malformed_linkage(const LinkageHistory& h, size_t n) {
    const size_t ids = n + h.rows();
    std::vector<char> merged(ids, 0);
    for (size_t r = 0; r < h.rows(); ++r) {
        const uint64_t a = h.idx1[r], b = h.idx2[r];
        if (a >= ids) out_of_bounds(ids, a);
        if (b >= ids) out_of_bounds(ids, b);
        if (a == b) return "linkage row " + std::to_string(r) + " merges cluster " + std::to_string(a) + " with itself";
        for (uint64_t id : {a, b}) {
            if (id >= n + r) continue;  // not formed yet: empty, and not merged by this row
            if (merged[id])
                return "linkage row " + std::to_string(r) + " merges cluster " + std::to_string(id) +
                       ", which an earlier row already merged";
            merged[id] = 1;
        }
    }
    return std::nullopt;
}

std::vector<double> cophenetic_distances(const LinkageHistory& h, size_t n) {
    if (n < 2) return {};
    std::vector<double> out(pair_count_or_throw(n), 0.0);
    const size_t ids = n + h.rows();
    std::vector<uint64_t> head(ids, none), tail(ids, none), next(n, none), count(ids, 0);
    for (uint64_t x = 0; x < n; ++x) {
        head[x] = tail[x] = x;
        count[x] = 1;
    }
    std::vector<uint64_t> first, second;  // the two member lists of a large merge
    for (size_t r = 0; r < h.rows(); ++r) {
        const uint64_t a = h.idx1[r], b = h.idx2[r], c = n + r;
        const double d = h.distance[r];
        if (head[a] == none || head[b] == none) {
            const uint64_t from = head[a] == none ? b : a;
            head[c] = head[from];
            tail[c] = tail[from];
            count[c] = count[from];
            continue;
        }
        if (count[a] * count[b] >= pooled_pairs) {
            first.clear();
            second.clear();
            for (uint64_t x = head[a]; x != none; x = next[x]) first.push_back(x);
            for (uint64_t y = head[b]; y != none; y = next[y]) second.push_back(y);
            parallel_for_each(first.size(), [&](size_t i) {
                for (uint64_t y : second) out[pair_index(first[i], y)] = d;
            });
        } else {
            for (uint64_t x = head[a]; x != none; x = next[x])
                for (uint64_t y = head[b]; y != none; y = next[y]) out[pair_index(x, y)] = d;
        }
        next[tail[a]] = head[b];
        tail[a] = tail[b];
        head[c] = head[a];
        tail[c] = tail[a];
        count[c] = count[a] + count[b];
    }
    return out;
}

double cophenetic_correlation(const std::vector<double>& x, const std::vector<double>& y) {
    const size_t m = x.size();
    if (m == 0) return 1.0;
    double Sx = -0.0, Sy = -0.0, Sxy = -0.0, Sxx = -0.0, Syy = -0.0;
    for (size_t i = 0; i < m; ++i) {
        Sx += x[i];
        Sy += y[i];
        Sxy += x[i] * y[i];
        Sxx += x[i] * x[i];
        Syy += y[i] * y[i];
    }
    const double M = static_cast<double>(m);
    const double D = (Sxx * M - Sx * Sx) * (Syy * M - Sy * Sy);
    if (D > 0.0) return (Sxy * M - Sx * Sy) / std::sqrt(D);
    return 0.0;
}

}  // namespace vesk::eval
