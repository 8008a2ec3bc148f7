// Whether memory can be had before work that needs it starts.
#pragma once

#include <cstddef>
#include <cstdlib>

namespace vesk::outlier {

// True when `bytes` can be allocated at this moment; the memory is given
// back at once. The pointer escapes so the compiler keeps the allocation.
inline bool can_allocate(size_t bytes) {
    void* p = std::malloc(bytes);
    asm volatile("" : : "r"(p) : "memory");
    std::free(p);
    return p != nullptr;
}

}  // namespace vesk::outlier
