"""Spherical Lloyd in NumPy, following the native summation orders bit for
bit: dot products in eight lanes (plain left to right from -0 below four
columns), points chunked as the pool cuts them, chunk records merged in
chunk order."""
import numpy as np


def dot(a, b):
    a = np.asarray(a)
    t = a.dtype.type
    d = len(a)
    if d < 4:
        s = t(-0.0)
        for i in range(d):
            s = t(s + t(a[i] * b[i]))
        return s
    m = d - d % 8
    lanes = np.zeros(8, a.dtype)
    for g in range(0, m, 8):
        lanes = lanes + a[g:g + 8] * b[g:g + 8]
    s = t(0)
    if m:
        s = lanes[0]
        for j in range(1, 8):
            s = t(s + lanes[j])
    for i in range(m, d):
        s = t(s + t(a[i] * b[i]))
    return s


def normalise(c):
    t = c.dtype.type
    s = dot(c, c)
    if s > 0:
        c[:] = t(1) / np.sqrt(s) * c
    return c


def chunks(n, threads):
    size = max(1, -(-n // threads))
    return [(b, min(n, b + size)) for b in range(0, n, size)]


def seeded(data, init):
    k = len(init)
    c = np.array(init, dtype=data.dtype, copy=True)
    for j in range(k):
        normalise(c[j])
    return c


def spherical_lloyd(data, init, max_iter, threads, tol=0.0):
    """(centres, labels, n_iter, objective) with tol <= 0."""
    assert not tol > 0
    t = data.dtype.type
    n, d = data.shape
    centres = seeded(data, init)
    k = len(centres)
    labels = np.zeros(n, np.int64)
    counts = np.zeros(k, np.int64)
    sums = np.zeros((k, d), data.dtype)
    sims = np.array([[dot(data[i], centres[j]) for j in range(k)] for i in range(n)], data.dtype).reshape(n, k)

    def choose(i, current):
        best, choice = sims[i, 0], 0
        for j in range(1, k):
            s = sims[i, j]
            if s > best or (j == current and s == best):
                best, choice = s, j
        return choice, best

    total = t(0)
    for lo, hi in chunks(n, threads):
        part_sums = np.zeros((k, d), data.dtype)
        part_sim = t(0)
        for i in range(lo, hi):
            choice, best = choose(i, -1)
            labels[i] = choice
            counts[choice] += 1
            part_sums[choice] = part_sums[choice] + data[i]
            part_sim = t(part_sim + best)
        sums = sums + part_sums
        total = t(total + part_sim)
    n_iter = 1
    while max_iter >= 2:
        for j in range(k):
            if counts[j] > 0:
                centres[j] = data.dtype.type(t(1) / t(counts[j])) * sums[j]
                normalise(centres[j])
        n_iter += 1
        sims = np.array([[dot(data[i], centres[j]) for j in range(k)] for i in range(n)], data.dtype).reshape(n, k)
        total = t(0)
        changed = 0
        for lo, hi in chunks(n, threads):
            part_sums = np.zeros((k, d), data.dtype)
            part_sim = t(0)
            for i in range(lo, hi):
                cur = labels[i]
                choice, best = choose(i, cur)
                if choice != cur:
                    labels[i] = choice
                    counts[cur] -= 1
                    counts[choice] += 1
                    part_sums[cur] = part_sums[cur] - data[i]
                    part_sums[choice] = part_sums[choice] + data[i]
                    changed += 1
                part_sim = t(part_sim + best)
            sums = sums + part_sums
            total = t(total + part_sim)
        if changed == 0 or n_iter == max_iter:
            break
    return centres, labels, n_iter, -total
