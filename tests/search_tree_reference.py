"""Pure-Python builds of the vantage-point and cover trees, giving the order
in which each tree's range search meets the points. Equal distances of a
range list keep that order, so comparing it with the module's lists checks
the whole construction: the vantage-point candidates drawn with Floyd's
method from the seeded generator and their spreads, and the cover tree's
levels, near/far splits, groups and reassigned members."""

import math

from pcg32_ref import Pcg32


def vp_positions(n, dist, seed):
    """The point at each position of the vantage-point tree; the range
    search meets them in position order (vantage point, inside, outside)."""
    g = Pcg32.from_seed(seed)
    points = [0] * n
    order = list(range(n))

    def construct(lo, hi):
        if hi - lo == 1:
            points[lo] = order[lo]
            return
        m = hi - lo
        v = order[lo]
        if m >= 6:
            candidates = [order[lo + o] for o in g.sample_distinct(m, 5)]
            best, best_spread = candidates[0], -math.inf
            for i, c in enumerate(candidates):
                d = sorted(dist(c, x) for j, x in enumerate(candidates) if j != i)
                spread = 0.0
                for x in d:
                    spread += (x - d[2]) * (x - d[2])
                spread /= 4
                if spread > best_spread:
                    best, best_spread = c, spread
            v = best
        j = order.index(v, lo, hi)
        order[lo], order[j] = order[j], order[lo]
        points[lo] = v
        rest = sorted(((dist(v, order[j]), order[j]) for j in range(lo + 1, hi)), key=lambda p: p[0])
        order[lo + 1:hi] = [p for _, p in rest]
        mid = (lo + hi) // 2
        if lo + 1 < mid:
            construct(lo + 1, mid)
        construct(mid, hi)

    construct(0, n)
    return points


def _powi(x, n):
    recip, b, r = n < 0, n, 1.0
    while True:
        if b & 1:
            r *= x
        b = int(b / 2)
        if b == 0:
            break
        x *= x
    return 1.0 / r if recip else r


def cover_order(n, d, dist):
    """The cover tree's nodes, then the order of its range search: a node's
    point (when new), its leaves, then its children's subtrees, last first."""
    expansion = math.pow(1.5, 1.0 / math.sqrt(d))
    ln_e = math.log(expansion)
    min_level = math.ceil(-708.3964185322641 / ln_e)
    nodes = []  # [children, leaves, point]

    def construct(p, max_level, s):
        h = max([0.0] + [e for _, e in s])
        if not s or h <= 0:
            nodes.append([[], [q for q, _ in s], p])
            return len(nodes) - 1
        far = []
        while True:
            t = min(math.ceil(math.log(h) / ln_e) - 1, max_level)
            if t <= min_level:
                nodes.append([[], [q for q, _ in s], p])
                return len(nodes) - 1
            threshold = _powi(expansion, t)
            i = 0
            while i < len(s):
                if s[i][1] > threshold:
                    far.append(s[i])
                    s[i] = s[-1]
                    s.pop()
                else:
                    i += 1
            if far:
                break
            max_level = t - 1
        me = len(nodes)
        nodes.append([[], [], p])
        if s:
            nodes[me][0].append(construct(p, t - 1, s))
        e = _powi(expansion, t - 1)
        groups = []
        while far:
            leader = far.pop()[0]
            members, i = [], 0
            while i < len(far):
                dd = dist(leader, far[i][0])
                if dd <= e:
                    members.append((far[i][0], dd))
                    far[i] = far[-1]
                    far.pop()
                else:
                    i += 1
            groups.append([leader, members, []])
        if len(groups) >= 2:
            for gi, group in enumerate(groups):
                members = group[1]
                for j in range(len(members) - 1, -1, -1):
                    q, dq = members[j]
                    if dq <= e / 2:
                        continue
                    best, best_d = gi, dq
                    for gj, other in enumerate(groups):
                        if gj != gi:
                            dd = dist(other[0], q)
                            if dd < best_d and dd <= e:
                                best, best_d = gj, dd
                    if best != gi:
                        members[j] = members[-1]
                        members.pop()
                        groups[best][2].append((q, best_d))
            for group in groups:
                group[1].extend(group[2])
        for leader, members, _ in groups:
            if members:
                nodes[me][0].append(construct(leader, t - 1, members))
            else:
                nodes[me][1].append(leader)
        return me

    rest = [(i, dist(0, i)) for i in range(1, n)]
    if rest:
        construct(0, 2147483647, rest)
    else:
        nodes.append([[], [], 0])
    order, stack = [], [(0, True)]
    while stack:
        c, report = stack.pop()
        children, leaves, p = nodes[c]
        if report:
            order.append(p)
        stack.extend((h, nodes[h][2] != p) for h in children)
        order.extend(leaves)
    return order


def range_order(order, distances, radius):
    """The hits of `order` within `radius`, stably sorted by distance."""
    return sorted((p for p in order if distances[p] <= radius), key=lambda p: distances[p])
