// Threads the system grants us right now.
//
// The number is not a constant: an address-space limit (RLIMIT_AS), a
// process-count limit (RLIMIT_NPROC, a container's pids.max) and what the
// process already holds all bound it. The only reliable way to know is to
// ask, so ParkedThreads starts the threads and holds them. Releasing them
// one by one hands what they held on to the next threads started: the C
// library keeps the stacks of ended threads for reuse (up to 40 MiB in
// glibc), and their allocator heaps pass to new threads.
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

class ParkedThreads {
public:
    // Starts up to `wanted` threads with stacks of `stack_size` bytes, one
    // after the other, until the system refuses one or a thread cannot
    // allocate what its start-up costs. They stay parked until released.
    ParkedThreads(size_t wanted, size_t stack_size) noexcept;
    // Releases those still parked.
    ~ParkedThreads();
    ParkedThreads(const ParkedThreads&) = delete;
    ParkedThreads& operator=(const ParkedThreads&) = delete;

    size_t count() const { return threads_.size(); }
    // Ends and joins up to `n` of the parked threads, the last started first.
    void release(size_t n) noexcept;

    // Shared with the parked threads.
    struct Gate {
        std::atomic<uint32_t> reported{0};  // threads that have started
        std::atomic<uint32_t> failed{0};    // the last could not allocate its start-up
        std::unique_ptr<std::atomic<uint32_t>[]> released;  // one flag per thread
    };

private:
    Gate gate_;
    std::vector<pthread_t> threads_;
};

}  // namespace vesk
