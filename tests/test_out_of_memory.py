"""A refused allocation ends the call with MemoryError, and the next call works.

A fixed sample of the allocation-failure sweep (scripts/oom_sweep.sh runs all
of it): each case makes the Nth heap allocation of a call fail in a child
process, once or from then on, and the call must return its usual result or
raise MemoryError, the child must live on, and the next call must return the
usual result. N < 0 counts from the call's last allocation: there the
binding builds the result objects.
"""
import concurrent.futures
import os
import shutil
import sys

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "oom"))
import harness  # noqa: E402

pytestmark = [
    pytest.mark.skipif(shutil.which(os.environ.get("CC", "cc")) is None, reason="no C compiler for the shim"),
    # The sanitizer's runtime must be the first library and serves malloc itself.
    pytest.mark.skipif(bool(os.environ.get("SANITIZE_LIBS")), reason="the shim cannot sit beside the sanitizer"),
]

ONCE, FROM_THEN_ON = 0, 1

# (call, N values, modes): the result-building tails that raised a fault
# instead of MemoryError, the first allocation (argument conversion), and
# points inside calls that run on the calling thread or the pools.
SAMPLE = [
    ("diagonal_em", [-1, -3, -13, -25], [ONCE]),
    ("multivariate_em", [-1, -2, -24], [ONCE, FROM_THEN_ON]),
    ("extract_hdbscan", [-1, -20, -51], [ONCE, FROM_THEN_ON]),
    ("par_fasterpam_i64", [1, 200, 400, -1, -3, -5], [ONCE, FROM_THEN_ON]),
    ("lloyd", [1, -1, -3], [ONCE, FROM_THEN_ON]),
    ("lloyd_blas", [-1, -4], [ONCE]),
    ("medoid_silhouette", [1, -1, -2], [ONCE, FROM_THEN_ON]),
    ("fasterpam", [1, -1, -4], [ONCE]),
    ("pair_counting", [1, -1, -13, -17], [ONCE]),
    ("cophenetic_distance_vector", [-1, -2], [ONCE]),
    ("outlier_pr_curve", [-2, -6], [ONCE]),
    ("dbscan_vp", [-1], [ONCE]),
    ("cover_knn", [-1, -3], [ONCE]),
    ("db_outlier_score", [-9, -10], [ONCE]),
    ("local_outlier_factor_vp", [-10], [ONCE]),
]
THREADS = [1, 8]


@pytest.fixture(scope="module")
def answers():
    jobs = [{"call": call, "n": n, "mode": mode} for call, ns, modes in SAMPLE for mode in modes for n in ns]
    shim = harness.shim()
    with concurrent.futures.ThreadPoolExecutor(len(THREADS)) as pool:
        runs = {t: pool.submit(harness.run_jobs, sys.executable, t, jobs, 60.0, shim) for t in THREADS}
        return {t: list(zip(jobs, run.result())) for t, run in runs.items()}


@pytest.mark.parametrize("threads", THREADS)
@pytest.mark.parametrize("call", [c for c, _, _ in SAMPLE])
def test_refused_allocation_raises_memory_error_and_the_next_call_works(answers, threads, call):
    found = [f"N={job['n']} {'once' if job['mode'] == ONCE else 'from then on'}: {answer}"
             for job, answer in answers[threads] if job["call"] == call and harness.is_finding(answer)]
    assert not found, "\n".join(found)
    # The sample reaches the call: some allocation was refused in each case
    # (with eight threads, which worker grows its buffers varies from run to
    # run, and so does the count of a call: N from the end may miss it).
    if threads == 1:
        assert all(answer["failed"] > 0 for job, answer in answers[threads] if job["call"] == call)
