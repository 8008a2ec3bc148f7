"""Plain-Python references of the k-means variants, written from their
update rules point by point, in float64 and in the same order of every sum
as the module (for d < 8 the module's eight-lane sums are plain
coordinate-order sums), so that runs on small data can be compared exactly.

Every function takes the data as a list of rows and the initial centres,
and returns (centres, labels, n_iter, objective) like the module's tuple.
"""

import math

INF = math.inf


def sq(a, b):
    s = 0.0
    for x, y in zip(a, b):
        s += (x - y) * (x - y)
    return s


def l1(a, b):
    s = 0.0
    for x, y in zip(a, b):
        s += abs(x - y)
    return s


def sq_norm_rows(rows):
    s = 0.0
    for r in rows:
        s += sq(r, [0.0] * len(r))
    return math.sqrt(s)


def frob_dist(a, b):
    s = 0.0
    for r, q in zip(a, b):
        s += sq(r, q)
    return math.sqrt(s)


def nearest(x, centres, dist, current=None):
    """Lowest index wins a tie, unless `current` is given: then the
    current centre is tried first and keeps the point on a tie."""
    order = list(range(len(centres)))
    if current is not None:
        order.remove(current)
        order.insert(0, current)
    best, best_d = order[0], dist(x, centres[order[0]])
    for j in order[1:]:
        e = dist(x, centres[j])
        if e < best_d:
            best, best_d = j, e
    return best, best_d


def shift_stops(tol, norm, shift):
    if not tol > 0:
        return False
    rel = shift if norm == 0 else shift / norm
    return rel <= tol


def kmedians(X, C, max_iter, tol):
    C = [list(c) for c in C]
    k = len(C)
    labels, obj = [], 0.0
    for x in X:
        j, _ = nearest(x, C, l1)
        labels.append(j)
        obj += math.sqrt(sq(x, C[j]))
    if max_iter < 2:
        return C, labels, 1, obj
    it = 1
    while True:
        norm = sq_norm_rows(C) if tol > 0 else 0.0
        it += 1
        new = []
        for j in range(k):
            members = [x for x, l in zip(X, labels) if l == j]
            if not members:
                new.append(list(C[j]))
                continue
            new.append([sorted(m[t] for m in members)[len(members) // 2] for t in range(len(C[j]))])
        if shift_stops(tol, norm, frob_dist(new, C)):
            return new, labels, it, obj
        C = new
        changed, obj = 0, 0.0
        for i, x in enumerate(X):
            j, _ = nearest(x, C, l1)
            # the current label stays when it ties with the minimum
            if l1(x, C[labels[i]]) == l1(x, C[j]):
                j = labels[i]
            changed += j != labels[i]
            labels[i] = j
            obj += math.sqrt(sq(x, C[j]))
        if changed == 0 or it == max_iter:
            return C, labels, it, obj


def kgmedians(X, C, max_iter, tol, gamma, alpha):
    C = [list(c) for c in C]
    k, d = len(C), len(C[0]) if C else 0
    s = math.sqrt(d)
    dist = lambda a, b: math.sqrt(sq(a, b)) / s  # noqa: E731
    w = [1.0] * k
    prev, r, limit = INF, 0, max(max_iter, 1)
    while True:
        it, avg = [list(c) for c in C], [list(c) for c in C]
        for x in X:
            j, D = nearest(x, it, dist)
            if D > 0:
                f = math.sqrt(D) * w[j] ** alpha
                if f > 0:
                    step = gamma / f
                    it[j] = [c + (v - c) * step for c, v in zip(it[j], x)]
            w[j] += 1.0
            inv = 1.0 / w[j]
            avg[j] = [a + (c - a) * inv for a, c in zip(avg[j], it[j])]
        labels, sums = [], [0.0] * k
        for x in X:
            j, D = nearest(x, avg, dist)
            labels.append(j)
            sums[j] += D
        obj = -0.0
        for v in sums:
            obj += v
        rel_obj = INF if math.isinf(prev) or math.isnan(prev) else abs(prev - obj) / max(prev, 1.0)
        rel_shift = INF
        if tol > 0:
            norm, shift = sq_norm_rows(C), frob_dist(avg, C)
            rel_shift = shift / norm if norm != 0 else shift
        C = avg
        r += 1
        if tol > 0 and (rel_shift <= tol or rel_obj <= tol):
            return C, labels, r, obj
        prev = obj
        if r == limit:
            return C, labels, r, obj


def kharmonic(X, C, max_iter, tol, p):
    """Centres without weight keep their place (the module's rule)."""
    C = [list(c) for c in C]
    k, n = len(C), len(X)
    D = [[0.0] * k for _ in X]
    reported, n_iter, prev = INF, 0, INF
    r = 0
    while max_iter > 0:
        r += 1
        D = [[math.sqrt(sq(c, x)) for c in C] for x in X]
        obj = 0.0
        for row in D:
            S = 0.0
            for v in row:
                S += v ** -p if v > 0 else INF
            obj += k / S
        if abs(prev - obj) < tol:
            n_iter, reported = r, (prev if obj == 0 else obj)
            break
        Q, w = [], []
        for row in D:
            sa = tb = 0.0
            q = []
            for v in row:
                if v > 0:
                    a, b = v ** -p, v ** -(p + 2)
                    sa += a
                    tb += b
                    q.append(b)
                else:
                    q.append(0.0)
            w.append(tb / (sa * sa) if sa * sa > 0 else 0.0)
            Q.append([v / tb for v in q] if tb > 0 else q)
        for j in range(k):
            acc, W = [0.0] * len(C[j]), 0.0
            for i in range(n):
                if Q[i][j] != 0:
                    a = Q[i][j] * w[i]
                    acc = [s + a * v for s, v in zip(acc, X[i])]
                    W += a
            if W != 0:
                inv = 1.0 / W
                C[j] = [s * inv for s in acc]
        prev = obj
        if r == max_iter:
            n_iter, reported = max_iter, obj
            break
    labels = [min(range(k), key=lambda j: (row[j], j)) for row in D]
    return C, labels, n_iter, reported


def fuzzy(X, C, labels, max_iter, m):
    """From the first assignment's labels; returns (centres, memberships,
    labels, n_iter, objective)."""
    C = [list(c) for c in C]
    k, n = len(C), len(X)
    labels = list(labels)
    U = [[1.0 if j == labels[i] else 0.0 for j in range(k)] for i in range(n)]
    J = 0.0
    if max_iter == 0:
        return C, U, labels, 0, J
    e = 1.0 / (m - 1.0)
    r = 0
    while True:
        r += 1
        for j in range(k):
            acc, W = [0.0] * len(C[j]), 0.0
            for i in range(n):
                w = U[i][j] ** m
                if w == 0:
                    continue
                acc = [s + w * v for s, v in zip(acc, X[i])]
                W += w
            if W != 0:
                inv = 1.0 / W
                C[j] = [s * inv for s in acc]
        if n == 0:
            return C, U, labels, r, 0.0
        J, changed = 0.0, 0
        for i, x in enumerate(X):
            D2 = [sq(x, c) for c in C]
            zeros = [j for j in range(k) if D2[j] == 0]
            if zeros:
                U[i] = [1.0 if j == zeros[-1] else 0.0 for j in range(k)]
                label = zeros[-1]
            else:
                best, label = 0.0, 0
                for j in range(k):
                    s = 0.0
                    for l in range(k):
                        s += (D2[j] / D2[l]) ** e
                    u = 1.0 / s
                    U[i][j] = u
                    J += D2[j] * u ** m
                    if u > best:
                        best, label = u, j
            changed += label != labels[i]
            labels[i] = label
        if changed == 0 or r == max_iter:
            return C, U, labels, r, J


THRESHOLD = 2.0 ** -26


def weiszfeld(y, members, steps):
    d = len(y)
    for _ in range(steps):
        y0 = list(y)
        A, R, W, coincident = [0.0] * d, [0.0] * d, 0.0, 0
        for x in members:
            dist = math.sqrt(sq(x, y0))
            if dist > THRESHOLD or math.isnan(dist):
                w = 1.0 / dist
                A = [w * v + a for v, a in zip(x, A)]
                R = [(v - c) * w + q for v, c, q in zip(x, y0, R)]
                W += w
            else:
                coincident += 1
        if W == 0:
            continue
        inv = 1.0 / W
        mean = [a * inv for a in A]
        if coincident == 0:
            y = mean
            continue
        r = math.sqrt(sq(R, [0.0] * d))
        g = 1.0
        if r > THRESHOLD and coincident / r < 1:
            g = coincident / r
        y = [g * c + ((1.0 - g) * v) for c, v in zip(y0, mean)]
    return y


def kgeometric(X, C, max_iter, tol, steps, bounded=False):
    """bounded: the form with lower bounds, whose empty clusters keep their
    centre (the plain form moves them to the origin) and whose shift is
    summed from the movements. Its assignments choose as the plain form
    does whenever no two distances tie after the square root."""
    C = [list(c) for c in C]
    k = len(C)
    labels = [nearest(x, C, sq)[0] for x in X]
    it = 1
    while max_iter >= 2:
        norm = sq_norm_rows(C) if tol > 0 else 0.0
        new = []
        for j in range(k):
            members = [x for x, l in zip(X, labels) if l == j]
            if members:
                new.append(weiszfeld(C[j], members, steps))
            else:
                new.append(list(C[j]) if bounded else [0.0] * len(C[j]))
        it += 1
        if bounded:
            s2 = 0.0
            for j in range(k):
                if any(l == j for l in labels):
                    mv = math.sqrt(sq(new[j], C[j]))
                    s2 += mv * mv
            stop = shift_stops(tol, norm, math.sqrt(s2))
        else:
            stop = shift_stops(tol, norm, frob_dist(C, new))
        C = new
        if stop or not X:
            break
        changed = 0
        for i, x in enumerate(X):
            j, _ = nearest(x, C, sq, current=labels[i])
            changed += j != labels[i]
            labels[i] = j
        if changed == 0 or it == max_iter:
            break
    final, obj = [], 0.0
    for x in X:
        j, best = nearest(x, C, sq)
        final.append(j)
        obj += math.sqrt(best)
    return C, final, it, obj
