"""Pure-Python references of the ID estimators and of stochastic outlier
selection, over neighbour lists sorted from a full distance matrix. `math`
calls the same C library as the module, so the results are bit-exact.

Distances are Python floats widened from the matrix's element type; `f32`
says the matrix is float32 (the tests on distances are then made on those
values, which widening does not change, and pwm's two-entry quotient is
taken in float32)."""

import math

import numpy as np

NAN = math.nan
INF = math.inf
ESTIMATORS = ["hill", "agg_hill", "mom", "lmoments", "pwm", "pwm2", "rv", "ged", "tightlid", "alid", "zipf",
              "rabid", "abid"]


def valid(d):
    return 0 < d < INF


def module_neighbours(module, data):
    """Neighbours over the module's own euclidean distances of `data`."""
    suffix = "_f32" if data.dtype == np.float32 else "_f64"
    return Neighbours(np.asarray(getattr(module, "_compute_pairwise_distances" + suffix)(data, "euclidean")))


class Neighbours:
    """search_knn over a distance matrix: the k nearest by (distance, index),
    with every point tied with the k-th distance."""

    def __init__(self, dist):
        self.dist = dist
        self.f32 = dist.dtype == np.float32
        self.order = [sorted(range(len(dist)), key=lambda j, i=i: (float(dist[i, j]), j)) for i in range(len(dist))]

    def knn(self, i, k):
        if k == 0:
            return []
        order = self.order[i]
        out = order[:k]
        if len(out) == k:
            last = self.dist[i, out[-1]]
            out += [j for j in order[k:] if self.dist[i, j] == last]
        return [(float(self.dist[i, j]), j) for j in out]

    def others(self, i, m):
        return [e for e in self.knn(i, m + 1) if e[1] != i][:m]

    def d(self, a, b):
        return float(self.dist[a, b])


def working(L):
    f = 0
    while f < len(L) and not valid(L[f]):
        f += 1
    return L[f:]


def ln_ratio(d, w):
    return math.log(d / w) if d < 0.5 * w else math.log1p((d - w) / w)


def hill(L, f32=False):
    W = working(L)
    if len(W) < 2 or not valid(W[-1]):
        return NAN
    terms = [ln_ratio(d, W[-1]) for d in W[:-1] if valid(d)]
    s = 0.0
    for t in terms:
        s += t
    return -len(terms) / s if terms and s != 0 else NAN


def agg_hill(L, f32=False):
    W = working(L)
    if len(W) < 2:
        return NAN
    s, j, a = math.log(W[0]), 1.0, 0.0
    for d in W[1:]:
        if valid(d):
            l = math.log(d)
            u = s / j
            s += l
            a += u - l
            j += 1
    return -j / a if j >= 2 and a != 0 else NAN


def mom(L, f32=False):
    if len(L) < 2 or not valid(L[-1]):
        return NAN
    s, c = 0.0, 0
    for d in L[:-1]:
        if valid(d):
            s += d
            c += 1
    if c < 2:
        return NAN
    mu = s / (L[-1] * c)
    return INF if mu >= 1 else mu / (1 - mu)


def lmoments(L, f32=False):
    W = working(L)
    n = len(W)
    if n < 3 or not valid(W[-1]):
        return NAN
    s0 = s1 = 0.0
    for j, x in enumerate(reversed(W)):
        if math.isfinite(x):
            s0 += x
            s1 += x * j
    b0, b1 = s0 / n, s1 / (float(n) * (n - 1))
    v = (-1 * b0) + b1 * 2
    if v == 0:
        return NAN
    return (((b0 * b0) / v - b0) * (-0.5)) / W[-1]


def pwm(L, f32=False):
    W = working(L)
    n = len(W)
    if n < 2:
        return NAN
    if n == 2:
        r = float(np.float32(W[0]) / np.float32(W[1])) if f32 else W[0] / W[1]
        return r / (1 - r)
    s, c = 0.0, 0.0
    for d in W[:-1]:
        if valid(d):
            c += 1
            s += c * d
    if not valid(W[-1]):
        return NAN
    mu = s / (c * ((c + 1) * W[-1]))
    return mu / (1 - (mu + mu))


def pwm2(L, f32=False):
    W = working(L)
    n = len(W)
    if n < 2:
        return NAN
    if n in (2, 3):
        a, b = W[n - 2], W[n - 1]
        if not (valid(a) and valid(b)):
            return NAN
        if n == 2:
            r = a / b
            return r / (1 - r)
        mu = (a * 0.5) / b
        return mu / (1 - (mu + mu))
    s, c = 0.0, 0.0
    for d in W[:-1]:
        if valid(d):
            c += 1
            s += c * ((c + 1) * d)
    if not valid(W[-1]) or not c > 0:
        return NAN
    mu = s / (c * ((c + 1) * ((c + 2) * W[-1])))
    return mu / (mu * (-3) + 1)


def rv(L, f32=False):
    W = working(L)
    n = len(W)
    if n < 2:
        return NAN
    h, q = n // 2, 3 * n // 4
    dh, dq, dk = W[h - 1], W[q - 1], W[-1]
    if not (dk > 0 and dq > 0 and dh > 0) or dk == INF or math.isinf(dh) or math.isinf(dq):
        return NAN
    D = dk + (dh - (dq + dq))
    if D == 0:
        return NAN
    rho = (dk - dq) / D
    if not math.isfinite(rho) or rho == 0:
        return NAN
    g = (1 - rho) / rho
    lam = math.log(dk / dq) + math.log(dh / dq) * g
    if not math.isfinite(lam) or lam == 0:
        return NAN
    return (math.log(n / q) + math.log(h / q) * g) / lam


def zipf(L, f32=False):
    W = working(L)
    n = len(W)
    if n < 2:
        return NAN
    top = n + 0.6
    sy = sx = sxx = sxy = 0.0
    for p, d in enumerate(W):
        if valid(d):
            y, x = math.log(d), math.log(top / (p + 0.6))
            sy += y
            sx += x
            sxx += x * x
            sxy += x * y
    delta = sxx * n - sx * sx
    if delta == 0:
        return NAN
    return -1 / ((sxy * n - sy * sx) / delta)


def median(values):
    if not values:
        return NAN
    ordered = sorted(values, key=lambda x: (math.isnan(x), x))
    upper = ordered[len(values) // 2]
    if len(values) % 2:
        return upper
    below = [x for x in ordered[: len(values) // 2] if not math.isnan(x)]
    lower = max(below) if below else NAN
    return (upper + lower) * 0.5


def ged(L, f32=False):
    W = working(L)
    n = len(W)
    if n < 2:
        return NAN
    anchors = []
    for j in range(n - 1):
        if not valid(W[j]):
            continue
        lam, rho = math.log(W[j]), math.log1p(j)
        g = []
        for l in range(j + 1, n):
            if valid(W[l]):
                delta = lam - math.log(W[l])
                if abs(delta) > 2.220446049250313e-16:
                    g.append((rho - math.log1p(l)) / delta)
        anchors.append(median(g))
    return median(anchors)


LIST_ESTIMATORS = {"hill": hill, "agg_hill": agg_hill, "mom": mom, "lmoments": lmoments, "pwm": pwm,
                   "pwm2": pwm2, "rv": rv, "zipf": zipf, "ged": ged}


def tightlid(nb, i, m):
    if m < 2:
        return NAN
    K = nb.others(i, m)
    if len(K) < 2:
        return NAN
    w = K[-1][0]
    if not w > 0:
        return NAN
    w2, s, count = w * w, 0.0, 0
    for p, (a, pa) in enumerate(K):
        if not 0 < a < w:
            continue
        a2 = a * a
        e = (w2 - a2) + (w2 - a2)
        if e <= 0:
            continue
        inv = 1 / e
        for b, qb in K[p + 1:]:
            if not 0 < b < w:
                continue
            ell = nb.d(pa, qb)
            if not ell > 0:
                continue
            l2, b2 = ell * ell, b * b
            h1 = (a2 + l2) - b2
            t1 = inv * (math.sqrt(e * (l2 + l2) + h1 * h1) - h1)
            if not t1 > 0:
                continue
            g = ((a2 + a2) + (b2 + b2)) - l2
            h2 = (a2 + g) - b2
            t2 = inv * (math.sqrt(e * (g + g) + h2 * h2) - h2)
            if t2 > 0:
                u = math.log(t1) + math.log(t2)
                s += u + u
                count += 2
        s = math.log(a2 / w2) + s
        count += 1
    return -count / s if s < 0 else 1.0


def alid(nb, i, m):
    K = nb.knn(i, m)
    if not K or not valid(K[-1][0]):
        return NAN
    w, s, count = K[-1][0], 0.0, 0
    for d, e in K:
        if not valid(d) or e == i:
            continue
        s += ln_ratio(d, w)
        count += 1
        r = w - d
        if r <= 0:
            continue
        for g, x in nb.knn(e, m):
            if valid(g) and g <= r and x != e:
                s += ln_ratio(g, r)
                count += 1
    return NAN if count == 0 or s == 0 else -count / s


def angle_stats(nb, i, m):
    K = nb.others(i, m)
    count, s = 0, 0.0
    for p, (a, pa) in enumerate(K):
        if not a > 0:
            continue
        count += 1
        a2 = a * a
        f = a2 * 4
        for b, qb in K[p + 1:]:
            if not b > 0:
                continue
            ell = nb.d(pa, qb)
            if not ell > 0:
                continue
            b2 = b * b
            t = (a2 + b2) - ell * ell
            s += (t * t) / (f * b2)
    return count, s


def estimate_id(name, nb, i, m):
    if name in LIST_ESTIMATORS:
        if m == 0:
            return NAN
        L = [d for d, _ in nb.knn(i, m)[:m]]
        return LIST_ESTIMATORS[name](L, nb.f32)
    if name == "tightlid":
        return tightlid(nb, i, m)
    if name == "alid":
        return alid(nb, i, m)
    c, s = angle_stats(nb, i, m)
    if c == 0 or s == 0:
        return NAN
    return (c * c) / (s + s) if name == "rabid" else (c * c) / ((s + s) + c)


def usable(v):
    return v if 0 < v < INF else 0.0


def lid(name, nb, k):
    n = len(nb.dist)
    return [usable(estimate_id(name, nb, i, min(k, n) + 1)) for i in range(n)]


def idos(name, nb, k_c, k_r):
    n = len(nb.dist)
    ids = lid(name, nb, k_c)
    scores = []
    for i in range(n):
        kept = [j for _, j in nb.knn(i, min(k_r, n)) if j != i][: max(k_r - 1, 0)]
        s = 0.0
        for j in kept:
            if ids[j] > 0:
                s += 1.0 / ids[j]
        scores.append((s * ids[i]) / len(kept) if ids[i] > 0 and kept else 0.0)
    return scores


# --- stochastic outlier selection ---------------------------------------------


def affinities(dist, perplexity):
    m = len(dist)
    target = 0.0 if perplexity <= 0 else math.log(perplexity)
    if m == 0:
        return []
    vd = [d for d in dist if d > 0 and math.isfinite(d)]
    total = 0.0
    for d in vd:
        total += d
    beta = (perplexity * (0.5 / total)) * (len(vd) - 1) if len(vd) >= 2 and 0 < total < INF else 1.0
    lower, upper = -INF, INF
    last = None
    for r in range(50):
        p = [math.exp(-(d * beta)) for d in dist]
        t = 0.0
        for x in p:
            t += x
        if t > 0 or math.isnan(t):
            c = 1 / t
            p = [x * c for x in p] if (math.isfinite(c) or math.isnan(c)) else [x / t for x in p]
            dd = 0.0
            for d, x in zip(dist, p):
                dd += d * x
            h = math.log(t) + beta * dd
            last = p
            if abs(h - target) < 1e-5:
                return p
        else:
            h = -INF
            if r == 49 and last is None:
                return p
        if h - target > 0:
            lower = beta
            beta = beta + beta if math.isinf(upper) else (beta + upper) * 0.5
        else:
            upper = beta
            beta = beta * 0.5 if math.isinf(lower) else (beta + lower) * 0.5
    return last


def affinity_sum(a):
    f = -0.0
    for x in a:
        f += x
    return f


def product_form(rows, n):
    acc = [1.0] * n
    for neighbours, a in rows:
        f = affinity_sum(a)
        if not a or not f > 0:
            continue
        for q, x in zip(neighbours, a):
            if x > 0:
                acc[q] = (1 - x / f) * acc[q]
    return acc


def log_form(rows, n, perplexity):
    acc = [1.0] * n
    for neighbours, a in rows:
        f = affinity_sum(a)
        if not a or not f > 0:
            continue
        for q, x in zip(neighbours, a):
            b = x / f
            if not b > 0:
                break
            acc[q] = c_log1p(-b) + acc[q]
    big_p = math.log(perplexity) if perplexity > 1.0 else 0.1
    return [1.0 / (c_exp(-(x * big_p)) * 99.0 + 1.0) for x in acc]


def c_log1p(x):
    # The C library's values where math raises.
    return -INF if x == -1.0 else math.log1p(x)


def c_exp(x):
    try:
        return math.exp(x)
    except OverflowError:
        return INF


def sos(nb, perplexity):
    n = len(nb.dist)
    rows = []
    for i in range(n):
        kept = nb.others(i, n - 1)
        rows.append(([j for _, j in kept], affinities([d for d, _ in kept], perplexity)))
    return product_form(rows, n)


def knn_sos(nb, k, estimator=None):
    """kNN-SOS, or ISOS with the named estimator."""
    n = len(nb.dist)
    kc = min(k, n - 1) if n else 0
    if kc == 0:
        return [0.0] * n
    perplexity = k / 3.0
    rows = []
    for i in range(n):
        kept = nb.others(i, kc)
        d = [x for x, _ in kept]
        if estimator is not None and kept:
            ident = estimate_id(estimator, nb, i, kc + 1)
            ref = d[0]
            for x in d[1:]:
                ref = ref if ref > x else x
            if math.isfinite(ident) and 0 < ref < INF:
                r, e = 1.0 / ref, ident * 0.5
                d = [math.pow(x * r, e) for x in d]
        rows.append(([j for _, j in kept], affinities(d, perplexity)))
    return log_form(rows, n, perplexity)
