"""Calls under an address space that is nearly used up: a refused allocation
ends the call with MemoryError (or the call gets by and returns its result),
never the process, and once the limit is lifted the same call returns what
it returns without one.

The address space left is a little more than a call needs to start its own
thread, so the refusals fall inside the computation: on the call's thread
(its first C++ exception, which allocates the runtime's per-thread block)
and on the pool's threads, while the call's thread waits on them.
"""

import json
import subprocess
import sys

import pytest

from child_limits import MiB, PRELUDE, child_env

CHILD = PRELUDE + r"""
case, headroom = sys.argv[1], int(sys.argv[2])
rng = np.random.default_rng(3)
if case == "lloyd":
    # Integers: the centre sums are exact whatever the order.
    X = rng.integers(0, 1000, size=(100_000, 8)).astype(np.float64)
    call = lambda: _vesk.lloyd_f64(X, _vesk.KMeansParams(8, max_iter=5, init=X[:8]))
elif case == "cover_knn":
    S = rng.integers(0, 100, size=(3000, 16)).astype(np.float64)
    call = lambda: _vesk.build_cover_tree_f64(S).knn(S, S, "euclidean", 10, False)

def digest(result):
    h = hashlib.sha256()
    for part in result:
        h.update(np.ascontiguousarray(part).tobytes() if isinstance(part, np.ndarray) else repr(part).encode())
    return h.hexdigest()

if headroom >= 0:
    limit_address_space(headroom)
try:
    first = digest(call())
except MemoryError:
    first = "MemoryError"
lift_limit()
print(json.dumps([first, digest(call())]))
"""


def run_child(case, threads, headroom):
    done = subprocess.run([sys.executable, "-c", CHILD, case, str(headroom)], env=child_env(threads),
                          capture_output=True, text=True, cwd="/", timeout=120)
    assert done.returncode == 0, f"exit status {done.returncode}\n{done.stderr[-3000:]}"
    return json.loads(done.stdout)


unlimited = {}


@pytest.mark.parametrize(
    "case, threads, headroom",
    [
        # The k-means worker polled for signals by attaching to the
        # interpreter, which ended the process when it could not allocate
        # the thread state.
        ("lloyd", 64, 30 * MiB),
        # The call's thread allocated its thread-local blocks at its first
        # throw, a std::bad_alloc, which the C library could not serve.
        ("cover_knn", 8, 4 * MiB),
        ("cover_knn", 8, 8 * MiB),
        ("cover_knn", 64, 4 * MiB),
        ("cover_knn", 64, 8 * MiB),
    ],
)
def test_call_near_the_limit_raises_memory_error_or_returns(case, threads, headroom):
    if (case, threads) not in unlimited:
        unlimited[case, threads] = run_child(case, threads, -1)[0]
    want = unlimited[case, threads]
    first, later = run_child(case, threads, headroom)
    assert first in ("MemoryError", want)
    assert later == want


def test_no_thread_local_object_has_a_destructor():
    # Registering the destructor of a thread-local object allocates; when
    # that fails, the C library ends the process. Computations keep their
    # scratch in the call or its tasks instead, so neither module asks the
    # C++ runtime to register one.
    import revuvu._vesk
    import revuvu._vesk_testing

    for module in (revuvu._vesk, revuvu._vesk_testing):
        try:
            done = subprocess.run(["nm", "-D", "--undefined-only", module.__file__], capture_output=True, text=True,
                                  timeout=60)
        except FileNotFoundError:
            pytest.skip("nm is not installed")
        assert done.returncode == 0, done.stderr
        assert "__cxa_thread_atexit" not in done.stdout, module.__file__
