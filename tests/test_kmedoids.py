"""k-medoids, part 1: FasterPAM (plain, randomised, parallel), FastPAM1,
PAM SWAP and PAM BUILD on condensed (D[np.tril_indices(n, -1)]) and square
dissimilarities of four element types."""

import numpy as np
import pytest
from kmedoids_reference import (best_single_swap_loss, condensed, eager_fasterpam, loss_of, optimum, pam_build,
                                tie_free, visiting_order)

from revuvu import _vesk
from test_interruptible import interrupted_from_outside, raise_value_error, signal_from_outside

SWAP_FAMILIES = ["fasterpam", "rand_fasterpam", "par_fasterpam", "fastpam1", "pam_swap"]
SUFFIXES = {"f32": np.float32, "f64": np.float64, "i32": np.int32, "i64": np.int64}


def fn(family, suffix):
    return getattr(_vesk, f"_{family}_{suffix}")


def run(family, suffix, dist, meds, max_iter=100, seed=7, n_cpu=2):
    meds = np.asarray(meds, dtype=np.uint64)
    f = fn(family, suffix)
    if family == "rand_fasterpam":
        return f(dist, meds, max_iter, seed)
    if family == "par_fasterpam":
        return f(dist, meds, max_iter, seed, n_cpu)
    return f(dist, meds, max_iter)


def panic_text(call, *args):
    """The text of the panic exception a call ends in."""
    with pytest.raises(BaseException) as info:
        call(*args)
    assert not isinstance(info.value, Exception)
    return str(info.value)


def integer_matrix(n, seed, scale=100):
    """Symmetric integer-valued dissimilarities with a zero diagonal."""
    return np.rint(tie_free(n, seed) * scale).astype(np.int64)


# --- against brute force ---------------------------------------------------------------

@pytest.mark.parametrize("family", SWAP_FAMILIES)
@pytest.mark.parametrize("n,k,seed", [(9, 2, 0), (10, 3, 1), (10, 4, 2), (60, 5, 3)])
def test_swap_families_end_in_a_local_optimum(family, n, k, seed):
    D = tie_free(n, seed)
    start = np.random.default_rng(seed).choice(n, k, replace=False)
    loss, labels, meds, n_iter, n_swap = run(family, "f64", condensed(D), start)
    assert loss == pytest.approx(loss_of(D, meds), rel=1e-12)
    np.testing.assert_array_equal(labels, D[:, meds].argmin(axis=1))
    assert len(set(meds.tolist())) == k
    assert loss <= loss_of(D, start) + 1e-12
    assert n_iter < 100
    assert best_single_swap_loss(D, meds) >= loss - 1e-9
    if n <= 10:
        assert loss >= optimum(D, k) - 1e-9


@pytest.mark.parametrize("family,seed", [("fasterpam", None), ("rand_fasterpam", 0), ("rand_fasterpam", 2**64 - 1)])
@pytest.mark.parametrize("n,k,max_iter", [(25, 3, 100), (40, 4, 1), (40, 2, 2)])
def test_fasterpam_follows_its_visiting_order(family, seed, n, k, max_iter):
    D = tie_free(n, n + k)
    start = list(range(k))
    order = list(range(n)) if seed is None else visiting_order(seed, n)
    loss, labels, meds, n_iter, n_swap = run(family, "f64", condensed(D), start, max_iter, seed=seed)
    ref = eager_fasterpam(D, start, max_iter, order)
    assert (loss, labels.tolist(), meds.tolist(), n_iter, n_swap) == ref


def test_pam_swap_and_fastpam1_take_one_best_exchange_per_iteration():
    D = tie_free(30, 5)
    start = np.array([0, 1, 2], dtype=np.uint64)
    for max_iter in range(1, 4):
        loss, _, meds, n_iter, n_swap = run("pam_swap", "f64", condensed(D), start, max_iter)
        assert n_iter == n_swap == max_iter
        previous = run("pam_swap", "f64", condensed(D), start, max_iter - 1)[2]
        best = min((loss_of(D, np.where(np.arange(3) == b, j, previous)), j, b)
                   for j in range(30) if j not in previous for b in range(3))
        expected = previous.copy()
        expected[best[2]] = best[1]
        np.testing.assert_array_equal(meds, expected)


# --- exact equivalences ----------------------------------------------------------------

@pytest.mark.parametrize("suffix", ["i32", "i64"])
@pytest.mark.parametrize("seed", range(4))
def test_pam_swap_equals_fastpam1_on_integers(suffix, seed):
    D = integer_matrix(40, seed, scale=10)  # coarse: many ties
    start = np.random.default_rng(seed).choice(40, 4, replace=False)
    dist = condensed(D).astype(SUFFIXES[suffix])
    a = run("pam_swap", suffix, dist, start)
    b = run("fastpam1", suffix, dist, start)
    assert a[0] == b[0] and a[3:] == b[3:]
    np.testing.assert_array_equal(a[1], b[1])
    np.testing.assert_array_equal(a[2], b[2])


@pytest.mark.parametrize("family", SWAP_FAMILIES)
def test_element_types_agree_on_integer_valued_data(family):
    D = integer_matrix(35, 11)
    start = [3, 9, 20]
    results = {s: run(family, s, condensed(D).astype(t), start) for s, t in SUFFIXES.items()}
    for s, r in results.items():
        assert isinstance(r[0], float if s[0] == "f" else int)
        assert r[0] == results["i64"][0]
        np.testing.assert_array_equal(r[1], results["i64"][1])
        np.testing.assert_array_equal(r[2], results["i64"][2])
        assert r[3:] == results["i64"][3:]


def wrapping_matrix(n, seed):
    """int64 dissimilarities near 2^61 whose sums leave the int64 range."""
    rng = np.random.default_rng(seed)
    D = rng.integers(0, 1000, size=(n, n)) + 2**61
    D = np.tril(D, -1)
    return D + D.T


@pytest.mark.parametrize("suffix,D", [
    ("i32", integer_matrix(50, 4)),
    ("i64", integer_matrix(50, 5)),
    ("i64", wrapping_matrix(30, 6)),
])
@pytest.mark.parametrize("seed", [0, 99])
def test_par_fasterpam_equals_rand_fasterpam_on_integers(suffix, D, seed):
    dist = condensed(D).astype(SUFFIXES[suffix])
    start = [0, 1, 2, 3]
    expected = run("rand_fasterpam", suffix, dist, start, seed=seed)
    for n_cpu in (0, 1, 2, 8, len(D) + 5):
        got = run("par_fasterpam", suffix, dist, start, seed=seed, n_cpu=n_cpu)
        assert got[0] == expected[0] and got[3:] == expected[3:]
        np.testing.assert_array_equal(got[1], expected[1])
        np.testing.assert_array_equal(got[2], expected[2])


# (1500 objects: a dist of several blocks, copied on the pool.)
@pytest.mark.parametrize("suffix", ["f32", "f64"])
@pytest.mark.parametrize("n, k, seed", [(600, 12, 3), (300, 40, 4), (1500, 10, 5)])
def test_par_fasterpam_takes_the_swaps_of_rand_fasterpam_on_floats(suffix, n, k, seed):
    # Candidates are evaluated ahead, several at a time, and those after a
    # swap dropped: the swaps are those of rand_fasterpam, and every float
    # sum is grouped the same way whatever the pool size.
    dist = condensed(tie_free(n, seed)).astype(SUFFIXES[suffix])
    start = list(range(k))
    expected = run("rand_fasterpam", suffix, dist, start, seed=seed)
    assert expected[4] > 10  # swaps amid the blocks evaluated ahead
    results = [run("par_fasterpam", suffix, dist, start, seed=seed, n_cpu=n_cpu) for n_cpu in (1, 2, 3, 8)]
    for got in results:
        np.testing.assert_array_equal(got[1], expected[1])
        np.testing.assert_array_equal(got[2], expected[2])
        assert got[3:] == expected[3:]
        assert got[0] == pytest.approx(expected[0], rel=1e-12)
        assert got[0] == results[0][0]


@pytest.mark.parametrize("suffix", ["f32", "f64", "i64"])
def test_par_fasterpam_from_a_local_optimum_checks_every_candidate_as_rand_fasterpam(suffix):
    # A pass without swaps, its windows evaluated ahead at their widest:
    # every candidate is judged as rand_fasterpam judges it, none swapped.
    scale = 1000 if suffix == "i64" else 1
    dist = (condensed(tie_free(700, 12)) * scale).astype(SUFFIXES[suffix])
    optimum = run("rand_fasterpam", suffix, dist, list(range(9)), seed=4)[2]
    expected = run("rand_fasterpam", suffix, dist, optimum, seed=5)
    assert expected[3:] == (1, 0)
    for n_cpu in (1, 2, 8):
        got = run("par_fasterpam", suffix, dist, optimum, seed=5, n_cpu=n_cpu)
        np.testing.assert_array_equal(got[1], expected[1])
        np.testing.assert_array_equal(got[2], optimum)
        assert got[3:] == (1, 0)


@pytest.mark.parametrize("suffix", ["f32", "f64"])
def test_par_fasterpam_takes_the_swaps_of_rand_fasterpam_on_nan_and_negative_values(suffix):
    # Comparisons with NaN are false and negative values order below the
    # zero of an object's own medoid: the candidates read through their
    # column codes must skip and take exactly the terms rand_fasterpam does.
    D = tie_free(400, 11)
    rng = np.random.default_rng(11)
    D[rng.random(D.shape) < 0.01] = np.nan
    D[rng.random(D.shape) < 0.01] *= -1
    D = np.tril(D, -1) + np.tril(D, -1).T
    dist = condensed(D).astype(SUFFIXES[suffix])
    start = list(range(0, 400, 40))
    expected = run("rand_fasterpam", suffix, dist, start, seed=2)
    assert expected[4] > 0
    for n_cpu in (1, 2, 8):
        got = run("par_fasterpam", suffix, dist, start, seed=2, n_cpu=n_cpu)
        np.testing.assert_array_equal(got[1], expected[1])
        np.testing.assert_array_equal(got[2], expected[2])
        assert got[3:] == expected[3:]


def test_wrapping_sums_are_twos_complement():
    D = wrapping_matrix(6, 1)
    loss = run("fasterpam", "i64", condensed(D), [0, 1, 2, 3, 4, 5])[0]
    assert loss == 0
    loss = run("fasterpam", "i64", condensed(D), [0, 1], max_iter=0)[0]
    exact = int(D[:, [0, 1]].min(axis=1).astype(object).sum())
    assert loss == (exact + 2**63) % 2**64 - 2**63


@pytest.mark.parametrize("family", ["rand_fasterpam", "par_fasterpam"])
def test_same_seed_same_result(family):
    dist = condensed(tie_free(80, 3))
    first = run(family, "f64", dist, [0, 1, 2, 3, 4], seed=12345)
    again = run(family, "f64", dist, [0, 1, 2, 3, 4], seed=12345)
    assert first[0] == again[0] and first[3:] == again[3:]
    np.testing.assert_array_equal(first[2], again[2])


@pytest.mark.parametrize("family", SWAP_FAMILIES)
@pytest.mark.parametrize("start,max_iter", [(4, 100), (4, 0), (7, 3)])
def test_one_medoid_is_the_best_single_medoid(family, start, max_iter):
    D = integer_matrix(12, 2)
    D[7] = D[:, 7] = 0 + D[4]  # 7 is a copy of 4 (same totals): the current medoid wins the tie
    D[7, 7] = 0
    D[7, 4] = D[4, 7] = 0
    totals = D.sum(axis=0)
    best = int(np.argmin(totals))
    expected_medoid = start if totals[start] == totals[best] else best
    loss, labels, meds, n_iter, n_swap = run(family, "i64", condensed(D), [start], max_iter)
    assert (loss, meds.tolist(), n_iter, n_swap) == (totals[expected_medoid], [expected_medoid], 1,
                                                     int(expected_medoid != start))
    assert labels.tolist() == [0] * 12


# --- PAM BUILD -------------------------------------------------------------------------

def build_case(name):
    D = integer_matrix(9, 7)
    if name == "duplicates":
        D = integer_matrix(4, 8)
        D = D[np.ix_([0, 1, 2, 3, 0, 1, 2, 3], [0, 1, 2, 3, 0, 1, 2, 3])]
    elif name == "non_symmetric":
        D = D + np.triu(np.random.default_rng(1).integers(1, 90, size=D.shape), 1)
    elif name == "diagonal":
        D = D + np.diag(np.arange(1, 10) * 7)
    return D


@pytest.mark.parametrize("name,k", [("plain", 1), ("plain", 3), ("plain", 9), ("duplicates", 6),
                                    ("non_symmetric", 3), ("diagonal", 1), ("diagonal", 4)])
@pytest.mark.parametrize("suffix", list(SUFFIXES))
def test_pam_build_matches_reference(name, k, suffix):
    D = build_case(name).astype(SUFFIXES[suffix])
    loss, labels, meds, one = fn("pam_build", suffix)(D, k)
    ref_loss, ref_labels, ref_meds = pam_build(D.astype(np.int64), k)
    assert (loss, labels.tolist(), meds.tolist(), one) == (ref_loss, ref_labels, ref_meds, 1)
    assert isinstance(loss, float if suffix[0] == "f" else int)
    if name == "duplicates":
        assert len(meds) == 4 and loss == 0
    if name == "plain" and k == 9:
        assert loss == 0 and labels.tolist() == [meds.tolist().index(o) for o in range(9)]


def test_pam_build_on_float_data_and_strided_views():
    D = tie_free(25, 4)
    D[3, 5] += 0.5  # not symmetric
    ref = pam_build(D, 4)
    for view in (D, np.asfortranarray(D), D[::-1, ::-1][::-1, ::-1].copy()[::1],
                 np.ascontiguousarray(D.T).T):
        loss, labels, meds, _ = _vesk._pam_build_f64(view, 4)
        assert (loss, labels.tolist(), meds.tolist()) == ref
    # A reversed array is read through its negative strides.
    R = np.ascontiguousarray(D[::-1, ::-1])
    loss, labels, meds, _ = _vesk._pam_build_f64(R[::-1, ::-1], 4)
    assert (loss, labels.tolist(), meds.tolist()) == ref
    # A misaligned array is read too.
    raw = np.zeros(D.size * 8 + 1, dtype=np.uint8)
    mis = raw[1:].view(np.float64).reshape(D.shape)
    mis[...] = D
    assert not mis.flags.aligned
    loss, labels, meds, _ = _vesk._pam_build_f64(mis, 4)
    assert (loss, labels.tolist(), meds.tolist()) == ref


@pytest.mark.parametrize("k,text", [(0, "invalid N"), (4, "k must be at most N")])
def test_pam_build_k_checks(k, text):
    assert panic_text(_vesk._pam_build_f64, np.zeros((3, 3)), k) == text


def test_pam_build_refuses_non_square():
    assert panic_text(_vesk._pam_build_i32, np.zeros((3, 4), np.int32), 1) == \
        "assertion `left == right` failed (left: 3, right: 4)"


# --- edge cases ------------------------------------------------------------------------

@pytest.mark.parametrize("family", SWAP_FAMILIES)
@pytest.mark.parametrize("suffix", list(SUFFIXES))
def test_single_object(family, suffix):
    empty = np.zeros(0, SUFFIXES[suffix])
    loss, labels, meds, n_iter, n_swap = run(family, suffix, empty, [0])
    assert (loss, labels.tolist(), meds.tolist(), n_iter, n_swap) == (0, [0], [0], 1, 0)
    assert panic_text(run, family, suffix, empty, [0, 0]) == "k must be at most N"
    assert panic_text(run, family, suffix, empty, []) == "invalid N"


@pytest.mark.parametrize("family", SWAP_FAMILIES)
def test_edges_of_the_swap_loop(family):
    D = tie_free(20, 9)
    dist = condensed(D)
    start = np.array([0, 5, 10], dtype=np.uint64)
    # max_iter 0: the initial assignment.
    loss, labels, meds, n_iter, n_swap = run(family, "f64", dist, start, 0)
    assert (n_iter, n_swap, meds.tolist()) == (0, 0, start.tolist())
    np.testing.assert_array_equal(labels, D[:, start].argmin(axis=1))
    assert loss == pytest.approx(loss_of(D, start), rel=1e-12)
    # A local optimum: one iteration, no swap.
    _, _, opt, _, _ = run(family, "f64", dist, start)
    loss, _, meds, n_iter, n_swap = run(family, "f64", dist, opt)
    assert (n_iter, n_swap) == (1, 0)
    np.testing.assert_array_equal(meds, opt)
    # k = N: every object its own medoid.
    everyone = np.random.default_rng(0).permutation(20)
    loss, labels, meds, n_iter, n_swap = run(family, "f64", dist, everyone)
    assert (loss, n_iter, n_swap) == (0.0, 1, 0)
    np.testing.assert_array_equal(meds[labels], np.arange(20))


@pytest.mark.parametrize("family,medoids,n_iter,n_swap", [
    # Candidate 2's change is NaN (object 2's nearest distance is): the
    # eager search takes it, the best-exchange searches end without it.
    ("fasterpam", [2, 1], 2, 1),
    ("rand_fasterpam", [2, 1], 2, 1),
    ("par_fasterpam", [2, 1], 2, 1),
    ("fastpam1", [0, 1], 1, 0),
    ("pam_swap", [0, 1], 1, 0),
])
def test_nan_rules(family, medoids, n_iter, n_swap):
    loss, _, meds, it, swaps = run(family, "f64", np.array([1.0, np.nan, 2.0]), [0, 1], 10)
    assert (meds.tolist(), it, swaps) == (medoids, n_iter, n_swap)
    assert (loss == 1.0) if n_swap else np.isnan(loss)


def test_duplicate_medoids_take_the_highest_slot():
    dist = condensed(tie_free(10, 1))
    _, labels, _, _, _ = run("fasterpam", "f64", dist, [3, 3, 6], max_iter=0)
    assert labels[3] == 1 and labels[6] == 2


# --- arguments and errors --------------------------------------------------------------

@pytest.mark.parametrize("family", SWAP_FAMILIES)
def test_meds_is_left_unchanged_and_results_are_new(family):
    dist = condensed(tie_free(30, 2))
    meds = np.array([0, 1, 2], dtype=np.uint64)
    _, _, out, _, _ = run(family, "f64", dist, meds)
    assert meds.tolist() == [0, 1, 2] and out.tolist() != [0, 1, 2]
    assert out.flags.writeable and out.dtype == np.uint64


def test_names():
    assert _vesk._fasterpam_f64.__name__ == "fasterpam_f64"
    assert not hasattr(_vesk, "fasterpam_f64")


D5 = condensed(tie_free(5, 0))
M2 = np.array([0, 1], dtype=np.uint64)
STRIDED = np.arange(20, dtype=np.float64)[::2]
NOT_CONTIGUOUS = "The given array is not contiguous or is misaligned."
BAD_LENGTH = "condensed distance vector length must be n*(n-1)/2 for some integer n"


@pytest.mark.parametrize("args,error,text", [
    ((D5.astype(np.float32), M2, 5), TypeError, "argument 'dist': 'ndarray' object is not an instance of 'ndarray'"),
    ((np.zeros((5, 5)), M2, 5), TypeError, "argument 'dist': 'ndarray' object is not an instance of 'ndarray'"),
    ((list(D5), M2, 5), TypeError, "argument 'dist': 'list' object is not an instance of 'ndarray'"),
    ((D5.astype(np.float32), M2.astype(np.int64), -1), TypeError, "argument 'dist'"),
    ((D5, M2.astype(np.int64), 5), TypeError, "argument 'meds': 'ndarray' object is not an instance of 'ndarray'"),
    ((D5, M2, -1), OverflowError, None),
    ((D5, M2, 2**64), OverflowError, None),
    ((D5, M2, 1.5), TypeError, "argument 'max_iter'"),
    ((STRIDED, M2, 5), TypeError, NOT_CONTIGUOUS),
    ((D5, np.arange(4, dtype=np.uint64)[::2], 5), TypeError, NOT_CONTIGUOUS),
    ((D5[:2], np.arange(4, dtype=np.uint64)[::2], 5), TypeError, NOT_CONTIGUOUS),  # meds is copied first
    ((D5[:2], M2, 5), ValueError, BAD_LENGTH),
])
def test_argument_errors_in_order(args, error, text):
    with pytest.raises(error) as info:
        _vesk._fasterpam_f64(*args)
    assert type(info.value) is error
    if text:
        assert str(info.value).startswith(text)
    if error is OverflowError:
        assert "argument" not in str(info.value)


@pytest.mark.parametrize("suffix,dtype", [("i32", np.int64), ("f64", np.float32), ("i64", np.int32)])
def test_element_type_is_exact(suffix, dtype):
    with pytest.raises(TypeError, match="argument 'dist'"):
        fn("fasterpam", suffix)(np.zeros(3, dtype), M2, 1)


def test_condensed_lengths():
    assert run("fasterpam", "f64", np.ones(3), [0, 1])[1].shape == (3,)
    assert run("fasterpam", "f64", np.ones(6), [0, 1])[1].shape == (4,)
    with pytest.raises(ValueError, match=r"n\*\(n-1\)/2"):
        run("fasterpam", "f64", np.ones(2), [0, 1])


@pytest.mark.parametrize("family", SWAP_FAMILIES)
@pytest.mark.parametrize("meds", [[5], [0, 5], [1, 2**40]])
def test_medoid_numbers_are_checked(family, meds):
    assert panic_text(run, family, "f64", D5, meds) == \
        f"medoid number {max(meds)} is out of range for N = 5"


def test_assertions_come_before_the_medoid_check():
    assert panic_text(run, "fasterpam", "f64", D5, [9] * 6) == "k must be at most N"


@pytest.mark.parametrize("family,extra", [("rand_fasterpam", (-1,)), ("par_fasterpam", (0, -1)),
                                          ("par_fasterpam", (-1, 0))])
def test_negative_seed_and_n_cpu(family, extra):
    with pytest.raises(OverflowError):
        fn(family, "f64")(D5, M2, 5, *extra)


def test_seed_range():
    for seed in (0, 2**64 - 1):
        assert run("rand_fasterpam", "f64", D5, M2, seed=seed)[3] >= 1


def test_par_fasterpam_n_cpu_above_the_pool_limit_is_lowered():
    dist = condensed(integer_matrix(12, 3))
    expected = run("rand_fasterpam", "i64", dist, [0, 1], seed=5)
    got = run("par_fasterpam", "i64", dist, [0, 1], seed=5, n_cpu=10**6)
    assert got[0] == expected[0] and got[3:] == expected[3:]


# --- Ctrl-C ----------------------------------------------------------------------------

LONG_N = 3000


@pytest.fixture(scope="module")
def long_input():
    rng = np.random.default_rng(0)
    return rng.random(LONG_N * (LONG_N - 1) // 2), rng.choice(LONG_N, 40, replace=False).astype(np.uint64)


@pytest.fixture(scope="module")
def longer_f32_input():
    # Parallel FasterPAM on one thread over 6,000 objects: more than a second.
    n = 6000
    rng = np.random.default_rng(0)
    return rng.random(n * (n - 1) // 2, dtype=np.float32), rng.choice(n, 40, replace=False).astype(np.uint64)


@pytest.mark.parametrize("call, data", [
    (lambda d, m: _vesk._pam_swap_f64(d, m, 1000), "long_input"),
    (lambda d, m: _vesk._par_fasterpam_f32(d, m, 1000, 0, 1), "longer_f32_input"),
    (lambda d, m: _vesk._pam_build_f64(np.broadcast_to(d[:LONG_N], (LONG_N, LONG_N)), 300), "long_input"),
], ids=["pam_swap", "par_fasterpam", "pam_build"])
def test_ctrl_c_stops_a_long_call(call, data, request):
    dist, meds = request.getfixturevalue(data)
    assert interrupted_from_outside(0.3, lambda: call(dist, meds)) < 3.0  # the call itself would take longer
    with signal_from_outside(0.1, raise_value_error), pytest.raises(ValueError, match="^boom$"):
        call(dist, meds)
    # The next call runs to its end.
    assert run("fasterpam", "f64", D5, M2)[3] >= 1


@pytest.mark.huge_alloc
def test_a_condensed_copy_beyond_memory_is_memory_error():
    # A view that claims N = 2^21 objects (17 TiB of values) over one value:
    # the copy is refused before anything is read.
    n = 2**21
    huge = np.lib.stride_tricks.as_strided(np.zeros(1), shape=(n * (n - 1) // 2,), strides=(8,))
    assert huge.flags.c_contiguous
    with pytest.raises(MemoryError):
        _vesk._fasterpam_f64(huge, M2, 1)
