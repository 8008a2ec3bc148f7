// Exponion: Hamerly's bounds, but a point whose bounds fail is compared
// only with the centres inside a ball around its own centre, visited in
// increasing distance from that centre until the first one beyond the
// radius.
#include "cluster/kmeans/hamerly_family.hpp"
#include "cluster/kmeans/two_nearest.hpp"

namespace vesk {

namespace {

template <class T>
class ExponionVariant : public NeighbourSearchFamily<T> {
public:
    explicit ExponionVariant(Frame<T>& f) : NeighbourSearchFamily<T>(f, false) {}

    uint64_t pass(Frame<T>& f) {
        return bounded_pass(f, std::span<std::pair<T, T>>(this->bounds_), 1, f.n < f.options.serial_below,
                            [&](size_t i, uint64_t& label, std::pair<T, T>* b, auto& sink) {
                                step(f, i, label, *b, sink);
                            });
    }

private:
    template <class Sink>
    void step(const Frame<T>& f, size_t i, uint64_t& label, std::pair<T, T>& b, Sink& sink) const {
        const uint64_t a = label;
        const T* x = f.rows.row(i);
        const T* s = this->centres_.half_separation.data();
        HamerlyOpening<T, true> open{s, a};
        if (open.moved_hold(f, b)) return;
        // Searched first, the own distance comes with the two nearest others.
        const bool searched = sink.search.next;
        bool unique = false;
        TwoBest<T> others{};
        const T q = own_distance(f, x, a, sink, others, &unique);
        const T w = std::sqrt(q);
        if (open.own_holds(w, b)) {
            sink.search.note(false);
            return;
        }
        sink.search.note(true);
        // Radius in half distances: a nearer centre j has |a j| / 2 <= w + s[a].
        const T radius = w + s[a];
        TwoBest<T> t{a, q, f.k, std::numeric_limits<T>::infinity()};
        const std::span<const uint64_t> row = this->centres_.neighbors(a, f.k);
        const std::span<const T> halves = this->centres_.neighbor_halves(a, f.k);
        const size_t reach = centres_within(halves, radius);
        if (reach == row.size() && reach * 4 >= f.k) {
            // Every other centre is a candidate: unless two of them tie,
            // the order of the offers does not matter.
            if (!searched) others = nearest_two_centres(f.packed, SumOrder::eight_lane, x, a, &unique);
            if (unique) {
                t = with_own(others, a, q);
                sink.distances += reach;
            }
        } else {
            unique = false;
        }
        const T* all = unique ? nullptr : f.distances_for_scan(x, reach, sink.row);
        if (!unique)
            for (const uint64_t j : row.first(reach)) {
                t.offer(j, all ? all[j] : sqdist(x, f.centers.row(j), f.d));
                sink.distances += 1;
            }
        hamerly_relabel(label, b, a, t, w, x, sink);
    }
};

}  // namespace

template <class T>
KMeansResult<T> run_exponion_with(KMeansJob<T>& job, const BoundedOptions<T>& options) {
    return run_bounded_driver<T, ExponionVariant<T>>(job, options);
}

template KMeansResult<float> run_exponion_with<float>(KMeansJob<float>&, const BoundedOptions<float>&);
template KMeansResult<double> run_exponion_with<double>(KMeansJob<double>&, const BoundedOptions<double>&);

}  // namespace vesk
