// The incremental NN-chain: the geometric chain with each nearest-cluster
// question answered by a priority search over the points. A hit's cluster
// is evaluated once on the centres and then flagged, so its other points
// (and, on a vantage-point tree, whole nodes of it) are skipped; the search
// radius shrinks as better clusters are found.
//
// Each linkage gives a radius factor f and a hit threshold T. Linkage
// values and T are squared quantities: the radius is sqrt(f * B) and a hit
// at Euclidean distance h is passed over when h * h > T. For average and
// ward no nearer cluster is ever passed over, so the result equals the
// geometric chain's; for the others f and T prune heuristically.
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "api/interrupt.hpp"
#include "cluster/hierarchical/centroid_linkage.hpp"
#include "cluster/hierarchical/centroid_nn_chain.hpp"
#include "cluster/hierarchical/chain_filter.hpp"
#include "search/dispatch.hpp"

namespace vesk::hierarchical {

namespace {

using CL = CentroidLinkage;

template <class T>
struct Cluster {
    T n;  // size
    T t;  // cluster_term
};

template <class T>
T linkage_value(CL l, Cluster<T> q, Cluster<T> k, T D) {
    const T r = (q.n * k.n) / (q.n + k.n);
    switch (l) {
        case CL::average: return (q.t + D) + k.t;
        case CL::centroid: return D;
        case CL::ward: return r * D;
        case CL::minimum_sum_squares: return (q.t + k.t) + r * D;
        case CL::minimum_variance: return ((q.n * q.t + k.n * k.t) + r * D) / (q.n + k.n);
        case CL::minimum_variance_increase:
            return (((q.n * minus_one(k.n)) * q.t + (q.n * k.n) * D) + (minus_one(q.n) * k.n) * k.t) /
                   ((q.n + k.n) * (q.n + k.n));
    }
    return D;
}

template <class T>
T radius_factor(CL l, uint64_t nq) {
    const T n = static_cast<T>(nq), m = static_cast<T>(nq + 1);
    switch (l) {
        case CL::ward: return ((T(1) / n) + T(1)) * T(4);
        case CL::minimum_sum_squares: return (T(1) / n) + T(1);
        case CL::minimum_variance: return (m * m) / n;
        case CL::minimum_variance_increase: return ((m * T(4)) * m) / n;
        default: return T(1);
    }
}

template <class T>
T hit_threshold(CL l, Cluster<T> q, Cluster<T> k, T B) {
    constexpr T inf = std::numeric_limits<T>::infinity();
    const T nn = q.n * k.n, sum = q.n + k.n;
    switch (l) {
        case CL::ward: {
            const T M = B * (sum / nn);
            const T s = std::sqrt(M * k.t);
            const T u = (M + k.t) + (s + s);
            return u + u;
        }
        case CL::minimum_sum_squares: {
            const T slack = (B - q.t) - k.t;
            return slack > 0 ? (sum * slack) / nn : inf;
        }
        case CL::minimum_variance: {
            const T slack = (B * sum - q.t * q.n) - k.t * k.n;
            return slack > 0 ? (sum * slack) / nn : inf;
        }
        case CL::minimum_variance_increase: {
            const T slack = (sum * (B * sum) - (q.n * minus_one(k.n)) * q.t) - (minus_one(q.n) * k.n) * k.t;
            return slack > 0 ? slack / nn : inf;
        }
        default: return B;
    }
}

// Height of merging a (the query that found the pair) with b, and the new
// cluster's term.
template <class T>
std::pair<T, T> merge_rule(CL l, Cluster<T> a, Cluster<T> b, T D) {
    const T r = (a.n * b.n) / (a.n + b.n);
    switch (l) {
        case CL::average: {
            const T term = (((a.n * a.n) * a.t + (b.n * b.n) * b.t) + (a.n * b.n) * ((a.t + D) + b.t)) /
                           ((a.n + b.n) * (a.n + b.n));
            return {(a.t + D) + b.t, term};
        }
        case CL::centroid: return {std::sqrt(D), T(0)};
        case CL::ward: {
            const T x = r * D;
            return {std::sqrt(x + x), x};
        }
        case CL::minimum_sum_squares: {
            const T e = (a.t + b.t) + r * D;
            return {std::sqrt(e + e), e};
        }
        default: {
            const T v = linkage_value(l, a, b, D);
            return {std::sqrt(v * T(4)), v};
        }
    }
}

template <class T>
class IncrementalChain {
public:
    IncrementalChain(CL l, const search::SearchIndex& index, const DataSource<T>& rows)
        : l_(l),
          n_(rows.num_points()),
          d_(rows.dim()),
          context_{rows.view(), nullptr},
          centres_((2 * n_ - 1) * d_),
          sizes_(2 * n_ - 1, 1),
          terms_(2 * n_ - 1, T(0)),
          uf_(n_),
          root_to_cluster_(n_),
          excluded_(2 * n_ - 1),
          node_cache_(n_, node_cache_unknown),
          history_(merge_history_with_capacity<T>(n_ - 1)) {
        history_.n = n_;
        for (size_t i = 0; i < n_; ++i) {
            rows.copy_row(i, std::span<T>(centre(static_cast<uint32_t>(i)), d_));
            root_to_cluster_[i] = static_cast<uint32_t>(i);
        }
        searcher_ = search::euclidean_priority_searcher<T>(index);
    }

    MergeHistory<T> run() {
        std::vector<uint32_t> chain;
        chain.reserve(std::min<size_t>(n_, 64));
        uint32_t first_root = 0;  // no point below it is a root any more
        while (history_.rows() + 1 < n_) {
            throw_if_interrupted();
            uint32_t q, c;
            if (chain.size() >= 2) {
                c = uf_.find_root(chain.back());
                q = uf_.find_root(chain[chain.size() - 2]);
                if (q == c) {
                    chain.resize(chain.size() - 2);
                    continue;
                }
                chain.pop_back();
            } else {
                while (first_root < n_ && uf_.parent[first_root] != first_root) ++first_root;
                uint32_t second = first_root + 1;
                while (second < n_ && uf_.parent[second] != second) ++second;
                require(second < n_, "no active cluster found");
                q = first_root;
                c = second;
                chain.assign(1, q);
            }
            T B = value(q, c);
            uint32_t k = nearest_cluster(q, c, B);
            for (;;) {
                chain.push_back(k);
                if (chain.size() >= 3 && uf_.find_root(chain[chain.size() - 3]) == k) {
                    const uint32_t r = merge(q, k);
                    chain.resize(chain.size() - 3);
                    chain.push_back(r);
                    break;
                }
                const uint32_t next = nearest_cluster(k, q, B);
                q = std::exchange(k, next);
            }
        }
        reorder_by_distance(history_);
        return std::move(history_);
    }

private:
    T* centre(uint32_t id) { return centres_.data() + size_t(id) * d_; }
    Cluster<T> cluster(uint32_t id) const { return {static_cast<T>(sizes_[id]), terms_[id]}; }
    T distance(uint32_t a, uint32_t b) { return centre_distance(l_, centre(a), centre(b), d_); }
    // The linkage value of the clusters of roots q and k, seen from q.
    T value(uint32_t q, uint32_t k) {
        const uint32_t a = root_to_cluster_[q], b = root_to_cluster_[k];
        return linkage_value(l_, cluster(a), cluster(b), distance(a, b));
    }

    // The root of q's nearest cluster, starting from candidate c at B (B
    // becomes the nearest value). Ties keep c, then the first cluster met.
    uint32_t nearest_cluster(uint32_t q, uint32_t c, T& B) {
        const uint32_t qid = root_to_cluster_[q];
        excluded_.clear();
        excluded_.flag(qid);
        excluded_.flag(root_to_cluster_[c]);
        const T f = radius_factor<T>(l_, sizes_[qid]);
        searcher_->reset_bounded(std::sqrt(f * B), T(0));
        const T* qc = centre(qid);
        const search::SearchQuery<T> query{std::vector<T>(qc, qc + d_), &context_, 0};
        ChainFilter filter(uf_, root_to_cluster_, excluded_, node_cache_);
        uint32_t best = c;
        while (const auto hit = searcher_->next_filtered(query, filter)) {
            const uint32_t r = uf_.find_root(static_cast<uint32_t>(hit->point));
            const uint32_t k = root_to_cluster_[r];
            excluded_.flag(k);
            if (hit->distance * hit->distance > hit_threshold(l_, cluster(qid), cluster(k), B)) continue;
            const T v = linkage_value(l_, cluster(qid), cluster(k), distance(qid, k));
            if (v < B) {
                searcher_->shrink_radius(std::sqrt(f * v));
                B = v;
                best = r;
            }
        }
        return best;
    }

    // Merges the clusters of roots q (the query that found the pair) and k;
    // returns the root of the merged cluster.
    uint32_t merge(uint32_t q, uint32_t k) {
        const uint32_t a = root_to_cluster_[q], b = root_to_cluster_[k];
        const T D = distance(a, b);
        const auto [height, term] = merge_rule(l_, cluster(a), cluster(b), D);
        const uint32_t id = record_merge(history_, std::min(a, b), std::max(a, b), no_prototype, height);
        weighted_centroid_merge<T>({centre(a), d_}, sizes_[a], {centre(b), d_}, sizes_[b], {centre(id), d_});
        sizes_[id] = sizes_[a] + sizes_[b];
        terms_[id] = term;
        const uint32_t r = uf_.union_sets(q, k).second;
        root_to_cluster_[r] = id;
        return r;
    }

    CL l_;
    size_t n_, d_;
    search::SearchContext<T> context_;
    std::vector<T> centres_;  // cluster id i at i * d
    std::vector<uint64_t> sizes_;
    std::vector<T> terms_;
    UnionFind32 uf_;
    std::vector<uint32_t> root_to_cluster_;
    ClusterFlags excluded_;
    std::vector<uint32_t> node_cache_;
    MergeHistory<T> history_;
    std::unique_ptr<search::PrioritySearcher<T>> searcher_;
};

}  // namespace

template <class T>
MergeHistory<T> incremental_nn_chain(std::string_view linkage, const search::SearchIndex& index,
                                     const DataSource<T>& rows) {
    const CL l = centroid_linkage_named(linkage);
    require(rows.num_points() > 0, "number of points must be positive");
    return IncrementalChain<T>(l, index, rows).run();
}

template MergeHistory<float> incremental_nn_chain<float>(std::string_view, const search::SearchIndex&,
                                                         const DataSource<float>&);
template MergeHistory<double> incremental_nn_chain<double>(std::string_view, const search::SearchIndex&,
                                                           const DataSource<double>&);

}  // namespace vesk::hierarchical
