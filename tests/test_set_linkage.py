"""The set-linkage hierarchical functions (set_agnes, set_anderberg,
set_muellner, set_nn_chain): against a transcription of set AGNES bit for
bit, against each other, against SciPy and the matrix algorithms on
tie-free data, and on the small examples whose tie-breaks and odd cases
are fixed."""

import os
import subprocess
import sys

import numpy as np
import pytest
from scipy.cluster import hierarchy
from scipy.spatial.distance import pdist, squareform

from revuvu import _vesk, _vesk_testing as t
import set_linkage_reference as ref

DRIVERS = ["set_agnes", "set_anderberg", "set_muellner", "set_nn_chain"]
DTYPES = {"f32": np.float32, "f64": np.float64}
REDUCIBLE = ["single", "complete", "average", "ward"]
NAN_OR_PANIC = "worker thread panicked"


def fn(name, suffix="f64"):
    return getattr(_vesk, f"{name}_{suffix}")


def rows(h):
    """(idx1, idx2, distance, size, prototype or None) per row."""
    out = []
    for i in range(len(h)):
        r = h.row(i)
        out.append(tuple(r[:4]) + (r[4] if len(r) > 4 else None,))
    return out


def same(got, want):
    """Rows equal bit for bit (NaN equal to NaN)."""
    assert len(got) == len(want)
    for g, w in zip(got, want):
        assert g[:2] == w[:2] and g[3:] == w[3:], (g, w)
        assert g[2] == w[2] or (np.isnan(g[2]) and np.isnan(w[2])), (g, w)


def blobs(n, d=3, seed=0, dtype=np.float64):
    return np.random.default_rng(seed).standard_normal((n, d)).astype(dtype)


def clusters(hist_rows, n):
    """(point set, height) of every row, in row order."""
    sets = [frozenset([i]) for i in range(n)]
    out = []
    for a, b, dist, *_ in hist_rows:
        s = sets[int(a)] | sets[int(b)]
        sets.append(s)
        out.append((s, dist))
    return out


def check_valid(hist_rows, n):
    """Every row joins two existing, unused clusters with the right size."""
    sizes, used = [1] * n, set()
    for a, b, _, size, *_ in hist_rows:
        assert a != b and a < len(sizes) and b < len(sizes) and a not in used and b not in used
        used |= {a, b}
        assert size == sizes[a] + sizes[b]
        sizes.append(size)
    assert len(hist_rows) == n - 1


def inputs(form, suffix, n, seed):
    """(data, distance name, full distance matrix in T, squared flag)."""
    dtype = DTYPES[suffix]
    x = blobs(n, seed=seed, dtype=dtype)
    if form == "precomputed":
        v = pdist(x).astype(dtype)
        return v, "precomputed", squareform(v), False
    metric = "euclidean" if form == "rows" else "sqeuclidean"
    full = fn("_compute_pairwise_distances", suffix)(x, metric)
    return x, metric, full, form == "sqeuclidean"


# --- the transcription of set AGNES -----------------------------------------------


@pytest.mark.parametrize("suffix", ["f32", "f64"])
@pytest.mark.parametrize("form", ["rows", "precomputed", "sqeuclidean"])
@pytest.mark.parametrize("linkage", ref.LINKAGES)
def test_set_agnes_equals_transcription_bit_for_bit(linkage, form, suffix):
    data, metric, full, squared = inputs(form, suffix, 11, seed=len(linkage))
    want = ref.set_agnes(full, linkage, squared)
    same(rows(fn("set_agnes", suffix)(data, linkage, metric)), want)
    # Without ties the cached-minimum drivers find the same merges, bit for bit.
    same(rows(fn("set_anderberg", suffix)(data, linkage, metric)), want)
    same(rows(fn("set_muellner", suffix)(data, linkage, metric)), want)


@pytest.mark.parametrize("linkage", ref.LINKAGES)
def test_set_agnes_equals_transcription_with_ties(linkage):
    # Small integer distances: many ties, so member order and tie rules count.
    rng = np.random.default_rng(3)
    v = rng.integers(1, 4, size=12 * 11 // 2).astype(np.float64)
    same(rows(fn("set_agnes")(v, linkage, "precomputed")), ref.set_agnes(squareform(v), linkage))


@pytest.mark.parametrize("suffix", ["f32", "f64"])
@pytest.mark.parametrize("form", ["rows", "precomputed", "sqeuclidean"])
@pytest.mark.parametrize("linkage", ref.LINKAGES)
def test_set_nn_chain_equals_transcription_bit_for_bit(linkage, form, suffix):
    data, metric, full, squared = inputs(form, suffix, 11, seed=len(linkage) + 1)
    want = ref.reorder(ref.set_nn_chain(full, linkage, squared), 11)
    same(rows(fn("set_nn_chain", suffix)(data, linkage, metric)), want)


@pytest.mark.parametrize("seed", range(4))
@pytest.mark.parametrize("linkage", ref.LINKAGES)
def test_set_nn_chain_equals_transcription_with_ties(linkage, seed):
    # Ties and linkages that are not reducible let retired slots reach the
    # chain's top; they are dropped, never merged.
    v = np.random.default_rng(seed).integers(1, 5, size=12 * 11 // 2).astype(np.float64)
    got = rows(fn("set_nn_chain")(v, linkage, "precomputed"))
    check_valid(got, 12)
    same(got, ref.reorder(ref.set_nn_chain(squareform(v), linkage), 12))


@pytest.mark.parametrize("linkage, seed", [("hausdorff", 91), ("minimum_variance_increase", 124)])
def test_set_nn_chain_drops_retired_entries(linkage, seed):
    # Inputs on which a merge retires a slot that also stands lower in the
    # chain, so that a step meets it under the top.
    rng = np.random.default_rng(seed)
    v = rng.random(120) if seed % 2 else rng.integers(1, 4, 120).astype(np.float64)
    got = rows(fn("set_nn_chain")(v, linkage, "precomputed"))
    check_valid(got, 16)
    same(got, ref.reorder(ref.set_nn_chain(squareform(v), linkage), 16))


@pytest.mark.parametrize("suffix", ["f32", "f64"])
@pytest.mark.parametrize("linkage", ref.LINKAGES)
def test_set_nn_chain_histories(linkage, suffix):
    data, metric, full, squared = inputs("rows", suffix, 12, seed=7)
    got = rows(fn("set_nn_chain", suffix)(data, linkage, metric))
    check_valid(got, 12)
    if linkage in REDUCIBLE:
        assert [r[2] for r in got] == sorted(r[2] for r in got)
        want = ref.set_agnes(full, linkage, squared)
        g, w = clusters(got, 12), clusters(want, 12)
        assert sorted(s for s, _ in g) == sorted(s for s, _ in w)
        tol = 0 if linkage in ("single", "complete") else 1e-5 if suffix == "f32" else 1e-12
        gd, wd = dict(g), dict(w)
        for s in gd:
            assert gd[s] == pytest.approx(wd[s], rel=tol, abs=0)


# --- peers ----------------------------------------------------------------------------


@pytest.mark.parametrize("driver", DRIVERS)
@pytest.mark.parametrize("linkage", REDUCIBLE)
def test_against_scipy(driver, linkage):
    n = 60
    v = pdist(blobs(n, d=4, seed=11))
    got = rows(fn(driver)(v, linkage, "precomputed"))
    z = hierarchy.linkage(v, linkage)
    g = sorted(clusters(got, n), key=lambda c: sorted(c[0]))
    w = sorted(clusters([tuple(r) for r in z], n), key=lambda c: sorted(c[0]))
    assert [s for s, _ in g] == [s for s, _ in w]
    for (_, a), (_, b) in zip(g, w):
        if linkage in ("single", "complete"):
            assert a == b
        else:
            assert a == pytest.approx(b, rel=1e-10)


@pytest.mark.parametrize("driver", DRIVERS)
@pytest.mark.parametrize("linkage", ["minimum_sum_squares", "minimum_variance", "minimum_variance_increase"])
def test_ward_family_against_matrix_agnes(driver, linkage):
    if driver == "set_nn_chain" and linkage == "minimum_variance_increase":
        pytest.skip("not reducible: the chain may merge in another order")
    n = 40
    x = blobs(n, seed=5)
    got = clusters(rows(fn(driver)(x, linkage, "euclidean")), n)
    want = clusters(rows(fn("agnes")(x, linkage, "euclidean")), n)
    assert sorted(s for s, _ in got) == sorted(s for s, _ in want)
    gd, wd = dict(got), dict(want)
    for s in gd:
        assert gd[s] == pytest.approx(wd[s], rel=1e-10)


# --- the criteria on their own ---------------------------------------------------


def square(n, pairs, fill=9.0):
    m = np.full((n, n), fill)
    np.fill_diagonal(m, 0.0)
    for (i, j), v in pairs.items():
        m[i, j] = m[j, i] = v
    return m


NAN, INF = np.nan, np.inf
S0 = (0.0, 0)


@pytest.mark.parametrize("linkage, dist, a, b, sa, sb, value, merged, prototype", [
    # complete: the first farthest pair gives its member of B; all 0 gives A's first member
    ("complete", square(4, {(0, 2): 3, (0, 3): 5, (1, 2): 5, (1, 3): 1}), [0, 1], [2, 3], S0, S0, 5, (0, 3), 3),
    ("complete", square(4, {}, fill=0.0), [3, 1], [0, 2], S0, S0, 0, (0, 3), 3),
    ("complete", square(3, {}, fill=-1.0), [2], [0, 1], S0, S0, 0, (0, 2), 2),
    ("complete", square(3, {(0, 2): 5, (1, 2): 5}), [2], [0, 1], S0, S0, 5, (0, 0), 0),
    # single: NaN never the minimum, +inf when all are NaN
    ("single", square(4, {(0, 1): 2, (0, 2): NAN, (0, 3): 2}), [0], [1, 2, 3], S0, S0, 2, None, None),
    ("single", square(3, {}, fill=NAN), [0], [1, 2], S0, S0, INF, None, None),
    # average: the pairs' sum over their count; NaN and an empty list give NaN
    ("average", square(4, {(0, 2): 1, (0, 3): 2, (1, 2): 3, (1, 3): 4}), [0, 1], [2, 3], S0, S0, 2.5, None, None),
    ("average", square(3, {(0, 1): NAN}), [0], [1, 2], S0, S0, NAN, None, None),
    ("average", square(2, {}), [0], [], S0, S0, NAN, None, None),
    # Hausdorff: the larger directed distance; +inf against an empty list
    ("hausdorff", square(3, {(0, 1): 1, (0, 2): 4}), [0], [1, 2], S0, S0, 4, None, None),
    ("hausdorff", square(2, {}), [0], [], S0, S0, INF, None, None),
    ("hausdorff", square(3, {(0, 1): NAN, (0, 2): NAN}), [0], [1, 2], S0, S0, INF, None, None),
    # the Ward family: W(A+B) = (W(A)|A| + W(B)|B| + cross sum) / (|A| + |B|)
    ("ward", square(2, {(0, 1): 2}), [1], [0], S0, S0, 2, (2, 0), None),
    ("minimum_sum_squares", square(2, {(0, 1): 2}), [1], [0], S0, S0, 2, (2, 0), None),
    ("minimum_variance", square(2, {(0, 1): 2}), [1], [0], S0, S0, 1, (2, 0), None),
    ("minimum_variance_increase", square(2, {(0, 1): 2}), [1], [0], S0, S0, 1, (2, 0), None),
    ("minimum_sum_squares", square(3, {(0, 1): 1, (0, 2): 2, (1, 2): 3}), [0], [1, 2], S0, (4.5, 0), 14 / 3, (14 / 3, 0),
     None),
    ("ward", square(3, {(0, 1): 1, (0, 2): 2, (1, 2): 3}), [0], [1, 2], S0, (4.5, 0), 14 / 3 - 4.5, (14 / 3, 0), None),
    # minimax: ties keep the earlier candidate (A before B); an empty B is one list
    ("minimax", square(2, {(0, 1): 3}), [1], [0], S0, S0, 3, (0, 1), 1),
    ("minimax", square(3, {(0, 1): 1, (0, 2): 1, (1, 2): 2}), [1], [0, 2], S0, S0, 1, (0, 0), 0),
    ("minimax", square(2, {}), [1], [], S0, S0, 0, (0, 1), 1),
    ("minimax", square(3, {(0, 1): NAN, (0, 2): NAN, (1, 2): 4}), [1, 2], [0], S0, S0, 0, (0, 0), 0),
    # medoid: the distance of the two medoids; the merged medoid by least sum, A first on ties
    ("medoid", square(4, {(0, 1): 1, (1, 2): 2, (0, 2): 3, (3, 0): 7, (3, 1): 5, (3, 2): 6}), [0, 3], [1, 2],
     (0, 0), (0, 1), 1, (0, 1), 1),
    ("medoid", square(2, {(0, 1): 4}), [1], [0], (0, 1), (0, 0), 4, (0, 1), 1),
    # minimum sum: two singletons give (A's point, d); the earlier candidate wins ties
    ("minimum_sum", square(2, {(0, 1): 4}), [1], [0], S0, S0, 4, (4, 1), 1),
    ("minimum_sum", square(3, {(0, 1): 1, (0, 2): 2, (1, 2): 2}), [0, 1], [2], S0, S0, 3, (3, 0), 0),
    ("minimum_sum_increase", square(3, {(0, 1): 1, (0, 2): 2, (1, 2): 2}), [0, 1], [2], (1, 0), (0, 2), 2, (3, 0), 0),
    ("minimum_sum_increase", square(3, {(0, 1): 1, (0, 2): 2, (1, 2): 2}), [2], [0, 1], (0, 2), (1, 0), 2, (3, 0), 0),
])
def test_criteria(linkage, dist, a, b, sa, sb, value, merged, prototype):
    got = t.set_linkage_criterion(dist, "precomputed", linkage, a, b, sa, sb)
    assert got[0] == pytest.approx(value, nan_ok=True, rel=1e-15)
    if merged is not None:
        assert got[1] == pytest.approx(merged[0], rel=1e-15) and got[2] == merged[1]
    assert got[3] == prototype


@pytest.mark.parametrize("linkage, metric, value", [
    # two points at euclidean distance 2: squared 4 counts as it is under sqeuclidean
    ("ward", "euclidean", 2.0), ("ward", "sqeuclidean", 2.0), ("minimum_variance", "euclidean", 1.0),
    ("minimum_variance", "sqeuclidean", 1.0), ("single", "sqeuclidean", 4.0), ("minimax", "sqeuclidean", 4.0),
])
def test_squared_flag_on_rows(linkage, metric, value):
    x = np.array([[0.0, 0.0], [0.0, 2.0]])
    assert t.set_linkage_criterion(x, metric, linkage, [1], [0], S0, S0)[0] == value


def test_find_medoid_on_rows():
    # the collinear points 0, 1, 3: the point at 1, wherever it stands
    x = np.array([[0.0], [3.0], [1.0]])
    assert t.set_linkage_criterion(x, "euclidean", "medoid", [0], [1, 2], (0, 0), (0, 1))[3] == 2
    assert t.set_linkage_criterion(x, "euclidean", "minimum_sum", [0], [1, 2], S0, S0)[3] == 2


# --- fixed small cases --------------------------------------------------------------


@pytest.mark.parametrize("driver", DRIVERS)
@pytest.mark.parametrize("linkage, d, height, prototype", [
    # two points at 3: every linkage records 3; the point of the higher
    # slot is the medoid/centre, complete's prototype is in the kept cluster
    ("single", 3.0, 3.0, None), ("average", 3.0, 3.0, None), ("hausdorff", 3.0, 3.0, None),
    ("complete", 3.0, 3.0, 0), ("complete", 0.0, 0.0, 1),
    ("ward", 3.0, 3.0, None), ("minimum_variance", 3.0, 3.0, None),
    ("minimax", 3.0, 3.0, 1), ("medoid", 3.0, 3.0, 1), ("minimum_sum", 3.0, 3.0, 1),
    ("minimum_sum_increase", 3.0, 3.0, 1),
    # a negative precomputed value: complete, minimax and hausdorff start at 0,
    # the Ward family squares it
    ("complete", -2.0, 0.0, 1), ("minimax", -2.0, 0.0, 1), ("hausdorff", -2.0, 0.0, None),
    ("single", -2.0, -2.0, None), ("average", -2.0, -2.0, None), ("medoid", -2.0, -2.0, 1),
    ("minimum_sum", -2.0, -2.0, 1), ("ward", -2.0, 2.0, None), ("minimum_variance_increase", -2.0, 2.0, None),
    # NaN: complete and minimax store 0
    ("complete", np.nan, 0.0, 1), ("minimax", np.nan, 0.0, 1),
])
def test_two_points(driver, linkage, d, height, prototype):
    got = rows(fn(driver)(np.array([d]), linkage, "precomputed"))
    assert len(got) == 1
    assert got[0][:2] == (0, 1) and got[0][3] == 2 and got[0][4] == prototype
    assert got[0][2] == height


@pytest.mark.parametrize("driver, merged", [
    ("set_agnes", False), ("set_anderberg", True), ("set_muellner", True), ("set_nn_chain", True)])
@pytest.mark.parametrize("linkage", ["single", "hausdorff", "average", "medoid"])
def test_nan_or_inf_only(driver, merged, linkage):
    # a NaN distance: single and hausdorff store +inf, which the <= scans of
    # Anderberg and Muellner and the chain merge but set AGNES does not take;
    # average and medoid store NaN, which only the chain merges
    call = lambda: rows(fn(driver)(np.array([np.nan]), linkage, "precomputed"))
    if driver == "set_nn_chain" or (merged and linkage in ("single", "hausdorff")):
        got = call()
        assert len(got) == 1 and (np.isnan(got[0][2]) or got[0][2] == np.inf)
    else:
        with pytest.raises(RuntimeError, match=NAN_OR_PANIC):
            call()


@pytest.mark.parametrize("driver", DRIVERS)
@pytest.mark.parametrize("linkage", ["ward", "minimum_sum_squares", "minimum_variance", "minimum_variance_increase",
                                     "single"])
def test_sqeuclidean_heights_are_squared_distances(driver, linkage):
    x = np.array([[0.0, 0.0], [3.0, 4.0]])
    assert rows(fn(driver)(x, linkage, "sqeuclidean"))[0][2] == 25.0
    assert rows(fn(driver)(x, linkage, "euclidean"))[0][2] == 5.0


@pytest.mark.parametrize("driver, want", [
    # equal distances: AGNES, Muellner and the chain join 0 and 1 first;
    # Anderberg's <= scans give the tie to the highest slot
    ("set_agnes", [(0, 1), (2, 3)]), ("set_anderberg", [(1, 2), (0, 3)]),
    ("set_muellner", [(0, 1), (2, 3)]), ("set_nn_chain", [(0, 1), (2, 3)]),
])
def test_three_equal_distances(driver, want):
    got = rows(fn(driver)(np.array([2.0, 2.0, 2.0]), "single", "precomputed"))
    assert [r[:2] for r in got] == want and [r[3] for r in got] == [2, 3]


@pytest.mark.parametrize("driver, want", [
    ("set_agnes", [(0, 1, 1.0, 2), (2, 3, 1.0, 3)]),
    ("set_anderberg", [(1, 2, 1.0, 2), (0, 3, 1.0, 3)]),
])
def test_agnes_and_anderberg_break_ties_differently(driver, want):
    # d(1, 0) = d(2, 1) = 1, d(2, 0) = 5 in pdist order (0-1, 0-2, 1-2)
    got = rows(fn(driver)(np.array([1.0, 5.0, 1.0]), "single", "precomputed"))
    assert [r[:4] for r in got] == want


@pytest.mark.parametrize("linkage", ref.LINKAGES)
def test_all_zero_distances_chain_into_slot_zero(linkage):
    n = 5
    got = rows(fn("set_agnes")(np.zeros(n * (n - 1) // 2), linkage, "precomputed"))
    assert [r[:3] for r in got] == [(0, 1, 0.0), (2, 5, 0.0), (3, 6, 0.0), (4, 7, 0.0)]


def test_nn_chain_reorders_its_merges():
    v = pdist(np.array([[0.0], [1.0], [10.0], [10.5]]))
    got = rows(fn("set_nn_chain")(v, "single", "precomputed"))
    assert [r[:4] for r in got] == [(2, 3, 0.5, 2), (0, 1, 1.0, 2), (5, 4, 9.0, 4)]


@pytest.mark.parametrize("driver", ["set_anderberg", "set_muellner"])
def test_infinite_complete_leaves_no_candidate(driver):
    # d(1, 0) = 1, d(2, 0) = 5, d(2, 1) = +inf: after the first merge slot 2's
    # strict rescan finds nothing below +inf
    with pytest.raises(RuntimeError, match=NAN_OR_PANIC):
        fn(driver)(np.array([1.0, 5.0, np.inf]), "complete", "precomputed")


def test_infinite_complete_completes_in_the_chain():
    got = rows(fn("set_nn_chain")(np.array([1.0, 5.0, np.inf]), "complete", "precomputed"))
    assert [r[2] for r in got] == [1.0, np.inf]


@pytest.mark.parametrize("driver", DRIVERS)
def test_prototype_column_exactly_where_recorded(driver):
    x = blobs(9, seed=2)
    for linkage in ref.LINKAGES:
        got = rows(fn(driver)(x, linkage, "euclidean"))
        has = [r[4] is not None for r in got]
        assert has == [linkage in ref.PROTOTYPED] * 8, linkage


@pytest.mark.parametrize("driver", DRIVERS)
@pytest.mark.parametrize("alias, name", sorted(ref.ALIASES.items()))
def test_aliases(driver, alias, name):
    x = blobs(10, seed=4)
    same(rows(fn(driver)(x, alias.upper(), "euclidean")), rows(fn(driver)(x, name, "euclidean")))


@pytest.mark.parametrize("driver", DRIVERS)
def test_slot_values_beyond_memory(driver):
    # three billion points without coordinates: n(n-1)/2 values cannot exist
    with pytest.raises(MemoryError):
        fn(driver)(np.zeros((3_000_000_000, 0)), "single", "euclidean")


@pytest.mark.parametrize("driver", DRIVERS)
def test_one_point_and_input_forms(driver):
    assert len(fn(driver)(np.zeros((1, 3)), "medoid", "euclidean")) == 0
    with pytest.raises(RuntimeError, match=NAN_OR_PANIC):
        fn(driver)(np.zeros((0, 3)), "medoid", "euclidean")
    x = blobs(10, seed=9)
    want = rows(fn(driver)(x, "minimax", "euclidean"))
    same(rows(fn(driver)(np.asfortranarray(x), "minimax", "euclidean")), want)
    same(rows(fn(driver)(squareform(pdist(x)), "minimax", "precomputed")), want)


# --- Ctrl-C ---------------------------------------------------------------------------


@pytest.mark.parametrize("driver, n", [("set_agnes", 3000), ("set_muellner", 9000)])
def test_ctrl_c_stops_a_long_medoid_run(driver, n):
    from test_interruptible import latency, sigint_after

    x = np.random.default_rng(0).random((n, 8))
    with sigint_after(0.3) as sent, pytest.raises(KeyboardInterrupt):
        fn(driver)(x, "medoid", "euclidean")
    assert latency(sent) < 1.0
    assert len(fn(driver)(x[:20], "medoid", "euclidean")) == 19


# --- the pool -------------------------------------------------------------------------

POOL_SCRIPT = """
import hashlib
import numpy as np
from revuvu import _vesk
x = np.random.default_rng(1).standard_normal((400, 3))
digest = hashlib.sha256()
for linkage in ("single", "average", "ward", "minimax", "minimum_sum_increase"):
    for driver in ("set_anderberg", "set_nn_chain"):
        h = getattr(_vesk, driver + "_f64")(x, linkage, "euclidean")
        digest.update(np.asarray(h.to_scipy_linkage()).tobytes())
        p = h.prototype()
        digest.update(b"none" if p is None else np.asarray(p).tobytes())
print(_vesk.get_sarnu_parallelism(), digest.hexdigest())
"""


def test_histories_do_not_depend_on_the_pool_size():
    # Large merged clusters send the recomputation of the kept slot's values
    # to the pool; every value is computed alone, so nothing may change.
    seen = set()
    for threads in ("1", "3", "8"):
        out = subprocess.run([sys.executable, "-c", POOL_SCRIPT], env=dict(os.environ, SARNU_NUM_THREADS=threads),
                             capture_output=True, text=True, check=True).stdout.split()
        assert out[0] == threads
        seen.add(out[1])
    assert len(seen) == 1
