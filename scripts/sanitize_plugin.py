"""For scripts/sanitize.sh: as a pytest plugin (-p sanitize_plugin), points
the sanitizer reports of each test, and of the processes it starts, to a
file of that test's own and notes which test runs, so that a run the
sanitizer ended goes on after that test; ends the process with the Python
stacks of every thread in "stacks" when a test runs longer than
$SANITIZE_TEST_TIMEOUT seconds (default 600), so that a stuck test is
reported and the run goes on after it too; as a script, prints every report
with its test.

The reports folder is $SANITIZE_REPORTS; the sanitizer runtimes preloaded
are $SANITIZE_LIBS (colon-separated paths)."""

import ctypes
import faulthandler
import os
import sys

REPORTS = os.environ.get("SANITIZE_REPORTS", "")
TIMEOUT = float(os.environ.get("SANITIZE_TEST_TIMEOUT", "600"))


def _lines(name):
    try:
        with open(os.path.join(REPORTS, name)) as f:
            return [line.rstrip("\n") for line in f if line.strip()]
    except FileNotFoundError:
        return []


def _append(name, text):
    with open(os.path.join(REPORTS, name), "a") as f:
        f.write(text + "\n")


class _ReportPaths:
    def __init__(self):
        self.setters = []
        for path in filter(None, os.environ.get("SANITIZE_LIBS", "").split(":")):
            lib = ctypes.CDLL(path)  # already loaded: the preloaded runtime
            setter = getattr(lib, "__sanitizer_set_report_path")
            setter.argtypes = [ctypes.c_char_p]
            self.setters.append(setter)
        self.options = {name: os.environ.get(name, "") for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS")}

    def point_to(self, prefix):
        for setter in self.setters:
            setter(prefix.encode())
        for name, options in self.options.items():  # for the processes a test starts
            os.environ[name] = f"{options}:log_path={prefix}" if options else f"log_path={prefix}"


if REPORTS and __name__ != "__main__":
    import pytest

    _paths = _ReportPaths()
    _paths.point_to(os.path.join(REPORTS, "outside"))
    # Written by faulthandler's own thread, which needs no interpreter lock:
    # a test stuck in native code that holds it is reported all the same.
    _stacks = os.open(os.path.join(REPORTS, "stacks"), os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)

    def pytest_collection_modifyitems(session, config, items):
        skip = set(_lines("done")) | set(_lines("crashed"))
        if not skip:
            return
        kept = [item for item in items if item.nodeid not in skip]
        config.hook.pytest_deselected(items=[item for item in items if item.nodeid in skip])
        items[:] = kept

    def pytest_runtest_logreport(report):
        if report.failed:  # kept here too: a run the sanitizer ends prints no summary
            _append("failed", f"{report.nodeid} ({report.when})")

    @pytest.hookimpl(hookwrapper=True)
    def pytest_runtest_protocol(item, nextitem):
        number = len(_lines("tests"))
        tag = f"t{number:06d}"
        _append("tests", f"{tag}\t{item.nodeid}")
        with open(os.path.join(REPORTS, "current"), "w") as f:
            f.write(item.nodeid + "\n")
        _paths.point_to(os.path.join(REPORTS, tag))
        faulthandler.dump_traceback_later(TIMEOUT, exit=True, file=_stacks)
        yield
        faulthandler.cancel_dump_traceback_later()
        _paths.point_to(os.path.join(REPORTS, "outside"))
        _append("done", item.nodeid)
        open(os.path.join(REPORTS, "current"), "w").close()


def print_reports(folder):
    global REPORTS
    REPORTS = folder
    names = dict(line.split("\t", 1) for line in _lines("tests"))
    names["outside"] = "(outside any test)"
    found = 0
    for entry in sorted(os.listdir(folder)):
        tag, _, pid = entry.partition(".")
        if tag not in names or not pid:
            continue
        with open(os.path.join(folder, entry), errors="replace") as f:
            text = f.read().strip()
        if not text:
            continue
        found += 1
        print(f"--- {names[tag]} (process {pid})")
        print(text)
        print()
    crashed, failed, timed_out = _lines("crashed"), _lines("failed"), _lines("timed_out")
    try:
        with open(os.path.join(folder, "timeouts"), errors="replace") as f:
            print(f.read(), end="")
    except FileNotFoundError:
        pass
    for nodeid in crashed:
        if nodeid not in timed_out:
            print(f"--- the process ended in {nodeid}")
    for nodeid in failed:
        print(f"--- failed: {nodeid}")
    print(f"{found} report file(s); {len(crashed) - len(timed_out)} test(s) ended the process; "
          f"{len(timed_out)} timed out; {len(failed)} failure(s)")


if __name__ == "__main__":
    print_reports(sys.argv[1])
