// The thread pools: one shared work-stealing pool, sized on first use from
// SARNU_NUM_THREADS (or the older SARNU_NUM_CPUS, or the CPUs available to
// the process), and dedicated pools of a chosen size. Loops run on the pool
// of the calling thread: the pool it is a worker of, else the shared pool.
//
// Faults raised inside a loop body are carried back to the thread that
// started the loop once the running bodies have ended.
#pragma once

#include <cstddef>
#include <memory>

#include "api/function_ref.hpp"

namespace vesk {

class ThreadPool {
public:
    explicit ThreadPool(size_t threads);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    size_t threads() const { return threads_; }

    // Runs body(begin, end) over disjoint sub-ranges covering [0, n); a
    // sub-range is never smaller than `grain` items unless n is.
    void parallel_for(size_t n, FunctionRef<void(size_t, size_t)> body, size_t grain = 1);

    // Runs f on this pool: loops started inside it use this pool.
    void run(FunctionRef<void()> f);

private:
    struct Impl;
    size_t threads_;
    std::unique_ptr<Impl> impl_;
};

// The shared pool, created on first use.
ThreadPool& shared_pool();
// The pool the calling thread works for, else the shared pool.
ThreadPool& current_pool();

// Thread count the shared pool takes from the environment and the CPUs
// available to the process.
size_t configured_thread_count();

// Has oneTBB set up its memory allocation now (it opens its allocator
// library at its first allocation), so that this never happens inside a
// call: the C library crashes when an allocation is refused within dlopen.
// Starts no thread. A failure is left to the first call.
void prepare_pool_allocation() noexcept;

// Largest size of a dedicated pool.
inline constexpr size_t max_pool_threads = 65535;

// Runs body(i) for every i in [0, n) on the current pool.
template <class F>
void parallel_for_each(size_t n, F&& body, size_t grain = 1) {
    current_pool().parallel_for(
        n, [&](size_t begin, size_t end) {
            for (size_t i = begin; i < end; ++i) body(i);
        },
        grain);
}

}  // namespace vesk
