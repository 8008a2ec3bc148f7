import os
import sys

# Import the installed package, never the source tree.
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path[:] = [p for p in sys.path if os.path.abspath(p or os.getcwd()) != ROOT]


# Tests that ask for impossible sizes on purpose, by file and function: the
# allocator of scripts/sanitize.sh ends the process on them, so it skips
# the tests marked huge_alloc.
HUGE_ALLOC = {
    "test_bounded_kmeans.py": {"test_arrays_that_cannot_exist_raise_memory_error"},
}


def pytest_collection_modifyitems(config, items):
    import pytest

    for item in items:
        if getattr(item, "originalname", None) in HUGE_ALLOC.get(os.path.basename(str(item.fspath)), ()):
            item.add_marker(pytest.mark.huge_alloc)
