"""Outlier-ranking measures against scikit-learn, a rank-sum reference and
the worked examples; input checks and the ranking order."""
import math

import numpy as np
import pytest
from scipy.stats import rankdata
from sklearn import metrics

from revuvu import _vesk

from evaluation_reference import panics

FLOAT_MEASURES = [
    "outlier_auroc", "outlier_adjusted_auroc", "outlier_auprc", "outlier_adjusted_auprc",
    "outlier_average_precision", "outlier_adjusted_average_precision", "outlier_prg_auc", "outlier_adjusted_auprgc",
    "outlier_maximum_f1", "outlier_adjusted_maximum_f1", "outlier_r_precision", "outlier_adjusted_r_precision",
    "outlier_dcg", "outlier_ndcg", "outlier_adjusted_dcg",
]
ALL = FLOAT_MEASURES + ["outlier_pr_curve", "outlier_precision_at_k"]


def call(name, scores, labels, k=1):
    f = getattr(_vesk, name)
    s, l = np.asarray(scores, np.float64), np.asarray(labels, np.uint8)
    return f(s, l, k) if name == "outlier_precision_at_k" else f(s, l)


def random_ranking(n, seed, decimals=None, rate=0.1):
    rng = np.random.default_rng(seed)
    scores = rng.random(n)
    if decimals is not None:
        scores = np.round(scores, decimals)
    labels = (rng.random(n) < rate).astype(np.uint8)
    labels[:2] = [0, 1]
    return scores, labels


def sklearn_pr_points(scores, labels):
    """scikit-learn's curve from the highest threshold down, up to the first
    point of full recall, after the start point (0, 1)."""
    precision, recall, _ = metrics.precision_recall_curve(labels, scores)
    return recall[::-1], precision[::-1]


@pytest.mark.parametrize("decimals", [None, 2], ids=["distinct", "ties"])
def test_curves_against_scikit_learn(decimals):
    scores, labels = random_ranking(3000, seed=1, decimals=decimals)
    assert _vesk.outlier_auroc(scores, labels) == pytest.approx(metrics.roc_auc_score(labels, scores), rel=1e-12)
    curve = _vesk.outlier_pr_curve(scores, labels)
    recall, precision = sklearn_pr_points(scores, labels)
    m = len(recall)
    np.testing.assert_allclose(curve["recall"][:m], recall, rtol=1e-12)
    np.testing.assert_allclose(curve["precision"][:m], precision, rtol=1e-12)
    assert np.all(curve["recall"][m:] == 1.0)
    assert _vesk.outlier_auprc(scores, labels) == pytest.approx(metrics.auc(recall, precision), rel=1e-12)
    r, p = curve["recall"], curve["precision"]
    with np.errstate(invalid="ignore"):
        f1 = np.nan_to_num(2 * p * r / (p + r))
    assert _vesk.outlier_maximum_f1(scores, labels) == pytest.approx(f1.max(), rel=1e-12)
    dcg = metrics.dcg_score(labels[None, :], scores[None, :], ignore_ties=False)
    ndcg = metrics.ndcg_score(labels[None, :], scores[None, :], ignore_ties=False)
    assert _vesk.outlier_dcg(scores, labels) == pytest.approx(dcg, rel=1e-12)
    assert _vesk.outlier_ndcg(scores, labels) == pytest.approx(ndcg, rel=1e-12)
    if decimals is None:
        ap = metrics.average_precision_score(labels, scores)
        assert _vesk.outlier_average_precision(scores, labels) == pytest.approx(ap, rel=1e-12)


def rank_sum_auc(scores, labels):
    """Mann-Whitney AUC over order codes: NaN lowest, +0 equal to -0."""
    nan = np.isnan(scores)
    codes = np.zeros(len(scores))
    codes[~nan] = 1 + np.searchsorted(np.unique(scores[~nan]), scores[~nan])
    ranks = rankdata(codes)
    pos = labels != 0
    p, n = pos.sum(), (~pos).sum()
    return (ranks[pos].sum() - p * (p + 1) / 2) / (p * n)


def test_order_of_special_values_against_rank_sums():
    rng = np.random.default_rng(5)
    pool = np.array([np.nan, -np.nan, np.inf, -np.inf, 0.0, -0.0, 5e-324, -5e-324, 1e308, -1e308, 1.0, -1.0, 2.5])
    for _ in range(20):
        scores = rng.choice(pool, 300)
        scores[rng.random(300) < 0.5] = rng.normal(size=300)[:1]  # ties of an ordinary value too
        labels = rng.choice(np.array([0, 1, 2, 255], np.uint8), 300)
        labels[:2] = [0, 1]
        assert _vesk.outlier_auroc(scores, labels) == pytest.approx(rank_sum_auc(scores, labels), rel=1e-12)


@pytest.mark.parametrize("seed", [0, 1])
def test_large_ranking_against_scikit_learn(seed):
    scores, labels = random_ranking(200000, seed, decimals=3 if seed else None)
    assert _vesk.outlier_auroc(scores, labels) == pytest.approx(metrics.roc_auc_score(labels, scores), rel=1e-11)
    if not seed:
        ap = metrics.average_precision_score(labels, scores)
        assert _vesk.outlier_average_precision(scores, labels) == pytest.approx(ap, rel=1e-11)


S4, L4 = [4, 3, 2, 1], [1, 0, 1, 0]
TIED, LT = [1, 1, 1, 1], [1, 0, 1, 0]
D = [1 / math.log2(r + 1) for r in range(1, 6)]
IDEAL2 = 1 + 1 / math.log2(3)
AP_TIED = sum((1 + (2 - 1) * (j - 1) / 3) / j for j in range(1, 5)) / 4

# (function, scores, labels, expected; k for precision at k)
EXAMPLES = [
    ("outlier_auroc", S4, L4, 0.75), ("outlier_adjusted_auroc", S4, L4, 0.5),
    ("outlier_auprc", S4, L4, 19 / 24), ("outlier_average_precision", S4, L4, 5 / 6),
    ("outlier_prg_auc", S4, L4, 0.0), ("outlier_adjusted_auprgc", S4, L4, -1.0),
    ("outlier_maximum_f1", S4, L4, 0.8), ("outlier_r_precision", S4, L4, 0.5),
    ("outlier_dcg", S4, L4, 1.5), ("outlier_ndcg", S4, L4, 1.5 / IDEAL2),
    ("outlier_adjusted_average_precision", S4, L4, (5 / 6 - 0.5) / 0.5),
    ("outlier_adjusted_maximum_f1", S4, L4, (0.8 - 0.5) / 0.5),
    ("outlier_adjusted_r_precision", S4, L4, 0.0),
    ("outlier_auroc", TIED, LT, 0.5), ("outlier_auprc", TIED, LT, 0.75),
    ("outlier_average_precision", TIED, LT, AP_TIED), ("outlier_maximum_f1", TIED, LT, 2 / 3),
    ("outlier_dcg", TIED, LT, sum(D[:4]) / 4 * 2), ("outlier_adjusted_dcg", TIED, LT, 0.0),
    ("outlier_r_precision", [3, 2, 2, 1], [0, 1, 0, 1], 0.25),
    # perfect ranking: every PR point has precision 1 or recall 1
    ("outlier_auroc", [4, 3, 2, 1], [1, 1, 0, 0], 1.0), ("outlier_average_precision", [4, 3, 2, 1], [1, 1, 0, 0], 1.0),
    ("outlier_prg_auc", [4, 3, 2, 1], [1, 1, 0, 0], 0.0),
    # kept points (0, 0), (1/3, 1/2), (1/3, 1/3), (2/3, 1/2) as odds (0, 0), (0.5, 1), (0.5, 0.5), (2, 1)
    ("outlier_prg_auc", [6, 5, 4, 3, 2, 1], [0, 1, 0, 1, 1, 0], 0.5 * 1 * 0.5 + 0.0 + 1.5 * 1.5 * 0.5),
    # NaN last: the outlier with a NaN score ranks below the inlier
    ("outlier_auroc", [math.nan, 1.0], [1, 0], 0.0), ("outlier_auroc", [1.0, math.nan, 3.0], [0, 1, 1], 0.5),
    ("outlier_auroc", [math.nan, -math.inf], [0, 1], 1.0),
]


@pytest.mark.parametrize("name,scores,labels,expected", EXAMPLES)
def test_worked_examples(name, scores, labels, expected):
    assert call(name, scores, labels) == pytest.approx(expected, abs=1e-12)


def test_worked_pr_curve_and_precision_at_k():
    curve = _vesk.outlier_pr_curve(np.array(S4, float), np.array(L4, np.uint8))
    assert list(curve) == ["recall", "precision"]
    np.testing.assert_allclose(curve["recall"], [0, 0.5, 0.5, 1, 1])
    np.testing.assert_allclose(curve["precision"], [1, 1, 0.5, 2 / 3, 0.5])
    assert [call("outlier_precision_at_k", S4, L4, k) for k in (1, 2, 3, 4)] == pytest.approx([1, 0.5, 2 / 3, 0.5])
    assert [call("outlier_precision_at_k", TIED, LT, k) for k in (1, 2, 3, 4)] == [0.5] * 4
    assert call("outlier_adjusted_dcg", [3, 2, 2, 1], [0, 1, 0, 1]) < 0


PR_EMPTY = {"recall": [0.0], "precision": [1.0]}
PR_NONE = {"recall": [0.0, 1.0], "precision": [0.0, 0.0]}
NAN = math.nan
# function -> values for (empty input, all labels zero, all labels non-zero)
EDGES = {
    "outlier_auroc": (0.0, 0.5, 0.5), "outlier_adjusted_auroc": (-1.0, 0.0, 0.0),
    "outlier_auprc": (0.0, 0.0, 1.0), "outlier_adjusted_auprc": (NAN, 0.0, 0.0),
    "outlier_average_precision": (0.0, 0.0, 1.0), "outlier_adjusted_average_precision": (NAN, 0.0, 0.0),
    "outlier_prg_auc": (0.0, 0.0, 0.0), "outlier_adjusted_auprgc": (-1.0, -1.0, -1.0),
    "outlier_maximum_f1": (0.0, 0.0, 1.0), "outlier_adjusted_maximum_f1": (NAN, 0.0, 0.0),
    "outlier_r_precision": (0.0, 0.0, 1.0), "outlier_adjusted_r_precision": (0.0, 0.0, 0.0),
    "outlier_dcg": (0.0, 0.0, sum(D[:3])), "outlier_ndcg": (0.0, 0.0, 1.0), "outlier_adjusted_dcg": (0.0, 0.0, 0.0),
}


@pytest.mark.parametrize("name", FLOAT_MEASURES)
@pytest.mark.parametrize("case", [0, 1, 2], ids=["empty", "no_outliers", "all_outliers"])
def test_empty_and_one_class_inputs(name, case):
    scores, labels = [([], []), ([3.0, 2.0, 1.0], [0, 0, 0]), ([3.0, 2.0, 1.0], [1, 2, 255])][case]
    got = call(name, scores, labels)
    assert type(got) is float
    np.testing.assert_equal(got, EDGES[name][case])


def test_pr_curve_and_precision_at_k_edges():
    for (scores, labels), expected in [(([], []), PR_EMPTY), (([2.0, 1.0], [0, 0]), PR_NONE)]:
        got = call("outlier_pr_curve", scores, labels)
        assert {k: v.tolist() for k, v in got.items()} == expected
        assert all(v.dtype == np.float64 for v in got.values())
    assert [call("outlier_precision_at_k", [2.0, 1.0], [0, 0], k) for k in (1, 2)] == [0.0, 0.0]


@pytest.mark.parametrize("name", ALL)
def test_ties_ignore_input_order_and_sign_of_zero(name):
    a = call(name, [0.0, -0.0, 1.0], [0, 1, 0])
    b = call(name, [-0.0, 0.0, 1.0], [1, 0, 0])
    c = call(name, [1.0, np.nan, -np.nan], [0, 0, 1])
    d = call(name, [1.0, -np.nan, np.nan], [0, 1, 0])
    if name == "outlier_pr_curve":
        for x, y in [(a, b), (c, d)]:
            assert all(np.array_equal(x[k], y[k]) for k in x)
    else:
        assert (a, c) == (b, d)


@pytest.mark.parametrize("name", ALL)
def test_label_bytes_and_views(name):
    scores, labels = random_ranking(300, seed=3, decimals=1, rate=0.3)
    k = 17
    expected = call(name, scores, labels, k)
    marked = labels * np.uint8(2) + (labels * np.uint8(253))  # 1 -> 255, 0 -> 0
    wide_scores = np.repeat(scores, 2)[::2]
    reversed_scores = scores[::-1].copy()[::-1]
    for s, l in [(scores, marked), (wide_scores, np.repeat(labels, 2)[::2]), (reversed_scores, labels[::-1].copy()[::-1])]:
        got = getattr(_vesk, name)(s, l, k) if name == "outlier_precision_at_k" else getattr(_vesk, name)(s, l)
        if name == "outlier_pr_curve":
            assert all(np.array_equal(got[key], expected[key]) for key in got)
        else:
            assert got == expected


F64, U8 = np.array([2.0, 1.0]), np.array([1, 0], np.uint8)


@pytest.mark.parametrize("args,error,text", [
    ((F64.astype(np.float32), U8), TypeError, "argument 'scores'"),
    (([2.0, 1.0], U8), TypeError, "argument 'scores'"),
    ((F64.reshape(1, 2), U8), TypeError, "argument 'scores'"),
    ((F64, U8.astype(bool)), TypeError, "argument 'labels'"),
    ((F64, U8.astype(np.int64)), TypeError, "argument 'labels'"),
    ((F64.astype(np.int64), U8.astype(bool)), TypeError, "argument 'scores'"),
])
@pytest.mark.parametrize("name", ALL)
def test_argument_errors(name, args, error, text):
    f = getattr(_vesk, name)
    with pytest.raises(error, match=text):
        f(*args, 1) if name == "outlier_precision_at_k" else f(*args)


@pytest.mark.parametrize("k,error,text", [
    ("1", TypeError, "argument 'k'"), (1.0, TypeError, "argument 'k'"), (-1, OverflowError, None),
    (2**64, OverflowError, None),
])
def test_k_conversion(k, error, text):
    with pytest.raises(error, match=text):
        _vesk.outlier_precision_at_k(F64, U8, k)
    with pytest.raises(TypeError, match="argument 'labels'"):
        _vesk.outlier_precision_at_k(F64, U8.astype(bool), k)
    assert _vesk.outlier_precision_at_k(F64, U8, np.uint64(2)) == 0.5


@pytest.mark.parametrize("k", [0, 3])
def test_k_out_of_bounds(k):
    with panics("k out of bounds"):
        _vesk.outlier_precision_at_k(F64, U8, k)
    with panics("scores and labels mismatch (left: 2, right: 1)"):
        _vesk.outlier_precision_at_k(F64, U8[:1], k)
    with panics("k out of bounds"):
        _vesk.outlier_precision_at_k(np.array([]), np.array([], np.uint8), k)


@pytest.mark.parametrize("name", ALL)
@pytest.mark.parametrize("n_scores,labels", [(5, [1, 0, 0, 1]), (4, [0, 0, 0]), (0, [0])])
def test_length_mismatch(name, n_scores, labels):
    # Also where no label is non-zero: a mismatch is never a score of 0.0.
    with panics(f"scores and labels mismatch (left: {n_scores}, right: {len(labels)})"):
        call(name, np.arange(n_scores, dtype=float), labels)


@pytest.mark.parametrize("labels", [[1, 0, 1, 1, 0, 1, 0], [0, 1, 0, 0, 1, 0, 0], [1, 1, 0, 0, 0, 0, 1]])
def test_ties_count_the_mean_over_every_order_of_the_group(labels):
    # Scores 3, 2, 2, 2, 1, 1, 0: break the ties in every possible order
    # and average scikit-learn's values (and ours) over the orders.
    import itertools

    labels = np.array(labels, np.uint8)
    scores = np.array([3, 2, 2, 2, 1, 1, 0], float)
    groups = [[1, 2, 3], [4, 5]]
    orders = []
    for first in itertools.permutations(groups[0]):
        for second in itertools.permutations(groups[1]):
            broken = scores.copy()
            for group in (first, second):
                for place, i in enumerate(group):
                    broken[i] -= place * 0.01
            orders.append(broken)
    mean = lambda f: np.mean([f(s) for s in orders])
    assert _vesk.outlier_average_precision(scores, labels) == pytest.approx(
        mean(lambda s: metrics.average_precision_score(labels, s)), rel=1e-12)
    assert _vesk.outlier_dcg(scores, labels) == pytest.approx(
        mean(lambda s: metrics.dcg_score(labels[None, :], s[None, :])), rel=1e-12)
    for k in range(1, 8):
        assert _vesk.outlier_precision_at_k(scores, labels, k) == pytest.approx(
            mean(lambda s: _vesk.outlier_precision_at_k(s, labels, k)), rel=1e-12)
