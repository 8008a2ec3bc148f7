#include "api/thread_grant.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>

#include "api/interrupt.hpp"

namespace vesk {

namespace {

enum Answer : uint32_t { none = 0, allocated = 1, failed = 2 };

// Each thread waits on a slot of its own, so that ending one wakes no other.
void* parked_thread(void* arg) {
    ParkedThreads::Slot& slot = *static_cast<ParkedThreads::Slot*>(arg);
    if (slot.allocate) {
        slot.answer.store(thread_start_memory_available() ? allocated : failed);
        slot.answer.notify_one();
    }
    while (slot.end.load() == 0) slot.end.wait(0);
    return nullptr;
}

// The address space the process has mapped (VmSize), 0 when unknown. Read
// without allocating: it is asked while the allocator may be out of room.
size_t address_space_in_use() {
    const int fd = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char text[4096];
    size_t length = 0;
    for (ssize_t got; length < sizeof(text) - 1 && (got = read(fd, text + length, sizeof(text) - 1 - length)) > 0;)
        length += static_cast<size_t>(got);
    close(fd);
    text[length] = '\0';
    const char* line = std::strstr(text, "\nVmSize:");
    if (!line) return 0;
    return static_cast<size_t>(std::strtoull(line + 8, nullptr, 10)) * 1024;
}

// The address-space limit, or SIZE_MAX without one.
size_t address_space_limit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return SIZE_MAX;
    return static_cast<size_t>(limit.rlim_cur);
}

}  // namespace

// The block freed here stays in the thread's heap for the thread-local blocks
// allocated next; the size covers those blocks with room to spare.
bool thread_start_memory_available() noexcept {
    void* block = std::malloc(16 * 1024);
    if (!block) return false;
    asm volatile("" : : "r"(block) : "memory");  // keeps the call
    std::free(block);
    return true;
}

void allocate_thread_locals() noexcept {
    CancelToken* volatile token = current_cancel_token();
    volatile int in_flight = std::uncaught_exceptions();  // declared pure: the result must be kept
    (void)token;
    (void)in_flight;
}

ParkedThreads::ParkedThreads(size_t wanted, size_t stack_size, Start start) noexcept {
    try {
        threads_.reserve(wanted);
        slots_ = std::make_unique<Slot[]>(wanted);
    } catch (const std::bad_alloc&) {
        return;
    }
    // Under an address-space limit, allocating threads may hold half of the
    // room it leaves now.
    const bool allocating = start == Start::allocating;
    const size_t limit = allocating ? address_space_limit() : SIZE_MAX;
    const size_t in_use_before = limit == SIZE_MAX ? 0 : address_space_in_use();
    const size_t half_room =
        limit == SIZE_MAX || in_use_before == 0 ? SIZE_MAX : (limit - std::min(limit, in_use_before)) / 2;
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return;
    if (pthread_attr_setstacksize(&attr, stack_size) == 0) {
        for (size_t i = 0; i < wanted; ++i) {
            if (half_room != SIZE_MAX) {
                const size_t now = address_space_in_use();
                if (now > in_use_before && now - in_use_before >= half_room) break;
            }
            Slot& slot = slots_[i];
            slot.allocate = allocating;
            pthread_t thread;
            if (pthread_create(&thread, &attr, &parked_thread, &slot) != 0) break;
            threads_.push_back(thread);
            if (allocating) {
                for (uint32_t answer; (answer = slot.answer.load()) == none;) slot.answer.wait(answer);
                if (slot.answer.load() != allocated) {
                    end(i);
                    threads_.pop_back();
                    break;
                }
            }
        }
    }
    pthread_attr_destroy(&attr);
}

ParkedThreads::~ParkedThreads() { release(threads_.size()); }

void ParkedThreads::release(size_t n) noexcept {
    n = std::min(n, threads_.size() - released_);
    for (size_t i = released_; i < released_ + n; ++i) end(i);
    released_ += n;
}

void ParkedThreads::end(size_t i) noexcept {
    slots_[i].end.store(1);
    slots_[i].end.notify_one();
    pthread_join(threads_[i], nullptr);
}

}  // namespace vesk
