#include "cluster/hierarchical/slink.hpp"

#include "cluster/hierarchical/pointer_build.hpp"

namespace vesk::hierarchical {

template <class T>
MergeHistory<T> slink(const MatrixInput<T>& input) {
    return build_pointer_representation(input, [](size_t h, uint64_t* pi, T* lambda, T* m) {
        for (size_t k = 0; k < h; ++k) {
            const uint64_t p = pi[k];
            if (lambda[k] >= m[k]) {
                if (lambda[k] < m[p]) m[p] = lambda[k];
                lambda[k] = m[k];
                pi[k] = h;
            } else if (m[k] < m[p]) {
                m[p] = m[k];
            }
        }
        for (size_t l = 0; l < h; ++l)
            if (lambda[l] >= lambda[pi[l]]) pi[l] = h;
    });
}

template MergeHistory<float> slink<float>(const MatrixInput<float>&);
template MergeHistory<double> slink<double>(const MatrixInput<double>&);

}  // namespace vesk::hierarchical
