"""Threads the system refuses: the pools run on the threads they can have.

Each case runs in a child process whose address-space limit (RLIMIT_AS) or
process-count limit (a pids cgroup) leaves room for fewer threads than its
pools ask for; the limit never reaches the test runner. The child must exit
normally with the results of a one-thread run, and a later call must work.
"""

import contextlib
import json
import os
import subprocess
import sys

import pytest

from child_limits import MiB, PRELUDE, child_env

CHILD = PRELUDE + r"""
rng = np.random.default_rng(5)
points = rng.integers(0, 50, size=(20_000, 4)).astype(np.float64)  # sums are exact
init = points[:6].copy()
rows = rng.integers(0, 20, size=(600, 5)).astype(np.float64)
n = 300
square = rng.integers(1, 1000, size=(n, n)).astype(np.int64)
square = square + square.T
np.fill_diagonal(square, 0)
condensed = square[np.tril_indices(n, -1)]
meds = np.array([3, 50, 100, 200], dtype=np.uint64)
labels = rng.integers(0, 4, size=n).astype(np.uint64)
sil_dist = square.astype(np.float64)

def run(n_cpu):
    c, l, it, *_ = _vesk.lloyd_f64(points, _vesk.KMeansParams(6, max_iter=8, init=init))
    d = _vesk._compute_pairwise_distances_f64(rows, "euclidean")
    loss, lab, med, ni, ns = _vesk._par_fasterpam_i64(condensed, meds.copy(), 50, 7, n_cpu)
    sil = _vesk._par_silhouette_f64(sil_dist, labels, n_cpu)
    return [c.tolist(), l.tolist(), it, hashlib.sha256(np.ascontiguousarray(d)).hexdigest(),
            int(loss), lab.tolist(), med.tolist(), ni, ns, sil.hex()]

headroom, n_cpus = int(sys.argv[1]), [int(a) for a in sys.argv[2:]]
threads_before = status("Threads:")
if headroom >= 0:
    limit_address_space(headroom)
out = {"runs": [run(n_cpu) for n_cpu in n_cpus],
       "workers": status("Threads:") - threads_before,
       "parallelism": _vesk.get_sarnu_parallelism()}
lift_limit()
out["later"] = run(n_cpus[-1])
print(json.dumps(out))
"""

N_CPUS = ["1000", str(2**64 - 1)]


def run_child(script, args, threads, preexec_fn=None):
    done = subprocess.run([sys.executable, "-c", script, *map(str, args)], env=child_env(threads),
                          capture_output=True, text=True, cwd="/", timeout=300, preexec_fn=preexec_fn)
    assert done.returncode == 0, f"exit status {done.returncode}\n{done.stderr[-3000:]}"
    return json.loads(done.stdout)


@pytest.fixture(scope="module")
def one_thread_run():
    return run_child(CHILD, [-1, 1], threads=1)["runs"][0]


@pytest.mark.parametrize("threads", [64, 128, 512])
def test_address_space_too_small_for_the_asked_threads(threads, one_thread_run):
    # 400 MiB holds far fewer than 63 stacks of 4 MiB with the allocator
    # heaps (64 MiB each) that the threads' first allocations make.
    out = run_child(CHILD, [400 * MiB, *N_CPUS], threads)
    assert out["runs"] == [one_thread_run] * len(N_CPUS)
    assert out["later"] == one_thread_run
    assert out["parallelism"] == threads
    assert out["workers"] < 63


def test_workers_all_started_when_nothing_is_refused(one_thread_run):
    # Without a limit the shared pool runs on its 5 workers, and the
    # dedicated pools of n_cpu = 12 add the 6 more they need.
    out = run_child(CHILD, [-1, 12], threads=6)
    assert out["runs"] == [one_thread_run]
    assert out["workers"] == 11


PIDS = "/sys/fs/cgroup/pids"


@contextlib.contextmanager
def pids_group(pids_max):
    """A function that moves the calling process into a new pids cgroup of
    `pids_max` tasks (for preexec_fn); skips where no such group can be made."""
    group = os.path.join(PIDS, f"revuvu-test-{os.getpid()}-{pids_max}")
    try:
        os.mkdir(group)
    except OSError as e:
        pytest.skip(f"no pids cgroup can be made here: {e}")
    try:
        def enter():
            with open(os.path.join(group, "cgroup.procs"), "w") as f:
                f.write(str(os.getpid()))

        try:
            with open(os.path.join(group, "pids.max"), "w") as f:
                f.write(str(pids_max))
            subprocess.run([sys.executable, "-c", "pass"], preexec_fn=enter, check=True, timeout=60)
        except (OSError, subprocess.SubprocessError) as e:
            pytest.skip(f"no pids cgroup can be entered here: {e}")
        yield enter
    finally:
        os.rmdir(group)


@pytest.mark.skipif(not os.access(PIDS, os.W_OK), reason="needs a writable pids cgroup hierarchy")
@pytest.mark.parametrize("pids_max", [12, 40])
def test_process_count_too_small_for_the_asked_threads(pids_max, one_thread_run):
    # Besides the interpreter, NumPy's OpenBLAS threads (one less than the
    # CPUs) and the call's own thread, 12 tasks leave the pools few workers
    # or none, 40 some.
    with pids_group(pids_max) as enter:
        out = run_child(CHILD, [-1, *N_CPUS], threads=128, preexec_fn=enter)
    assert out["runs"] == [one_thread_run] * len(N_CPUS)
    assert out["later"] == one_thread_run
    assert out["workers"] < pids_max


ROOM = PRELUDE + r"""
x = np.random.default_rng(0).integers(0, 9, size=(5000, 4)).astype(np.float64)
limit_address_space(int(sys.argv[1]))
_vesk.lloyd_f64(x, _vesk.KMeansParams(4, max_iter=3))
kept = []
try:
    while True:
        kept.append(np.empty(16 << 20, dtype=np.uint8))
except MemoryError:
    pass
print(16 * len(kept))
"""


@pytest.mark.huge_alloc  # it takes memory until none is left
@pytest.mark.parametrize("threads", [8, 64, 512])
def test_the_pools_leave_half_the_address_space(threads):
    # Asking the system for threads leaves nothing behind, and the workers
    # with their allocator heaps hold at most about half of the room.
    done = subprocess.run([sys.executable, "-c", ROOM, str(1024 * MiB)], env=child_env(threads),
                          capture_output=True, text=True, cwd="/", timeout=120)
    assert done.returncode == 0, done.stderr
    assert int(done.stdout) >= 400


NO_THREAD = PRELUDE + r"""
x = np.arange(40.0).reshape(20, 2)
params = _vesk.KMeansParams(2, max_iter=3)
limit_address_space(int(sys.argv[1]))
try:
    _vesk.lloyd_f64(x, params)
    print("returned")
except BaseException as e:
    print(type(e).__name__, str(e))
lift_limit()
print(_vesk.lloyd_f64(x, params)[0].tolist())
"""


@pytest.mark.parametrize("headroom", [256 << 10, 1 * MiB])
def test_no_room_for_the_calls_own_thread_raises(headroom):
    # Not even the worker thread of the call fits (2 MiB of stack): the
    # call raises, the process lives on, and the next call works.
    done = subprocess.run([sys.executable, "-c", NO_THREAD, str(headroom)], env=child_env(64),
                          capture_output=True, text=True, cwd="/", timeout=120)
    assert done.returncode == 0, done.stderr
    raised, later = done.stdout.splitlines()
    assert raised.startswith("PanicException failed to spawn thread: ")
    assert json.loads(later) == [[10.0, 11.0], [30.0, 31.0]]


def test_little_room_never_ends_the_process():
    # Between no thread and a few: the call's thread may start without the
    # memory it needs first, or a pool may get no worker at all; each call
    # returns or raises, and the next one works.
    for headroom in (2 * MiB, 3 * MiB, 4 * MiB, 6 * MiB, 12 * MiB, 40 * MiB):
        done = subprocess.run([sys.executable, "-c", NO_THREAD, str(headroom)], env=child_env(512),
                              capture_output=True, text=True, cwd="/", timeout=120)
        assert done.returncode == 0, (headroom, done.stderr)
        raised, later = done.stdout.splitlines()
        assert raised == "returned" or raised.split()[0] in ("PanicException", "MemoryError"), raised
        assert json.loads(later) == [[10.0, 11.0], [30.0, 31.0]]
