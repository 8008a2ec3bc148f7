"""The ID estimators, local ID and IDOS: bit-exact against a pure-Python
reference on neighbour lists sorted from the module's own distances, the
worked numbers, scikit-dimension's Hill fit, argument errors and edge
cases."""

import math

import numpy as np
import pytest

import intrinsic_dimensionality_reference as ref
from revuvu import _vesk as v
from revuvu import _vesk_testing as t

NAN, INF = math.nan, math.inf
LIST_NAMES = list(ref.LIST_ESTIMATORS)


def suffix(data):
    return "_f32" if data.dtype == np.float32 else "_f64"


def vp_tree(data):
    return getattr(v, "build_vp_tree" + suffix(data))(data)


def call(family, data, *args, index=None, distance="euclidean"):
    index = vp_tree(data) if index is None else index
    return getattr(v, family + suffix(data))(data, *args, distance=distance, index=index)


def same(a, b):
    """Equal as floats, NaN equal to NaN."""
    return (math.isnan(a) and math.isnan(b)) or a == b


@pytest.fixture(scope="module", params=[np.float64, np.float32], ids=["f64", "f32"])
def cloud(request):
    """Points in three clusters of different spread, with duplicate rows."""
    rng = np.random.default_rng(11)
    data = np.vstack([rng.normal(size=(30, 3)), rng.normal(scale=0.2, size=(20, 2)) @ rng.normal(size=(2, 3)),
                      rng.uniform(-4, 4, size=(10, 3))])
    data[5] = data[4]
    data[6] = data[4]
    data[40] = data[12]
    data = data.astype(request.param)
    return data, ref.module_neighbours(v, data)


# --- the estimators ---------------------------------------------------------------


@pytest.mark.parametrize("L, expected", [
    ([0, 1, 2, 3, 4], dict(hill=1.2673609363, agg_hill=1.7903283105, mom=1, pwm=0.7, pwm2=0.5555555556,
                           lmoments=1.25, rv=NAN, zipf=1.3011279443, ged=1)),
    ([0, 1, 2], dict(hill=1 / math.log(2), agg_hill=2 / math.log(2), pwm=1, pwm2=1, rv=1, mom=NAN, lmoments=NAN,
                     zipf=1.4150374993)),
    ([0, 1, 1, 1, 1], dict(hill=NAN, agg_hill=NAN, mom=INF, pwm=INF, pwm2=INF, rv=NAN, zipf=-INF,
                           lmoments=NAN)),  # all equal: no second L-moment
    ([0, 1, 1], dict(ged=NAN)),
    ([0, 1, 2, 2], dict(ged=NAN)),
    ([0, 1, 2, 4], dict(pwm2=0.5)),
    ([0, 1.5, 2, 4], dict(pwm2=0.5)),
    ([0, 2], {name: NAN for name in LIST_NAMES}),
    ([0, 0, 0], {name: NAN for name in LIST_NAMES}),
    ([], {name: NAN for name in LIST_NAMES}),
    ([0, 1, 2, INF], dict(zipf=ref.zipf([0, 1, 2, INF]))),
])
def test_worked_distance_lists(L, expected):
    for name, want in expected.items():
        got = t.distance_list_estimate(name, np.array(L, dtype=np.float64))
        assert same(got, want) or math.isclose(got, want, rel_tol=1e-9), (name, got, want)


@pytest.mark.parametrize("dtype", [np.float64, np.float32])
def test_distance_list_estimators_are_bit_exact(dtype):
    rng = np.random.default_rng(5)
    lists = []
    for size in [2, 3, 4, 5, 8, 21]:
        for zeros in [1, 3]:
            body = np.sort(rng.exponential(size=size)).astype(dtype)
            lists.append(np.concatenate([np.zeros(zeros, dtype), body]))
    lists.append(np.array([0, 1, 2, 2, 2, 3, 3], dtype))  # ties
    for L in lists:
        for name in LIST_NAMES:
            want = ref.LIST_ESTIMATORS[name]([float(x) for x in L], dtype == np.float32)
            assert same(t.distance_list_estimate(name, L), want), (name, L)


@pytest.mark.parametrize("estimator", ref.ESTIMATORS)
def test_local_id_is_bit_exact(cloud, estimator):
    data, nb = cloud
    scores, meta = call("local_intrinsic_dimensionality", data, 7, estimator)
    want = np.array(ref.lid(estimator, nb, 7), dtype=data.dtype)
    np.testing.assert_array_equal(scores, want)
    assert scores.dtype == data.dtype and meta["label"] == "LID"
    assert meta["minimum"] == want.min() and meta["maximum"] == want.max()


@pytest.mark.parametrize("estimator, k_c, k_r", [("agg_hill", 6, 5), ("mom", 10, 2), ("alid", 5, 9),
                                                 ("rabid", 8, 8), ("ged", 4, 1), ("tightlid", 7, 70)])
def test_idos_is_bit_exact(cloud, estimator, k_c, k_r):
    data, nb = cloud
    scores, meta = call("intrinsic_dimensionality_outlier_score", data, k_c, k_r, estimator)
    np.testing.assert_array_equal(scores, ref.idos(estimator, nb, k_c, k_r))
    assert scores.dtype == np.float64 and meta["label"] == "IDOS" and type(meta["maximum"]) is float


@pytest.mark.parametrize("data, estimator, expected", [
    ([[0.0], [1], [3], [7], [15], [31]], "ged", 0.5381457189),
    ([[0.0], [1], [3], [7], [15], [31]], "alid", 1.3504573283),
    ([[0.0], [1], [3], [7], [15], [31]], "tightlid", 0.3866418947),
    ([[0.0], [1], [3], [7], [15], [31]], "abid", 1.0),
    ([[0.0], [1], [3], [7], [15], [31]], "rabid", 4 / 3),
    ([[0.0, 0], [1, 0], [0, 1], [-1, 0], [0, -1], [5, 5]], "abid", 2.0),
    ([[0.0, 0], [1, 0], [0, 1], [-1, 0], [0, -1], [5, 5]], "rabid", 4.0),
    ([[0.0, 0], [1, 0], [0, 1], [-1, 0], [0, -1], [5, 5]], "tightlid", 1.0),
])
def test_worked_points(data, estimator, expected):
    got = call("local_intrinsic_dimensionality", np.array(data), 3, estimator)[0][0]
    assert math.isclose(got, expected, rel_tol=1e-9)


def test_hill_close_to_scikit_dimension():
    skdim = pytest.importorskip("skdim")
    data = np.random.default_rng(2).normal(size=(400, 5))
    k = 15
    ours = call("local_intrinsic_dimensionality", data, k, "hill")[0]
    theirs = skdim.id.MLE(unbiased=False).fit_transform_pw(data, n_neighbors=k, n_jobs=1)
    np.testing.assert_allclose(ours, theirs, rtol=1e-12)


# --- names, arguments, index ------------------------------------------------------


@pytest.mark.parametrize("name, same_as", [(None, "agg_hill"), ("HILL", "hill"), ("Hill_ID", "hill"),
                                           ("AGGREGATED_HILL", "agg_hill"), ("Tight_LID", "tightlid"),
                                           ("Generalized_Expansion_Dimension", "ged"), ("ZIPF_ID", "zipf")])
def test_estimator_names(cloud, name, same_as):
    data, _ = cloud
    index = vp_tree(data)
    got = call("local_intrinsic_dimensionality", data, 5, name, index=index)[0]
    np.testing.assert_array_equal(got, call("local_intrinsic_dimensionality", data, 5, same_as, index=index)[0])


MESSAGE = ("unknown ID estimator '{}', valid values are: hill, agg_hill, mom, lmoments, pwm, pwm2, rv, ged, "
           "tightlid, alid, zipf, rabid, abid")


@pytest.mark.parametrize("family, args", [("local_intrinsic_dimensionality", (3,)),
                                          ("intrinsic_dimensionality_outlier_score", (3, 3)),
                                          ("intrinsic_stochastic_outlier_selection", (3,))])
@pytest.mark.parametrize("name, lowered", [("Moments", "moments"), ("", ""), ("hill ", "hill "),
                                           ("tight-lid", "tight-lid"), ("agghill", "agghill")])
def test_unknown_estimator(family, args, name, lowered):
    data = np.random.default_rng(0).normal(size=(10, 2))
    with pytest.raises(ValueError) as e:
        call(family, data, *args, name)
    assert str(e.value) == MESSAGE.format(lowered)


@pytest.mark.parametrize("family, args", [("local_intrinsic_dimensionality", (3,)),
                                          ("intrinsic_dimensionality_outlier_score", (3, 3)),
                                          ("intrinsic_stochastic_outlier_selection", (3,))])
def test_argument_errors_in_order(family, args):
    data = np.random.default_rng(0).normal(size=(10, 2))
    index = v.build_vp_tree_f64(data)
    f = getattr(v, family + "_f64")
    with pytest.raises(TypeError, match="'data'"):
        f(data.astype(np.float32), *args, 3, distance=5, index=None)
    with pytest.raises(OverflowError):
        f(data, -1, *args[1:], "hill", distance="euclidean", index=index)
    # A non-str estimator is a conversion error, ahead of a bad distance.
    with pytest.raises(TypeError, match="'estimator'"):
        f(data, *args, 3, distance="nope", index=index)
    with pytest.raises(TypeError, match="'index'"):
        f(data, *args, distance="euclidean", index=data)
    # The distance is judged before the estimator name.
    with pytest.raises(ValueError, match="distance"):
        f(data, *args, "foo", distance="nope", index=index)
    # The index is checked after both names and before any search.
    with pytest.raises(ValueError, match="ID estimator"):
        f(data, *args, "foo", distance="euclidean", index=v.build_linear_scan_f64(data))
    with pytest.raises((ValueError, TypeError)):
        f(data, *args, distance="euclidean", index=v.build_linear_scan_f64(data))
    with pytest.raises((ValueError, TypeError)):
        f(data, *args, distance="euclidean", index=v.build_vp_tree_f32(data.astype(np.float32)))
    with pytest.raises((ValueError, TypeError)):
        f(data, *args, distance="euclidean", index=v.build_vp_tree_f64(data[:5]))


@pytest.mark.parametrize("family, args", [("local_intrinsic_dimensionality", (4,)),
                                          ("intrinsic_dimensionality_outlier_score", (4, 4))])
def test_empty_and_single_rows(family, args):
    label = "LID" if family.startswith("local") else "IDOS"
    empty = np.zeros((0, 3))
    # No rows: no search, so an index nothing could search is accepted.
    scores, meta = call(family, empty, *args, index=v.build_linear_scan_f64(empty))
    assert scores.shape == (0,) and meta == {"label": label, "ascending": False, "baseline": 0.0, "minimum": 0.0,
                                             "maximum": 0.0, "theoretical_minimum": 0.0,
                                             "theoretical_maximum": INF}
    scores, meta = call(family, np.ones((1, 3)), *args)
    assert scores.tolist() == [0.0] and meta["minimum"] == meta["maximum"] == 0.0


@pytest.mark.parametrize("k", [0, 1])
def test_small_neighbourhoods_score_zero(cloud, k):
    data, _ = cloud
    assert not call("local_intrinsic_dimensionality", data, k, "hill")[0].any()
    assert not call("intrinsic_dimensionality_outlier_score", data, k, 5)[0].any()
    assert not call("intrinsic_dimensionality_outlier_score", data, 5, k)[0].any()


@pytest.mark.parametrize("huge", [10**12, 2**64 - 1])
def test_huge_k_acts_as_n(cloud, huge):
    data, _ = cloud
    n = len(data)
    index = vp_tree(data)
    for estimator in ["agg_hill", "tightlid", "abid"]:
        np.testing.assert_array_equal(call("local_intrinsic_dimensionality", data, huge, estimator, index=index)[0],
                                      call("local_intrinsic_dimensionality", data, n, estimator, index=index)[0])
    np.testing.assert_array_equal(
        call("intrinsic_dimensionality_outlier_score", data, huge, huge, index=index)[0],
        call("intrinsic_dimensionality_outlier_score", data, n, n, index=index)[0])


def test_lmoments_of_equal_distances_is_nan():
    assert math.isnan(t.distance_list_estimate("lmoments", np.array([0.0, 2, 2, 2])))


def test_f32_rounds_after_the_positivity_test():
    # A huge estimate beyond float32 becomes +inf rather than 0.
    data = np.array([[0.0], [1.0], [1.0 + 2**-20], [1.0 + 2**-19]], dtype=np.float32)
    got = call("local_intrinsic_dimensionality", data, 2, "rabid")[0]
    want = np.array(ref.lid("rabid", ref.module_neighbours(v, data), 2),
                    dtype=np.float32)
    np.testing.assert_array_equal(got, want)


@pytest.mark.parametrize("family, args", [("local_intrinsic_dimensionality", (6, "ged")),
                                          ("intrinsic_dimensionality_outlier_score", (6, 4, "pwm")),
                                          ("intrinsic_stochastic_outlier_selection", (6, "tightlid"))])
def test_any_layout_scores_as_its_c_order_copy(cloud, family, args):
    data, _ = cloud
    index = vp_tree(data)
    want = call(family, data, *args, index=index)[0]
    wide = np.repeat(data, 2, axis=1)[:, ::2]  # strided columns
    for layout in [np.asfortranarray(data), wide]:
        np.testing.assert_array_equal(call(family, layout, *args, index=index)[0], want)
