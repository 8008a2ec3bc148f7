/*
 * Keeps each thread's current cancel token and a rate-limited signal poll. check_interrupt reports
 * a set token first. Then, only on threads a PollingScope has marked, it calls the installed
 * poller once more than 49 ms have passed since the last poll by any thread, and it sets the token
 * when that poll fails.
 */
#include "api/interrupt.hpp"

#include <chrono>
#include <cstdint>

#include "api/errors.hpp"

namespace vesk {

namespace {

CancelToken never_cancelled;  // for work outside any interruptible call
std::atomic<SignalPoller> poller{nullptr};
std::atomic<uint64_t> last_poll_ms{0};
thread_local bool may_poll = false;

uint64_t monotonic_ms() {
    using namespace std::chrono;
    // Offset by one so that a poll right after a reset always happens.
    return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count()) + 1000;
}

}  // namespace

CancelToken*& current_cancel_token() {
    thread_local CancelToken* token = &never_cancelled;
    return token;
}

PollingScope::PollingScope() : saved_(may_poll) {
    last_poll_ms.store(0, std::memory_order_relaxed);
    may_poll = true;
}

PollingScope::~PollingScope() { may_poll = saved_; }

ErrorText check_interrupt() {
    CancelToken* token = current_cancel_token();
    if (token->is_set()) return std::string("interrupted");
    if (!may_poll) return std::nullopt;
    const uint64_t now = monotonic_ms();
    const uint64_t last = last_poll_ms.load(std::memory_order_relaxed);
    // The comparison keeps the subtraction from wrapping when another thread stored a later time
    // after `now` was read.
    const uint64_t elapsed = now > last ? now - last : 0;
    if (elapsed <= 49) return std::nullopt;
    last_poll_ms.store(now, std::memory_order_relaxed);
    ErrorText failure = poll_python_signals();
    if (failure && token != &never_cancelled) token->set();
    return failure;
}

void throw_if_interrupted() {
    if (ErrorText failure = check_interrupt()) throw ComputeError(*failure);
}

void throw_if_cancelled() {
    if (current_cancel_token()->is_set()) throw ComputeError("interrupted");
}

ErrorText poll_python_signals() {
    // Acquire pairs with the release store in set_signal_poller; a null poller reports no error.
    SignalPoller p = poller.load(std::memory_order_acquire);
    return p ? p() : std::nullopt;
}

void set_signal_poller(SignalPoller p) { poller.store(p, std::memory_order_release); }

}  // namespace vesk
