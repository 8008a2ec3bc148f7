#include "math/blas_buffers.hpp"

#include <pthread.h>
#include <sys/mman.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <new>
#include <vector>

#include "math/library_slots.hpp"

namespace vesk::blas {

namespace {

// What OpenBLAS 0.3 maps for one buffer: BUFFER_SIZE and a page.
constexpr size_t buffer_bytes = (size_t{128} << 20) + 4096;

bool serving = false;
std::mutex lock;
std::condition_variable released;

// Every buffer mapped, free or in use, with the thread that used it last:
// a thread gets its own buffer back when it is free, still in its core's
// caches. Grown only by admission (which may throw); taking and giving back
// allocate nothing, as they are called from inside the library, where
// nothing may throw.
struct Buffer {
    void* address;
    pthread_t last_user;
    bool free;
};
std::vector<Buffer> table;
std::atomic<int> buffers{0};  // table.size(), read without the lock
std::atomic<int> running{0};  // admitted calls
std::atomic<int> waiting{0};

// A new free buffer; false when its address space is refused. Room for one
// more entry is kept, so that take() can always record one more.
bool add_buffer() {
    table.reserve(table.size() + 2);
    void* p = mmap(nullptr, buffer_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return false;
    table.push_back({p, pthread_t{}, true});
    buffers.fetch_add(1, std::memory_order_release);
    return true;
}

// blas_memory_alloc: admitted calls never outnumber the buffers, and each
// holds one at a time, so one is free. Should a call of the library we do
// not admit take one, it is mapped here, waiting for memory as the
// library's own allocator would.
void* take(int) {
    const pthread_t self = pthread_self();
    std::unique_lock held(lock);
    for (;;) {
        Buffer* pick = nullptr;
        for (Buffer& b : table)
            if (b.free && (!pick || pthread_equal(b.last_user, self))) pick = &b;
        if (pick) {
            pick->free = false;
            pick->last_user = self;
            return pick->address;
        }
        if (table.size() < table.capacity()) {
            void* p = mmap(nullptr, buffer_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (p != MAP_FAILED) {
                table.push_back({p, self, false});
                buffers.fetch_add(1, std::memory_order_release);
                return p;
            }
        }
        released.wait_for(held, std::chrono::milliseconds(1));
    }
}

void give_back(void* buffer) {
    const std::lock_guard held(lock);
    for (Buffer& b : table)
        if (b.address == buffer) b.free = true;
}

}  // namespace

bool serve_buffers(void* handle) {
    // Both or neither: a buffer must go back to where it came from.
    if (redirect_calls(handle, "blas_memory_alloc", nullptr) == 0 ||
        redirect_calls(handle, "blas_memory_free", nullptr) == 0)
        return false;
    redirect_calls(handle, "blas_memory_alloc", reinterpret_cast<void*>(&take));
    redirect_calls(handle, "blas_memory_free", reinterpret_cast<void*>(&give_back));
    serving = true;
    return true;
}

BufferAdmission::BufferAdmission() {
    if (!serving) return;
    if (running.fetch_add(1, std::memory_order_acq_rel) < buffers.load(std::memory_order_acquire)) return;
    running.fetch_sub(1, std::memory_order_acq_rel);
    std::unique_lock held(lock);
    for (;;) {
        int now = running.load(std::memory_order_acquire);
        while (now < buffers.load(std::memory_order_acquire))
            if (running.compare_exchange_weak(now, now + 1, std::memory_order_acq_rel)) return;
        if (add_buffer()) continue;
        if (buffers.load(std::memory_order_relaxed) == 0) throw std::bad_alloc();
        // Memory is short: wait for a running call to give its buffer back.
        waiting.fetch_add(1, std::memory_order_relaxed);
        released.wait_for(held, std::chrono::milliseconds(1));
        waiting.fetch_sub(1, std::memory_order_relaxed);
    }
}

BufferAdmission::~BufferAdmission() {
    if (!serving) return;
    running.fetch_sub(1, std::memory_order_acq_rel);
    if (waiting.load(std::memory_order_relaxed) > 0) released.notify_all();
}

}  // namespace vesk::blas
