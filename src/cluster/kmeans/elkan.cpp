// Elkan's algorithm and its simplified form. Every point keeps one bound
// per centre in a row of the n x k matrix: at its own label an upper bound
// on the distance to its centre, elsewhere lower bounds on the distances to
// the other centres. Elkan also skips candidates by the distances between
// centres; the simplified form uses the per-centre bounds alone.
#include "cluster/kmeans/bounded_frame.hpp"
#include "cluster/kmeans/centre_neighbours.hpp"

namespace vesk {

namespace {

template <class T, bool Separation>
class ElkanVariant {
public:
    explicit ElkanVariant(Frame<T>& f)
        : lower_bounds_(checked_elements(f.n, f.k, sizeof(T)), T(0)), centres_(Separation ? f.k : 0, false) {}

    void first_assignment(Frame<T>& f, InitMethod<T>& init) { elkan_first_assignment(f, init, std::span<T>(lower_bounds_)); }

    void prepare(Frame<T>& f) {
        if constexpr (Separation) compute_center_half_distances(f.centers, centres_);
    }

    uint64_t pass(Frame<T>& f) {
        return bounded_pass(f, std::span<T>(lower_bounds_), f.k, false,
                            [&](size_t i, uint64_t& label, T* row, auto& sink) { step(f, i, label, row, sink); });
    }

    void observe(const Frame<T>& f) const {
        if (f.options.observe) f.options.observe({f.centers, f.labels, lower_bounds_, f.k, {}});
    }

private:
    // Kept out of line: inlined into a pass, the candidate loop loses its
    // registers to the pass's own state.
    template <class Sink>
    [[gnu::noinline]] void step(const Frame<T>& f, size_t i, uint64_t& label, T* L, Sink& sink) const {
        const size_t k = f.k, d = f.d;
        const uint64_t a = label;
        if (a >= k) throw InternalFault("index out of bounds: label not below k");
        const T* movement = f.moves.movement.data();
        // Every other bound is lowered by its centre's movement as the scan
        // below reaches it, so a row is read once; L[a] is always rewritten
        // (with u, or the exact distance).
        const T u = L[a] + movement[a];
        if constexpr (Separation) {
            if (centres_.half_separation[a] > u) {  // the own centre is the nearest
                for (size_t j = 0; j < k; ++j) L[j] -= movement[j];
                L[a] = u;
                return;
            }
        }
        const T* x = f.rows.row(i);
        uint64_t best = a;
        T bound = u;
        bool exact = false;
        // A candidate is skipped when its lower bound, or (Elkan) half its
        // distance from the best centre so far, is no smaller than the bound.
        const auto cleared = [&](size_t j) {
            if (bound <= L[j]) return true;
            if constexpr (Separation)
                if (bound <= centres_.half_distances[center_pair_index(best, j)]) return true;
            return false;
        };
        for (size_t j = 0; j < k; ++j) {
            if (j == a) continue;
            L[j] -= movement[j];
            if (cleared(j)) continue;
            if (!exact) {
                bound = std::sqrt(sqdist(x, f.centers.row(a), d));
                sink.distances += 1;
                L[a] = bound;
                exact = true;
                if (cleared(j)) continue;
            }
            const T dj = std::sqrt(sqdist(x, f.centers.row(j), d));
            sink.distances += 1;
            L[j] = dj;
            if (dj < bound) {
                best = j;
                bound = dj;
            }
        }
        L[best] = bound;
        if (best != a) {
            label = best;
            sink.move(a, best, x);
        }
    }

    std::vector<T> lower_bounds_;
    CentreSeparation<T> centres_;
};

}  // namespace

template <class T>
KMeansResult<T> run_elkan_with(bool separation, KMeansJob<T>& job, const BoundedOptions<T>& options) {
    return separation ? run_bounded_driver<T, ElkanVariant<T, true>>(job, options)
                      : run_bounded_driver<T, ElkanVariant<T, false>>(job, options);
}

template KMeansResult<float> run_elkan_with<float>(bool, KMeansJob<float>&, const BoundedOptions<float>&);
template KMeansResult<double> run_elkan_with<double>(bool, KMeansJob<double>&, const BoundedOptions<double>&);

}  // namespace vesk
