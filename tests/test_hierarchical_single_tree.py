"""Single linkage in muellner and nn_chain goes through the minimum spanning
tree when the tree settles every choice, and through the working matrix
otherwise. On tied data both must give the matrix algorithms' own rows,
tie rules and merge order included: the set-linkage forms of the same
algorithms (which always work on the matrix, with the same tie rules for
single linkage) are the reference."""

import zlib

import numpy as np
import pytest
from scipy.cluster import hierarchy
from scipy.spatial.distance import pdist, squareform

from revuvu import _vesk
from test_interruptible import outputs_per_pool_size

DTYPES = {"f32": np.float32, "f64": np.float64}


def linkage_rows(h):
    return np.asarray(h.to_scipy_linkage()).tobytes()


def small_integers(rng):
    """Few distinct values: ties everywhere, most trees unsettled."""
    n = int(rng.integers(2, 16))
    m = n * (n - 1) // 2
    return rng.integers(1, int(rng.integers(2, 3 * m + 2)), size=m).astype(float)


def grid_cityblock(rng):
    """Integer points and their city-block distances, duplicates included."""
    n = int(rng.integers(2, 30))
    return pdist(rng.integers(0, 4, size=(n, 2)).astype(float), "cityblock")


def special_values(rng):
    """Continuous distances with a few +inf, 0, -0 or negative values (the
    set-linkage forms read NaN in their own way)."""
    n = int(rng.integers(3, 25))
    d = pdist(rng.normal(size=(n, 2)))
    d[rng.integers(0, len(d), size=2)] = rng.choice([np.inf, 0.0, -0.0, -1.0, -np.inf])
    return d


def continuous(rng):
    """No ties: the tree settles every choice."""
    return pdist(rng.normal(size=(int(rng.integers(2, 80)), 3)))


@pytest.mark.parametrize("make", [small_integers, grid_cityblock, special_values, continuous])
@pytest.mark.parametrize("form", ["pdist", "square"])
@pytest.mark.parametrize("suffix", ["f32", "f64"])
@pytest.mark.parametrize("algorithm", ["muellner", "nn_chain"])
def test_single_linkage_equals_the_matrix_algorithm(algorithm, suffix, form, make):
    rng = np.random.default_rng(zlib.crc32(f"{algorithm} {suffix} {form} {make.__name__}".encode()))
    ours = getattr(_vesk, f"{algorithm}_{suffix}")
    matrix = getattr(_vesk, f"set_{algorithm}_{suffix}")
    for _ in range(80):
        d = make(rng).astype(DTYPES[suffix])
        data = d if form == "pdist" else squareform(d, checks=False)
        want = linkage_rows(matrix(d, "single", "precomputed"))
        assert linkage_rows(ours(data, "single", "precomputed")) == want, d.tolist()


NAN = float("nan")


@pytest.mark.parametrize("algorithm, d, want", [
    # nn_chain keeps a candidate at NaN; muellner never takes a NaN
    ("nn_chain", [NAN, 2.0, 3.0], [[0, 1, NAN, 2], [2, 3, 2.0, 3]]),
    ("muellner", [NAN, 2.0, 3.0], [[0, 2, 2.0, 2], [1, 3, 3.0, 3]]),
    ("nn_chain", [2.0, NAN, NAN], [[0, 1, 2.0, 2], [2, 3, NAN, 3]]),
    ("nn_chain", [1.0, 2.0, 3.0, NAN, 5.0, 6.0], [[0, 1, 1.0, 2], [2, 4, 2.0, 3], [3, 5, 3.0, 4]]),
    ("muellner", [1.0, 2.0, 3.0, NAN, 5.0, 6.0], [[0, 1, 1.0, 2], [2, 4, 2.0, 3], [3, 5, 3.0, 4]]),
])
def test_single_linkage_with_nan_stays_on_the_matrix(algorithm, d, want):
    got = getattr(_vesk, f"{algorithm}_f64")(np.array(d), "single", "precomputed").to_scipy_linkage()
    np.testing.assert_array_equal(got, want)


def test_single_linkage_with_a_point_at_nan_from_all_others_fails_in_muellner():
    with pytest.raises(RuntimeError, match="worker thread panicked"):
        _vesk.muellner_f64(np.array([2.0, NAN, NAN]), "single", "precomputed")


@pytest.mark.parametrize("algorithm", ["muellner", "nn_chain"])
def test_single_linkage_on_data_rows_equals_the_matrix_algorithm(algorithm):
    rng = np.random.default_rng(5)
    for _ in range(40):
        x = rng.integers(0, 5, size=(int(rng.integers(2, 40)), 2)).astype(np.float64)
        want = getattr(_vesk, f"set_{algorithm}_f64")(x, "single", "cityblock")
        got = getattr(_vesk, f"{algorithm}_f64")(x, "single", "cityblock")
        assert linkage_rows(got) == linkage_rows(want)


@pytest.mark.parametrize("suffix", ["f32", "f64"])
@pytest.mark.parametrize("distance", ["euclidean", "sqeuclidean", "cityblock"])
@pytest.mark.parametrize("algorithm", ["muellner", "nn_chain"])
def test_settled_single_linkage_on_data_rows_equals_the_matrix_algorithm(algorithm, distance, suffix):
    # Continuous rows settle the tree, whose distances then come eight rows
    # at a time from a copy it repacks as points join; sizes off a multiple
    # of eight leave partial groups.
    rng = np.random.default_rng(zlib.crc32(f"{algorithm} {distance} {suffix}".encode()))
    for n, d in [(2, 1), (9, 3), (17, 1), (100, 5), (333, 20)]:
        x = rng.normal(size=(n, d)).astype(DTYPES[suffix])
        want = getattr(_vesk, f"set_{algorithm}_{suffix}")(x, "single", distance)
        got = getattr(_vesk, f"{algorithm}_{suffix}")(x, "single", distance)
        assert linkage_rows(got) == linkage_rows(want), (n, d)


@pytest.mark.parametrize("d03", [6.0, 5.0])  # a settled tree; a tie at point 0
def test_nn_chain_keeps_the_orientation_its_chain_found(d03):
    # The chain from point 0 reaches 1 first, so {1, 2} (at 2) is found
    # before {3, 4} (at 1) and stands first in the row that joins them,
    # although the reorder by height gives it the larger number.
    d = np.full((5, 5), 50.0)
    for (i, j), v in {(0, 1): 5, (0, 3): d03, (1, 2): 2, (3, 4): 1, (2, 3): 4}.items():
        d[i, j] = d[j, i] = v
    np.fill_diagonal(d, 0)
    v = squareform(d)
    got = _vesk.nn_chain_f64(v, "single", "precomputed").to_scipy_linkage()
    np.testing.assert_array_equal(got, [[3, 4, 1, 2], [1, 2, 2, 2], [6, 5, 4, 4], [0, 7, 5, 5]])
    assert linkage_rows(_vesk.set_nn_chain_f64(v, "single", "precomputed")) == got.tobytes()


@pytest.mark.parametrize("algorithm", ["muellner", "nn_chain"])
def test_settled_single_linkage_matches_scipy(algorithm):
    x = np.random.default_rng(3).normal(size=(500, 4))
    d = pdist(x)
    got = getattr(_vesk, f"{algorithm}_f64")(d, "single", "precomputed").to_scipy_linkage()
    want = hierarchy.linkage(d, method="single")
    np.testing.assert_array_equal(got[:, 2:], want[:, 2:])
    assert linkage_rows(getattr(_vesk, f"set_{algorithm}_f64")(d, "single", "precomputed")) == got.tobytes()


def test_single_linkage_on_data_rows_is_the_same_for_every_pool_size():
    # 3,000 points of 32 coordinates: the long steps of the tree run in
    # pieces on the pool; rounded coordinates give the tied case too.
    script = """
import hashlib, numpy as np
from revuvu import _vesk
rng = np.random.default_rng(4)
x = rng.normal(size=(3000, 32))
for data in (x, np.round(x)):
    for name in ("nn_chain_f64", "muellner_f64"):
        h = getattr(_vesk, name)(data, "single", "euclidean")
        print(hashlib.sha1(h.to_scipy_linkage().tobytes()).hexdigest())
"""
    outputs = outputs_per_pool_size(script, (1, 2, 8))
    assert len(set(outputs)) == 1 and len(outputs[0].split()) == 4


@pytest.mark.parametrize("name", ["nn_chain_f64", "muellner_f32"])
@pytest.mark.huge_alloc
def test_single_linkage_on_rows_whose_matrix_could_not_exist_is_a_memory_error(name):
    # distinct distances: the tree would settle, but the input stays refused
    x = np.random.default_rng(0).random((3_000_000, 1)).astype(np.float32 if name.endswith("32") else np.float64)
    with pytest.raises(MemoryError):
        getattr(_vesk, name)(x, "single", "euclidean")
