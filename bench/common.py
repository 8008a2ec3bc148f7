"""Helpers the benchmarks share."""
import time


def best_of(f, repeat=3):
    """The shortest of `repeat` timed calls of f, and the last call's value."""
    best, value = float("inf"), None
    for _ in range(repeat):
        t0 = time.perf_counter()
        value = f()
        best = min(best, time.perf_counter() - t0)
    return best, value


def proc_status(key):
    """The field `key` of /proc/self/status (VmHWM, VmRSS, ...) in bytes."""
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(key):
                return int(line.split()[1]) * 1024


def forget_peak():
    """Resets this process's peak resident memory (VmHWM) to its current
    resident memory, so that VmHWM read later is the peak of what ran since.
    Free heap memory goes back to the system first (glibc's malloc_trim):
    what is free but resident before a call would otherwise hide the part
    of the call's peak that reuses it, more or less of it from process to
    process."""
    try:
        import ctypes
        ctypes.CDLL("libc.so.6").malloc_trim(0)
    except (OSError, AttributeError):
        pass
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")


def child_peak(script, args, **env):
    """The last number that `script --child *args` prints (its peak
    memory), run in a fresh process with `env` added to the environment;
    exits with the child's error output if it fails."""
    import os
    import subprocess
    import sys

    command = [sys.executable, os.path.abspath(script), "--child", *map(str, args)]
    out = subprocess.run(command, env=dict(os.environ, **env), capture_output=True, text=True, cwd="/")
    if out.returncode != 0:
        sys.exit(out.stderr)
    return int(out.stdout.split()[-1])


def gaussian_blobs(n, d, k, dtype="float64", seed=0):
    """n points around k centres drawn in [-10, 10]^d (noise 4.0), and the
    first k points as fixed initial centres."""
    import numpy as np

    rng = np.random.default_rng(seed)
    centres = rng.uniform(-10, 10, size=(k, d))
    data = (centres[rng.integers(0, k, size=n)] + rng.normal(scale=4.0, size=(n, d))).astype(dtype)
    return data, data[:k].copy()


def thread_counts():
    """1, 2 and all the CPUs this process may use, without repeats."""
    import os

    every = len(os.sched_getaffinity(0))
    return sorted({1, min(2, every), every})


def at_each_thread_count(script, args=()):
    """Runs `script` with `args` once per thread count of thread_counts(),
    each in a fresh process (our pool takes its size at first use; the
    peers' OpenMP and BLAS pools from OMP_NUM_THREADS / threadpoolctl), with
    --threads N appended, and prints the runs one after the other."""
    import os
    import subprocess
    import sys

    for threads in thread_counts():
        env = dict(os.environ, SARNU_NUM_THREADS=str(threads), OMP_NUM_THREADS=str(threads))
        print(f"=== {threads} thread{'s' if threads > 1 else ''} ===", flush=True)
        subprocess.run([sys.executable, script, *args, "--threads", str(threads)], env=env, check=True)
