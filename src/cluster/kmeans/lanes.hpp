// The instruction set the k-means vector kernels run: the processor's
// widest, unless the tests chose one (use_lanes) to compare every path
// with the others on one machine. Every path gives the same values bit for
// bit. The centres are packed one register per block (16, 32 or 64 bytes),
// and the searches run the kernels of the width the centres were packed
// for: with AVX-512 that is the width fastest for the centres' shape
// (pack_bytes), unless the tests forced a level.
#pragma once

namespace vesk::centre_blocks {

enum class Lanes { generic, avx2, avx512 };

Lanes lanes();

// Chooses the kernels' instruction set, at most the processor's widest
// (lanes() tells which was taken), and returns the previous choice; for
// the tests, between runs.
Lanes use_lanes(Lanes wanted);

// Whether use_lanes forced the level in force.
bool lanes_forced();

// Back to the processor's widest, the width of the packed centres chosen
// by their shape.
void use_chosen_lanes();

}  // namespace vesk::centre_blocks
