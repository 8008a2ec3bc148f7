"""Plain NumPy forms of the kernel-density, range, subspace and window
detectors, written from their definitions, for tie-free data."""

import math

import numpy as np
from scipy.sparse import csr_matrix
from scipy.sparse.csgraph import connected_components
from sklearn.neighbors import NearestNeighbors


def knn(X, k, keep_self=False):
    """(indices, distances) of the k nearest other rows (or k + 1 with the
    row itself first when keep_self)."""
    nn = NearestNeighbors(n_neighbors=k + 1).fit(X)
    dist, ind = nn.kneighbors(X)
    if keep_self:
        return ind, dist
    return ind[:, 1:], dist[:, 1:]


def gaussian(u):
    return math.exp(abs(u) * (abs(u) * -0.5)) * 0.3989422804014327


def kdlof(X, k):
    ind, dist = knn(X, k)
    n, d = X.shape
    kd = dist[:, -1]
    dens = np.array([np.mean([gaussian(dist[p, j] / kd[o]) / kd[o] ** d for j, o in enumerate(ind[p])])
                     for p in range(n)])
    return np.array([dens[ind[p]].mean() / dens[p] for p in range(n)])


def ldf(X, k, h, c):
    ind, dist = knn(X, k)
    n, d = X.shape
    kd = dist[:, -1]
    dens = np.empty(n)
    for p in range(n):
        vals = []
        for j, o in enumerate(ind[p]):
            w = kd[o] * h
            vals.append(gaussian(max(kd[o], dist[p, j]) / w) / w ** d)
        dens[p] = np.mean(vals)
    mean = np.array([dens[ind[p]].mean() for p in range(n)])
    return mean / (dens + c * mean)


def kdeos(X, kmin, kmax):
    from scipy.special import erf
    n, d = X.shape
    kmin = max(kmin, 1)
    kmax = max(kmax, kmin)
    nk = kmax - kmin + 1
    kq = min(n - 1, kmax)
    ind, dist = knn(X, kq, keep_self=True)
    table = np.zeros((n, nk))
    for p in range(n):
        s = 0.0
        for size in range(1, kq + 1):
            s += dist[p, size - 1]
            if size < kmin:
                continue
            ibw = size / s if s > 0 else math.inf
            sca = ibw ** d
            for o, delta in zip(ind[p], dist[p]):
                c = sca * gaussian(ibw * delta)
                table[o, size - kmin] += c
                if c < 1e-20:
                    break
    scores = np.empty(n)
    for p in range(n):
        z = 0.0
        for j in range(nk):
            col = table[ind[p], j]
            var = col.var(ddof=1)
            if var > 0:
                z += (col.mean() - table[p, j]) / math.sqrt(var)
        scores[p] = 0.5 * (1 + erf(z / nk / math.sqrt(2)))
    return scores


def inflo(X, k, m):
    ind, dist = knn(X, k)
    n = len(X)
    kd = dist[:, -1]
    reverse = [set() for _ in range(n)]
    for p in range(n):
        for q in ind[p]:
            reverse[q].add(p)
    scores = np.empty(n)
    for p in range(n):
        mutual = len(set(ind[p]) & reverse[p])
        if m * (k + 1) <= mutual + 1:
            scores[p] = 1.0
            continue
        space = sorted((set(ind[p]) | reverse[p]) - {p})
        scores[p] = sum(1 / kd[o] for o in space) * kd[p] / len(space)
    return scores


def db_counts(X, d):
    nn = NearestNeighbors().fit(X)
    return np.array([len(r) for r in nn.radius_neighbors(X, radius=d, return_distance=False)])


def loci(X, rmax, nmin, alpha):
    n = len(X)
    D = np.sqrt(((X[:, None, :] - X[None, :, :]) ** 2).sum(-1))
    lists, crit = [], []
    for i in range(n):
        order = sorted((j for j in range(n) if D[i, j] <= rmax), key=lambda j: (D[i, j], j))
        lists.append(order)
        entries = []
        for p, j in enumerate(order, 1):
            t = D[i, j]
            if p == len(order) or D[i, order[p]] != t:
                entries.append((t, p))
                q = t / alpha
                if not q > rmax:
                    entries.append((q, None))
        entries.sort(key=lambda e: e[0])
        run, out = 0, []
        for r, c in entries:
            run = c if c is not None else run
            out.append((r, run))
        crit.append(out)

    def within(c, x):
        got = 0
        for r, cnt in c:
            if r <= x:
                got = cnt
        return got

    scores = np.empty(n)
    for i in range(n):
        c = crit[i]
        f, e = c[-1] if c else (0.0, 0)
        if e < nmin:
            scores[i] = math.inf
            continue
        best = 0.0
        for r, cnt in c:
            if cnt < nmin:
                continue
            a = r * alpha
            own = within(c, a)
            vals = [within(crit[j], a) for j in lists[i] if D[i, j] <= min(r, f)]
            if vals:
                mean = np.mean(vals)
                sd = math.sqrt(np.mean((np.array(vals) - mean) ** 2))
                mdev = (mean - own) / sd if sd > 0 else (0.0 if mean == own else math.copysign(math.inf, mean - own))
                best = max(best, mdev)
        scores[i] = best
    return scores


def sod(X, k, alpha):
    ind, _ = knn(X, k)
    n, d = X.shape
    sets = [set(r) for r in ind]
    scores = np.zeros(n)
    for p in range(n):
        cand = sorted((j for j in range(n) if j != p), key=lambda j: (-len(sets[p] & sets[j]), j))
        if k < n - 1:
            theta = len(sets[p] & sets[cand[k - 1]])
            ref = [j for j in cand if len(sets[p] & sets[j]) >= theta]
        else:
            ref = cand
        R = X[ref]
        mu, var = R.mean(0), R.var(0)
        rel = var < var.mean() * alpha
        if rel.any():
            dd = ((X[p] - mu)[rel] ** 2).sum()
            scores[p] = math.sqrt(dd) / rel.sum() if dd > 0 else 0.0
    return scores


def dwof(X, k, delta):
    ind, _ = knn(X, k)
    n = len(X)
    D = np.sqrt(((X[:, None, :] - X[None, :, :]) ** 2).sum(-1))
    avg, least = np.zeros(n), math.inf
    for p in range(n):
        pairs = [D[a, b] for i, a in enumerate(ind[p]) for b in ind[p][i + 1:]]
        avg[p] = np.mean(pairs)
        least = min([least] + [x for x in pairs if x > 0])
    radius = least * avg / avg.min()
    scores, old = np.zeros(n), np.ones(n)
    while True:
        radius = radius * delta
        joined = (D <= radius[:, None])
        _, label = connected_components(csr_matrix(joined | joined.T), directed=False)
        sizes = np.bincount(label)[label].astype(float)
        scores += (old - 1) / sizes
        old = sizes
        if not (sizes == 1).any():
            return scores
