"""OpenBLAS when memory runs out: the call fails with MemoryError or gives its
result, never hangs or raises anything else, and once memory is back the
same call gives the unlimited result.

Each case runs in a child process whose address-space limit (RLIMIT_AS) is
lowered to what it has mapped plus a headroom, then lifted for a second
call. The load cases lower it before the module is imported, so that the
library (opened with the module where the serial build is installed) is
loaded, or not, under the limit, and the first call tries again; the
others lower it right before their first call, so that the work buffers
and the call's own memory fall under it.
"""

import glob
import json
import os
import subprocess
import sys

import pytest

from child_limits import LIMITS

CHILD = LIMITS + r"""
rng = np.random.default_rng(11)
centres = rng.normal(size=(4, 40)) * 8

def blobs(n, d):
    return (centres[rng.integers(0, 4, size=n), :d] + rng.normal(size=(n, d))).copy()

small = blobs(2_000, 40)
large = blobs(100_000, 16)
em_rows = blobs(20_000, 16)

call, headroom = sys.argv[1], int(sys.argv[2])

if call == "load" and headroom >= 0:
    limit_address_space(headroom)
from revuvu import _vesk

CALLS = {
    "load": lambda: _vesk.lloyd_blas_f64(small, _vesk.KMeansParams(4, max_iter=20, init=small[:4].copy())),
    "lloyd": lambda: _vesk.lloyd_blas_f64(large, _vesk.KMeansParams(8, max_iter=10, init=large[:8].copy())),
    "em": lambda: _vesk.multivariate_em_f64(em_rows, 4, 0.0, 5, 5, False, 0.0, False, -np.inf, 0.0, "", 3),
}

def digest(result):
    parts = [np.ascontiguousarray(x).tobytes() if isinstance(x, np.ndarray) else repr(x).encode() for x in result]
    return hashlib.sha256(b"|".join(parts)).hexdigest()

def attempt(call):
    try:
        return digest(CALLS[call]())
    except MemoryError:
        return "MemoryError"

if call != "load" and headroom >= 0:
    limit_address_space(headroom)
first = attempt(call)
lift_limit()
print(json.dumps({"first": first, "later": attempt(call)}))
"""

MB = 1_000_000


def run_child(call, headroom):
    env = {k: v for k, v in os.environ.items() if not k.startswith("SARNU_")}
    env["SARNU_NUM_THREADS"] = "8"  # several calls take a work buffer at once
    done = subprocess.run([sys.executable, "-c", CHILD, call, str(headroom)], env=env, capture_output=True,
                          text=True, cwd="/", timeout=120)
    assert done.returncode == 0, f"exit status {done.returncode}\n{done.stderr[-3000:]}"
    return json.loads(done.stdout)


@pytest.fixture(scope="module")
def unlimited():
    return {call: run_child(call, -1)["first"] for call in ["load", "lloyd", "em"]}


@pytest.mark.parametrize("call, headroom", [
    # Too little room to load the library: the load is tried again later.
    # (A sanitized module is too large to be mapped in that room at all.)
    *[pytest.param("load", room, marks=pytest.mark.skipif(bool(os.environ.get("SANITIZE_LIBS")),
                                                         reason="the sanitized module does not fit"))
      for room in (14 * MB, 20 * MB, 40 * MB)],
    # Room for the library but not for every work buffer the pool's threads
    # would take at once.
    ("lloyd", 48 * MB), ("lloyd", 100 * MB), ("lloyd", 160 * MB), ("lloyd", 400 * MB),
    ("em", 48 * MB), ("em", 100 * MB), ("em", 160 * MB),
])
def test_memory_error_or_result_then_the_unlimited_result(call, headroom, unlimited):
    out = run_child(call, headroom)
    assert out["first"] in ("MemoryError", unlimited[call])
    assert out["later"] == unlimited[call]


SERIAL_BUILD = glob.glob("/usr/lib/*/openblas-serial/libopenblas.so.0")


@pytest.mark.skipif(not SERIAL_BUILD, reason="OpenBLAS's serial build is not installed")
def test_blas_calls_start_no_thread_of_openblas():
    # One pool thread: the call's own thread has ended when it returns, so
    # the count of threads is what it was before.
    script = r"""
import numpy as np
from revuvu import _vesk

def threads():
    with open("/proc/self/status") as f:
        return next(int(line.split()[1]) for line in f if line.startswith("Threads:"))

X = np.random.default_rng(0).normal(size=(3_000, 40))
before = threads()
_vesk.lloyd_blas_f64(X, _vesk.KMeansParams(4, max_iter=3, init=X[:4].copy()))
_vesk.multivariate_em_f64(X[:, :8].copy(), 3, 0.0, 2, 2, False, 0.0, False, -np.inf, 0.0, "", 3)
print(threads() - before)
"""
    env = {k: v for k, v in os.environ.items() if not k.startswith("SARNU_")}
    env["SARNU_NUM_THREADS"] = "1"
    done = subprocess.run([sys.executable, "-c", script], env=env, capture_output=True, text=True, cwd="/",
                          timeout=60)
    assert done.returncode == 0, done.stderr[-3000:]
    assert int(done.stdout) == 0
