/*
 * Builds a complete-link hierarchy with Defays' CLINK: the pointer-representation builder calls
 * this step once per point h, passing the pointer array pi, the height array lambda and m for the
 * points before h. The step updates them in place so h joins the structure, and it overwrites m as
 * scratch.
 */
#include <limits>

#include "cluster/hierarchical/pointer_build.hpp"
#include "cluster/hierarchical/slink.hpp"

namespace vesk::hierarchical {

// Defays' steps after the distance row of point h; the result depends on
// the order in which points are added.
template <class T>
MergeHistory<T> clink(const MatrixInput<T>& input) {
    constexpr T inf = std::numeric_limits<T>::infinity();
    return build_pointer_representation(input, [](size_t h, uint64_t* pi, T* lambda, T* m) {
        for (size_t t = 0; t < h; ++t) {
            // t already joined at below m[t], so its entry moves onto its pointer's entry, keeping
            // the larger as complete link does, and t is set to infinity so it drops out.
            if (lambda[t] < m[t]) {
                const uint64_t p = pi[t];
                if (m[p] < m[t]) m[p] = m[t];
                m[t] = inf;
            }
        }
        // Scanning down from h - 1, the strict < keeps the highest index among equal m values.
        size_t a = h - 1;
        for (size_t k = h; k-- > 0;) {
            if (lambda[k] >= m[pi[k]]) {
                if (m[k] < m[a]) a = k;
            } else {
                m[k] = inf;
            }
        }
        // h becomes a's pointer at height m[a]; a's old pointer and height pass down its chain.
        uint64_t b = pi[a];
        T c = lambda[a];
        pi[a] = h;
        lambda[a] = m[a];
        if (a < h - 1) {
            // Each chain member is repointed to h and takes the previous member's height, until h
            // - 1 takes the last one.
            while (b != h) {
                if (b == h - 1) {
                    pi[h - 1] = h;
                    lambda[h - 1] = c;
                    break;
                }
                const uint64_t d = pi[b];
                const T e = lambda[b];
                pi[b] = h;
                lambda[b] = c;
                b = d;
                c = e;
            }
        }
        // A point whose pointer now leads to h, at no greater height, points to h directly.
        for (size_t l = 0; l < h; ++l)
            if (pi[pi[l]] == h && lambda[l] >= lambda[pi[l]]) pi[l] = h;
    });
}

template MergeHistory<float> clink<float>(const MatrixInput<float>&);
template MergeHistory<double> clink<double>(const MatrixInput<double>&);

}  // namespace vesk::hierarchical
