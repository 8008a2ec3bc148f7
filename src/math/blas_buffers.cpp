#include "math/blas_buffers.hpp"

#include <pthread.h>
#include <sys/mman.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <new>

#include "math/library_slots.hpp"

namespace vesk::blas {

namespace {

// What OpenBLAS 0.3 maps for one buffer: BUFFER_SIZE and a page.
constexpr size_t buffer_bytes = (size_t{128} << 20) + 4096;

bool serving = false;
std::mutex lock;  // held to add a buffer
std::condition_variable released;

// Every buffer mapped, free or in use, with the thread that used it last:
// a thread gets its own buffer back when it is free, still in its core's
// caches. LAPACK routines take and give back a buffer for each BLAS call
// they make, so both run without a lock (and allocate nothing: they are
// called from inside the library, where nothing may throw). Each entry
// has its own cache line; only admission adds entries.
struct alignas(64) Buffer {
    void* address = nullptr;
    std::atomic<pthread_t> last_user{};
    std::atomic<bool> free{false};
};
constexpr int most_buffers = 4096;  // 512 GiB of buffers
Buffer table[most_buffers];
std::atomic<int> buffers{0};  // entries in use, published after filling
std::atomic<int> running{0};  // admitted calls
std::atomic<int> waiting{0};

// A new free buffer; false when its address space is refused. With `lock`.
bool add_buffer() {
    const int count = buffers.load(std::memory_order_relaxed);
    if (count == most_buffers) return false;
    void* p = mmap(nullptr, buffer_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return false;
    table[count].address = p;
    table[count].free.store(true, std::memory_order_relaxed);
    buffers.store(count + 1, std::memory_order_release);
    return true;
}

bool claim(Buffer& b) {
    return b.free.load(std::memory_order_relaxed) && b.free.exchange(false, std::memory_order_acquire);
}

// blas_memory_alloc: admitted calls never outnumber the buffers, and each
// holds one at a time, so one is free. Should a call of the library we do
// not admit take one, it is mapped here, waiting for memory as the
// library's own allocator would.
void* take(int) {
    const pthread_t self = pthread_self();
    for (;;) {
        const int count = buffers.load(std::memory_order_acquire);
        for (int i = 0; i < count; ++i)
            if (pthread_equal(table[i].last_user.load(std::memory_order_relaxed), self) && claim(table[i]))
                return table[i].address;
        for (int i = 0; i < count; ++i)
            if (claim(table[i])) {
                table[i].last_user.store(self, std::memory_order_relaxed);
                return table[i].address;
            }
        std::unique_lock held(lock);
        if (buffers.load(std::memory_order_relaxed) == count && !add_buffer())
            released.wait_for(held, std::chrono::milliseconds(1));
    }
}

void give_back(void* buffer) {
    const int count = buffers.load(std::memory_order_acquire);
    for (int i = 0; i < count; ++i)
        if (table[i].address == buffer) {
            table[i].free.store(true, std::memory_order_release);
            return;
        }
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
