#include "api/pool.hpp"

#include <sched.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/cache_aligned_allocator.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/partitioner.h>
#include <oneapi/tbb/task_arena.h>

#include "api/errors.hpp"
#include "api/interrupt.hpp"
#include "api/pool_workers.hpp"

namespace vesk {

namespace {

thread_local ThreadPool* tl_pool = nullptr;

// Sets the calling thread's pool and cancel token for the length of a task.
class TaskScope {
public:
    TaskScope(ThreadPool* pool, CancelToken* token)
        : saved_pool_(tl_pool), saved_token_(current_cancel_token()) {
        tl_pool = pool;
        current_cancel_token() = token;
    }
    ~TaskScope() {
        tl_pool = saved_pool_;
        current_cancel_token() = saved_token_;
    }

private:
    ThreadPool* saved_pool_;
    CancelToken* saved_token_;
};

// A positive decimal number, 0 for "use the default", nothing when absent or
// not a number.
bool read_count(const char* name, size_t& out) {
    const char* text = std::getenv(name);
    if (!text || !*text) return false;
    size_t value = 0;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
        if (value > (SIZE_MAX - 9) / 10) return false;
        value = value * 10 + static_cast<size_t>(*p - '0');
    }
    out = value;
    return true;
}

size_t available_cpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
        int count = CPU_COUNT(&set);
        if (count > 0) return static_cast<size_t>(count);
    }
    unsigned hw = std::thread::hardware_concurrency();
    return hw > 0 ? hw : 1;
}

// The most OS threads behind a pool of `threads`. A pool larger than this
// still cuts its loops into `threads` parts (results depend on the pool size
// only), but no more threads than this run them: the system cannot create
// tens of thousands of threads.
size_t os_thread_limit(size_t threads) {
    static const size_t limit = std::max<size_t>(256, 4 * available_cpus());
    return std::min(threads, limit);
}

}  // namespace

size_t configured_thread_count() {
    size_t value = 0;
    if (read_count("SARNU_NUM_THREADS", value)) {
        if (value > 0) return std::min(value, max_pool_threads);
    } else if (read_count("SARNU_NUM_CPUS", value) && value > 0) {
        return std::min(value, max_pool_threads);
    }
    return available_cpus();
}

// Slots for the workers the pool was granted, and for the threads that start
// loops (the worker threads of concurrent calls): a call always joins its
// loop itself rather than queueing it behind the parts of another call's
// loop, so that once cancelled it can run its remaining parts (which end at
// once) and return. A single call runs on the granted workers and itself.
constexpr size_t external_slots = 64;

struct ThreadPool::Impl {
    oneapi::tbb::task_arena arena;
    explicit Impl(size_t workers)
        : arena(static_cast<int>(workers + external_slots), static_cast<unsigned>(external_slots)) {}
};

// The pool runs on the workers the system grants now, up to threads - 1 (the
// calling thread is the last); its loops are cut by `threads` all the same.
ThreadPool::ThreadPool(size_t threads) : threads_(std::max<size_t>(1, threads)) {
    if (threads_ > max_pool_threads) throw InternalFault("thread pool size out of range");
    impl_ = std::make_unique<Impl>(grant_pool_workers(os_thread_limit(threads_) - 1));
}

ThreadPool::~ThreadPool() = default;

void ThreadPool::run(FunctionRef<void()> f) {
    CancelToken* token = current_cancel_token();
    if (tl_pool == this) {
        f();
        return;
    }
    impl_->arena.execute([&] {
        TaskScope scope(this, token);
        f();
    });
}

void ThreadPool::parallel_for(size_t n, FunctionRef<void(size_t, size_t)> body, size_t grain) {
    if (n == 0) return;
    CancelToken* token = current_cancel_token();
    // Isolated: while it waits for its loop, the starting thread runs only
    // that loop's parts. Otherwise it may take up a long part of another
    // call's loop (another Python thread's), and a call cancelled meanwhile
    // could only return once that part is done.
    auto loop = [&] {
        oneapi::tbb::this_task_arena::isolate([&] {
            oneapi::tbb::parallel_for(
                oneapi::tbb::blocked_range<size_t>(0, n, std::max<size_t>(1, grain)),
                [&](const oneapi::tbb::blocked_range<size_t>& r) {
                    TaskScope scope(this, token);
                    body(r.begin(), r.end());
                },
                oneapi::tbb::auto_partitioner());
        });
    };
    if (tl_pool == this) {
        loop();
    } else {
        impl_->arena.execute([&] {
            TaskScope scope(this, token);
            loop();
        });
    }
}

ThreadPool& shared_pool() {
    static ThreadPool* pool = new ThreadPool(configured_thread_count());  // lives for the process
    return *pool;
}

ThreadPool& current_pool() { return tl_pool ? *tl_pool : shared_pool(); }

void prepare_pool_allocation() noexcept {
    try {
        oneapi::tbb::cache_aligned_allocator<char> allocator;
        allocator.deallocate(allocator.allocate(1), 1);
    } catch (...) {
    }
}

}  // namespace vesk
