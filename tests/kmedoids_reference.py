"""Small NumPy / pure-Python references of the k-medoids algorithms, for
tie-free data (or integer data where their tie rules are stated)."""

import itertools

import numpy as np

from chacha12_ref import ChaCha12


def condensed(D):
    """The program's condensed order: pair i > j at i(i-1)/2 + j."""
    return np.ascontiguousarray(D[np.tril_indices(len(D), -1)])


def tie_free(n, seed, dims=2):
    """Euclidean distances of Gaussian points (no ties almost surely)."""
    x = np.random.default_rng(seed).normal(size=(n, dims))
    return np.sqrt(((x[:, None, :] - x[None, :, :]) ** 2).sum(-1))


def loss_of(D, meds):
    return D[:, [int(m) for m in meds]].min(axis=1).sum()


def best_single_swap_loss(D, meds):
    """The smallest loss any single exchange of a medoid for a non-medoid reaches."""
    meds = [int(m) for m in meds]
    best = np.inf
    for b in range(len(meds)):
        for j in range(len(D)):
            if j in meds:
                continue
            trial = meds.copy()
            trial[b] = j
            best = min(best, loss_of(D, trial))
    return best


def optimum(D, k):
    return min(loss_of(D, c) for c in itertools.combinations(range(len(D)), k))


def eager_fasterpam(D, meds, max_iter, order):
    """FasterPAM over a visiting order on tie-free float64 data: the records
    are rebuilt from scratch after a swap, the sums taken in object order."""
    n, k = len(D), len(meds)
    meds = list(meds)

    def records():
        rec = []
        for o in range(n):
            d = D[o, meds]
            near, sec = np.argsort(d, kind="stable")[:2]
            rec.append((near, d[near], sec, d[sec]))
        return rec

    rec = records()
    loss = 0.0
    for r in rec:
        loss += r[1]
    n_iter = n_swap = 0
    last = n
    while n_iter < max_iter:
        n_iter += 1
        swaps, start_loss = n_swap, loss
        for j in order:
            if j == last:
                break
            if meds[rec[j][0]] == j:
                continue
            removal = [0.0] * k
            for near, dn, sec, ds in rec:
                removal[near] += ds - dn
            acc = 0.0
            for o, (near, dn, sec, ds) in enumerate(rec):
                djo = D[j, o]
                if djo < dn:
                    acc += djo - dn
                    removal[near] += dn - ds
                elif djo < ds:
                    removal[near] += djo - ds
            b = int(np.argmin(removal))
            if acc + removal[b] >= 0:
                continue
            n_swap += 1
            last = j
            meds[b] = j
            rec = records()
            loss = 0.0
            for r in rec:
                loss += r[1]
        if n_swap == swaps or loss >= start_loss:
            break
    return loss, [r[0] for r in rec], meds, n_iter, n_swap


def visiting_order(seed, n):
    return ChaCha12(seed).sample_distinct(n, n)


def pam_build(D, k):
    """PAM BUILD as a plain loop: column c is candidate c, rows are objects;
    sums in object order, first minimum wins."""
    n = len(D)
    zero = D.dtype.type(0)
    widen = float if D.dtype.kind == "f" else int
    totals = []
    for c in range(n):
        t = widen(0)
        for o in range(n):
            if o != c:
                t += widen(D[o, c])
        totals.append(t)
    c0 = min(range(n), key=lambda c: (totals[c], c)) if not any(np.isnan(totals)) else 0
    loss = totals[c0]
    meds = [c0]
    slot = [0] * n
    near = [D[o, c0] for o in range(n)]
    for l in range(1, k):
        changes = []
        for c in range(n):
            ch = -widen(near[c])
            for o in range(n):
                if o != c and D[o, c] < near[o]:
                    ch += widen(D[o, c]) - widen(near[o])
            changes.append(ch)
        m = min(range(n), key=lambda c: (changes[c], c))
        if changes[m] >= 0:
            break
        loss = widen(0)
        for o in range(n):
            if o == m:
                slot[o], near[o] = l, zero
                continue
            if D[o, m] < near[o]:
                slot[o], near[o] = l, D[o, m]
            loss += widen(near[o])
        meds.append(m)
    return loss, slot, meds
