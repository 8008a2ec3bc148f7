"""Runs calls in child processes whose Nth heap allocation fails.

The children load the shim in failalloc.c (LD_PRELOAD) with
PYTHONMALLOC=malloc: the interpreter's own objects, those the binding makes
for arguments and results included, then come from malloc too, where
pymalloc would have served them from arenas it maps itself and the shim
would never see them fail.

A child takes jobs on stdin, one JSON object a line, and answers each on
stdout: {"call", "n", "mode"} arms the shim to fail the nth allocation
(mode 0: that one only; mode 1: it and every later one; n < 0 counts from
the call's last allocation, counted just before), makes the call,
disarms, and reports what happened and whether the next, unarmed call
returned the unarmed result. The driver side (run_jobs) restarts a child
that died or hung and goes on with the jobs after the one that ended it.
"""
import json
import os
import resource
import select
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
SOURCE = os.path.join(HERE, "failalloc.c")
NEVER = 1 << 62  # an arming that only counts


def shim(build_dir=os.path.join(ROOT, "build", "oom")):
    """The shim's path, built when missing or older than its source."""
    out = os.path.join(build_dir, "failalloc.so")
    if os.path.exists(out) and os.path.getmtime(out) >= os.path.getmtime(SOURCE):
        return out
    os.makedirs(build_dir, exist_ok=True)
    fd, tmp = tempfile.mkstemp(suffix=".so", dir=build_dir)
    os.close(fd)
    cc = os.environ.get("CC", "cc")
    subprocess.run([cc, "-O2", "-shared", "-fPIC", "-o", tmp, SOURCE, "-ldl"], check=True)
    os.replace(tmp, out)  # atomic: parallel builders never see half a file
    return out


# --- the child --------------------------------------------------------------------

def child_main():
    import ctypes

    import calls

    lib = ctypes.CDLL(os.environ["FAILALLOC_SHIM"])
    arm, disarm, failed = lib.failalloc_arm, lib.failalloc_disarm, lib.failalloc_failed
    arm.argtypes, arm.restype = [ctypes.c_long, ctypes.c_int], None
    disarm.argtypes, disarm.restype = [], ctypes.c_long
    failed.argtypes, failed.restype = [], ctypes.c_long

    def armed(fn, n, mode):
        # Nothing between arm and disarm but the call: any allocation here
        # could fail too (the harness's own included), and a MemoryError of
        # the harness would be taken for one of the call.
        arm(n, mode)
        try:
            result = fn()
        except BaseException as error:
            seen = disarm()
            return seen, None, error
        seen = disarm()
        return seen, result, None

    made = {}

    def prepared(name):
        if name not in made:
            fn = calls.build(name)
            made[name] = fn, calls.canonical(fn())
        return made[name]

    def describe(error):
        return f"{type(error).__module__}.{type(error).__qualname__}: {error}"[:500]

    def job(request):
        fn, expected = prepared(request["call"])
        n = request["n"]
        if n < 0:  # counted from the end: -1 is the call's last allocation
            n += armed(fn, NEVER, 0)[0] + 1
        seen, result, error = armed(fn, n, request["mode"])
        out = {"n": n, "seen": seen, "failed": failed()}
        if error is None:
            out["outcome"] = "result" if calls.canonical(result) == expected else "wrong result"
        elif isinstance(error, MemoryError):
            out["outcome"] = "MemoryError"
        else:
            out["outcome"] = "wrong exception"
            out["detail"] = describe(error)
        del result, error
        try:
            again = calls.canonical(fn())
            out["next"] = "ok" if again == expected else "wrong result"
        except BaseException as error:
            out["next"] = "raised " + describe(error)
        return out

    for line in sys.stdin:
        request = json.loads(line)
        sys.stdout.write(json.dumps(job(request)) + "\n")
        sys.stdout.flush()


# --- the driver -------------------------------------------------------------------

def child_env(threads, shim_path):
    env = {k: v for k, v in os.environ.items() if not k.startswith("SARNU_")}
    env.update(SARNU_NUM_THREADS=str(threads), PYTHONMALLOC="malloc", FAILALLOC_SHIM=shim_path,
               LD_PRELOAD=shim_path, PYTHONFAULTHANDLER="1")
    return env


def no_core_dumps():
    # A child that aborts is a finding, not a core file (writing one takes seconds).
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))


class Child:
    def __init__(self, python, threads, shim_path):
        self.stderr = tempfile.TemporaryFile()
        self.proc = subprocess.Popen([python, os.path.join(HERE, "harness.py"), "child"],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=self.stderr,
                                     env=child_env(threads, shim_path), cwd="/", text=True, bufsize=1,
                                     preexec_fn=no_core_dumps)

    def ask(self, request, timeout):
        """The child's answer, or ("died", text) / ("hung", text)."""
        self.stderr.seek(0, os.SEEK_END)
        self.job_start = self.stderr.tell()  # the tail shows this job's stderr only
        try:
            self.proc.stdin.write(json.dumps(request) + "\n")
            self.proc.stdin.flush()
        except BrokenPipeError:
            pass
        ready, _, _ = select.select([self.proc.stdout], [], [], timeout)
        line = self.proc.stdout.readline() if ready else None
        if line:
            return json.loads(line)
        if line is None:
            self.proc.send_signal(signal.SIGABRT)  # faulthandler writes the stacks
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
            self.proc.wait()
            return {"outcome": "hung", "detail": f"no answer in {timeout} s; " + self.tail()}
        code = self.proc.wait()
        how = f"signal {-code}" if code < 0 else f"exit status {code}"
        return {"outcome": "died", "detail": f"{how}; " + self.tail()}

    def tail(self, size=1500):
        self.stderr.seek(self.job_start)
        text = self.stderr.read().decode(errors="replace")
        return "stderr: " + text[-size:].strip()

    def close(self):
        if self.proc.poll() is None:
            self.proc.stdin.close()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.stderr.close()


def run_jobs(python, threads, jobs, timeout=30.0, shim_path=None):
    """Answers to `jobs` (dicts of call, n, mode) in order, one child for
    all of them, started again after each one that ended it."""
    shim_path = shim_path or shim()
    answers = []
    child = None
    for request in jobs:
        if child is None:
            child = Child(python, threads, shim_path)
        answer = child.ask(request, timeout)
        answers.append(answer)
        if answer["outcome"] in ("died", "hung"):
            child.close()
            child = None
    if child is not None:
        child.close()
    return answers


def is_finding(answer):
    return answer["outcome"] not in ("result", "MemoryError") or answer.get("next") != "ok"


if __name__ == "__main__" and sys.argv[1:] == ["child"]:
    child_main()
