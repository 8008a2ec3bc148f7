#include "cluster/hierarchical/slink.hpp"

#include "cluster/hierarchical/pointer_build.hpp"

namespace vesk::hierarchical {

template <class T>
MergeHistory<T> slink(const MatrixInput<T>& input) {
    return build_pointer_representation(input, &slink_step<T>);
}

template MergeHistory<float> slink<float>(const MatrixInput<float>&);
template MergeHistory<double> slink<double>(const MatrixInput<double>&);

}  // namespace vesk::hierarchical
