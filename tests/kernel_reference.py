"""NumPy references that add in exactly the orders the kernels use, in the
element type of the data (float32 sums stay float32)."""
import numpy as np


def sequential(terms, start=0.0):
    t = np.asarray(terms)
    s = t.dtype.type(start)
    for x in t:
        s = s + x
    return s


def eight_lane(terms):
    """Lane j adds terms j, j+8, ... below the last multiple of 8; the lanes
    are combined left to right, then the rest is added one by one."""
    t = np.asarray(terms)
    T = t.dtype.type
    m = len(t) // 8 * 8
    s = T(0)
    if m:
        lanes = np.zeros(8, dtype=t.dtype)
        for block in t[:m].reshape(-1, 8):
            lanes = lanes + block
        s = lanes[0]
        for x in lanes[1:]:
            s = s + x
    for x in t[m:]:
        s = s + x
    return s


def short_sum(terms, empty):
    """Fewer than four terms, added left to right from the first."""
    t = np.asarray(terms)
    if len(t) == 0:
        return t.dtype.type(empty)
    s = t[0]
    for x in t[1:]:
        s = s + x
    return s


def same_bits(x, y, dtype):
    a = np.asarray([x], dtype=dtype)
    b = np.asarray([y], dtype=dtype)
    if np.isnan(a[0]) and np.isnan(b[0]):
        return True
    return a.tobytes() == b.tobytes()


def assert_same_bits(got, want):
    got = np.asarray(got)
    want = np.asarray(want, dtype=got.dtype)
    assert got.shape == want.shape
    both_nan = np.isnan(got) & np.isnan(want)
    bits = got.view(f"u{got.itemsize}") == want.view(f"u{want.itemsize}")
    bad = ~(bits | both_nan)
    assert not bad.any(), f"{bad.sum()} values differ, first at {np.argwhere(bad)[0]}: {got[bad][:3]} vs {want[bad][:3]}"
