"""SOS, kNN-SOS and ISOS: bit-exact against a pure-Python reference, the
worked numbers of the calibration and the combinations, PyOD's SOS, every
index kind and pool size, argument errors and Ctrl-C."""

import math

import numpy as np
import pytest

import intrinsic_dimensionality_reference as ref
from revuvu import _vesk as v
from test_interruptible import interrupted_from_outside, outputs_per_pool_size
from revuvu import _vesk_testing as t

INF = math.inf
UNNOMINATED = {1: 0.01104009820811455, 3: 0.01104009820811455, 4: 0.013289036544850495,
               6: 0.019801980198019802, 30: 0.09174311926605505}


def suffix(data):
    return "_f32" if data.dtype == np.float32 else "_f64"


def call(family, data, *args, index=None, estimator=None):
    index = getattr(v, "build_vp_tree" + suffix(data))(data) if index is None else index
    f = getattr(v, family + suffix(data))
    if family == "intrinsic_stochastic_outlier_selection":
        return f(data, *args, estimator, distance="euclidean", index=index)
    return f(data, *args, "euclidean", index=index)


@pytest.fixture(scope="module", params=[np.float64, np.float32], ids=["f64", "f32"])
def cloud(request):
    rng = np.random.default_rng(4)
    data = np.vstack([rng.normal(size=(40, 3)), rng.normal(loc=5, scale=0.3, size=(15, 3)),
                      rng.uniform(-8, 8, size=(5, 3))])
    data[3] = data[2]
    data[44] = data[43]
    data = data.astype(request.param)
    return data, ref.module_neighbours(v, data)


# --- calibration ------------------------------------------------------------------


@pytest.mark.parametrize("distances, perplexity, expected", [
    ([], 3.0, []),
    ([1.0], 1.0, [1.0]),
    ([1.0], 0.0, [1.0]),
    ([1.0], 0.5, [1.0]),  # unreachable target: the last normalised list, not +inf
    ([2.0], 0.5, [1.0]),
    ([3.0], 0.5, [1.0]),
    ([0.0, 0.0, 0.0], 3.0, [1 / 3] * 3),
    ([0.0, 0.0, 0.0, 0.0], 2.0, [0.25] * 4),
    ([1.0, 2.0, 3.0, 4.0], 0.0, [0.25] * 4),
])
def test_worked_affinities(distances, perplexity, expected):
    got = t.sos_affinities(np.array(distances, dtype=np.float64), perplexity)
    np.testing.assert_allclose(got, expected, rtol=1e-12)


def test_affinities_are_bit_exact():
    rng = np.random.default_rng(9)
    cases = []
    for m in [1, 2, 3, 7, 30]:
        for perplexity in [0.5, 1.0, 2.5, 5.0, 60.0]:
            d = np.sort(rng.exponential(size=m))
            cases.append((d, perplexity))
            cases.append((np.concatenate([[0.0, 0.0], d]), perplexity))
    cases.append((np.array([1e-300, 2e-300]), 1.5))
    cases.append((np.array([1.0, 1e6, INF]), 1.5))
    cases.append((np.array([1.0, 2.0, math.nan]), 1.5))
    for d, perplexity in cases:
        got = t.sos_affinities(d, perplexity).tolist()
        want = ref.affinities(d.tolist(), perplexity)
        assert [x if x == x else "nan" for x in got] == [x if x == x else "nan" for x in want], (d, perplexity)


# --- the detectors ----------------------------------------------------------------


@pytest.mark.parametrize("perplexity", [0.5, 1.0, 4.5, 20.0, 200.0])
def test_sos_is_bit_exact(cloud, perplexity):
    data, nb = cloud
    scores, meta = call("stochastic_outlier_selection", data, perplexity)
    np.testing.assert_array_equal(scores, np.array(ref.sos(nb, perplexity), dtype=data.dtype))
    assert scores.dtype == data.dtype and meta["label"] == "SOS"


@pytest.mark.parametrize("k", [1, 2, 4, 9, 30, 100])
def test_knn_sos_is_bit_exact(cloud, k):
    data, nb = cloud
    scores, meta = call("k_nearest_neighbors_sos", data, k)
    np.testing.assert_array_equal(scores, np.array(ref.knn_sos(nb, k), dtype=data.dtype))
    assert meta["label"] == "kNNSOS"


@pytest.mark.parametrize("estimator, k", [(e, 8) for e in ref.ESTIMATORS] + [("agg_hill", 1), ("mom", 3),
                                                                              ("tightlid", 70)])
def test_isos_is_bit_exact(cloud, estimator, k):
    data, nb = cloud
    scores, meta = call("intrinsic_stochastic_outlier_selection", data, k, estimator=estimator)
    np.testing.assert_array_equal(scores, np.array(ref.knn_sos(nb, k, estimator), dtype=data.dtype))
    assert meta["label"] == "ISOS"


def test_isos_without_finite_ids_is_knn_sos(cloud):
    data, _ = cloud
    np.testing.assert_array_equal(call("intrinsic_stochastic_outlier_selection", data, 1, estimator="hill")[0],
                                  call("k_nearest_neighbors_sos", data, 1)[0])


def test_sos_close_to_pyod():
    sos = pytest.importorskip("pyod.models.sos")
    data = np.random.default_rng(1).normal(size=(200, 4))
    for perplexity in [2.0, 4.5, 30.0]:
        theirs = sos.SOS(perplexity=perplexity, metric="euclidean").fit(data).decision_scores_
        np.testing.assert_allclose(call("stochastic_outlier_selection", data, perplexity)[0], theirs, rtol=1e-4)


@pytest.mark.parametrize("family, args", [("k_nearest_neighbors_sos", (3,)),
                                          ("intrinsic_stochastic_outlier_selection", (3,))])
def test_unnominated_and_chosen_rows(family, args):
    # On a line, k' = 1: each row nominates only its nearest, which scores 0.
    data = np.array([[0.0], [1.0], [3.0], [7.0]])
    scores = call(family, data, 1)[0]
    assert scores.tolist() == [0.0, 0.0, 0.0, UNNOMINATED[1]]
    # Every other row far away: the point at 100 is never nominated.
    data = np.vstack([np.random.default_rng(0).normal(size=(40, 2)), [[100.0, 100.0]]])
    for k, top in UNNOMINATED.items():
        assert call(family, data, k)[0][-1] == top


@pytest.mark.parametrize("rows, perplexity, expected", [
    ([0.0, 1.0], 1.0, [0.0, 0.0]),
    ([0.0, 1.0], 0.5, [0.0, 0.0]),
    ([0.0, 1.0, 3.0], math.nan, [1.0, 1.0, 1.0]),  # NaN affinities nominate nobody
])
def test_sos_small_cases(rows, perplexity, expected):
    data = np.array(rows)[:, None]
    assert call("stochastic_outlier_selection", data, perplexity)[0].tolist() == expected


@pytest.mark.parametrize("family, label", [("k_nearest_neighbors_sos", "kNNSOS"),
                                           ("intrinsic_stochastic_outlier_selection", "ISOS")])
def test_short_paths_score_zero_without_searching(family, label):
    data = np.random.default_rng(0).normal(size=(6, 2))
    plain = v.build_linear_scan_f64(data)
    scores, meta = call(family, data, 0, index=plain)
    assert scores.tolist() == [0.0] * 6 and meta["maximum"] == 0.0 and meta["label"] == label
    assert call(family, data[:1], 5, index=v.build_linear_scan_f64(data[:1]))[0].tolist() == [0.0]
    scores, meta = call(family, data[:0], 5, index=v.build_linear_scan_f64(data[:0]))
    assert scores.shape == (0,) and meta["minimum"] == meta["maximum"] == 0.0


def test_sos_single_and_no_rows():
    assert call("stochastic_outlier_selection", np.ones((1, 2)), 3.0)[0].tolist() == [1.0]
    scores, meta = call("stochastic_outlier_selection", np.ones((0, 2)), 3.0, index=v.build_linear_scan_f64(
        np.ones((0, 2))))
    assert scores.shape == (0,) and meta["label"] == "SOS" and meta["maximum"] == 0.0


def test_isos_row_of_duplicates_takes_the_unscaled_path():
    # Row 0's nearest neighbours are all its duplicates: D = 0.
    data = np.array([[0.0], [0.0], [0.0], [5.0], [6.0], [8.0]])
    nb = ref.module_neighbours(v, data)
    for estimator in ["ged", "mom"]:
        got = call("intrinsic_stochastic_outlier_selection", data, 2, estimator=estimator)[0]
        np.testing.assert_array_equal(got, ref.knn_sos(nb, 2, estimator))
        assert got[0] < UNNOMINATED[1]  # its duplicates nominate it


def index_kinds(data):
    s = suffix(data)
    k = 12
    yield getattr(v, "build_vp_tree" + s)(data)
    yield getattr(v, "build_cover_tree" + s)(data)
    yield getattr(v, "build_kd_tree" + s)(data)
    yield getattr(v, "build_vp_tree" + s)(data, None, None, 3)  # stored lists shorter than k
    yield getattr(v, "build_linear_scan" + s)(data, None, 3 * k)  # longer than k


@pytest.mark.parametrize("family, args", [("stochastic_outlier_selection", (4.5,)),
                                          ("k_nearest_neighbors_sos", (12,)),
                                          ("intrinsic_stochastic_outlier_selection", (12,))])
def test_every_index_kind_scores_alike(cloud, family, args):
    data, _ = cloud
    if family == "stochastic_outlier_selection":
        kinds = list(index_kinds(data))[:4]  # no stored list holds every row
    else:
        kinds = list(index_kinds(data))
    results = [call(family, data, *args, index=ix)[0] for ix in kinds]
    for r in results[1:]:
        np.testing.assert_array_equal(r, results[0])


def test_local_id_and_idos_on_every_index_kind(cloud):
    data, _ = cloud
    kinds = list(index_kinds(data))
    for estimator in ["agg_hill", "alid", "abid"]:
        base = None
        for ix in kinds:
            lid = getattr(v, "local_intrinsic_dimensionality" + suffix(data))(data, 12, estimator,
                                                                             distance="euclidean", index=ix)[0]
            idos = getattr(v, "intrinsic_dimensionality_outlier_score" + suffix(data))(
                data, 12, 12, estimator, distance="euclidean", index=ix)[0]
            if base is None:
                base = lid, idos
            np.testing.assert_array_equal(lid, base[0])
            np.testing.assert_array_equal(idos, base[1])


def test_sos_argument_errors():
    data = np.random.default_rng(0).normal(size=(10, 2))
    index = v.build_vp_tree_f64(data)
    with pytest.raises(TypeError, match="'perplexity'"):
        v.stochastic_outlier_selection_f64(data, "x", "euclidean", index=index)
    with pytest.raises(TypeError, match="'distance'"):
        v.stochastic_outlier_selection_f64(data, 3, 4, index=index)
    with pytest.raises(ValueError, match="distance"):
        v.k_nearest_neighbors_sos_f64(data, 3, "nope", index=v.build_linear_scan_f64(data))
    with pytest.raises(OverflowError):
        v.k_nearest_neighbors_sos_f64(data, -3, "euclidean", index=index)
    for family in ["stochastic_outlier_selection_f64", "k_nearest_neighbors_sos_f64"]:
        with pytest.raises((ValueError, TypeError)):
            getattr(v, family)(data, 3, "euclidean", index=v.build_linear_scan_f64(data))
        with pytest.raises((ValueError, TypeError)):
            getattr(v, family)(data, 3, "euclidean", index=v.build_vp_tree_f32(data.astype(np.float32)))


# --- pool sizes and Ctrl-C -------------------------------------------------------------

PROBE = r"""
import hashlib, json
import numpy as np
from revuvu import _vesk as v
data = np.random.default_rng(3).normal(size=(700, 4))
out = {}
for s, X in (("_f64", data), ("_f32", data.astype(np.float32))):
    ix = getattr(v, "build_kd_tree" + s)(X)
    out["lid" + s] = getattr(v, "local_intrinsic_dimensionality" + s)(X, 12, "alid", distance="euclidean", index=ix)[0]
    out["idos" + s] = getattr(v, "intrinsic_dimensionality_outlier_score" + s)(X, 12, 9, "ged", distance="euclidean",
                                                                             index=ix)[0]
    out["sos" + s] = getattr(v, "stochastic_outlier_selection" + s)(X, 6.0, "euclidean", index=ix)[0]
    out["knnsos" + s] = getattr(v, "k_nearest_neighbors_sos" + s)(X, 12, "euclidean", index=ix)[0]
    out["isos" + s] = getattr(v, "intrinsic_stochastic_outlier_selection" + s)(X, 12, "tightlid",
                                                                              distance="euclidean", index=ix)[0]
print(json.dumps({k: hashlib.sha256(a.tobytes()).hexdigest() for k, a in out.items()}))
"""


def test_bytes_identical_for_pool_sizes_one_and_four():
    one, four = outputs_per_pool_size(PROBE, (1, 4))
    assert one == four


@pytest.mark.parametrize("call_name", ["sos", "isos", "lid"])
def test_ctrl_c_stops_a_long_run_promptly(call_name):
    rng = np.random.default_rng(0)
    data = rng.uniform(size=(40000, 12))
    index = v.build_vp_tree_f64(data)
    if call_name == "sos":
        run = lambda: v.stochastic_outlier_selection_f64(data, 5.0, "euclidean", index=index)  # noqa: E731
    elif call_name == "isos":
        run = lambda: v.intrinsic_stochastic_outlier_selection_f64(  # noqa: E731
            data, 300, "ged", distance="euclidean", index=index)
    else:
        run = lambda: v.local_intrinsic_dimensionality_f64(  # noqa: E731
            data, 300, "ged", distance="euclidean", index=index)
    assert interrupted_from_outside(0.5, run) < 3.0
    # The next call runs normally.
    assert v.stochastic_outlier_selection_f64(data[:20], 3.0, "euclidean", index=v.build_vp_tree_f64(data[:20]))[
        0].shape == (20,)
