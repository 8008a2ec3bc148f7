"""A pure-Python isolation forest over the reference ChaCha12 generator:
seed expansion, stream, shuffle, growth and scoring as the native one
does them, for bit-exact comparison on small inputs."""

import math

from chacha12_ref import ChaCha12

EULER = 0.5772156649015329


def average_path_length(m):
    if m <= 1:
        return 0.0
    a = math.log(m - 1.0) + EULER
    a = a + a
    b = (m - 1.0) + (m - 1.0)
    return a - b / m


def isolation_forest(rows, num_trees, subsample_size, seed):
    """Scores of `rows` (lists of floats), or None for the empty input."""
    n = len(rows)
    if n == 0:
        return None
    g = ChaCha12(seed or 0)
    t = min(subsample_size, n)
    limit = math.ceil(math.log2(t)) if t > 1 else 0

    def grow(members, depth):
        if len(members) < 2 or depth >= limit:
            return ("leaf", len(members))
        lows, highs = [], []
        for j in range(len(rows[0])):
            values = [rows[r][j] for r in members if not math.isnan(rows[r][j])]
            lows.append(min(values, default=math.inf))
            highs.append(max(values, default=-math.inf))
        candidates = [j for j in range(len(lows)) if highs[j] > lows[j]]
        if not candidates:
            return ("leaf", len(members))
        a = candidates[g.uniform_index(len(candidates))]
        split = lows[a] + (highs[a] - lows[a]) * g.fraction52()
        left = [r for r in members if rows[r][a] <= split]
        right = [r for r in members if not rows[r][a] <= split]
        if not left or not right:
            return ("leaf", len(members))
        return ("split", a, split, grow(left, depth + 1), grow(right, depth + 1))

    def path(node, row):
        edges = 0
        while node[0] == "split":
            node = node[3] if row[node[1]] <= node[2] else node[4]
            edges += 1
        return (edges + 1) + average_path_length(node[1])

    sums = [0.0] * n
    for _ in range(num_trees):
        order = list(range(n))
        if n > 1:
            g.shuffle(order)
        tree = grow(order[:t], 0)
        for i in range(n):
            sums[i] += path(tree, rows[i])
    c_t = average_path_length(t)
    out = []
    for s in sums:
        try:
            out.append(math.exp2((-s / num_trees) / c_t))
        except ZeroDivisionError:
            out.append(math.nan if num_trees == 0 else 0.0)
    return out
