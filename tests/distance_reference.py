"""Vectorised NumPy references of the fifteen distance metrics: many pairs at
once, every pair summed in the metric's own order, in the data's float type.
ln and acos come from the C library through ctypes (logf/acosf for float32),
as the module uses them."""
import ctypes
import ctypes.util

import numpy as np

_libm = ctypes.CDLL(ctypes.util.find_library("m"))


def _libm_function(name, ctype):
    f = getattr(_libm, name)
    f.restype = ctype
    f.argtypes = [ctype]
    return f


_LOG = {np.float32: _libm_function("logf", ctypes.c_float), np.float64: _libm_function("log", ctypes.c_double)}
_ACOS = {np.float32: _libm_function("acosf", ctypes.c_float), np.float64: _libm_function("acos", ctypes.c_double)}


def _elementwise(table, x):
    x = np.asarray(x)
    f = table[x.dtype.type]
    return np.array([f(v) for v in x.ravel()], dtype=x.dtype).reshape(x.shape)


def log(x):
    return _elementwise(_LOG, x)


def acos(x):
    return _elementwise(_ACOS, x)


def sequential(terms):
    s = np.zeros(terms.shape[0], terms.dtype)
    for i in range(terms.shape[1]):
        s = s + terms[:, i]
    return s


def eight_lane(terms):
    p, n = terms.shape
    m = n // 8 * 8
    s = np.zeros(p, terms.dtype)
    if m:
        lanes = np.zeros((p, 8), terms.dtype)
        for i in range(0, m, 8):
            lanes = lanes + terms[:, i : i + 8]
        s = lanes[:, 0]
        for j in range(1, 8):
            s = s + lanes[:, j]
    for i in range(m, n):
        s = s + terms[:, i]
    return s


def _ratio(a, b):
    den = np.abs(a) + np.abs(b)
    return np.where(den == 0, a.dtype.type(0), np.abs(a - b) / np.where(den == 0, 1, den))


def _cosine_parts(a, b):
    T = a.dtype.type
    dot, aa, bb = sequential(a * b), sequential(a * a), sequential(b * b)
    return dot, np.sqrt(aa) * np.sqrt(bb), T


def _cosine(a, b):
    dot, p, T = _cosine_parts(a, b)
    return np.where(p == 0, T(0), T(1) - dot / np.where(p == 0, 1, p))


def _arccosine(a, b):
    dot, p, T = _cosine_parts(a, b)
    c = np.where(p == 0, T(1), dot / np.where(p == 0, 1, p))
    c = np.where(c < -1, T(-1), c)
    c = np.where(c > 1, T(1), c)
    return acos(c)


def _chebyshev(a, b):
    t = np.abs(a - b)
    r = np.zeros(t.shape[0], t.dtype)
    for i in range(t.shape[1]):
        r = np.where(t[:, i] > r, t[:, i], r)
    return r


def _braycurtis(a, b):
    num, den = sequential(np.abs(a - b)), sequential(np.abs(a + b))
    return np.where(den == 0, a.dtype.type(0), num / np.where(den == 0, 1, den))


def _hellinger(a, b):
    T = a.dtype.type
    d = np.sqrt(np.fmax(a, T(0))) - np.sqrt(np.fmax(b, T(0)))
    return np.sqrt(sequential(d * d) * T(0.5))


def _chi_squared(a, b):
    s = a + b
    t = ((a - b) * (a - b)) / np.where(s == 0, 1, s)
    # a skipped coordinate adds nothing; the sum is never -0, so +0 does the same
    return sequential(np.where(s == 0, a.dtype.type(0), t))


def _jensen_shannon(a, b):
    T = a.dtype.type
    m = (a + b) * T(0.5)
    j = np.zeros(a.shape[0], a.dtype)
    safe_m = np.where(m > 0, m, T(1))
    ta = a * log(np.where(a > 0, a, T(1)) / safe_m)
    tb = b * log(np.where(b > 0, b, T(1)) / safe_m)
    for i in range(a.shape[1]):
        j = j + np.where((a[:, i] > 0) & (m[:, i] > 0), ta[:, i], T(0))
        j = np.where((b[:, i] > 0) & (m[:, i] > 0), tb[:, i], T(0)) + j
    return j * T(0.5)


def _jeffrey(a, b):
    T = a.dtype.type
    ok = (a > 0) & (b > 0)
    sa, sb = np.where(ok, a, T(1)), np.where(ok, b, T(1))
    t = (sa * log(sa / sb)) + (sb * log(sb / sa))
    return sequential(np.where(ok, t, T(0)))


def _histogram_intersection(a, b):
    smin, smax = sequential(np.fmin(a, b)), sequential(np.fmax(a, b))
    return np.where(smax == 0, a.dtype.type(0), a.dtype.type(1) - smin / np.where(smax == 0, 1, smax))


METRICS = {
    "euclidean": lambda a, b: np.sqrt(eight_lane((a - b) * (a - b))),
    "sqeuclidean": lambda a, b: eight_lane((a - b) * (a - b)),
    "manhattan": lambda a, b: eight_lane(np.abs(a - b)),
    "chebyshev": _chebyshev,
    "cosine": _cosine,
    "arccosine": _arccosine,
    "canberra": lambda a, b: eight_lane(_ratio(a, b)),
    "braycurtis": _braycurtis,
    "hellinger": _hellinger,
    "clark": lambda a, b: np.sqrt(eight_lane(_ratio(a, b) * _ratio(a, b))),
    "chi": lambda a, b: np.sqrt(_chi_squared(a, b)),
    "chi_squared": _chi_squared,
    "jensen_shannon": _jensen_shannon,
    "jeffrey": _jeffrey,
    "histogram_intersection": _histogram_intersection,
}


def pairs(metric, A, B):
    """metric(A[p], B[p]) for every p; A and B are (pairs, n) arrays."""
    with np.errstate(all="ignore"):
        return METRICS[metric](np.asarray(A), np.asarray(B))
