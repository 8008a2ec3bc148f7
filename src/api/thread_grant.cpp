#include "api/thread_grant.hpp"

#include <algorithm>
#include <cstdlib>
#include <new>

namespace vesk {

namespace {

struct Start {
    ParkedThreads::Gate* gate;
    size_t number;
};

// Each thread waits on a flag of its own, so that starting or releasing one
// wakes no other.
void* park(void* arg) {
    const Start start = *static_cast<Start*>(arg);
    delete static_cast<Start*>(arg);
    ParkedThreads::Gate& gate = *start.gate;
    if (!thread_start_memory_available()) gate.failed.store(1);
    gate.reported.fetch_add(1);
    gate.reported.notify_one();
    std::atomic<uint32_t>& released = gate.released[start.number];
    while (released.load() == 0) released.wait(0);
    return nullptr;
}

}  // namespace

// A thread's first allocation also gives it a heap of the C library's
// allocator, made anew for each thread up to a bound (64 MiB of address space
// each in glibc), or else shared with other threads; the block freed here
// stays in that heap for the thread-local blocks allocated next. The size
// covers those blocks with room to spare.
bool thread_start_memory_available() noexcept {
    void* block = std::malloc(16 * 1024);
    if (!block) return false;
    asm volatile("" : : "r"(block) : "memory");  // keeps the call
    std::free(block);
    return true;
}

ParkedThreads::ParkedThreads(size_t wanted, size_t stack_size) noexcept {
    try {
        threads_.reserve(wanted);
        gate_.released = std::make_unique<std::atomic<uint32_t>[]>(wanted);
    } catch (const std::bad_alloc&) {
        return;
    }
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return;
    if (pthread_attr_setstacksize(&attr, stack_size) == 0) {
        for (size_t i = 0; i < wanted; ++i) {
            auto* start = new (std::nothrow) Start{&gate_, i};
            if (!start) break;
            pthread_t thread;
            if (pthread_create(&thread, &attr, &park, start) != 0) {
                delete start;
                break;
            }
            threads_.push_back(thread);
            // The next thread is asked for once this one holds its heap, as
            // a thread of the pools would.
            for (uint32_t seen; (seen = gate_.reported.load()) < threads_.size();) gate_.reported.wait(seen);
            if (gate_.failed.load() != 0) {
                release(1);
                break;
            }
        }
    }
    pthread_attr_destroy(&attr);
}

ParkedThreads::~ParkedThreads() { release(threads_.size()); }

void ParkedThreads::release(size_t n) noexcept {
    n = std::min(n, threads_.size());
    for (; n > 0; --n) {
        const size_t last = threads_.size() - 1;
        gate_.released[last].store(1);
        gate_.released[last].notify_one();
        pthread_join(threads_[last], nullptr);
        threads_.pop_back();
    }
}

}  // namespace vesk
