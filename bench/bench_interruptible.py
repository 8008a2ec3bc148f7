"""Fixed cost of one interruptible call: the same trivial body called
directly and through the worker-thread runner, median of many calls each."""

import statistics
import time

from revuvu import _vesk, _vesk_testing as t

CALLS = 2000
TARGET_US = 100.0


def median_call_us(f, calls=CALLS):
    times = []
    for i in range(calls):
        start = time.perf_counter_ns()
        f(i)
        times.append(time.perf_counter_ns() - start)
    return statistics.median(times) / 1000.0


def main():
    for f in (t.trivial, t.trivial_interruptible):  # warm up
        median_call_us(f, 100)
    plain = median_call_us(t.trivial)
    runner = median_call_us(t.trivial_interruptible)
    added = runner - plain
    print(f"threads in the shared pool: {_vesk.get_sarnu_parallelism()}, calls: {CALLS}")
    print(f"plain call:         {plain:9.2f} us (median)")
    print(f"interruptible call: {runner:9.2f} us (median)")
    print(f"added per call:     {added:9.2f} us, ratio {runner / plain:.1f}x, target < {TARGET_US:.0f} us"
          f" -> {'ok' if added < TARGET_US else 'OVER'}")


if __name__ == "__main__":
    main()
