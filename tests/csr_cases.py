"""CSR inputs that exercise the sparse paths: unsorted and repeated
columns, stored zeros, empty rows and both index widths, each with the
dense matrix it stands for (a repeated column keeps its last value)."""
import types

import numpy as np


def csr_like(data, indices, indptr, shape, indices_type=np.int32, indptr_type=np.int32):
    """An object with the attributes of a csr_matrix, index arrays of the
    given widths (scipy would pick its own)."""
    return types.SimpleNamespace(format="csr", shape=shape, data=np.ascontiguousarray(data),
                                 indices=np.asarray(indices, indices_type), indptr=np.asarray(indptr, indptr_type))


def last_wins_dense(m):
    dense = np.zeros(m.shape, m.data.dtype)
    for r in range(m.shape[0]):
        for p in range(int(m.indptr[r]), int(m.indptr[r + 1])):
            dense[r, int(m.indices[p])] = m.data[p]
    return dense


def awkward_csr(rng, n, d, dtype, per_row=5, indices_type=np.int32, indptr_type=np.int32):
    """Random rows with shuffled columns, one repeated column per third row,
    a stored zero per fifth row and every seventh row empty."""
    data, indices, indptr = [], [], [0]
    for r in range(n):
        cols = [] if r % 7 == 3 else list(rng.choice(d, size=min(per_row, d), replace=False))
        vals = list(rng.normal(size=len(cols)))
        if cols and r % 3 == 0:
            cols.append(cols[0])
            vals.append(rng.normal())
        if cols and r % 5 == 0:
            vals[len(vals) // 2] = 0.0
        data += vals
        indices += cols
        indptr.append(len(data))
    m = csr_like(np.array(data, dtype), indices, indptr, (n, d), indices_type, indptr_type)
    return m, last_wins_dense(m)
