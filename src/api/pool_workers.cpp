#include "api/pool_workers.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/partitioner.h>
#include <oneapi/tbb/task_arena.h>

#include "api/interrupt.hpp"
#include "api/thread_grant.hpp"

namespace vesk {

namespace {

using oneapi::tbb::global_control;

// The share of the threads the system grants that the pools take: half,
// less two. The rest stays for what the process does next (the worker thread
// of each call, the memory of the computation itself): with less address
// space or fewer processes left, the system grants fewer threads and the
// pools take fewer, down to none.
size_t pool_share(size_t granted) { return (granted - std::min<size_t>(granted, 2)) / 2; }

// Parked threads handed over to oneTBB at a time: their stacks (4 MiB each)
// must all fit in the C library's cache of ended threads' stacks (40 MiB in
// glibc), so that oneTBB's new workers take exactly those.
constexpr size_t handover_batch = 8;

// How long start_workers waits for the new workers to show up. They normally
// do within a millisecond; a worker that is late still starts, only later.
constexpr auto start_wait = std::chrono::milliseconds(200);

struct Workers {
    std::mutex mutex;
    std::unique_ptr<global_control> stack_size;
    std::unique_ptr<global_control> limit;
    size_t granted = 0;  // workers oneTBB may have; it has started them all
    // Set once the system granted fewer threads, or less memory, than asked.
    // No pool asks again: each time it would take a share of what is left,
    // and in the end all of it.
    bool refused = false;

    Workers()
        : stack_size(std::make_unique<global_control>(global_control::thread_stack_size, pool_worker_stack_size)),
          limit(std::make_unique<global_control>(global_control::max_allowed_parallelism, 1)) {
        // Never destroyed: without an arena (or a thread that used one)
        // oneTBB lets its workers go and would start new ones on next use.
        auto* anchor = new oneapi::tbb::task_arena(1, 1);
        anchor->initialize();
    }

    // oneTBB takes the smallest limit of the controls alive, so the new one
    // is made before the old one goes.
    void allow(size_t workers) {
        auto next = std::make_unique<global_control>(global_control::max_allowed_parallelism, workers + 1);
        limit = std::move(next);
        granted = workers;
    }
};

std::atomic<bool> managing{true};

Workers& workers() {
    static Workers* w = new Workers();  // lives for the process
    return *w;
}

// Set on every thread that has taken part in start_workers.
thread_local bool took_part = false;

// Has oneTBB start `fresh` new workers now, beside the `existing` ones: one
// task per thread, each held until `fresh` threads that never took part
// before have taken one (or the wait runs out), so that no thread takes two.
void start_workers(size_t existing, size_t fresh) {
    took_part = true;
    const size_t tasks = existing + fresh + 1;
    oneapi::tbb::task_arena arena(static_cast<int>(tasks), 1);
    std::mutex mutex;
    std::condition_variable arrived_cv;
    size_t arrived = 0;
    const auto deadline = std::chrono::steady_clock::now() + start_wait;
    arena.execute([&] {
        oneapi::tbb::parallel_for(
            oneapi::tbb::blocked_range<size_t>(0, tasks, 1),
            [&](const oneapi::tbb::blocked_range<size_t>&) {
                allocate_thread_locals();
                std::unique_lock<std::mutex> lock(mutex);
                if (!took_part) {
                    took_part = true;
                    if (++arrived == fresh) arrived_cv.notify_all();
                }
                arrived_cv.wait_until(lock, deadline, [&] { return arrived >= fresh; });
            },
            oneapi::tbb::simple_partitioner());
    });
}

}  // namespace

size_t grant_pool_workers(size_t wanted) {
    if (!managing.load()) return wanted;  // oneTBB caps these pools by the other copy's limit
    Workers& w = workers();
    std::lock_guard<std::mutex> lock(w.mutex);
    if (wanted > w.granted && !w.refused) {
        const size_t extra = wanted - w.granted;
        const size_t asked = 2 * extra + 2;
        // Counted on threads that allocate nothing and end at once; then the
        // pools' share is started again, each thread allocating as a worker
        // will, with the system as the workers will find it.
        const size_t granted = ParkedThreads(asked, pool_worker_stack_size, ParkedThreads::counting).count();
        const size_t share = std::min(extra, pool_share(granted));
        ParkedThreads parked(share, pool_worker_stack_size, ParkedThreads::allocating);
        size_t more = parked.count();
        w.refused = granted < asked || more < share;
        // A parked thread ends just before oneTBB starts a worker in its
        // place, which takes over its stack and heap: oneTBB asks the system
        // for nothing the parked threads did not hold.
        while (more > 0) {
            const size_t batch = std::min(more, handover_batch);
            const size_t existing = w.granted;
            parked.release(batch);
            w.allow(existing + batch);
            start_workers(existing, batch);
            more -= batch;
        }
    }
    return std::min(wanted, w.granted);
}

void leave_pool_workers_to_another_copy() { managing.store(false); }

}  // namespace vesk
