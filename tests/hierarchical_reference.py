"""Plain transcriptions of the agglomerative algorithms over a working
matrix, for comparison bit for bit: AGNES and the nearest-neighbour chain
with the ten linkage rules, every operation a NumPy scalar of the run's
element type in the grouping the rules give. Distances come in condensed
order (the pair i > j at i(i-1)/2 + j)."""

import math

import numpy as np

LINKAGES = ["single", "complete", "average", "weighted_average", "centroid", "median", "ward",
            "minimum_sum_squares", "minimum_variance", "minimum_variance_increase"]
ALIASES = {"group_average": "average", "missq": "ward", "mnssq": "minimum_sum_squares",
           "mnvar": "minimum_variance", "mivar": "minimum_variance_increase"}
SQUARED = {"centroid", "median"}
HALF = {"ward", "minimum_sum_squares"}
QUARTER = {"minimum_variance", "minimum_variance_increase"}


def pdist_to_condensed(v):
    """SciPy's pdist order into condensed order."""
    n = int((1 + math.isqrt(1 + 8 * len(v))) // 2)
    out = []
    for i in range(1, n):
        for j in range(i):
            out.append(v[n * j - j * (j + 1) // 2 + (i - j - 1)])
    return np.array(out, dtype=v.dtype)


def transform(linkage, d, squared):
    if linkage in SQUARED | HALF | QUARTER:
        s = d if squared else d * d
        if linkage in HALF:
            return s * d.dtype.type(0.5)
        if linkage in QUARTER:
            return s * d.dtype.type(0.25)
        return s
    return d


def height(linkage, x, squared):
    t = type(x)
    if linkage in SQUARED:
        s = x
    elif linkage in HALF:
        s = x + x
    elif linkage in QUARTER:
        s = x * t(4)
    else:
        return x
    return s if squared else t(np.sqrt(s))


def min_num(a, b):
    if a != a:
        return b
    if b != b:
        return a
    return b if b < a else a


def max_num(a, b):
    if a != a:
        return b
    if b != b:
        return a
    return b if a < b else a


def update(linkage, x_rk, x_ck, x_rc, n_r, n_c, n_k, w_r, w_c, w_k):
    T = type(x_rk)
    nr, nc, nk = T(n_r), T(n_c), T(n_k)
    if linkage == "single":
        return min_num(x_rk, x_ck)
    if linkage == "complete":
        return max_num(x_rk, x_ck)
    if linkage == "average":
        return (x_rk * nr + x_ck * nc) / T(n_r + n_c)
    if linkage == "weighted_average":
        return (x_rk + x_ck) * T(0.5)
    if linkage == "centroid":
        inv = T(1) / T(n_r + n_c)
        q = x_rc * ((nr * nc) * inv)
        return inv * ((x_rk * nr + x_ck * nc) - q)
    if linkage == "median":
        return (x_rk + x_ck) * T(0.5) - x_rc * T(0.25)
    if linkage == "ward":
        return ((x_rk * (nr + nk) + x_ck * (nc + nk)) - x_rc * nk) / ((nr + nc) + nk)
    if linkage == "minimum_sum_squares":
        return ((((x_rc * (nr + nc) + (x_rk * (nr + nk) + x_ck * (nc + nk))) - w_r * nr) - w_c * nc)
                - w_k * nk) / ((nr + nc) + nk)
    if linkage == "minimum_variance":
        a, b, c, d = nr + nc, nr + nk, nc + nk, (nr + nc) + nk
        return ((((x_rc * (a * a) + (x_rk * (b * b) + x_ck * (c * c))) - (nr * nr) * w_r) - (nc * nc) * w_c)
                - (nk * nk) * w_k) / (d * d)
    e, f, g, h = T(n_r + n_k), T(n_c + n_k), T(n_r + n_c), T(n_r + n_c + n_k)
    return ((x_rk * (e * e) + x_ck * (f * f)) - x_rc * (g * nk)) / (h * h)


class _State:
    def __init__(self, condensed, n, linkage, squared):
        self.linkage = ALIASES.get(linkage, linkage)
        self.squared = squared
        self.n = n
        self.x = {}
        k = 0
        for i in range(1, n):
            for j in range(i):
                self.x[(i, j)] = transform(self.linkage, condensed[k], squared)
                k += 1
        self.T = condensed.dtype.type
        self.ids = list(range(n))
        self.w = [self.T(0)] * n
        self.sizes = {i: 1 for i in range(n)}
        self.rows = []

    def get(self, a, b):
        return self.x[(max(a, b), min(a, b))]

    def merge(self, r, c, x_rc):
        id_r, id_c = self.ids[r], self.ids[c]
        n_r, n_c = self.sizes[id_r], self.sizes[id_c]
        new = self.n + len(self.rows)
        self.rows.append((min(id_r, id_c), max(id_r, id_c), float(height(self.linkage, x_rc, self.squared)),
                          n_r + n_c))
        self.sizes[new] = n_r + n_c
        self.ids[c], self.ids[r] = new, None
        for k in range(self.n):
            if k in (r, c) or self.ids[k] is None:
                continue
            v = update(self.linkage, self.get(r, k), self.get(c, k), x_rc, n_r, n_c, self.sizes[self.ids[k]],
                       self.w[r], self.w[c], self.w[k])
            self.x[(max(c, k), min(c, k))] = v
        self.w[c], self.w[r] = x_rc, self.T(np.nan)


def agnes(condensed, n, linkage, squared=False):
    s = _State(condensed, n, linkage, squared)
    for _ in range(n - 1):
        best, pair = s.T(np.inf), None
        for i in range(n):
            if s.ids[i] is None:
                continue
            for j in range(i):
                if s.ids[j] is not None and s.x[(i, j)] < best:
                    best, pair = s.x[(i, j)], (i, j)
        s.merge(pair[0], pair[1], best)
    return s.rows
