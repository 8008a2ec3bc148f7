"""A plain transcription of set AGNES with the twelve set linkages, for
comparison bit for bit: every operation a NumPy scalar of the run's element
type in the order the criteria give (pairs A-major, candidates A before B,
ordered comparisons, the earlier candidate on ties). `dist` is a full
symmetric matrix of point distances; a point's distance to itself is 0."""

import numpy as np

LINKAGES = ["single", "complete", "average", "ward", "minimum_sum_squares", "minimum_variance",
            "minimum_variance_increase", "minimax", "hausdorff", "medoid", "minimum_sum", "minimum_sum_increase"]
ALIASES = {"group_average": "average", "missq": "ward", "mnssq": "minimum_sum_squares", "mnvar": "minimum_variance",
           "mivar": "minimum_variance_increase", "mnsum": "minimum_sum", "misum": "minimum_sum_increase"}
WARD = {"ward", "minimum_sum_squares", "minimum_variance", "minimum_variance_increase"}
PROTOTYPED = {"complete", "medoid", "minimax", "minimum_sum", "minimum_sum_increase"}


class Criteria:
    def __init__(self, dist, squared):
        self.dist = dist
        self.T = dist.dtype.type
        self.squared = squared
        self.inf = self.T(np.inf)

    def d(self, a, b):
        return self.T(0) if a == b else self.dist[a, b]

    def single(self, A, B):
        m = self.inf
        for a in A:
            for b in B:
                if self.d(a, b) < m:
                    m = self.d(a, b)
        return m

    def average(self, A, B):
        s = self.T(0)
        for a in A:
            for b in B:
                s = s + self.d(a, b)
        return s / self.T(len(A) * len(B))

    def complete(self, A, B):
        m, proto = self.T(0), A[0]
        for a in A:
            for b in B:
                if self.d(a, b) > m:
                    m, proto = self.d(a, b), b
        return m, proto

    def directed(self, X, Y):
        h = self.T(0)
        for x in X:
            m = self.inf
            for y in Y:
                if self.d(x, y) < m:
                    m = self.d(x, y)
                    if m == 0:
                        break
            if m > h:
                h = m
        return h

    def hausdorff(self, A, B):
        ab, ba = self.directed(A, B), self.directed(B, A)
        return ba if ba > ab else ab

    def within(self, A, B, wa, wb):
        x = self.T(0)
        for a in A:
            for b in B:
                v = self.d(a, b)
                x = x + (v if self.squared else v * v)
        na, nb = self.T(len(A)), self.T(len(B))
        n = na + nb
        return ((wa * na + wb * nb) + x) / n, n

    def minimax(self, A, B):
        best, centre = self.inf, A[0]
        for c in A + B:
            r, gone = self.T(0), False
            for part in (A, B):
                for m in part:
                    if self.d(c, m) > r:
                        r = self.d(c, m)
                        if r >= best:
                            gone = True
                            break
                if gone or not r < best:
                    gone = True
                    break
            if not gone:
                best, centre = r, c
        return best, centre

    def medoid_of(self, L):
        best, medoid = self.inf, L[0]
        for c in L:
            s = self.T(0)
            for m in L:
                if m == c:
                    continue
                s = s + self.d(c, m)
                if s >= best:
                    break
            if s < best:
                best, medoid = s, c
        return medoid

    def minimum_sum(self, A, B):
        if len(A) == 1 and len(B) == 1:
            return A[0], self.d(A[0], B[0])
        best, medoid = self.inf, A[0]
        for c, lists in [(c, (B, A)) for c in A] + [(c, (A, B)) for c in B]:
            s, gone = self.T(0), False
            for k, part in enumerate(lists):
                for m in part:
                    s = s + self.d(c, m)
                    if s >= best:
                        gone = True
                        break
                if gone or (k == 0 and s >= best):
                    gone = True
                    break
            if not gone and s < best:
                best, medoid = s, c
        return medoid, best

    def value(self, L, A, B, sa, sb):
        if L == "single":
            return self.single(A, B)
        if L == "complete":
            return self.complete(A, B)[0]
        if L == "average":
            return self.average(A, B)
        if L in WARD:
            u, n = self.within(A, B, sa[0], sb[0])
            return {"ward": (u - sa[0]) - sb[0], "minimum_sum_squares": u, "minimum_variance": u / n,
                    "minimum_variance_increase": ((u - sa[0]) - sb[0]) / n}[L]
        if L == "minimax":
            return self.minimax(A, B)[0]
        if L == "hausdorff":
            return self.hausdorff(A, B)
        if L == "medoid":
            return self.d(sa[1], sb[1])
        if L == "minimum_sum":
            return self.minimum_sum(A, B)[1]
        return self.minimum_sum(A, B)[1] - (sa[0] + sb[0])

    def merge(self, L, A, B, sa, sb):
        """(merged state, prototype or None)"""
        T = self.T
        if L == "complete":
            p = self.complete(A, B)[1]
            return (T(0), p), p
        if L in WARD:
            return (self.within(A, B, sa[0], sb[0])[0], 0), None
        if L == "minimax":
            p = self.minimax(A, B)[1]
            return (T(0), p), p
        if L == "medoid":
            p = self.medoid_of(A + B)
            return (T(0), p), p
        if L in ("minimum_sum", "minimum_sum_increase"):
            p, s = self.minimum_sum(A, B)
            return (s, p), p
        return None, None

    def height(self, L, v):
        if L in ("ward", "minimum_sum_squares"):
            return v + v if self.squared else np.sqrt(v + v)
        if L in ("minimum_variance", "minimum_variance_increase"):
            return v * self.T(4) if self.squared else np.sqrt(v * self.T(4))
        return v


class Slots:
    """Member lists, states, ids and slot values of one run, and its rows
    (idx1, idx2, height, size, prototype or None) in merge order."""

    def __init__(self, dist, linkage, squared):
        self.L = ALIASES.get(linkage, linkage)
        self.c = c = Criteria(dist, squared)
        self.n = n = dist.shape[0]
        self.members = [[i] for i in range(n)]
        self.states = [(c.T(0), i) for i in range(n)]
        self.ids = list(range(n))
        self.sizes = [1] * n
        self.x = {}
        for i in range(n):
            for j in range(i):
                self.evaluate(i, j)
        self.rows = []

    def active(self, s):
        return self.ids[s] is not None

    def val(self, a, b):
        return self.x[max(a, b), min(a, b)]

    def evaluate(self, a, b):
        i, j = max(a, b), min(a, b)
        self.x[i, j] = self.c.value(self.L, self.members[i], self.members[j], self.states[i], self.states[j])

    def merge(self, r, k, v):
        """Slot r into slot k < r at stored value v; k's values recomputed."""
        A, B = self.members[r], self.members[k]
        state, proto = self.c.merge(self.L, A, B, self.states[r], self.states[k])
        size = self.sizes[r] + self.sizes[k]
        ids = self.ids
        self.rows.append((min(ids[r], ids[k]), max(ids[r], ids[k]), self.c.height(self.L, v), size, proto))
        ids[k], ids[r] = self.n + len(self.rows) - 1, None
        self.sizes[k] = size
        self.members[k], self.members[r] = B + A, []
        if state is not None:
            self.states[k] = state
        for j in range(self.n):
            if self.active(j) and j != k:
                self.evaluate(j, k)


def set_agnes(dist, linkage, squared=False):
    """The rows of set AGNES: the first least pair (lowest row, then column)."""
    with np.errstate(all="ignore"):
        s = Slots(dist, linkage, squared)
        for _ in range(s.n - 1):
            best, pair = s.c.inf, None
            active = [i for i in range(s.n) if s.active(i)]
            for i in active:
                for j in active:
                    if j < i and s.x[i, j] < best:
                        best, pair = s.x[i, j], (i, j)
            assert pair is not None, "no merge candidate found"
            s.merge(pair[0], pair[1], best)
        return s.rows


def set_nn_chain(dist, linkage, squared=False):
    """The chain's rows as recorded, before the reorder by distance. Retired
    slots on top of the chain are dropped before a step takes its pair."""
    with np.errstate(all="ignore"):
        s = Slots(dist, linkage, squared)
        chain = []
        while len(s.rows) < s.n - 1:
            while chain and not s.active(chain[-1]):
                chain.pop()
            if len(chain) >= 2:
                if not s.active(chain[-2]):
                    del chain[-2:]
                    continue
                top, cand = chain[-2], chain.pop()
            else:
                live = [i for i in range(s.n) if s.active(i)]
                chain = [live[0]]
                top, cand = live[0], live[1]
            v = s.val(top, cand)
            while True:
                best = cand
                for j in range(s.n):
                    if j not in (top, cand) and s.active(j) and s.val(top, j) < v:
                        best, v = j, s.val(top, j)
                chain.append(best)
                if len(chain) >= 3 and best == chain[-3]:
                    break
                cand, top = top, best
            s.merge(max(top, best), min(top, best), v)
            del chain[-3:]
            chain.append(min(top, best))
        return s.rows


def reorder(rows, n):
    """Rows by height where they come out of order: each row after its two
    children, the least (height, old row) of the ready rows next, ids
    renumbered and kept in their columns (heights without NaN)."""
    heights = [r[2] for r in rows]
    if all(not (heights[i] < heights[i - 1]) for i in range(1, len(rows))):
        return rows
    placed, new_id, out = set(), {i: i for i in range(n)}, []
    while len(out) < len(rows):
        ready = [i for i, r in enumerate(rows) if i not in placed and all(
            c < n or c - n in placed for c in r[:2])]
        i = min(ready, key=lambda i: (rows[i][2], i))
        placed.add(i)
        a, b, h, size, p = rows[i]
        out.append((new_id[a], new_id[b], h, size, p))
        new_id[n + i] = n + len(out) - 1
    return out
