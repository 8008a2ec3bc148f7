/*
 * Asks the processor on first call for AVX2, AVX-512F and AVX-512F with VL, and keeps the answers.
 */
#include "math/vector_isa.hpp"

namespace vesk::math {

const VectorIsa& vector_isa() {
    static const VectorIsa isa{__builtin_cpu_supports("avx2") != 0, __builtin_cpu_supports("avx512f") != 0,
                               __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl")};
    return isa;
}

}  // namespace vesk::math
