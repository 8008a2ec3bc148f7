"""Ctrl-C in the index builders (trees and stored lists) and the pairwise
distance matrices: each stops within about a second with KeyboardInterrupt
and the next call works; so does the copy of rows in another layout that a
builder makes first.

The calls run in a child process on one pool thread, where each of them
takes seconds uninterrupted while its data stays small."""

import json
import os
import subprocess
import sys

import numpy as np
import pytest

from revuvu import _vesk as v
from test_interruptible import interrupted_from_outside

SCRIPT = r"""
import json, os, signal, sys, threading, time
import numpy as np
from revuvu import _vesk as v

rng = np.random.default_rng(0)
small = rng.random((40, 3))
cases = {
    "kd_tree": (lambda x: v.build_kd_tree_f32(x), rng.random((4_000_000, 4), dtype=np.float32)),
    "vp_tree": (lambda x: v.build_vp_tree_f64(x), rng.random((2_000_000, 4))),
    "cover_tree": (lambda x: v.build_cover_tree_f64(x), rng.random((500_000, 16))),
    "linear_scan_lists": (lambda x: v.build_linear_scan_f64(x, "euclidean", 10), rng.random((40_000, 16))),
    "kd_tree_lists": (lambda x: v.build_kd_tree_f64(x, "euclidean", 10), rng.random((40_000, 16))),
    "vp_tree_lists": (lambda x: v.build_vp_tree_f64(x, "euclidean", 0, 10), rng.random((40_000, 16))),
    "cover_tree_lists": (lambda x: v.build_cover_tree_f64(x, "euclidean", 0, 10), rng.random((40_000, 16))),
    "pairwise": (lambda x: v._compute_pairwise_distances_f32(x, "euclidean"), rng.random((3000, 2000), dtype=np.float32)),
    "pairwise_condensed": (lambda x: v._compute_pairwise_distances_condensed_f64(x, "cityblock"), rng.random((3000, 2000))),
}
report = {}
for name, (build, data) in cases.items():
    sent = []
    def fire():
        sent.append(time.monotonic())
        os.kill(os.getpid(), signal.SIGINT)
    timer = threading.Timer(0.3, fire)
    timer.start()
    try:
        build(data)
        outcome = "finished"
    except KeyboardInterrupt:
        outcome = "KeyboardInterrupt"
    latency = time.monotonic() - sent[0] if sent else None
    timer.join()
    # The next call works.
    again = build(small.astype(data.dtype))
    report[name] = [outcome, latency, again is not None]
print(json.dumps(report))
"""


@pytest.fixture(scope="module")
def report():
    env = dict(os.environ, SARNU_NUM_THREADS="1")
    done = subprocess.run([sys.executable, "-c", SCRIPT], env=env, capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout)


@pytest.mark.parametrize(
    "case",
    [
        "kd_tree",
        "vp_tree",
        "cover_tree",
        "linear_scan_lists",
        "kd_tree_lists",
        "vp_tree_lists",
        "cover_tree_lists",
        "pairwise",
        "pairwise_condensed",
    ],
)
def test_ctrl_c_stops_a_long_build_within_a_second(report, case):
    outcome, latency, again = report[case]
    assert outcome == "KeyboardInterrupt"
    assert latency < 1.0
    assert again


@pytest.mark.parametrize("build", ["build_kd_tree_f64", "build_vp_tree_f64", "build_cover_tree_f64", "lloyd_f64"])
def test_ctrl_c_stops_the_copy_of_rows_in_another_layout(build):
    # 1e8 rows not in row-major order (a broadcast view, which costs
    # nothing) are copied before the build (k-means: before its first
    # pass): 1.6 GB, seconds of work, which runs on the worker without the
    # interpreter lock and stops on the signal from another process.
    data = np.broadcast_to(np.ones((1, 1)), (100_000_000, 2))
    extra = (v.KMeansParams(2, max_iter=1, init=np.ones((2, 2))),) if build == "lloyd_f64" else ()
    assert interrupted_from_outside(0.3, lambda: getattr(v, build)(data, *extra)) < 1.3
