// The vector instruction sets beyond SSE2 that the processor offers, asked
// once for the whole module, and the one way a kernel is compiled for them:
// its loops are an always-inline template over the register width,
// instantiated inside a function marked VESK_AVX2 or VESK_AVX512 and
// chosen at run time from vector_isa(). Everything else stays SSE2.
//
// Neither mark enables fused multiply-add, and the build turns contraction
// off, so every lane rounds as scalar code would: a wide path gives the
// same values bit for bit as the 16-byte one.
#pragma once

#define VESK_AVX2 __attribute__((target("avx2")))
#define VESK_AVX512 __attribute__((target("avx512f")))
#define VESK_AVX512VL __attribute__((target("avx512f,avx512vl")))

namespace vesk::math {

struct VectorIsa {
    bool avx2 = false;
    bool avx512f = false;
    bool avx512vl = false;
};

const VectorIsa& vector_isa();

}  // namespace vesk::math
