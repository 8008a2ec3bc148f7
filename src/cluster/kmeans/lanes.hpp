// The instruction set the k-means vector kernels run: the processor's
// widest, unless the tests chose a narrower one (use_lanes) to compare
// every path with the others on one machine. Every path gives the same
// values bit for bit. The centres are packed one register of the level
// in force per block (16, 32 or 64 bytes), and the searches run the
// kernels of the width the centres were packed for.
#pragma once

namespace vesk::centre_blocks {

enum class Lanes { generic, avx2, avx512 };

Lanes lanes();

// Chooses the kernels' instruction set, at most the processor's widest
// (lanes() tells which was taken), and returns the previous choice; for
// the tests, between runs.
Lanes use_lanes(Lanes wanted);

}  // namespace vesk::centre_blocks
