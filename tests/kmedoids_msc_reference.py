"""NumPy references of the medoid silhouette, of alternating k-medoids and
of single exchanges, for the silhouette family of the k-medoids functions."""

import numpy as np


def medoid_silhouette(D, meds):
    """(score, per-object values): the two smallest of D[:, meds] per row."""
    d = np.sort(D[:, [int(m) for m in meds]], axis=1)
    d1, d2 = d[:, 0].astype(np.float64), d[:, 1].astype(np.float64)
    r = np.divide(d1, d2, out=np.zeros(len(D)), where=d1 != 0)
    return 1.0 - r.sum() / len(D), 1.0 - r


def exchanges(n, meds):
    """Every medoid list that one exchange of a medoid for a non-medoid gives."""
    meds = [int(m) for m in meds]
    for slot in range(len(meds)):
        for j in range(n):
            if j not in meds:
                trial = meds.copy()
                trial[slot] = j
                yield trial


def nearest_labels(D, meds):
    """Nearest medoid slot per object, ties to the earlier slot, a medoid
    labelled with its own (last) slot."""
    meds = [int(m) for m in meds]
    labels = D[:, meds].argmin(axis=1)
    for slot, m in enumerate(meds):
        labels[m] = slot
    return labels


def alternating(D, meds, max_iter):
    """Alternating k-medoids, the two steps written out with NumPy."""
    meds = [int(m) for m in meds]
    n = len(D)

    def assign():
        labels = nearest_labels(D, meds)
        return D[np.arange(n), np.array(meds)[labels]].sum(), labels

    loss, labels = assign()
    n_iter = 0
    for t in range(1, max_iter + 1):
        n_iter = t
        changed = False
        for slot in range(len(meds)):
            members = np.flatnonzero(labels == slot)
            if len(members) == 0:
                continue
            costs = D[np.ix_(members, members)].sum(axis=1) - D[members, members]
            current = meds[slot]
            own = D[current, members].sum() - (D[current, current] if current in members else 0)
            best = members[np.argmin(costs)]
            if costs.min() < own:
                meds[slot] = int(best)
                changed = True
        if not changed:
            break
        loss, labels = assign()
    return loss, labels, meds, n_iter


def removal_values(D, meds):
    """Per slot, the decrease of the medoid-silhouette loss if it alone were removed (tie-free data)."""
    d = D[:, [int(m) for m in meds]]
    order = np.argsort(d, axis=1, kind="stable")[:, :3]
    rows = np.arange(len(D))
    d1, d2, d3 = (d[rows, order[:, i]] for i in range(3))

    def t(a, b):
        return np.divide(a, b, out=np.zeros(len(a)), where=(a != 0) & (b != 0))

    values = np.zeros(len(meds))
    np.add.at(values, order[:, 0], t(d1, d2) - t(d2, d3))
    np.add.at(values, order[:, 1], t(d1, d2) - t(d1, d3))
    return values


def dynmsc_without_passes(D, meds, kmin):
    """The silhouette table of DynMSC with max_iter 0: from k0 down to kmin,
    the slot with the smallest removal value replaced by the last one."""
    meds = [int(m) for m in meds]
    table = {}
    while len(meds) >= max(kmin, 2):
        table[len(meds)] = medoid_silhouette(D, meds)[0]
        if len(meds) == 2:
            break
        r = int(np.argmin(removal_values(D, meds)))
        meds[r] = meds[-1]
        meds.pop()
    return [table[k] for k in sorted(table)]
