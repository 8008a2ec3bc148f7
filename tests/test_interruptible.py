"""Interruptible execution: the worker-thread runner, cancellation, signal
polling, the thread pool's size and the chunked parallel maps.

The hooks live in the private module revuvu._vesk_testing."""

import contextlib
import json
import os
import signal
import subprocess
import sys
import threading
import time
import weakref

import numpy as np
import pytest

from revuvu import _vesk, _vesk_testing as t

LONG = 30.0  # a job that would run this long is cut short by an interrupt
WELL_WITHIN_A_SECOND = 1.0


class BadStr(Exception):
    def __str__(self):
        raise RuntimeError("no text")


def raise_value_error(signum, frame):
    raise ValueError("boom")


def raise_surrogate(signum, frame):
    raise ValueError("a\udcffb")


def raise_bad_str(signum, frame):
    raise BadStr()


def ignore(signum, frame):
    pass


@contextlib.contextmanager
def sigint_after(delay, handler=signal.default_int_handler):
    """Sends SIGINT to the process after `delay` seconds from a timer thread
    with `handler` installed; yields a list that receives the send time."""
    previous = signal.signal(signal.SIGINT, handler)
    sent = []

    def fire():
        sent.append(time.monotonic())
        os.kill(os.getpid(), signal.SIGINT)

    timer = threading.Timer(delay, fire)
    timer.start()
    try:
        yield sent
    finally:
        timer.cancel()
        timer.join()
        signal.signal(signal.SIGINT, previous)


@contextlib.contextmanager
def signal_from_outside(delay, handler=signal.default_int_handler):
    """SIGINT from another process after `delay` seconds, with `handler`
    installed: for calls that keep the interpreter lock, so that no Python
    thread of this process could send it."""
    previous = signal.signal(signal.SIGINT, handler)
    sender = subprocess.Popen(["sh", "-c", f"sleep {delay}; kill -INT {os.getpid()}"])
    try:
        yield
    finally:
        sender.wait()
        signal.signal(signal.SIGINT, previous)


def interrupted_from_outside(delay, call):
    """Seconds from the start of `call` to its KeyboardInterrupt, the
    signal coming from another process (signal_from_outside) after `delay`."""
    start = time.monotonic()
    with signal_from_outside(delay), pytest.raises(KeyboardInterrupt):
        call()
    return time.monotonic() - start


def outputs_per_pool_size(script, sizes):
    """What `script` prints when a fresh interpreter runs it with each pool
    size in `sizes`."""
    outputs = []
    for threads in sizes:
        env = dict(os.environ, SARNU_NUM_THREADS=str(threads))
        run = subprocess.run([sys.executable, "-c", script], env=env, capture_output=True, text=True, cwd="/")
        assert run.returncode == 0, run.stderr
        outputs.append(run.stdout)
    return outputs


def latency(sent):
    assert sent, "the signal was never sent"
    return time.monotonic() - sent[0]


# --- the runner and the cancel token ------------------------------------------


@pytest.mark.parametrize("mode", ["worker", "pool", "chunks"])
def test_sigint_stops_long_job_and_its_worker(mode):
    # The job tests the call's token on the worker, in pool tasks, or
    # through the chunked maps; the call raises the handler's exception once
    # the worker has stopped.
    with sigint_after(0.2) as sent, pytest.raises(KeyboardInterrupt):
        t.long_job(LONG, mode)
    assert latency(sent) < WELL_WITHIN_A_SECOND
    assert t.last_job_end() == "interrupted"
    assert t.live_workers() == 0


def test_handler_exception_is_raised_as_is():
    with sigint_after(0.1, raise_value_error), pytest.raises(ValueError, match="^boom$"):
        t.long_job(LONG)
    assert t.last_job_end() == "interrupted"


def test_handler_that_returns_lets_the_job_finish():
    with sigint_after(0.05, ignore) as sent:
        taken = t.long_job(0.3)
    assert sent and taken >= 0.3
    assert t.last_job_end() == "finished"


IGNORED_SIGINT_SCRIPT = """
import os, runpy, signal, threading
runpy.run_path({conftest!r})
from revuvu import _vesk_testing as t
threading.Timer(0.2, os.kill, (os.getpid(), signal.SIGINT)).start()
try:
    t.long_job({long})
    print("finished")
except KeyboardInterrupt:
    print("interrupted")
"""


def test_suite_started_with_sigint_ignored_still_gets_keyboard_interrupt():
    # A background job of a shell starts with SIGINT ignored; conftest puts
    # the KeyboardInterrupt handler back, or the tests that send SIGINT
    # without installing a handler of their own wait for the whole job.
    conftest = os.path.join(os.path.dirname(os.path.abspath(__file__)), "conftest.py")
    script = IGNORED_SIGINT_SCRIPT.format(conftest=conftest, long=LONG)
    run = subprocess.run(["sh", "-c", 'trap "" INT; exec "$0" -c "$1"', sys.executable, script],
                         capture_output=True, text=True, cwd="/", timeout=LONG / 2)
    assert run.stdout.split() == ["interrupted"], run.stderr


def test_interrupt_waits_for_a_job_that_never_tests_the_token():
    # The job keeps the caller's data in use: the call may only return once
    # it has ended, even though the signal came long before.
    with sigint_after(0.05) as sent, pytest.raises(KeyboardInterrupt):
        t.long_job(0.4, "deaf")
    assert sent
    assert t.last_job_end() == "finished"
    assert t.live_workers() == 0


@pytest.mark.parametrize("mode", ["worker", "pool", "chunks"])
def test_interrupt_of_one_call_leaves_a_concurrent_call_alone(mode):
    values = np.random.default_rng(5).standard_normal(5000)
    outcome = {}

    def other_call():
        try:
            outcome["taken"] = t.long_job(0.6, mode)
            outcome["sum"] = t.parallel_sum(values)
        except BaseException as e:  # reported below
            outcome["error"] = e

    other = threading.Thread(target=other_call)
    other.start()
    try:
        with sigint_after(0.2) as sent, pytest.raises(KeyboardInterrupt):
            t.long_job(LONG, mode)
        assert latency(sent) < WELL_WITHIN_A_SECOND
    finally:
        other.join()
    assert "error" not in outcome, outcome.get("error")
    assert outcome["taken"] >= 0.6
    parallel, serial = outcome["sum"]
    assert parallel == serial
    assert t.live_workers() == 0


def test_interrupt_is_prompt_while_another_call_fills_the_pool():
    # Another thread's call holds every pool thread with parts that never
    # test a token; the interrupted call must not wait for them to end.
    other = {}

    def hog():
        other["taken"] = t.long_job(2.0, "deaf-pool")

    thread = threading.Thread(target=hog)
    thread.start()
    try:
        time.sleep(0.2)
        with sigint_after(0.3) as sent, pytest.raises(KeyboardInterrupt):
            t.long_job(LONG, "pool")
        assert latency(sent) < WELL_WITHIN_A_SECOND
    finally:
        thread.join()
    assert other["taken"] >= 2.0


def test_second_call_after_interrupt_runs_normally():
    with sigint_after(0.1), pytest.raises(KeyboardInterrupt):
        t.long_job(LONG, "chunks")
    assert t.long_job(0.05, "chunks") >= 0.05
    assert t.last_job_end() == "finished"


# --- a computation on the calling thread that polls for signals itself -------


@pytest.mark.parametrize(
    "handler, text",
    [
        (signal.default_int_handler, "KeyboardInterrupt: "),
        (raise_value_error, "ValueError: boom"),
        (raise_surrogate, "ValueError: a\ufffdb"),
        (raise_bad_str, "BadStr: <exception str() failed>"),
    ],
)
def test_poll_on_calling_thread_reports_handler_exception_as_text(handler, text):
    with sigint_after(0.1, handler) as sent, pytest.raises(RuntimeError) as raised:
        t.long_job(LONG, "calling")
    assert latency(sent) < WELL_WITHIN_A_SECOND
    assert str(raised.value) == text
    assert t.last_job_end() == text


def test_poll_outside_a_call_does_not_cancel_later_work():
    # Work outside any interruptible call shares one idle token; a signal
    # seen by such work must not leave it set for everything that follows.
    with sigint_after(0.1), pytest.raises(RuntimeError, match="^KeyboardInterrupt: $"):
        t.long_job(LONG, "calling-unscoped")
    threads, calls, chunks = t.chunk_probe(10, None)
    assert calls == len(chunks) > 0
    assert t.long_job(0.05, "calling") >= 0.05


@pytest.mark.parametrize("before", ["worker", "calling", "calling-unscoped"])
def test_polling_mark_does_not_outlive_its_call(before):
    # Work on the calling thread outside any call (no token, no polling
    # mark) leaves a signal to the interpreter: once it returns, the
    # handler's KeyboardInterrupt is raised, not a RuntimeError with its text,
    # whatever calls ran on this thread before.
    t.long_job(0.01, before)
    with sigint_after(0.05) as sent, pytest.raises(KeyboardInterrupt):
        t.long_job(0.3, "calling-unmarked")
    assert sent
    assert t.last_job_end() == "finished"


# --- how a job's failures reach Python ----------------------------------------


@pytest.mark.parametrize(
    "call, error, text",
    [
        (lambda: t.fail_job("bad input: 3 rows"), RuntimeError, "bad input: 3 rows"),
        (lambda: t.fail_job("naïve ünïcode"), RuntimeError, "naïve ünïcode"),
        (lambda: t.fail_job("interrupted"), RuntimeError, "interrupted"),
        (lambda: t.fault_job("index out of range"), RuntimeError, "worker thread panicked"),
        (t.out_of_memory_job, MemoryError, ""),
    ],
)
def test_job_failure_maps_to_python_exception(call, error, text):
    with pytest.raises(error) as raised:
        call()
    assert type(raised.value) is error
    assert str(raised.value) == text
    assert t.live_workers() == 0


def test_fault_on_calling_thread_is_the_panic_exception():
    caught_by_except_exception = False
    with pytest.raises(BaseException) as raised:
        try:
            t.fault_here("broken invariant: 7 > 3")
        except Exception:
            caught_by_except_exception = True
    assert not caught_by_except_exception
    kind = type(raised.value)
    assert issubclass(kind, BaseException) and not issubclass(kind, Exception)
    assert str(raised.value) == "broken invariant: 7 > 3"


def test_job_value_is_returned():
    assert t.trivial_interruptible(41) == 42
    assert t.live_workers() == 0


# --- chunked maps --------------------------------------------------------------


def expected_chunks(n, threads, width=None, second_length=None):
    """The chunk cut: chunk = max(1, ceil(n / threads)) consecutive points."""
    chunk = max(1, -(-n // threads))
    out = []
    for index, begin in enumerate(range(0, n, chunk)):
        end = min(n, begin + chunk)
        if width is None:
            out.append((index, begin, end))
        else:
            out.append((index, begin, end, begin * width, end * width))
    return out


@pytest.mark.parametrize(
    "n, threads, chunks",
    [
        (0, 4, []),
        (1, 8, [(0, 0, 1)]),
        (10, 4, [(0, 0, 3), (1, 3, 6), (2, 6, 9), (3, 9, 10)]),
        (9, 4, [(0, 0, 3), (1, 3, 6), (2, 6, 9)]),
        (3, 8, [(0, 0, 1), (1, 1, 2), (2, 2, 3)]),
        (10, 1, [(0, 0, 10)]),
        (10, 2, [(0, 0, 5), (1, 5, 10)]),
    ],
)
def test_point_chunk_edge_cases(n, threads, chunks):
    used, calls, seen = t.chunk_probe(n, threads)
    assert used == threads
    assert seen == chunks
    assert calls == len(chunks)  # n = 0: the function is never called


@pytest.mark.parametrize("threads", [1, 2, 3, 8, 24])
@pytest.mark.parametrize("n", [1, 7, 100, 1001])
def test_results_come_back_in_chunk_order(n, threads):
    # Earlier chunks are made to finish last; the results still come back
    # in chunk order, each chunk once.
    used, calls, seen = t.chunk_probe(n, threads)
    assert seen == expected_chunks(n, threads)
    assert calls == len(seen) <= threads


@pytest.mark.parametrize(
    "n, threads, width, chunks",
    [
        (10, 4, 3, [(0, 0, 3, 0, 9), (1, 3, 6, 9, 18), (2, 6, 9, 18, 27), (3, 9, 10, 27, 30)]),
        (10, 4, 1, [(0, 0, 3, 0, 3), (1, 3, 6, 3, 6), (2, 6, 9, 6, 9), (3, 9, 10, 9, 10)]),
        (5, 8, 2, [(i, i, i + 1, 2 * i, 2 * i + 2) for i in range(5)]),
        (0, 4, 3, []),
        (1000, 3, 7, expected_chunks(1000, 3, 7)),
    ],
)
def test_paired_chunks_carry_matching_runs(n, threads, width, chunks):
    used, calls, seen = t.chunk_probe(n, threads, width)
    assert seen == chunks
    assert calls == len(chunks)


@pytest.mark.parametrize(
    "n, width, second_length, text",
    [
        (10, 0, 0, "chunk_size must not be zero"),
        (0, 0, 0, "chunk_size must not be zero"),
        (10, 3, 12, "par_chunk_map: second array shorter than the points need"),
    ],
)
def test_paired_chunks_reject_unusable_second_array(n, width, second_length, text):
    # A broken call is an internal fault before any chunk runs, never a
    # silent map over part of the points.
    with pytest.raises(BaseException) as raised:
        t.chunk_probe(n, 4, width, second_length)
    assert not isinstance(raised.value, Exception)
    assert str(raised.value) == text


def chunked_reference_sum(values, threads):
    """Left-to-right sum of each chunk, the partial sums added in chunk order."""
    n = len(values)
    chunk = max(1, -(-n // threads))
    total = 0.0
    for begin in range(0, n, chunk):
        s = 0.0
        for v in values[begin : begin + chunk].tolist():
            s += v
        total += s
    return total


@pytest.mark.parametrize("threads", [1, 3, 8])
def test_parallel_sum_equals_serial_sum(threads):
    values = np.random.default_rng(threads).standard_normal(10_001) * 1e3
    results = {t.parallel_sum(values, threads) for _ in range(5)}
    assert len(results) == 1  # bit-identical from run to run
    ((parallel, serial),) = results
    assert parallel == serial == chunked_reference_sum(values, threads)
    assert parallel == pytest.approx(np.sum(values), rel=1e-12)


# --- the shared pool's size -----------------------------------------------------

CPUS = len(os.sched_getaffinity(0))

PROBE = """
import json, os, sys
if len(sys.argv) > 1:
    os.sched_setaffinity(0, {min(os.sched_getaffinity(0))})
from revuvu import _vesk, _vesk_testing as t
print(json.dumps([_vesk.get_sarnu_parallelism(), t.thread_count(), t.chunk_probe(10)]))
"""


def shared_pool_in_subprocess(env, one_cpu=False):
    full = {k: v for k, v in os.environ.items() if not k.startswith("SARNU_")}
    full.update(env)
    argv = [sys.executable, "-c", PROBE] + (["one-cpu"] if one_cpu else [])
    done = subprocess.run(argv, env=full, capture_output=True, text=True, cwd="/", timeout=60)
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout)


@pytest.mark.parametrize(
    "env, expected",
    [
        ({"SARNU_NUM_THREADS": "3"}, 3),
        ({"SARNU_NUM_THREADS": "1"}, 1),
        ({"SARNU_NUM_THREADS": "2"}, 2),
        ({"SARNU_NUM_THREADS": "16"}, 16),
        ({}, CPUS),
        ({"SARNU_NUM_THREADS": "0"}, CPUS),
        ({"SARNU_NUM_THREADS": "0", "SARNU_NUM_CPUS": "2"}, CPUS),
        ({"SARNU_NUM_CPUS": "2"}, 2),
        ({"SARNU_NUM_THREADS": "many", "SARNU_NUM_CPUS": "2"}, 2),
        ({"SARNU_NUM_THREADS": "-3"}, CPUS),
        ({"SARNU_NUM_THREADS": "2.5", "SARNU_NUM_CPUS": "x"}, CPUS),
        ({"SARNU_NUM_CPUS": "0"}, CPUS),
    ],
)
def test_shared_pool_size_from_environment(env, expected):
    parallelism, testing_threads, (used, calls, chunks) = shared_pool_in_subprocess(env)
    assert parallelism == testing_threads == used == expected
    assert [tuple(c) for c in chunks] == expected_chunks(10, expected)


def test_shared_pool_size_follows_cpu_affinity():
    parallelism, testing_threads, _ = shared_pool_in_subprocess({}, one_cpu=True)
    assert parallelism == testing_threads == 1


def test_parallelism_of_this_process():
    assert _vesk.get_sarnu_parallelism() == t.thread_count() >= 1


HUGE_POOL = """
import numpy as np
from revuvu import _vesk
x = np.repeat(np.arange(4.0), 20_000).reshape(-1, 1)
init = np.array([[0.0], [3.0]])
centres, labels, n_iter, *_ = _vesk.lloyd_f64(x, _vesk.KMeansParams(2, max_iter=5, init=init))
print(_vesk.get_sarnu_parallelism(), centres.ravel().tolist(), int(labels.sum()))
"""


@pytest.mark.parametrize("threads", ["100000", "70000"])
def test_pool_far_larger_than_the_machine_still_runs(threads):
    # The pool cuts its loops into as many chunks as it is large, but does
    # not try to start that many system threads.
    full = {k: v for k, v in os.environ.items() if not k.startswith("SARNU_")}
    full["SARNU_NUM_THREADS"] = threads
    done = subprocess.run([sys.executable, "-c", HUGE_POOL], env=full, capture_output=True, text=True,
                          cwd="/", timeout=120)
    assert done.returncode == 0, done.stderr
    assert done.stdout.split() == ["65535", "[0.5,", "2.5]", "40000"]


DAEMON_AT_EXIT = """
import sys, threading, time
import numpy as np
from revuvu import _vesk, _vesk_testing as t
mode = sys.argv[1]
def work():
    if mode == "lloyd":
        x = np.random.default_rng(0).normal(size=(100_000, 4))
        _vesk.lloyd_f64(x, _vesk.KMeansParams(8, max_iter=100_000, tol=0.0, seed=0))
    else:
        t.long_job(30.0, mode)
threading.Thread(target=work, daemon=True).start()
time.sleep(0.2)
print("leaving")
"""


@pytest.mark.parametrize("mode", ["worker", "pool", "lloyd"])
def test_interpreter_exit_during_a_call_on_a_daemon_thread(mode):
    # The interpreter ends daemon threads that want the interpreter lock back
    # after its shutdown began; the process must still exit cleanly.
    done = subprocess.run([sys.executable, "-c", DAEMON_AT_EXIT, mode], capture_output=True, text=True,
                          cwd="/", timeout=60)
    assert (done.returncode, done.stdout) == (0, "leaving\n"), done.stderr


def test_reference_dropped_on_a_worker_is_released_by_the_interpreter():
    class Canary:
        pass

    canary = Canary()
    alive = weakref.ref(canary)
    before = sys.getrefcount(canary)
    assert t.release_on_worker(canary) == 0  # the worker is inside no boundary entry
    assert sys.getrefcount(canary) == before
    del canary
    _vesk.get_sarnu_parallelism()  # any later entry releases what is still queued
    assert alive() is None
