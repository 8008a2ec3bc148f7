// The simplified cluster tree: every cluster that forms is reported, as a
// node when it meets another cluster, a single point, or the end of the
// history; a smaller group of points that it meets is taken in.
#include <optional>

#include "api/errors.hpp"
#include "cluster/hdbscan/extraction.hpp"

namespace vesk::hdbscan {

namespace {

template <class T>
struct SimplifiedRecord {
    std::vector<uint64_t> members;
    std::vector<uint64_t> children;  // emitted nodes
    T distance;
};

// Appends the points of cluster `id` in history order (idx1's before
// idx2's), walking the rows with a stack instead of recursion.
template <class T>
void append_members(const hierarchical::MergeHistory<T>& h, uint64_t n, uint64_t id, std::vector<uint64_t>& out) {
    std::vector<uint64_t> stack{id};
    while (!stack.empty()) {
        const uint64_t x = stack.back();
        stack.pop_back();
        if (x < n) {
            out.push_back(x);
            continue;
        }
        const size_t r = x - n;
        stack.push_back(h.idx2.at(r));
        stack.push_back(h.idx1.at(r));
    }
}

}  // namespace

template <class T>
ExtractedTree<T> extract_simplified(const HdbscanHierarchy<T>& record, uint64_t min_cluster_size) {
    require(min_cluster_size > 0, "min_cluster_size must be positive");
    const auto& h = record.history;
    const auto& core = record.core_distances;
    const uint64_t n = core.size();
    require_equal(n, h.rows() + 1, "core_distances length must match points");
    std::vector<std::optional<SimplifiedRecord<T>>> pending(h.rows());
    ExtractedTree<T> out;
    auto emit = [&](SimplifiedRecord<T>&& rec, T distance) {
        out.nodes.push_back({std::move(rec.members), std::move(rec.children), distance});
        return uint64_t(out.nodes.size() - 1);
    };
    for (size_t r = 0; r < h.rows(); ++r) {
        const uint64_t a = h.idx1[r], b = h.idx2[r];
        const T d = h.distance[r];
        auto take = [&](uint64_t x) {
            std::optional<SimplifiedRecord<T>> rec;
            if (x >= n) rec.swap(pending.at(x - n));
            return rec;
        };
        auto ra = take(a), rb = take(b);
        auto big = [&](uint64_t x, const std::optional<SimplifiedRecord<T>>& rec) {
            if (rec) return !rec->children.empty() || rec->members.size() >= min_cluster_size;
            return min_cluster_size == 1 && (x >= n || d >= core[x]);
        };
        const bool big_a = big(a, ra), big_b = big(b, rb);
        SimplifiedRecord<T> made;
        if (ra && rb) {
            if (big_a && big_b) {
                const T db = rb->distance, da = ra->distance;
                const uint64_t kb = emit(std::move(*rb), db);
                const uint64_t ka = emit(std::move(*ra), da);
                made = {{}, {kb, ka}, d};
            } else {
                // The big side (b when a is small) takes the other's points.
                auto& into = big_a ? *ra : *rb;
                auto& from = big_a ? *rb : *ra;
                into.members.insert(into.members.end(), from.members.begin(), from.members.end());
                into.distance = d;
                made = std::move(into);
            }
        } else {
            made.distance = d;
            auto side = [&](uint64_t x, bool is_big, std::optional<SimplifiedRecord<T>>& rec) {
                if (!is_big) return append_members(h, n, x, made.members);
                if (rec && !rec->children.empty()) {
                    made.children.push_back(emit(std::move(*rec), d));
                    return;
                }
                SimplifiedRecord<T> node{{}, {}, d};
                append_members(h, n, x, node.members);
                made.children.push_back(emit(std::move(node), d));
            };
            side(a, big_a, ra);
            side(b, big_b, rb);
        }
        pending[r] = std::move(made);
    }
    for (auto& rec : pending) {
        if (!rec) continue;
        const T d = rec->distance;
        out.roots.push_back(emit(std::move(*rec), d));
    }
    return out;
}

template ExtractedTree<float> extract_simplified<float>(const HdbscanHierarchy<float>&, uint64_t);
template ExtractedTree<double> extract_simplified<double>(const HdbscanHierarchy<double>&, uint64_t);

}  // namespace vesk::hdbscan
