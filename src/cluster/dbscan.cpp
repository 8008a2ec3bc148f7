#include "cluster/dbscan.hpp"

#include "cluster/eps_neighbourhood.hpp"

namespace vesk {

namespace {
constexpr int64_t unvisited = -2;
constexpr int64_t noise = -1;
}  // namespace

template <class T>
std::vector<int64_t> run_dbscan(const search::SearchIndex& index, const search::SearchContext<T>& context, T eps,
                                uint64_t min_points) {
    require_valid_eps(eps);
    const EpsNeighbourhoods<T> range(index, context, eps);
    const size_t n = range.points();
    std::vector<int64_t> labels(n, unvisited);
    // Points of the growing cluster whose neighbourhood is still to be
    // read. A point is labelled when it is queued, so it is queued once;
    // the order it comes out in changes no label.
    std::vector<size_t> pending;
    search::NeighborList<T> neighbours;
    int64_t next_cluster = 0;
    // A point within eps of a core point of the growing cluster.
    auto reach = [&](size_t q) {
        int64_t& label = labels[q];
        if (label == noise) {
            label = next_cluster;  // border point, already queried
        } else if (label == unvisited) {
            label = next_cluster;
            pending.push_back(q);
        }
    };
    for (size_t c = 0; c < n; ++c) {
        throw_if_interrupted();
        if (labels[c] != unvisited) continue;
        range.of(c, neighbours);
        if (neighbours.size() < min_points) {
            labels[c] = noise;  // may still become a border point
            continue;
        }
        labels[c] = next_cluster;
        for (const auto& q : neighbours) reach(q.index);
        while (!pending.empty()) {
            const size_t e = pending.back();
            pending.pop_back();
            range.of(e, neighbours);
            if (neighbours.size() >= min_points)
                for (const auto& q : neighbours) reach(q.index);
        }
        ++next_cluster;
    }
    return labels;
}

template std::vector<int64_t> run_dbscan<float>(const search::SearchIndex&, const search::SearchContext<float>&, float,
                                                uint64_t);
template std::vector<int64_t> run_dbscan<double>(const search::SearchIndex&, const search::SearchContext<double>&,
                                                 double, uint64_t);

}  // namespace vesk
