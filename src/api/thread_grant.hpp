// Threads the system grants us right now.
//
// The number is not a constant: an address-space limit (RLIMIT_AS), a
// process-count limit (RLIMIT_NPROC, a container's pids.max) and what the
// process already holds all bound it. The only reliable way to know is to
// ask, so ParkedThreads starts the threads and holds them. Releasing one
// hands what it held on to the next thread started: the C library keeps the
// stacks of ended threads for reuse (up to 40 MiB in glibc), and their
// allocator heaps pass to new threads.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace vesk {

// Whether a thread that has just started can allocate what its start-up
// costs (the thread-local blocks of the libraries it uses). Called before the
// thread touches any thread-local variable: the C library allocates those
// blocks on first use and ends the process when it cannot.
bool thread_start_memory_available() noexcept;

// Allocates the calling thread's thread-local blocks (ours and the C++
// runtime's, which the first throw would otherwise allocate) now, right
// after thread_start_memory_available() has shown the memory is there: the
// C library allocates them on first use and ends the process when it cannot.
// Every thread this module starts calls it before its work.
void allocate_thread_locals() noexcept;

class ParkedThreads {
public:
    enum Start {
        // The threads allocate nothing: they count what the system grants.
        counting,
        // Each thread allocates what a thread's start-up costs before the
        // next starts, as the threads it will make room for would: the first
        // allocation of a thread gives it a heap of the C library's
        // allocator, made anew for each thread up to a bound (64 MiB of
        // address space each in glibc). The threads stop at one that cannot,
        // and under an address-space limit once they hold half of what the
        // limit left before the first started.
        allocating,
    };

    // Starts up to `wanted` threads with stacks of `stack_size` bytes, one
    // after the other, until the system refuses one. They stay parked until
    // released.
    ParkedThreads(size_t wanted, size_t stack_size, Start start) noexcept;
    // Releases those still parked.
    ~ParkedThreads();
    ParkedThreads(const ParkedThreads&) = delete;
    ParkedThreads& operator=(const ParkedThreads&) = delete;

    size_t count() const { return threads_.size(); }

    // Ends and joins the next `n` parked threads, in the order they started.
    void release(size_t n) noexcept;

    // One per thread, shared with it.
    struct Slot {
        bool allocate = false;
        std::atomic<uint32_t> answer{0};  // none yet, allocated, failed
        std::atomic<uint32_t> end{0};
    };

private:
    // Ends and joins thread i.
    void end(size_t i) noexcept;

    std::unique_ptr<Slot[]> slots_;
    std::vector<pthread_t> threads_;
    size_t released_ = 0;  // threads [released_, count()) are parked
};

}  // namespace vesk
