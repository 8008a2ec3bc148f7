// Cophenetic distances: the members of every cluster are kept as linked
// lists over the objects; a row joining two non-empty clusters writes its
// distance at every pair of their members and appends the second list to
// the first. Every pair is written by exactly one row, so the large merges
// run on the pool (each member of the first cluster writes its own pairs).
#include "evaluation/cluster/internal/cophenetic.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>
#include <limits>

#include "api/errors.hpp"
#include "evaluation/cluster/internal/helpers.hpp"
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
// About a millisecond of pair writes.
constexpr size_t pairs_per_poll = size_t(1) << 20;

// A large merge of clusters a and b, on the pool in blocks with a poll
// after each: every member p of either writes d at its pairs with the
// smaller members q of the other, which lie in p's run of the condensed
// order (q + p (p - 1) / 2) in ascending place.
void write_large_merge(const std::vector<uint64_t>& head, const std::vector<uint64_t>& next, uint64_t a, uint64_t b,
                       double d, std::vector<uint64_t>& first, std::vector<uint64_t>& second, std::span<double> out,
                       Poll poll) {
    first.clear();
    second.clear();
    for (uint64_t x = head[a]; x != none; x = next[x]) first.push_back(x);
    for (uint64_t y = head[b]; y != none; y = next[y]) second.push_back(y);
    std::sort(first.begin(), first.end());
    std::sort(second.begin(), second.end());
    const size_t total = first.size() + second.size();
    // A member of the larger list writes at most one pair per member of the
    // smaller one; the smaller list's few members may write more.
    pooled_blocks(total, block_for(std::min(first.size(), second.size()), pairs_per_poll), poll, [&](size_t i) {
        const bool in_first = i < first.size();
        const uint64_t p = in_first ? first[i] : second[i - first.size()];
        double* run = out.data() + p * (p - 1) / 2;
        for (uint64_t q : in_first ? second : first) {
            if (q >= p) break;
            run[q] = d;
        }
    });
}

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

size_t cophenetic_length(size_t n) { return pair_count_or_throw(n); }

void ZeroedBuffer::Free::operator()(double* p) const { std::free(p); }

ZeroedBuffer zeroed_buffer(size_t count) {
    ZeroedBuffer b;
    if (count == 0) return b;
    b.data.reset(static_cast<double*>(std::calloc(count, sizeof(double))));
    if (!b.data) throw std::bad_alloc();
    b.size = count;
    return b;
}

void cophenetic_distances(const LinkageHistory& h, size_t n, std::span<double> out, Poll poll) {
    if (n < 2) return;
    require_equal(out.size(), cophenetic_length(n), "cophenetic buffer length");
    const size_t ids = n + h.rows();
    std::vector<uint64_t> head(ids, none), tail(ids, none), next(n, none), count(ids, 0);
    for (uint64_t x = 0; x < n; ++x) {
        head[x] = tail[x] = x;
        count[x] = 1;
    }
    std::vector<uint64_t> first, second;  // the two member lists of a large merge
    PollEvery every(poll, pairs_per_poll);
    for (size_t r = 0; r < h.rows(); ++r, every.tick()) {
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
            write_large_merge(head, next, a, b, d, first, second, out, poll);
        } else {
            for (uint64_t x = head[a]; x != none; x = next[x])
                for (uint64_t y = head[b]; y != none; y = next[y]) out[pair_index(x, y)] = d;
            every.tick(count[a] * count[b]);
        }
        next[tail[a]] = head[b];
        tail[a] = tail[b];
        head[c] = head[a];
        tail[c] = tail[a];
        count[c] = count[a] + count[b];
    }
}

double cophenetic_correlation(std::span<const double> x, std::span<const double> y, Poll poll) {
    const size_t m = x.size();
    if (m == 0) return 1.0;
    double Sx = -0.0, Sy = -0.0, Sxy = -0.0, Sxx = -0.0, Syy = -0.0;
    for (size_t start = 0; start < m; start += pairs_per_poll) {
        const size_t end = std::min(m, start + pairs_per_poll);
        for (size_t i = start; i < end; ++i) {
            Sx += x[i];
            Sy += y[i];
            Sxy += x[i] * y[i];
            Sxx += x[i] * x[i];
            Syy += y[i] * y[i];
        }
        poll();
    }
    const double M = static_cast<double>(m);
    const double D = (Sxx * M - Sx * Sx) * (Syy * M - Sy * Sy);
    if (D > 0.0) return (Sxy * M - Sx * Sy) / std::sqrt(D);
    return 0.0;
}

}  // namespace vesk::eval
