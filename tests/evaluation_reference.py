"""Helpers shared by the evaluation-measure tests."""
import contextlib

import pytest


@contextlib.contextmanager
def panics(text):
    """The binding layer's panic exception (derived from BaseException) with
    exactly `text` as its message."""
    with pytest.raises(BaseException) as info:
        yield info
    assert type(info.value).__name__ == "PanicException"
    assert str(info.value) == text
