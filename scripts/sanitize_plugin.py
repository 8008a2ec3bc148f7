"""For scripts/sanitize.sh: as a pytest plugin (-p sanitize_plugin), points
the sanitizer reports of each test, and of the processes it starts, to a
file of that test's own and notes which test runs, so that a run the
sanitizer ended goes on after that test; as a script, prints every report
with its test.

The reports folder is $SANITIZE_REPORTS; the sanitizer runtimes preloaded
are $SANITIZE_LIBS (colon-separated paths)."""

import ctypes
import os
import sys

REPORTS = os.environ.get("SANITIZE_REPORTS", "")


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
        yield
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
    crashed, failed = _lines("crashed"), _lines("failed")
    for nodeid in crashed:
        print(f"--- the process ended in {nodeid}")
    for nodeid in failed:
        print(f"--- failed: {nodeid}")
    print(f"{found} report file(s); {len(crashed)} test(s) ended the process; {len(failed)} failure(s)")


if __name__ == "__main__":
    print_reports(sys.argv[1])
