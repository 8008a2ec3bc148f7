"""A direct transcription of the HDBSCAN cluster extraction (condensed tree,
excess-of-mass selection, GLOSH) over a SciPy-style linkage matrix, kept
recursive and plain for small inputs: the oracle of the exact tests."""
import math


class Node:
    def __init__(self, members, children, distance, reference, lambda_sum, child_points):
        self.members, self.children = members, children
        self.distance, self.reference = distance, reference
        self.lambda_sum, self.child_points = lambda_sum, child_points

    def own(self):
        return self.lambda_sum - div(len(self.members) + self.child_points, self.distance)


def div(a, b):
    if b == 0:
        return math.copysign(math.inf, a) if a else math.nan
    return a / b


def fmin(a, b):
    return b if math.isnan(a) else a if math.isnan(b) else min(a, b)


def condensed_roots(z, core, mcs):
    n = len(core)
    pending = {}
    for r, (a, b, d, _) in enumerate(z):
        a, b = int(a), int(b)
        na, nb = pending.pop(a, None), pending.pop(b, None)

        def big(x, node):
            if node is not None:
                return bool(node.children) or len(node.members) >= mcs
            return mcs == 1 and core[x] <= d

        def leaf(p):
            return Node([p], [], core[p], core[p], div(1, core[p]), 0)

        ba, bb = big(a, na), big(b, nb)
        if ba and bb:
            nb = nb or leaf(b)
            na = na or leaf(a)
            cp = len(nb.members) + nb.child_points + len(na.members) + na.child_points
            made = Node([], [nb, na], d, fmin(nb.reference, na.reference), div(cp, d), cp)
        elif ba or bb:
            x, s, sid = (na, nb, b) if ba else (nb, na, a)
            x = x or leaf(a if ba else b)
            if s is None:
                x.members.append(sid)
                x.reference = d
                x.lambda_sum += div(1, d)
            else:
                x.members += s.members
                x.reference = fmin(x.reference, s.reference)
                x.lambda_sum += div(len(s.members), d)
            x.distance = d
            made = x
        else:
            if na is None and nb is None:
                made = Node([a, b], [], d, d, 0, 0)
            elif nb is None:
                made = na
                made.members.append(b)
            elif na is None:
                made = nb
                made.members.append(a)
            else:
                made = nb
                made.members += na.members
            made.distance = made.reference = d
            made.lambda_sum = div(len(made.members) + made.child_points, d)
        pending[n + r] = made
    return [pending[k] for k in sorted(pending)]


def stability(x):
    s = -0.0
    for c in x.children:
        s += abs(stability(c))
    own = x.own()
    return own if own > s else -s


def keeps(x):
    s = stability(x)
    return s >= 0 or math.isnan(s)


def extract(z, core, mcs, hierarchical):
    """{"nodes": [(members, children, distance)], "roots": [...]} and glosh."""
    nodes, roots, glosh = [], [], [0.0] * len(core)

    def select(x, parent, selected):
        k = len(nodes)
        nodes.append((list(x.members), [], x.distance))
        (nodes[parent][1] if hierarchical and parent is not None else roots).append(k)
        m = descend(x, k, selected)
        for p in nodes[k][0]:
            e = m if core[p] < m else core[p]
            glosh[p] = 1 - m / e if e > 0 else 0.0
        return m

    def emit(c, target, inside):
        nodes[target][0].extend(c.members)
        return descend(c, target, inside)

    def descend(x, target, inside):
        # x's reference folded with its children's: inside a selected
        # cluster every child is emitted into it; outside, a kept child
        # becomes a selected cluster of its own.
        r = x.reference
        for c in x.children:
            if inside:
                r = fmin(r, emit(c, target, True))
            elif keeps(c):
                r = fmin(r, select(c, target, True))
            else:
                r = fmin(r, emit(c, target, False))
        return r

    for root in condensed_roots(z, core, mcs):
        select(root, None, False)
    return nodes, roots, glosh
