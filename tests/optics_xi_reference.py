"""A plain transcription of the Xi extraction, step for step, as the
reference the tests compare extract_xi with on arbitrary reachability
plots. Arithmetic in the given NumPy float type."""

import math

import numpy as np


def xi_labels(ordering, reachability, predecessor, xi, min_points, dtype=np.float64):
    F = dtype
    n = len(ordering)
    labels = [-1] * n
    if n == 0:
        return labels
    xi = F(xi)
    Z = F(1) - xi
    inf = F(np.inf)
    plot = [F(reachability[ordering[i]]) for i in range(n)]
    position_of = [0] * n
    for i in range(n):
        position_of[ordering[i]] = i
    finite = math.isfinite
    isnan = math.isnan

    def at(i):
        return plot[i] if i < n else inf

    def trim(s, e):
        while e > s:
            if plot[e] < plot[s]:
                break
            pred = predecessor[ordering[e]]
            if pred >= 0 and s <= position_of[pred] <= e - 1:
                break
            e -= 1
        return e

    areas = []  # [start, start_reachability, mib]
    candidates = []
    mib = F(0)

    def filter_areas():
        nonlocal areas
        areas = [a for a in areas if not (Z * a[1] <= mib)]
        for a in areas:
            if mib > a[2]:
                a[2] = mib

    p = 0
    while p < n:
        v = plot[p]
        if not isnan(v):
            mib = max(mib, v)
        nxt = p + 1
        if p < n - 1:
            w = plot[p + 1]
            if finite(w) and w <= Z * v:
                kind = "down"
            elif finite(v) and v <= Z * w:
                kind = "up"
            else:
                p += 1
                continue
        else:
            if not finite(v):
                break
            kind = "up"
        if kind == "down":
            filter_areas()
            end = p
            k = p + 1
            while True:
                if k == n - 1:
                    nxt = n - 1
                    break
                a = plot[k + 1]
                if not finite(a):
                    nxt = k
                    break
                if a <= Z * plot[k]:
                    end = k
                    k += 1
                    continue
                if a > plot[k]:
                    nxt = k
                    break
                if k - end <= min_points:
                    k += 1
                    continue
                nxt = k
                break
            areas.append([p, plot[p], F(0)])
            mib = F(0)
            p = nxt
            continue
        # steep up
        filter_areas()
        mib = plot[p]
        u_end = p
        w = at(p + 1)
        if finite(w):
            k = p + 1
            while True:
                a = plot[k]
                if not finite(a):
                    break
                b = at(k + 1)
                steep = k == n - 1 or a <= Z * b
                if not steep:
                    if a > b or isnan(b) or k - u_end > min_points:
                        break
                    k += 1
                    continue
                u_end, mib, w = k, a, b
                if not finite(w):
                    break
                k += 1
            nxt = k + 1 if w == inf else k
        for d in reversed(areas):
            s, sr, dmib = d
            e1 = trim(s, u_end)
            r1 = at(e1 + 1)
            low = sr if isnan(r1) else (r1 if isnan(sr) else min(sr, r1))
            if dmib > Z * low:
                continue
            if Z * sr >= r1:
                s2 = s
                while s2 < e1 and Z * plot[s2 + 1] > r1:
                    s2 += 1
                e2 = e1
            elif e1 == s or Z * r1 < sr or isnan(Z * r1) or isnan(sr):
                s2, e2 = s, e1
            else:
                s2, e2 = s, e1
                while e2 > s and Z * plot[e2] > sr:
                    e2 -= 1
            e3 = trim(s2, e2)
            if e3 - s2 + 1 < min_points:
                continue
            candidates.append((s2, e3))
        p = nxt
    candidates.sort(key=lambda c: (c[1] - c[0], c[0]))
    c = 0
    for start, end in candidates:
        used = False
        for i in range(start, end + 1):
            if labels[ordering[i]] == -1:
                labels[ordering[i]] = c
                used = True
        if used:
            c += 1
    return labels
