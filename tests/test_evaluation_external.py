"""External measures: two labelings compared through their contingency
table, against scikit-learn and SciPy and the worked examples."""
import math
import subprocess
import sys
import textwrap

import numpy as np
import pytest
from scipy.optimize import linear_sum_assignment
from scipy.stats import entropy
from sklearn import metrics
from sklearn.metrics.cluster import contingency_matrix, pair_confusion_matrix
from sklearn.metrics.cluster._expected_mutual_info_fast import expected_mutual_information

from revuvu import _vesk

from evaluation_reference import panics

MEASURES = ["pair_counting", "entropy_measures", "bcubed", "set_matching_purity",
            "maximum_matching_accuracy", "pair_sets_index"]
A = np.array([0, 0, 1, 1])
B = np.array([0, 0, 0, 1])


def labelings(n, k1, k2, seed, spread=1):
    """Two random labelings; `spread` scatters the label values (a wide
    range, negatives included) without changing the partitions."""
    rng = np.random.default_rng(seed)
    l1 = rng.integers(0, k1, n) * spread - (k1 // 2) * spread
    l2 = rng.integers(0, k2, n) * spread
    return l1.astype(np.int64), l2.astype(np.int64)


# (n, clusters of labels1, clusters of labels2, spread): few clusters go
# through a dense count, many through the sorted sparse cells, scattered
# labels through the hash numbering.
SHAPES = [(3000, 5, 7, 1), (3000, 60, 40, 1), (1000, 400, 300, 1), (1000, 20, 300, 10**12), (2500, 1, 9, 1)]


@pytest.mark.parametrize("n,k1,k2,spread", SHAPES)
def test_against_scikit_learn(n, k1, k2, spread):
    l1, l2 = labelings(n, k1, k2, seed=k1 + k2, spread=spread)
    pc = _vesk.pair_counting(l1, l2)
    c = pair_confusion_matrix(l1, l2)
    assert (pc["in_both"], pc["in_first"], pc["in_second"], pc["in_none"]) == (c[1, 1], c[1, 0], c[0, 1], c[0, 0])
    assert pc["rand_index"] == pytest.approx(metrics.rand_score(l1, l2), rel=1e-12)
    assert pc["adjusted_rand_index"] == pytest.approx(metrics.adjusted_rand_score(l1, l2), rel=1e-9, abs=1e-12)
    assert pc["fowlkes_mallows"] == pytest.approx(metrics.fowlkes_mallows_score(l1, l2), rel=1e-12)

    em = _vesk.entropy_measures(l1, l2)
    assert em["mutual_information"] == pytest.approx(metrics.mutual_info_score(l1, l2), rel=1e-9, abs=1e-12)
    for method in ["arithmetic", "geometric", "min", "max"]:
        expected = metrics.normalized_mutual_info_score(l1, l2, average_method=method)
        # scikit-learn calls two single-cluster labelings a perfect match
        if not (k1 == 1 and k2 == 1):
            assert em[f"{method}_nmi"] == pytest.approx(expected, rel=1e-9, abs=1e-12)
    assert em["entropy_first"] == pytest.approx(entropy(np.unique(l1, return_counts=True)[1]), rel=1e-12, abs=1e-15)
    assert em["entropy_second"] == pytest.approx(entropy(np.unique(l2, return_counts=True)[1]), rel=1e-12)
    joint = contingency_matrix(l1, l2)
    assert em["entropy_joint"] == pytest.approx(entropy(joint[joint > 0]), rel=1e-12)
    emi = expected_mutual_information(contingency_matrix(l1, l2, sparse=False), n)
    assert em["expected_mutual_information"] == pytest.approx(emi, rel=1e-9, abs=1e-12)

    rows, cols = linear_sum_assignment(-joint)
    assert _vesk.maximum_matching_accuracy(l1, l2) == joint[rows, cols].sum() / n


# The worked examples: (function, labels1, labels2, options, expected values)
EXAMPLES = [
    ("pair_counting", A, B, {}, dict(in_both=2, in_first=2, in_second=4, in_none=4, f1=0.4, precision=1 / 3,
                                     recall=0.5, fowlkes_mallows=math.sqrt(1 / 6), rand_index=0.5,
                                     adjusted_rand_index=0.0, jaccard=0.25, mirkin=6)),
    ("pair_counting", A, B, {"self_pairing": True}, dict(in_both=6, in_first=2, in_second=4, in_none=4)),
    ("pair_counting", [-1, -1, 0, 0], [0, 0, 0, 0], {"noise_label1": -1, "break_noise_clusters": True},
     dict(in_both=2, in_first=0, in_second=10, in_none=0)),
    ("pair_counting", [-1, -1, 0, 0], [0, 0, 0, 0], {"noise_label1": -1}, dict(in_both=4, in_first=0, in_second=8, in_none=0)),
    ("pair_counting", [-1, -1, 0, 0], [0, 0, 0, 0], {"noise_label1": -1, "break_noise_clusters": True, "self_pairing": True},
     dict(in_both=6, in_first=0, in_second=10, in_none=0)),
    ("pair_counting", [0, 0, 1, 1], [5, 5, 9, 9], {"noise_label2": 9, "break_noise_clusters": True},
     dict(in_both=2, in_first=2, in_second=0, in_none=8)),
    ("pair_counting", [0, 0, 1, 1], [5, 5, 9, 9], {"noise_label2": 7, "break_noise_clusters": True},
     dict(in_both=4, in_first=0, in_second=0, in_none=8)),
    ("pair_counting", [0, 0, 1, 2], [0, 0, 1, 2], {}, dict(f1=1.0, precision=1.0, recall=1.0, fowlkes_mallows=1.0,
                                                      rand_index=1.0, adjusted_rand_index=1.0, jaccard=1.0, mirkin=0)),
    ("pair_counting", [0, 1, 2], [3, 4, 5], {}, dict(in_both=0, in_first=0, in_second=0, in_none=6, f1=0.0,
                                                  fowlkes_mallows=0.0, jaccard=0.0, adjusted_rand_index=0.0, rand_index=1.0)),
    ("pair_counting", [7], [7], {}, dict(in_both=0, in_first=0, in_second=0, in_none=0, f1=0.0, rand_index=0.0,
                                        adjusted_rand_index=0.0)),
    ("bcubed", A, B, {}, dict(precision=0.25, recall=0.5, f1=1 / 3)),
    ("bcubed", A, B, {"self_pairing": True}, dict(precision=2 / 3, recall=0.75, f1=12 / 17)),
    ("bcubed", [0, 0, 1, 1], [3, 3, 2, 2], {}, dict(precision=1.0, recall=1.0, f1=1.0)),
    ("bcubed", [0, 1, 2], [0, 1, 2], {}, dict(precision=0.0, recall=0.0, f1=0.0)),
    ("bcubed", [0, 1, 2], [0, 1, 2], {"self_pairing": True}, dict(precision=1.0, recall=1.0, f1=1.0)),
    ("set_matching_purity", A, B, {}, dict(purity=0.75, inverse_purity=0.75, f_first=11 / 15, f_second=23 / 30)),
    ("entropy_measures", A, A, {}, dict(entropy_first=math.log(2), entropy_second=math.log(2), entropy_joint=math.log(2),
                                        mutual_information=math.log(2), variation_of_information=0.0,
                                        expected_mutual_information=0.231049, joint_nmi=1.0, min_nmi=1.0, max_nmi=1.0,
                                        arithmetic_nmi=1.0, geometric_nmi=1.0, normalized_vi=0.0,
                                        upper_bound_vi=math.log(4))),
    ("entropy_measures", [0, 0, 0, 1, 1, 1], [0, 0, 1, 1, 2, 2], {},
     dict(entropy_first=math.log(2), entropy_second=math.log(3), entropy_joint=1.329661, mutual_information=0.462098,
          variation_of_information=0.867563, expected_mutual_information=0.277259, upper_bound_vi=math.log(6))),
    ("entropy_measures", [0, 0, 0, 0, 1], [0, 0, 0, 1, 1], {},
     dict(mutual_information=math.log(5 / 4), expected_mutual_information=0.160354)),
    ("entropy_measures", [4, 4, 4, 4], [0, 1, 1, 2], {},
     dict(entropy_first=0.0, mutual_information=0.0, joint_nmi=0.0, min_nmi=0.0, max_nmi=0.0, arithmetic_nmi=0.0,
          geometric_nmi=0.0, conditional_entropy_second=1.0397207708399179, upper_bound_mi=0.0)),
    ("pair_sets_index", A, B, {}, dict(psi=1 / 3, simplified_psi=1 / 6)),
    ("pair_sets_index", [1, 1, 1], [2, 2, 2], {}, dict(psi=1.0, simplified_psi=1.0)),
    ("pair_sets_index", [0, 0, 1, 1, 2], [5, 5, 3, 3, 4], {}, dict(psi=1.0, simplified_psi=1.0)),
    ("maximum_matching_accuracy", A, B, {}, 0.75),
    ("maximum_matching_accuracy", [1, 1, 1], [2, 2, 2], {}, 1.0),
    ("maximum_matching_accuracy", [0, 1, 2], [0, 0, 0], {}, 1 / 3),
    ("maximum_matching_accuracy", [0, 0, 1, 1, 2], [5, 5, 3, 3, 4], {}, 1.0),
]


@pytest.mark.parametrize("name,l1,l2,options,expected", EXAMPLES)
def test_worked_examples(name, l1, l2, options, expected):
    got = getattr(_vesk, name)(np.array(l1, np.int64), np.array(l2, np.int64), **options)
    if not isinstance(expected, dict):
        assert got == pytest.approx(expected, abs=1e-15)
        return
    for key, value in expected.items():
        if isinstance(value, int):
            assert type(got[key]) is int and got[key] == value, key
        else:
            assert got[key] == pytest.approx(value, abs=5e-7), key


KEYS = {
    "pair_counting": ["in_both", "in_first", "in_second", "in_none", "f1", "precision", "recall", "fowlkes_mallows",
                      "rand_index", "adjusted_rand_index", "jaccard", "mirkin"],
    "entropy_measures": ["entropy_first", "entropy_second", "entropy_joint", "mutual_information",
                         "variation_of_information", "expected_mutual_information", "conditional_entropy_first",
                         "conditional_entropy_second", "upper_bound_mi", "upper_bound_vi", "joint_nmi", "min_nmi",
                         "max_nmi", "arithmetic_nmi", "geometric_nmi", "normalized_vi"],
    "bcubed": ["precision", "recall", "f1"],
    "set_matching_purity": ["purity", "inverse_purity", "f_first", "f_second"],
    "pair_sets_index": ["simplified_psi", "psi"],
}


@pytest.mark.parametrize("name", MEASURES)
@pytest.mark.parametrize("labels", [[], [3]], ids=["empty", "single"])
def test_empty_and_single_object_give_zeros(name, labels):
    got = getattr(_vesk, name)(np.array(labels, np.int64), np.array(labels, np.int64))
    if name == "maximum_matching_accuracy":
        assert got == (0.0 if not labels else 1.0)
        return
    assert list(got) == KEYS[name]
    if labels and name == "pair_sets_index":
        assert list(got.values()) == [1.0, 1.0]
    elif labels and name in ("bcubed", "set_matching_purity"):
        assert all(v == (0.0 if name == "bcubed" else 1.0) for v in got.values())
    else:
        assert all(v == 0 for v in got.values())


@pytest.mark.parametrize("name", ["entropy_measures", "bcubed", "set_matching_purity", "pair_sets_index",
                                  "maximum_matching_accuracy"])
def test_noise_options_do_not_change_the_other_measures(name):
    l1, l2 = labelings(200, 4, 6, seed=3)
    f = getattr(_vesk, name)
    base = f(l1, l2, self_pairing=name != "bcubed")
    assert f(l1, l2, self_pairing=name != "bcubed", break_noise_clusters=True,
             noise_label1=int(l1[0]), noise_label2=int(l2[0])) == base


def test_views_are_read_in_their_own_order():
    l1, l2 = labelings(400, 5, 7, seed=1)
    wide1, wide2 = np.repeat(l1, 2), np.repeat(l2, 2)
    for name in MEASURES:
        f = getattr(_vesk, name)
        assert f(wide1[::2], wide2[::2]) == f(l1, l2)
        assert f(l1[::-1], l2[::-1]) == f(l1[::-1].copy(), l2[::-1].copy())


def test_relabelling_leaves_the_matching_measures_unchanged():
    l1, l2 = labelings(500, 6, 6, seed=2)
    perm = np.array([4, 0, 5, 2, 1, 3])
    for name in ["pair_sets_index", "maximum_matching_accuracy", "pair_counting"]:
        f = getattr(_vesk, name)
        assert f(perm[l1], l2) == pytest.approx(f(l1, l2), rel=1e-12)


def test_emi_is_computed_up_to_ten_thousand_objects():
    # Large balanced clusters: the probability of the smallest count
    # underflows, and the terms must still follow from the larger ones.
    l1, l2 = labelings(10001, 3, 4, seed=4)
    head1, head2 = l1[:10000], l2[:10000]
    emi = expected_mutual_information(contingency_matrix(head1, head2, sparse=False), 10000)
    assert emi > 0
    assert _vesk.entropy_measures(head1, head2)["expected_mutual_information"] == pytest.approx(emi, rel=1e-9)
    assert _vesk.entropy_measures(l1, l2)["expected_mutual_information"] == 0.0


GOOD = np.array([0, 1, 1], np.int64)


@pytest.mark.parametrize("args,kwargs,error,text", [
    ((GOOD.astype(np.int32), GOOD), {}, TypeError, "argument 'labels1'"),
    ((GOOD, GOOD.astype(bool)), {}, TypeError, "argument 'labels2'"),
    ((GOOD.astype(float), GOOD.astype(np.int32)), {}, TypeError, "argument 'labels1'"),
    ((GOOD.reshape(1, 3), GOOD), {}, TypeError, "argument 'labels1'"),
    (([0, 1, 1], GOOD), {}, TypeError, "argument 'labels1'"),
    ((GOOD, GOOD), {"self_pairing": 1}, TypeError, "argument 'self_pairing'"),
    ((GOOD, GOOD), {"self_pairing": None}, TypeError, "argument 'self_pairing'"),
    ((GOOD, GOOD), {"break_noise_clusters": "yes", "noise_label1": "x"}, TypeError, "argument 'break_noise_clusters'"),
    ((GOOD, GOOD), {"noise_label1": "x"}, TypeError, "argument 'noise_label1'"),
    ((GOOD, GOOD), {"noise_label2": 1.5}, TypeError, "argument 'noise_label2'"),
    ((GOOD, GOOD), {"noise_label1": 2**63}, OverflowError, None),
    ((GOOD, GOOD[:2]), {"self_pairing": "no"}, TypeError, "argument 'self_pairing'"),
    ((GOOD,), {}, TypeError, "labels2"),
    ((GOOD, GOOD), {"noise": 1}, TypeError, "noise"),
])
@pytest.mark.parametrize("name", MEASURES)
def test_argument_errors(name, args, kwargs, error, text):
    with pytest.raises(error, match=text):
        getattr(_vesk, name)(*args, **kwargs)


@pytest.mark.parametrize("name", MEASURES)
def test_accepted_arguments(name):
    f = getattr(_vesk, name)
    assert f(GOOD, GOOD, np.bool_(True), np.True_, -1, np.int64(1)) == f(GOOD, GOOD, True, True, -1, 1)
    assert f(labels2=GOOD, labels1=GOOD, noise_label1=None) == f(GOOD, GOOD)


@pytest.mark.parametrize("name", MEASURES)
def test_length_mismatch_is_the_equality_assertion(name):
    with panics("label vectors must have equal length (left: 3, right: 4)"):
        getattr(_vesk, name)(np.zeros(3, np.int64), np.zeros(4, np.int64))


def test_matching_against_linear_sum_assignment_with_many_clusters():
    l1, l2 = labelings(4000, 300, 250, seed=7)
    joint = contingency_matrix(l1, l2)
    rows, cols = linear_sum_assignment(-joint)
    assert _vesk.maximum_matching_accuracy(l1, l2) == joint[rows, cols].sum() / 4000


@pytest.mark.huge_alloc
def test_all_distinct_labels_use_memory_proportional_to_n():
    # A dense table of 10^6 x 10^6 counts could never fit under the cap; the
    # K x K cost matrix of the matching measures cannot either and must be
    # MemoryError rather than an abort.
    script = textwrap.dedent("""
        import resource
        import numpy as np
        from revuvu import _vesk
        n = 10**6
        l1 = np.arange(n, dtype=np.int64)
        l2 = l1[::-1].copy() * 3
        def vm():
            return int([l for l in open("/proc/self/status") if l.startswith("VmSize")][0].split()[1]) * 1024
        resource.setrlimit(resource.RLIMIT_AS, (vm() + 400 * 2**20, resource.RLIM_INFINITY))
        pc = _vesk.pair_counting(l1, l2)
        assert (pc["in_both"], pc["in_none"], pc["rand_index"]) == (0, n * (n - 1), 1.0), pc
        em = _vesk.entropy_measures(l1, l2)
        assert abs(em["mutual_information"] - np.log(n)) < 1e-9, em
        assert _vesk.bcubed(l1, l2, True)["f1"] == 1.0
        assert _vesk.set_matching_purity(l1, l2)["purity"] == 1.0
        try:
            _vesk.maximum_matching_accuracy(l1, l2)
        except MemoryError:
            print("ok")
    """)
    out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=120)
    assert out.returncode == 0, out.stderr
    assert out.stdout.strip() == "ok"


@pytest.mark.parametrize("k", [1, 2, 5, 30])
def test_assignment_is_optimal(k):
    from revuvu import _vesk_testing as vt

    rng = np.random.default_rng(k)
    for cost in [rng.random((k, k)), -rng.integers(0, 4, (k, k)).astype(float)]:
        assigned = vt.cluster_assignment(cost)
        assert sorted(assigned) == list(range(k))
        rows, cols = linear_sum_assignment(cost)
        assert cost[np.arange(k), assigned].sum() == pytest.approx(cost[rows, cols].sum(), abs=1e-12)


@pytest.mark.parametrize("cost,expected", [
    (np.zeros((3, 3)), [0, 1, 2]),
    (np.array([[-1.0, -1.0], [-1.0, -1.0]]), [0, 1]),
    (np.array([[-2.0, -2.0, 0.0], [-2.0, -2.0, 0.0], [0.0, 0.0, 0.0]]), [0, 1, 2]),
    (np.zeros((0, 0)), []),
])
def test_assignment_ties_go_to_the_lowest_column(cost, expected):
    from revuvu import _vesk_testing as vt

    assert vt.cluster_assignment(cost) == expected
