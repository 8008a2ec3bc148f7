#include "math/blas_buffers.hpp"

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
std::mutex lock;
std::condition_variable released;
// The free buffers, each holding the address of the next in its first
// bytes, so that taking and giving back allocate nothing (they are called
// from inside the library, where nothing may throw).
void* free_list = nullptr;
std::atomic<int> buffers{0};  // mapped; grows with `lock` held
std::atomic<int> running{0};  // admitted calls
std::atomic<int> waiting{0};

void* map_buffer() {
    void* p = mmap(nullptr, buffer_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

void push(void* buffer) {
    *static_cast<void**>(buffer) = free_list;
    free_list = buffer;
}

// A new buffer on the free list; false when its address space is refused.
bool add_buffer() {
    void* p = map_buffer();
    if (!p) return false;
    push(p);
    buffers.fetch_add(1, std::memory_order_release);
    return true;
}

// blas_memory_alloc: admitted calls never outnumber the buffers, and each
// holds one at a time, so the list has one. Should a call of the library
// we do not admit take one, it is mapped here, waiting for memory as the
// library's own allocator would.
void* take(int) {
    std::unique_lock held(lock);
    while (!free_list && !add_buffer()) released.wait_for(held, std::chrono::milliseconds(1));
    void* p = free_list;
    free_list = *static_cast<void**>(p);
    return p;
}

void give_back(void* buffer) {
    const std::lock_guard held(lock);
    push(buffer);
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
