// Room for a working matrix backed by huge pages where the system offers
// them on request: the algorithms read a column of the condensed triangle
// one row apart, and with 4 KiB pages nearly every such read misses the
// TLB.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vesk::hierarchical {

// Reserves `count` elements (untouched) and asks for huge pages over the
// 2 MiB-aligned part of the buffer before any page of it is written.
template <class T>
void reserve_huge(std::vector<T>& v, size_t count) {
    v.reserve(count);
    constexpr uintptr_t huge = uintptr_t(2) << 20;
    const auto begin = reinterpret_cast<uintptr_t>(v.data());
    const uintptr_t start = (begin + huge - 1) & ~(huge - 1);
    const uintptr_t end = (begin + count * sizeof(T)) & ~(huge - 1);
    if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);  // advice only
}

// v.resize(count) on a vector with room for count elements, in steps
// with `check` between them: writing gigabytes of zeros takes a while.
template <class T, class Check>
void resize_in_steps(std::vector<T>& v, size_t count, Check&& check) {
    constexpr size_t step = (size_t(8) << 20) / sizeof(T);
    while (v.size() < count) {
        check();
        v.resize(count - v.size() > step ? v.size() + step : count);
    }
}

}  // namespace vesk::hierarchical
