// Cooperative cancellation of long computations.
//
// Each interruptible call owns a CancelToken; the thread running the call
// and every pool task it starts see that token as their current one, so an
// interrupt of one call never stops another. Long loops call
// check_interrupt(), which fails with "interrupted" once the token is set
// and, on a thread marked for polling, asks the interpreter for pending
// signals at most every 50 ms.
#pragma once

#include <atomic>
#include <optional>
#include <string>

namespace vesk {

struct CancelToken {
    std::atomic<bool> cancelled{false};
    bool is_set() const { return cancelled.load(std::memory_order_relaxed); }
    void set() { cancelled.store(true, std::memory_order_relaxed); }
};

// The token of the computation the calling thread works for (never null).
CancelToken*& current_cancel_token();

// Installs `token` as the current one for the length of a scope.
class CancelScope {
public:
    explicit CancelScope(CancelToken& token) : saved_(current_cancel_token()) { current_cancel_token() = &token; }
    ~CancelScope() { current_cancel_token() = saved_; }
    CancelScope(const CancelScope&) = delete;
    CancelScope& operator=(const CancelScope&) = delete;

private:
    CancelToken* saved_;
};

// A computation that polls for signals on this thread, for the length of
// the scope: the time of the last poll is zeroed and the thread is marked as
// allowed to poll; the mark is taken back at the end, so that later work on
// the thread (outside any call) never takes a signal's exception away from
// the interpreter.
class PollingScope {
public:
    PollingScope();
    ~PollingScope();
    PollingScope(const PollingScope&) = delete;
    PollingScope& operator=(const PollingScope&) = delete;

private:
    bool saved_;
};

// The cancellation of a computation that runs on the calling thread (with
// the interpreter lock released) and polls for signals itself: a token of
// its own, current on this thread and handed on to its pool tasks for the
// length of the scope, and the thread marked for polling.
class InterruptScope {
public:
    InterruptScope() : scope_(token_) {}
    InterruptScope(const InterruptScope&) = delete;
    InterruptScope& operator=(const InterruptScope&) = delete;

    CancelToken& token() { return token_; }

private:
    CancelToken token_;
    CancelScope scope_;
    PollingScope polling_;
};

// An error text, or nothing on success.
using ErrorText = std::optional<std::string>;

// "interrupted" once the current token is set; on a marked thread polls for
// signals at most every 50 ms and sets the token when a handler raised (the
// token of work outside any call is never set: that work has no call to
// cancel, and setting it would stop all later such work).
ErrorText check_interrupt();

// Throws ComputeError with the text of check_interrupt() when it fails.
void throw_if_interrupted();

// Throws ComputeError("interrupted") once the current token is set. It never
// polls, so code that may run on the polling thread of a call (where a poll
// would take the signal's exception away from the caller) stops through
// this and leaves the polling to the caller.
void throw_if_cancelled();

// Runs the interpreter's signal check on a thread that may attach to the
// interpreter (nothing on any other); the text of an exception raised by a
// handler ("KeyboardInterrupt: "), or nothing.
ErrorText poll_python_signals();

// The binding layer installs the signal check; without one, polls succeed.
using SignalPoller = ErrorText (*)();
void set_signal_poller(SignalPoller poller);

}  // namespace vesk
