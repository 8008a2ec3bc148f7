"""The whole allocation-failure sweep: every call of the table, every N up
to its count (a stride on long calls), both modes, at a few pool sizes.

    python tests/oom/sweep.py [--python PY] [--threads 1,8] [--workers 6]
                              [--max-n 1500] [--calls a,b] [--modes 0,1] [--json OUT]

Prints the counts and every finding, grouped by call, pool size, mode and
what happened, with the N values that showed it. Exit status 1 when there
are findings.
"""
import argparse
import collections
import concurrent.futures
import json
import os
import subprocess
import sys
import time

import harness

CHUNK = 250  # jobs per child run: keeps the workers busy to the end


def counts(python, threads, names, shim_path):
    """The allocations of each call, counted on its second run (the first,
    unarmed, builds what the call keeps for later)."""
    jobs = [{"call": name, "n": harness.NEVER, "mode": 0} for name in names]
    out = {}
    for job, answer in zip(jobs, harness.run_jobs(python, threads, jobs, shim_path=shim_path)):
        if answer["outcome"] != "result" or answer.get("next") != "ok":
            raise SystemExit(f"unarmed {job['call']} at {threads} threads: {answer}")
        out[job["call"]] = answer["seen"]
    return out


def n_values(count, max_n):
    # A few past the count: the calls that fail make more allocations on
    # their error paths, and a run may allocate a little more than another.
    last = count + 5
    stride = max(1, -(-last // max_n))
    return list(range(1, last + 1, stride))


def ranges(values):
    values = sorted(values)
    parts, start = [], None
    for i, x in enumerate(values):
        if start is None:
            start = x
        if i + 1 == len(values) or values[i + 1] != x + 1:
            parts.append(str(start) if start == x else f"{start}-{x}")
            start = None
    return ",".join(parts)


def signature(detail):
    """What tells findings apart: the status and the last line of a child's
    stderr, the text of an exception."""
    head, _, tail = detail.partition("; stderr: ")
    return head + ("; ..." + tail.strip().splitlines()[-1] if tail.strip() else "")


def names_in_child(python):
    script = "import calls; print(','.join(calls.names()))"
    done = subprocess.run([python, "-c", script], cwd=harness.HERE, capture_output=True, text=True, check=True,
                          env={**os.environ, "PYTHONPATH": harness.HERE})
    return done.stdout.strip().split(",")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--python", default=sys.executable)
    parser.add_argument("--threads", default="1,8")
    parser.add_argument("--workers", type=int, default=max(1, (os.cpu_count() or 2) - 2))
    parser.add_argument("--max-n", type=int, default=1500)
    parser.add_argument("--calls", default="")
    parser.add_argument("--modes", default="0,1", help="0: fail the Nth allocation only; 1: from the Nth on")
    parser.add_argument("--timeout", type=float, default=20.0)
    parser.add_argument("--json", default=os.path.join(harness.ROOT, "build", "oom", "findings.json"))
    args = parser.parse_args()

    args.python = os.path.abspath(args.python)  # children start in other directories
    started = time.monotonic()
    shim_path = harness.shim()
    names = args.calls.split(",") if args.calls else names_in_child(args.python)
    threads = [int(t) for t in args.threads.split(",")]
    modes = [int(m) for m in args.modes.split(",")]

    chunks = []
    counted = {}
    for t in threads:
        counted[t] = counts(args.python, t, names, shim_path)
        for name in names:
            jobs = [{"call": name, "n": n, "mode": mode}
                    for mode in modes for n in n_values(counted[t][name], args.max_n)]
            chunks += [(t, jobs[i:i + CHUNK]) for i in range(0, len(jobs), CHUNK)]
    # Longest calls first, so that no worker is left with a long tail.
    chunks.sort(key=lambda c: -counted[c[0]][c[1][0]["call"]])

    results = []
    with concurrent.futures.ThreadPoolExecutor(args.workers) as pool:
        futures = {pool.submit(harness.run_jobs, args.python, t, jobs, args.timeout, shim_path): (t, jobs)
                   for t, jobs in chunks}
        for future in concurrent.futures.as_completed(futures):
            t, jobs = futures[future]
            results += [(t, job, answer) for job, answer in zip(jobs, future.result())]

    armed = len(results)
    failing = sum(1 for _, _, a in results if a.get("failed", 1) > 0)
    failed = sum(a.get("failed", 0) for _, _, a in results)
    died = sum(1 for _, _, a in results if a["outcome"] in ("died", "hung"))
    groups = collections.defaultdict(list)
    for t, job, answer in results:
        if harness.is_finding(answer):
            what = answer["outcome"]
            if answer["outcome"] in ("result", "MemoryError"):
                what = f"then the next call: {answer['next']}"
            elif answer.get("next") not in (None, "ok"):
                what += f" (next call: {answer['next']})"
            detail = answer.get("detail", "")
            groups[(job["call"], t, job["mode"], what, signature(detail))].append((job["n"], detail))

    elapsed = time.monotonic() - started
    print(f"calls: {len(names)} at SARNU_NUM_THREADS={args.threads}; armed calls: {armed}, "
          f"of which {failing} had an allocation refused; allocations refused: {failed}; "
          f"children ended: {died}; {elapsed:.0f} s")
    for t in threads:
        print(f"allocations per call at {t} threads: " + ", ".join(f"{n} {counted[t][n]}" for n in names))
    mode_name = {0: "once", 1: "from then on"}
    if not groups:
        print("findings: none")
    else:
        print(f"findings: {sum(len(v) for v in groups.values())} armed calls in {len(groups)} groups")
    for (call, t, mode, what, _), found in sorted(groups.items(), key=lambda g: g[0][:3]):
        print(f"- {call} [threads {t}, fail {mode_name[mode]}] {what}; N = {ranges(n for n, _ in found)}")
        if found[0][1]:
            print("    " + found[0][1][-600:].replace("\n", "\n    "))
    os.makedirs(os.path.dirname(args.json), exist_ok=True)
    with open(args.json, "w") as f:
        json.dump([{"threads": t, **job, **answer} for t, job, answer in results], f)
    sys.exit(1 if groups else 0)


if __name__ == "__main__":
    main()
