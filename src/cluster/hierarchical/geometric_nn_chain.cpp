// The geometric NN-chain: clusters are their centres, sizes and terms; the
// chain's top finds its nearest cluster by a scan over all active slots
// (ties keep the candidate, then the lowest slot). A merge keeps the new
// cluster in the smaller slot and retires the larger.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

#include "api/interrupt.hpp"
#include "api/pool.hpp"
#include "cluster/hierarchical/centroid_linkage.hpp"
#include "cluster/hierarchical/centroid_nn_chain.hpp"
#include "cluster/hierarchical/packed_rows.hpp"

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
    std::vector<uint32_t> order;  // ascending; holds every active slot
    size_t retired_in_order = 0;
    // The centres again, packed in the places of `order`, for the scans.
    PackedRows<T> packed;
    std::vector<uint32_t> place;  // of each slot in `order`

    CentreSlots(const DataSource<T>& rows) : d(rows.dim()), active_end(rows.num_points()) {
        const size_t n = rows.num_points();
        centres.resize(n * d);
        for (size_t i = 0; i < n; ++i) rows.copy_row(i, std::span<T>(centres.data() + i * d, d));
        ids.resize(n);
        for (size_t i = 0; i < n; ++i) ids[i] = static_cast<uint32_t>(i);
        sizes.assign(n, 1);
        terms.assign(n, T(0));
        order.assign(ids.begin(), ids.end());
        place.resize(n);
        pack();
    }
    void pack() {
        packed = PackedRows<T>(order.size(), d);
        for (size_t p = 0; p < order.size(); ++p) {
            place[order[p]] = static_cast<uint32_t>(p);
            packed.set(p, centre(order[p]));
        }
    }
    // Drops retired slots from `order` once they make up half of it.
    void retire(size_t i) {
        ids[i] = retired;
        if (2 * ++retired_in_order > order.size()) {
            std::erase_if(order, [&](uint32_t x) { return !active(x); });
            retired_in_order = 0;
            pack();
        }
    }
    void set_centre(size_t i, const T* c) {
        std::copy(c, c + d, centres.begin() + static_cast<ptrdiff_t>(i * d));
        packed.set(place[i], c);
    }
    const T* centre(size_t i) const { return centres.data() + i * d; }
    bool active(size_t i) const { return ids[i] != retired; }
    T key(CentroidLinkage l, size_t a, size_t b) const {
        return geometric_key(l, T(sizes[a]), terms[a], T(sizes[b]), terms[b], centre_distance(l, centre(a), centre(b), d));
    }
};

// The packed kernel of the linkage's centre distance: the eight-lane sum
// for centroid, the coordinate-order sum for the others.
template <class T>
PackedDistances<T> centre_kernel(CentroidLinkage l) {
    const PackedOrder order = l == CentroidLinkage::centroid ? PackedOrder::eight_lane : PackedOrder::sequential;
    return packed_distances<T>(PackedKernel{order, PackedTerm::squared, false});
}

// The first strictly smaller value than `best` among the slots in places
// [begin, end) of `order` (skipping a, c and retired ones), with its slot;
// `best` is left as is when none is smaller. `begin` is a multiple of 8.
template <class T, CentroidLinkage L>
void scan_slots(const CentreSlots<T>& s, PackedDistances<T> kernel, size_t begin, size_t end, size_t a, size_t c,
                T& best, size_t& slot) {
    const T na = T(s.sizes[a]), ta = s.terms[a];
    const T* ca = s.centre(a);
    T b = best;
    size_t found = slot;
    // Every size is at least 1, so Ward's key is at least na / (na + 1)
    // times D; the margin covers the rounding of both sides. A slot whose D
    // alone puts it at or beyond the best is passed over before the division.
    constexpr T margin = T(1) - T(16) * std::numeric_limits<T>::epsilon();
    const T ward_floor = L == CentroidLinkage::ward ? (na / (na + T(1))) * margin : T(0);
    constexpr size_t chunk = 256;
    T D[chunk];
    for (size_t lo = begin; lo < end; lo += chunk) {
        const size_t hi = std::min(end, lo + chunk);
        packed_range(kernel, s.packed, ca, lo, hi, D);
        for (size_t p = lo; p < hi; ++p) {
            // The cheap tests on D first: most slots fail them.
            const T dx = D[p - lo];
            if (L == CentroidLinkage::centroid && !(dx < b)) continue;
            if (L == CentroidLinkage::ward && ward_floor * dx >= b) continue;
            const size_t x = s.order[p];
            if (x == a || x == c || !s.active(x)) continue;
            const T v = geometric_key(L, na, ta, T(s.sizes[x]), s.terms[x], dx);
            if (v < b) {
                b = v;
                found = x;
            }
        }
    }
    best = b;
    slot = found;
}

// The nearest active slot to a, starting from candidate c at value B: a
// slot replaces the best only when strictly nearer, so ties keep c and then
// the lowest slot. Long scans run in fixed blocks on the pool and combine
// block by block in slot order, which gives the sequential answer.
template <class T, CentroidLinkage L>
size_t nearest_slot(const CentreSlots<T>& s, size_t a, size_t c, T& B) {
    // Slots per pool item: a packed scan costs about a nanosecond a slot.
    constexpr size_t block = 8192;
    const size_t count = s.order.size();
    size_t best = c;
    const PackedDistances<T> kernel = centre_kernel<T>(L);
    if (count < 4 * block) {
        scan_slots<T, L>(s, kernel, 0, count, a, c, B, best);
        return best;
    }
    const size_t blocks = (count + block - 1) / block;
    std::vector<std::pair<T, size_t>> found(blocks);
    const T start = B;
    parallel_for_each(blocks, [&](size_t b) {
        T v = start;
        size_t x = c;
        const size_t lo = b * block;
        scan_slots<T, L>(s, kernel, lo, std::min(count, lo + block), a, c, v, x);
        found[b] = {v, x};
    });
    for (const auto& [v, x] : found) {
        if (v < B) {
            B = v;
            best = x;
        }
    }
    return best;
}

template <class T>
size_t nearest_slot(const CentreSlots<T>& s, CentroidLinkage l, size_t a, size_t c, T& B) {
    switch (l) {
        case CentroidLinkage::average: return nearest_slot<T, CentroidLinkage::average>(s, a, c, B);
        case CentroidLinkage::centroid: return nearest_slot<T, CentroidLinkage::centroid>(s, a, c, B);
        case CentroidLinkage::ward: return nearest_slot<T, CentroidLinkage::ward>(s, a, c, B);
        case CentroidLinkage::minimum_sum_squares:
            return nearest_slot<T, CentroidLinkage::minimum_sum_squares>(s, a, c, B);
        case CentroidLinkage::minimum_variance: return nearest_slot<T, CentroidLinkage::minimum_variance>(s, a, c, B);
        case CentroidLinkage::minimum_variance_increase:
            return nearest_slot<T, CentroidLinkage::minimum_variance_increase>(s, a, c, B);
    }
    return c;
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
    s.set_centre(S, merged.data());
    s.terms[S] = geometric_term(l, T(nL), s.terms[L], T(nS), s.terms[S], D);
    s.terms[L] = std::numeric_limits<T>::quiet_NaN();
    s.ids[S] = id;
    s.retire(L);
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
        // With centroid a slot deep in the chain can have been merged away;
        // one on top is never a candidate.
        while (!chain.empty() && !s.active(chain.back())) chain.pop_back();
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
        // A cancel check after every few milliseconds of scans while the
        // chain grows.
        size_t scanned = 0;
        for (;;) {
            scanned += s.order.size() * (s.d + 4);
            if (scanned > (size_t(1) << 21)) {
                throw_if_interrupted();
                scanned = 0;
            }
            const size_t best = nearest_slot<T>(s, l, a, c, B);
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
