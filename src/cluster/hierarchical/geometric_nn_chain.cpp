// The geometric NN-chain: clusters are their centres, sizes and terms; the
// chain's top finds its nearest cluster by a scan over all active slots
// (ties keep the candidate, then the lowest slot). A merge keeps the new
// cluster in the smaller slot and retires the larger.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

#include "api/interrupt.hpp"
#include "cluster/hierarchical/centroid_linkage.hpp"
#include "cluster/hierarchical/centroid_nn_chain.hpp"

namespace vesk::hierarchical {

namespace {

constexpr uint32_t retired = 0xFFFFFFFFu;

template <class T>
struct CentreSlots {
    size_t d;
    std::vector<T> centres;  // slot i at i * d
    std::vector<uint32_t> ids;
    std::vector<uint64_t> sizes;
    std::vector<T> terms;
    size_t active_end;

    CentreSlots(const DataSource<T>& rows) : d(rows.dim()), active_end(rows.num_points()) {
        const size_t n = rows.num_points();
        centres.resize(n * d);
        for (size_t i = 0; i < n; ++i) rows.copy_row(i, std::span<T>(centres.data() + i * d, d));
        ids.resize(n);
        for (size_t i = 0; i < n; ++i) ids[i] = static_cast<uint32_t>(i);
        sizes.assign(n, 1);
        terms.assign(n, T(0));
    }
    const T* centre(size_t i) const { return centres.data() + i * d; }
    bool active(size_t i) const { return ids[i] != retired; }
    T key(CentroidLinkage l, size_t a, size_t b) const {
        return geometric_key(l, T(sizes[a]), terms[a], T(sizes[b]), terms[b], centre_distance(l, centre(a), centre(b), d));
    }
};

// The nearest active slot to a, starting from candidate c at value B.
template <class T>
size_t nearest_slot(const CentreSlots<T>& s, CentroidLinkage l, size_t a, size_t c, T& B) {
    size_t best = c;
    for (size_t x = 0; x < s.active_end; ++x) {
        if (x == a || x == c || !s.active(x)) continue;
        const T v = s.key(l, a, x);
        if (v < B) {
            B = v;
            best = x;
        }
    }
    return best;
}

template <class T>
void merge_slots(CentreSlots<T>& s, CentroidLinkage l, MergeHistory<T>& h, size_t a, size_t b, T B) {
    const size_t S = std::min(a, b), L = std::max(a, b);
    const uint32_t idS = s.ids[S], idL = s.ids[L];
    const uint64_t nS = s.sizes[S], nL = s.sizes[L];
    const uint32_t id = record_merge(h, std::min(idS, idL), std::max(idS, idL), no_prototype, geometric_height(l, B));
    const T D = centre_distance(l, s.centre(L), s.centre(S), s.d);
    std::vector<T> merged(s.d);
    weighted_centroid_merge<T>({s.centre(L), s.d}, nL, {s.centre(S), s.d}, nS, merged);
    std::copy(merged.begin(), merged.end(), s.centres.begin() + static_cast<ptrdiff_t>(S * s.d));
    s.terms[S] = geometric_term(l, T(nL), s.terms[L], T(nS), s.terms[S], D);
    s.terms[L] = std::numeric_limits<T>::quiet_NaN();
    s.ids[S] = id;
    s.ids[L] = retired;
    s.sizes[S] = nS + nL;
    while (s.active_end > 0 && !s.active(s.active_end - 1)) --s.active_end;
}

}  // namespace

template <class T>
MergeHistory<T> geometric_nn_chain(std::string_view linkage, const DataSource<T>& rows) {
    const CentroidLinkage l = centroid_linkage_named(linkage);
    const size_t n = rows.num_points();
    require(n > 0, "number of points must be positive");
    MergeHistory<T> h = merge_history_with_capacity<T>(n - 1);
    h.n = n;
    CentreSlots<T> s(rows);
    std::vector<size_t> chain;
    chain.reserve(std::min<size_t>(n, 64));
    while (h.rows() + 1 < n) {
        throw_if_interrupted();
        size_t a, c;
        if (chain.size() >= 2) {
            a = chain[chain.size() - 2];
            if (!s.active(a)) {
                chain.resize(chain.size() - 2);
                continue;
            }
            c = chain.back();
            chain.pop_back();
        } else {
            a = 0;
            while (a < s.active_end && !s.active(a)) ++a;
            require(a < s.active_end, "at least one active cluster");
            c = a + 1;
            while (c < s.active_end && !s.active(c)) ++c;
            require(c < s.active_end, "at least two active clusters");
            chain.assign(1, a);
        }
        T B = s.key(l, a, c);
        for (;;) {
            const size_t best = nearest_slot(s, l, a, c, B);
            const bool reciprocal = chain.size() >= 2 && best == chain[chain.size() - 2];
            chain.push_back(best);
            if (reciprocal) {
                merge_slots(s, l, h, a, best, B);
                chain.resize(chain.size() >= 3 ? chain.size() - 3 : 0);
                chain.push_back(std::min(a, best));
                break;
            }
            c = a;
            a = best;
        }
    }
    reorder_by_distance(h);
    return h;
}

template MergeHistory<float> geometric_nn_chain<float>(std::string_view, const DataSource<float>&);
template MergeHistory<double> geometric_nn_chain<double>(std::string_view, const DataSource<double>&);

}  // namespace vesk::hierarchical
