"""With min_points 1 Borůvka-searchers HDBSCAN weighs edges by the raw
distances, so on tied data it must give the single link's history row for
row: the same searches, the same tie order, over either tree."""

import numpy as np
import pytest

from revuvu import _vesk

RNG = np.random.default_rng(4)
LATTICE = np.array([(i, j) for i in range(30) for j in range(30)], float)
TIED = {
    "duplicates": RNG.integers(0, 8, size=(800, 2)).astype(float),
    "cells": RNG.integers(0, 9, size=(800, 3)).astype(float),
    "lattice": LATTICE[RNG.permutation(len(LATTICE))],
}


@pytest.mark.parametrize("name", list(TIED))
@pytest.mark.parametrize("kind", ["vp", "cover"])
@pytest.mark.parametrize("distance", ["euclidean", "manhattan"])
def test_hdbscan_at_min_points_one_is_the_single_link(name, kind, distance):
    x = TIED[name]
    index = getattr(_vesk, f"build_{kind}_tree_f64")(x, distance)
    single = _vesk.boruvka_searchers_single_link_f64(x, index, distance).to_scipy_linkage()
    hdbscan = _vesk.boruvka_searchers_hdbscan_f64(x, 1, distance=distance, index=index).to_scipy_linkage()
    np.testing.assert_array_equal(hdbscan, single)
