// The first pass of the two-pass forms: the weighted coordinate sums of the
// rows a component receives, turned into their weighted mean.
#pragma once

#include <vector>

namespace vesk::em {

template <class T>
void add_to_first_pass(std::vector<T>& sums, T& weight_sum, const T* row, T w) {
    for (size_t c = 0; c < sums.size(); ++c) sums[c] = w * row[c] + sums[c];
    weight_sum = w + weight_sum;
}

// The sums stay as they are when the weight sum is not positive.
template <class T>
void finish_first_pass_mean(std::vector<T>& sums, T weight_sum) {
    if (!(weight_sum > T(0))) return;
    const T r = T(1) / weight_sum;
    for (T& m : sums) m = r * m;
}

}  // namespace vesk::em
