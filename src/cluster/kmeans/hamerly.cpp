// Hamerly's algorithm and its simplified form: one upper bound on the
// distance to the own centre and one lower bound on the distance to every
// other centre. When the bounds fail, every centre is measured. Hamerly
// also proves a label by half the distance from the own centre to its
// nearest other centre; the simplified form never measures two centres.
#include "cluster/kmeans/centre_neighbours.hpp"
#include "cluster/kmeans/hamerly_family.hpp"
#include "cluster/kmeans/two_nearest.hpp"

namespace vesk {

namespace {

template <class T, bool Separation>
class HamerlyVariant : public HamerlyFamily<T> {
public:
    explicit HamerlyVariant(Frame<T>& f) : HamerlyFamily<T>(f, false), centres_(Separation ? f.k : 0, false, false) {}

    void prepare(Frame<T>& f) {
        if constexpr (Separation) compute_center_half_distances(f.centers, centres_);
    }

    uint64_t pass(Frame<T>& f) {
        return bounded_pass(f, std::span<std::pair<T, T>>(this->bounds_), 1, false,
                            [&](size_t i, uint64_t& label, std::pair<T, T>* b, auto& sink) {
                                step(f, i, label, *b, sink);
                            });
    }

private:
    template <class Sink>
    void step(const Frame<T>& f, size_t i, uint64_t& label, std::pair<T, T>& b, Sink& sink) const {
        const uint64_t a = label;
        const T* x = f.rows.row(i);
        HamerlyOpening<T, Separation> open{centres_.half_separation.data(), a};
        if (open.moved_hold(f, b)) return;
        TwoBest<T> others{};
        const T q = own_distance(f, x, a, sink, others);
        const T w = std::sqrt(q);
        if (open.own_holds(w, b)) {
            sink.search.note(false);
            return;
        }
        const bool searched = sink.search.next;
        sink.search.note(true);
        sink.distances += f.k - 1;
        if (!searched && !lane_scans_pay(f)) {
            hamerly_relabel(label, b, a, offered_in_order(f.distances_into(x, sink.row), f.k, a, q), w, x, sink);
            return;
        }
        if (!searched) others = nearest_two_centres(f.packed, SumOrder::eight_lane, x, a);
        hamerly_relabel(label, b, a, with_own(others, a, q), w, x, sink);
    }

    CentreSeparation<T> centres_;
};

}  // namespace

template <class T>
KMeansResult<T> run_hamerly_with(bool separation, KMeansJob<T>& job, const BoundedOptions<T>& options) {
    return separation ? run_bounded_driver<T, HamerlyVariant<T, true>>(job, options)
                      : run_bounded_driver<T, HamerlyVariant<T, false>>(job, options);
}

template KMeansResult<float> run_hamerly_with<float>(bool, KMeansJob<float>&, const BoundedOptions<float>&);
template KMeansResult<double> run_hamerly_with<double>(bool, KMeansJob<double>&, const BoundedOptions<double>&);

}  // namespace vesk
