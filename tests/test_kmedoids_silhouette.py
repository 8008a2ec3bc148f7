"""The silhouette family of the k-medoids functions: silhouette, parallel
silhouette and medoid silhouette, the medoid-silhouette optimisers (FastMSC,
FasterMSC, DynMSC, PAMMEDSIL), PAMSIL and alternating k-medoids."""

import numpy as np
import pytest
from kmedoids_msc_reference import alternating, dynmsc_without_passes, exchanges, medoid_silhouette
from kmedoids_reference import condensed, tie_free
from sklearn.metrics import silhouette_samples, silhouette_score
from test_kmedoids import panic_text
from test_interruptible import interrupted_from_outside

from revuvu import _vesk

MSC_FAMILIES = ["fastmsc", "fastermsc", "pammedsil_swap"]


def fn(family, suffix):
    return getattr(_vesk, f"_{family}_{suffix}")


def u64(values):
    return np.asarray(values, dtype=np.uint64)


def labels_with(n, clusters, seed, gaps=False):
    """Every one of `clusters` values used; with gaps the values are spread out."""
    rng = np.random.default_rng(seed)
    labels = np.concatenate([np.arange(clusters), rng.integers(0, clusters, n - clusters)])
    rng.shuffle(labels)
    if gaps:
        labels = labels * 7 + 3
    return u64(labels)


def integer_valued(n, seed):
    return np.rint(tie_free(n, seed) * 50)


# --- silhouette ------------------------------------------------------------------------

@pytest.mark.parametrize("n,clusters,gaps,seed", [
    (30, 2, False, 0), (30, 5, True, 1), (41, 40, False, 2), (60, 7, True, 3), (25, 3, False, 4)])
def test_silhouette_matches_scikit_learn(n, clusters, gaps, seed):
    D = tie_free(n, seed)
    labels = labels_with(n, clusters, seed, gaps)
    score, values = _vesk._silhouette_f64(D, labels, True)
    np.testing.assert_allclose(values, silhouette_samples(D, labels, metric="precomputed"), rtol=0, atol=1e-12)
    assert score == pytest.approx(silhouette_score(D, labels, metric="precomputed"), abs=1e-12)
    # The parallel form gives exactly the same score for every pool size.
    for n_cpu in (0, 1, 2, n + 5):
        assert _vesk._par_silhouette_f64(D, labels, n_cpu) == score
    # Without samples: the same score and an empty array.
    score2, values2 = _vesk._silhouette_f64(D, labels, False)
    assert score2 == score and values2.shape == (0,) and values2.dtype == np.float64


def test_element_types_give_identical_results():
    D = integer_valued(35, 5)
    labels = labels_with(35, 4, 5, gaps=True)
    results = [fn("silhouette", s)(D.astype(t), labels, True) for s, t in
               [("f64", np.float64), ("f32", np.float32), ("i32", np.int32)]]
    for score, values in results[1:]:
        assert score == results[0][0]
        np.testing.assert_array_equal(values, results[0][1])
    for s, t in [("f64", np.float64), ("f32", np.float32), ("i32", np.int32)]:
        assert fn("par_silhouette", s)(D.astype(t), labels, 3) == results[0][0]


@pytest.mark.parametrize("labels,score,values", [
    ([], np.nan, []),
    ([0, 0, 0], 0.0, [0, 0, 0]),
    ([5, 5, 5], 0.0, [0, 0, 0]),   # one label value: a single cluster
    ([0, 1], 0.0, [0, 0]),          # everyone alone
    ([0, 2, 0], None, None),        # 1 is no cluster: as labels [0, 1, 0]
])
def test_silhouette_edges(labels, score, values):
    D = np.array([[0.0, 1.0, 2.0], [1.0, 0.0, 4.0], [2.0, 4.0, 0.0]])
    n = len(labels)
    if score is None:
        score, values = _vesk._silhouette_f64(D, u64([0, 1, 0]), True)
    got, got_values = _vesk._silhouette_f64(D, u64(labels), True)
    np.testing.assert_array_equal([got], [score])
    np.testing.assert_array_equal(got_values, values)
    for n_cpu in (0, 1, 4):
        np.testing.assert_array_equal([_vesk._par_silhouette_f64(D, u64(labels), n_cpu)], [score])
    # Only the leading n x n block is read.
    big = np.full((5, 5), np.nan)
    big[:3, :3] = D
    np.testing.assert_array_equal([_vesk._silhouette_f64(big[:, :], u64(labels), False)[0]], [score])


def test_silhouette_reads_rows_of_any_layout():
    D = tie_free(20, 6)
    D[3, 7] += 0.5  # not symmetric: object i reads row i
    labels = labels_with(20, 3, 6)
    expected = silhouette_samples(D, labels, metric="precomputed")
    for view in (np.asfortranarray(D), D[::-1, ::-1][::-1, ::-1], np.ascontiguousarray(D)):
        np.testing.assert_allclose(_vesk._silhouette_f64(view, labels, True)[1], expected, atol=1e-12)


@pytest.mark.parametrize("call", [
    lambda D, a: _vesk._silhouette_f64(D, a, True),
    lambda D, a: _vesk._par_silhouette_f64(D, a, 2),
])
def test_assignment_longer_than_the_matrix_is_refused(call):
    assert panic_text(call, np.zeros((3, 3)), u64([0, 1, 0, 1])) == \
        "assignment of 4 objects is longer than the matrix side 3"


# --- medoid silhouette -----------------------------------------------------------------

@pytest.mark.parametrize("n,meds,seed", [(20, [3, 11], 0), (30, [0, 5, 9, 22], 1), (15, list(range(15)), 2),
                                         (12, [4, 4, 7], 3)])
def test_medoid_silhouette_matches_numpy(n, meds, seed):
    D = tie_free(n, seed)
    score, values = medoid_silhouette(D, meds)
    got, got_values = _vesk._medoid_silhouette_f64(D, u64(meds), True)
    assert got == pytest.approx(score, abs=1e-14)
    np.testing.assert_allclose(got_values, values, atol=1e-14)
    for s, t in [("f32", np.float32), ("i32", np.int32)]:
        Di = integer_valued(n, seed)
        assert fn("medoid_silhouette", s)(Di.astype(t), u64(meds), False)[0] == \
            _vesk._medoid_silhouette_f64(Di, u64(meds), False)[0]


def test_medoid_silhouette_edges():
    D = tie_free(6, 0)
    assert _vesk._medoid_silhouette_f64(D, u64([99]), True)[0] == 1.0
    np.testing.assert_array_equal(_vesk._medoid_silhouette_f64(D, u64([99]), True)[1], np.ones(6))
    assert _vesk._medoid_silhouette_f64(D, u64([0, 1]), False)[1].shape == (0,)
    for meds in ([], [0] * 7):
        assert panic_text(_vesk._medoid_silhouette_f64, D, u64(meds), False) == \
            "invalid k, must be over 1 and at most N"
    assert panic_text(_vesk._medoid_silhouette_f64, D, u64([0, 6]), False) == \
        "medoid number 6 is out of range for N = 6"


# --- the medoid-silhouette optimisers --------------------------------------------------

def best_exchange_score(D, meds):
    return max(medoid_silhouette(D, t)[0] for t in exchanges(len(D), meds))


@pytest.mark.parametrize("family", MSC_FAMILIES)
@pytest.mark.parametrize("n,k,seed", [(14, 2, 0), (16, 3, 1), (20, 4, 2), (40, 6, 3)])
def test_optimisers_end_where_no_exchange_helps(family, n, k, seed):
    D = tie_free(n, seed)
    start = np.random.default_rng(seed).choice(n, k, replace=False)
    loss, labels, meds, n_iter, n_swap = fn(family, "f64")(condensed(D), u64(start), 100)
    assert loss == pytest.approx(_vesk._medoid_silhouette_f64(D, meds, False)[0], abs=1e-12)
    assert n_iter == n_swap + 1 or family == "fastermsc"
    np.testing.assert_array_equal(labels, D[:, meds.astype(int)].argmin(axis=1))
    assert best_exchange_score(D, meds) <= loss + 1e-12
    # f32 on float32-exact values gives the same result.
    got = fn(family, "f32")(condensed(D).astype(np.float32).astype(np.float64).astype(np.float32), u64(start), 100)
    ref = fn(family, "f64")(condensed(D).astype(np.float32).astype(np.float64), u64(start), 100)
    assert got[0] == pytest.approx(ref[0], abs=1e-12) and got[2].tolist() == ref[2].tolist()


@pytest.mark.parametrize("n,k,seed", [(30, 3, 0), (40, 5, 1), (50, 8, 2)])
def test_fastmsc_equals_pammedsil(n, k, seed):
    dist = condensed(tie_free(n, seed))
    start = u64(np.random.default_rng(seed).choice(n, k, replace=False))
    a, b = _vesk._fastmsc_f64(dist, start, 100), _vesk._pammedsil_swap_f64(dist, start, 100)
    assert a[0] == b[0] and a[3:] == b[3:]
    np.testing.assert_array_equal(a[1], b[1])
    np.testing.assert_array_equal(a[2], b[2])


@pytest.mark.parametrize("n,k,seed,max_iter", [(30, 3, 0, 100), (45, 5, 1, 100), (45, 6, 2, 1)])
def test_dynmsc_at_one_k_equals_fastermsc(n, k, seed, max_iter):
    D = tie_free(n, seed)
    start = u64(np.random.default_rng(seed).choice(n, k, replace=False))
    loss, labels, meds, best_k, table, k_range, n_iter, n_swap = _vesk._dynmsc_f64(D, start, k, max_iter)
    ref = _vesk._fastermsc_f64(condensed(D), start, max_iter)
    assert (loss, best_k, n_iter, n_swap) == (ref[0], k, ref[3], ref[4])
    np.testing.assert_array_equal(labels, ref[1])
    np.testing.assert_array_equal(meds, ref[2])
    assert table.tolist() == [loss] and k_range.tolist() == [k]


def test_dynmsc_table_holds_the_silhouette_at_every_k():
    D = tie_free(40, 4)
    start = u64([0, 5, 10, 15, 20, 25])
    loss, labels, meds, best_k, table, k_range, _, _ = _vesk._dynmsc_f64(D, start, 2, 100)
    assert k_range.tolist() == [2, 3, 4, 5, 6] and len(table) == 5
    assert loss == table.max() and best_k == k_range[table.argmax()] == len(meds)
    assert loss == pytest.approx(_vesk._medoid_silhouette_f64(D, meds, False)[0], abs=1e-12)
    np.testing.assert_array_equal(labels, D[:, meds.astype(int)].argmin(axis=1))


def test_fastermsc_ends_passes_at_the_last_exchange():
    # After one pass the next ends where the last exchange happened.
    dist = condensed(tie_free(60, 8))
    one = _vesk._fastermsc_f64(dist, u64([0, 1, 2, 3]), 1)
    assert one[3] == 1 and one[4] >= 1
    full = _vesk._fastermsc_f64(dist, u64([0, 1, 2, 3]), 100)
    assert full[3] >= 2
    again = _vesk._fastermsc_f64(dist, full[2], 100)
    assert again[3:] == (1, 0) and again[2].tolist() == full[2].tolist()


ONES3 = np.ones(3)  # three objects, every dissimilarity 1


@pytest.mark.parametrize("family", MSC_FAMILIES + ["pamsil_swap"])
@pytest.mark.parametrize("dist,meds,max_iter,expected", [
    # One medoid: the summed dissimilarity to the best single medoid.
    (ONES3, [0], 0, (2.0, [0, 0, 0], [0], 1, 0)),
    (condensed(np.array([[0, 1, 5], [1, 0, 1], [5, 1, 0.0]])), [0], 5, (2.0, [0, 0, 0], [1], 1, 1)),
    (np.zeros(0), [0], 5, (0.0, [0], [0], 1, 0)),
])
def test_one_medoid_shortcut(family, dist, meds, max_iter, expected):
    loss, labels, out, n_iter, n_swap = fn(family, "f64")(dist, u64(meds), max_iter)
    assert (loss, labels.tolist(), out.tolist(), n_iter, n_swap) == expected


@pytest.mark.parametrize("family", MSC_FAMILIES)
def test_msc_edges(family):
    f = fn(family, "f64")
    D = tie_free(12, 3)
    dist = condensed(D)
    # max_iter 0: the score of the medoids given.
    loss, labels, meds, n_iter, n_swap = f(dist, u64([0, 4, 8]), 0)
    assert (meds.tolist(), n_iter, n_swap) == ([0, 4, 8], 0, 0)
    assert loss == pytest.approx(medoid_silhouette(D, [0, 4, 8])[0], abs=1e-12)
    # k = N: every term 0.
    everyone = np.random.default_rng(1).permutation(12)
    loss, labels, meds, n_iter, n_swap = f(dist, u64(everyone), 5)
    assert (loss, n_iter, n_swap) == (1.0, 1, 0)
    np.testing.assert_array_equal(everyone[labels], np.arange(12))
    # N = 1 with two medoids: the two-medoid path checks no k <= N;
    # PAMMEDSIL has none.
    if family == "pammedsil_swap":
        assert panic_text(f, np.zeros(0), u64([0, 0]), 5) == "k must be at most N"
    else:
        loss, labels, meds, n_iter, n_swap = f(np.zeros(0), u64([0, 0]), 5)
        assert (loss, labels.tolist(), meds.tolist(), n_iter, n_swap) == (1.0, [1], [0, 0], 1, 0)
    assert panic_text(f, np.zeros(0), u64([0, 0, 0]), 5) == "k must be at most N"
    assert panic_text(f, dist, u64([]), 5) == "invalid N"
    assert panic_text(f, dist, u64([0, 12]), 5) == "medoid number 12 is out of range for N = 12"
    # Duplicate medoids: a term 0 for the objects at distance 0 from two medoids.
    loss, labels, meds, _, _ = f(dist, u64([5, 5, 9]), 0)
    assert loss == pytest.approx(medoid_silhouette(D, [5, 5, 9])[0], abs=1e-12)
    assert labels[5] == 1


@pytest.mark.parametrize("family", MSC_FAMILIES)
def test_two_medoid_ties_go_to_slot_1(family):
    # Objects 2 and 3 are equally far from medoids 0 and 1.
    D = np.array([[0, 4, 2, 3], [4, 0, 2, 3], [2, 2, 0, 1], [3, 3, 1, 0.0]])
    labels = fn(family, "f64")(condensed(D), u64([0, 1]), 0)[1]
    expected = [0, 1, 1, 1] if family != "pammedsil_swap" else [0, 1, 0, 0]
    assert labels.tolist() == expected


# --- DynMSC ----------------------------------------------------------------------------

D8 = tie_free(8, 11)


@pytest.mark.parametrize("meds,minimum_k,table_len,k_range", [
    ([1], 0, 1, [1]), ([1], 1, 1, [1]), ([1], 3, 1, [1]),
    ([0, 5], 0, 2, [1, 2]), ([0, 5], 1, 2, [1, 2]), ([0, 5], 2, 1, [2]), ([0, 5], 9, 1, [2]),
    ([0, 3, 5, 7], 0, 4, [1, 2, 3, 4]), ([0, 3, 5, 7], 3, 2, [3, 4]), ([0, 3, 5, 7], 4, 1, [4]),
    ([0, 3, 5, 7], 10, 1, [4]),
])
def test_dynmsc_k_range_labels_the_table(meds, minimum_k, table_len, k_range):
    loss, labels, out, best_k, table, got_range, n_iter, n_swap = _vesk._dynmsc_f64(D8, u64(meds), minimum_k, 100)
    assert len(table) == table_len and got_range.tolist() == k_range
    if len(meds) == 1:
        sums = [sum(row.tolist()) for row in D8]  # in object order
        best = min(range(8), key=lambda c: (sums[c], c != 1))
        assert (loss, out.tolist(), best_k, table.tolist()) == (sums[best], [best], 1, [sums[best]])
        return
    if k_range[0] == 1:
        assert table[0] == 0.0
    assert best_k == k_range[int(np.argmax(table))] and loss == table.max()


def test_dynmsc_on_an_all_equal_matrix_keeps_the_first_k():
    D = np.full((6, 6), 2.0)
    loss, labels, meds, best_k, table, k_range, n_iter, n_swap = _vesk._dynmsc_f64(D, u64([0, 2, 4]), 2, 10)
    assert (loss, best_k, meds.tolist()) == (0.0, 3, [0, 2, 4])
    assert table.tolist() == [0.0, 0.0]
    np.testing.assert_array_equal(labels, [0, 0, 1, 0, 2, 0])


@pytest.mark.parametrize("n,k0,kmin,seed", [(30, 6, 1, 0), (40, 8, 3, 1), (25, 5, 2, 2)])
def test_dynmsc_removes_the_slot_with_the_smallest_removal_value(n, k0, kmin, seed):
    D = tie_free(n, seed)
    start = u64(np.random.default_rng(seed).choice(n, k0, replace=False))
    table = _vesk._dynmsc_f64(D, start, kmin, 0)[4]
    expected = dynmsc_without_passes(D, start, kmin)
    if kmin == 1:
        expected = [0.0] + expected
    np.testing.assert_allclose(table, expected, rtol=0, atol=1e-12)


def test_dynmsc_max_iter_0_evaluates_the_removals_only():
    loss, labels, meds, best_k, table, k_range, n_iter, n_swap = _vesk._dynmsc_f64(D8, u64([0, 3, 5, 7]), 2, 0)
    assert (n_iter, n_swap) == (0, 0)
    assert table[-1] == pytest.approx(medoid_silhouette(D8, [0, 3, 5, 7])[0], abs=1e-12)
    assert loss == pytest.approx(medoid_silhouette(D8, meds)[0], abs=1e-12)


def test_dynmsc_errors():
    assert panic_text(_vesk._dynmsc_f64, D8, u64([]), 0, 5) == "invalid N"
    assert panic_text(_vesk._dynmsc_f64, D8, u64([0, 1, 2] * 3), 0, 5) == "k must be at most N"
    assert panic_text(_vesk._dynmsc_f64, np.zeros((3, 4)), u64([0, 1]), 0, 5).startswith(
        "assertion `left == right` failed")


# --- PAMSIL ----------------------------------------------------------------------------

@pytest.mark.parametrize("n,k,seed", [(10, 2, 0), (11, 3, 1), (12, 3, 2)])
def test_pamsil_ends_where_no_exchange_gives_a_higher_silhouette(n, k, seed):
    D = tie_free(n, seed)
    start = np.random.default_rng(seed).choice(n, k, replace=False)
    loss, labels, meds, n_iter, n_swap = _vesk._pamsil_swap_f64(condensed(D), u64(start), 100)
    assert loss == pytest.approx(silhouette_score(D, labels, metric="precomputed"), abs=1e-12)
    np.testing.assert_array_equal(labels, D[:, meds.astype(int)].argmin(axis=1))
    assert n_iter == n_swap + 1
    trials = [silhouette_score(D, D[:, t].argmin(axis=1), metric="precomputed") for t in exchanges(n, meds)
              if len(set(D[:, t].argmin(axis=1))) > 1]
    assert max(trials) <= loss + 1e-12
    f32 = _vesk._pamsil_swap_f32(condensed(D).astype(np.float32), u64(start), 100)
    assert f32[0] == pytest.approx(loss, abs=1e-5)


def test_pamsil_edges():
    dist = condensed(tie_free(8, 5))
    loss, labels, meds, n_iter, n_swap = _vesk._pamsil_swap_f64(dist, u64(range(8)), 5)
    assert (loss, labels.tolist(), n_iter, n_swap) == (0.0, list(range(8)), 1, 0)
    loss, labels, meds, n_iter, n_swap = _vesk._pamsil_swap_f64(dist, u64([1, 6]), 0)
    assert (meds.tolist(), n_iter, n_swap) == ([1, 6], 0, 0)
    assert panic_text(_vesk._pamsil_swap_f64, dist, u64([]), 5) == "invalid N"


# --- alternating k-medoids -------------------------------------------------------------

SUFFIXES = {"f32": np.float32, "f64": np.float64, "i32": np.int32, "i64": np.int64}


@pytest.mark.parametrize("n,meds,max_iter,seed", [
    (30, [0, 1, 2], 100, 0), (40, [5, 10, 15, 20], 1, 1), (25, [3], 100, 2), (25, [3, 3, 8], 100, 3),
    (20, list(range(20)), 5, 4), (30, [0, 7], 0, 5)])
@pytest.mark.parametrize("suffix", list(SUFFIXES))
def test_alternating_matches_numpy(n, meds, max_iter, seed, suffix):
    D = integer_valued(n, seed)
    D[2, 9] += 3  # not symmetric
    D = D.astype(SUFFIXES[suffix])
    loss, labels, out, n_iter = fn("alternating", suffix)(D, u64(meds), max_iter)
    ref_loss, ref_labels, ref_meds, ref_iter = alternating(D.astype(np.int64), meds, max_iter)
    assert (loss, out.tolist(), n_iter) == (ref_loss, ref_meds, ref_iter)
    assert type(loss) is (int if suffix[0] == "i" else float)
    np.testing.assert_array_equal(labels, ref_labels)


def test_alternating_errors():
    D = tie_free(5, 0)
    assert panic_text(_vesk._alternating_f64, D, u64([]), 5) == "invalid N"
    assert panic_text(_vesk._alternating_f64, D, u64([0] * 6), 5) == "k must be at most N"
    assert panic_text(_vesk._alternating_f64, D, u64([0, 5]), 5) == "medoid number 5 is out of range for N = 5"


# --- arguments -------------------------------------------------------------------------

@pytest.mark.parametrize("call,text", [
    (lambda: _vesk._silhouette_f64(np.zeros(3), u64([0]), True), "argument 'dist'"),
    (lambda: _vesk._silhouette_f64(np.zeros((3, 3), np.float32), u64([0]), True), "argument 'dist'"),
    (lambda: _vesk._silhouette_f64(np.zeros((3, 3)), np.zeros(3, np.int64), True), "argument 'assi'"),
    (lambda: _vesk._silhouette_f64(np.zeros((3, 3)), u64([0]), 1), "argument 'samples'"),
    (lambda: _vesk._medoid_silhouette_f64(np.zeros((3, 3)), np.zeros(3), True), "argument 'meds'"),
    (lambda: _vesk._par_silhouette_f64(np.zeros((3, 3)), u64([0]), 1.0), "argument 'n_cpu'"),
    (lambda: _vesk._dynmsc_f64(np.zeros((3, 3)), u64([0]), None, 1), "argument 'minimum_k'"),
    (lambda: _vesk._fastmsc_f64(np.zeros((3, 3)), u64([0]), 1), "argument 'dist'"),
    (lambda: _vesk._silhouette_f64(np.zeros((3, 3)), u64([0, 1, 0, 1])[::2], True),
     "The given array is not contiguous or is misaligned."),
])
def test_argument_errors(call, text):
    with pytest.raises(TypeError) as info:
        call()
    assert str(info.value).startswith(text)


def test_results_are_new_arrays_and_meds_is_left_unchanged():
    D = tie_free(12, 0)
    meds = u64([0, 1, 2])
    for family in MSC_FAMILIES + ["pamsil_swap"]:
        out = fn(family, "f64")(condensed(D), meds, 10)[2]
        assert out.flags.writeable and out is not meds
    _vesk._dynmsc_f64(D, meds, 2, 10)
    _vesk._alternating_f64(D, meds, 10)
    assert meds.tolist() == [0, 1, 2]


# --- Ctrl-C ----------------------------------------------------------------------------

LONG = 3000


@pytest.fixture(scope="module")
def long_matrix():
    return np.random.default_rng(0).random((LONG, LONG))


@pytest.mark.parametrize("call", [
    lambda D: _vesk._pammedsil_swap_f64(condensed(D), u64(range(0, 400, 10)), 1000),
    lambda D: _vesk._dynmsc_f64(D, u64(range(0, 1200, 10)), 2, 1000),
    lambda D: _vesk._pamsil_swap_f64(condensed(D[:300, :300]), u64(range(0, 300, 10)), 1000),
    # Broadcast rows: a matrix of 10^10 elements that takes no memory.
    lambda D: _vesk._silhouette_f64(np.broadcast_to(D[0, :1], (10**5, 10**5)), labels_with(10**5, 2, 0), False),
    lambda D: _vesk._par_silhouette_f64(np.broadcast_to(D[0, :1], (10**5, 10**5)), labels_with(10**5, 2, 0), 1),
], ids=["pammedsil", "dynmsc", "pamsil", "silhouette", "par_silhouette"])
def test_ctrl_c_stops_a_long_call(long_matrix, call):
    assert interrupted_from_outside(0.5, lambda: call(long_matrix)) < 4.0  # the call itself would take far longer
