// How the evaluation measures stop on Ctrl-C: they run on the calling
// thread, keeping the interpreter lock, and call poll() every few
// milliseconds of work; poll throws to stop the measure (the binding layer
// raises a pending signal's exception).
#pragma once

#include <cstddef>

#include "api/function_ref.hpp"

namespace vesk::eval {

using Poll = FunctionRef<void()>;

// Calls poll() once per `period` units of work counted with tick().
class PollEvery {
public:
    static constexpr size_t default_period = size_t(1) << 20;

    explicit PollEvery(Poll poll, size_t period = default_period) : poll_(poll), period_(period), left_(period) {}

    void tick(size_t units = 1) {
        if (units < left_) {
            left_ -= units;
            return;
        }
        left_ = period_;
        poll_();
    }

private:
    Poll poll_;
    size_t period_, left_;
};

}  // namespace vesk::eval
