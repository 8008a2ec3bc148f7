"""The cover tree's priority searcher skips points and whole subtrees that
the builders' component filters reject, before measuring them, with filters
that cache what they learnt per subtree under its first point. On data
whose trees have long chains of nodes repeating one point (ties, grids,
rows spread over many scales) every searcher builder must still find the
single-link heights SciPy finds, and on tie-free data the merge history the
vantage-point tree gives."""

import numpy as np
import pytest
from scipy.cluster.hierarchy import linkage

from revuvu import _vesk

BUILDERS = [("boruvka_searchers", None), ("heap_of_searchers", None), ("restarting_search", None),
            ("buffered_search", 3), ("lazy_buffered_search", 1)]


def single_link(builder, slack, x, kind):
    suffix = "f32" if x.dtype == np.float32 else "f64"
    index = getattr(_vesk, f"build_{kind}_tree_{suffix}")(x, "euclidean")
    f = getattr(_vesk, f"{builder}_single_link_{suffix}")
    return (f(x, index, "euclidean") if slack is None else f(x, slack, index, "euclidean")).to_scipy_linkage()


def datasets():
    rng = np.random.default_rng(21)
    spread = np.zeros((300, 4))
    spread[:, 0] = np.geomspace(1e-6, 1e6, 300) * rng.uniform(0.9, 1.1, 300)
    return {
        "duplicates": rng.integers(0, 5, size=(400, 2)).astype(float),
        "grid": np.stack(np.meshgrid(np.arange(20.0), np.arange(20.0)), -1).reshape(-1, 2),
        "spread": spread,
        "blobs": np.concatenate([rng.normal(c, 0.5, (80, 3)) for c in rng.uniform(-10, 10, (5, 3))]),
    }


DATA = datasets()


@pytest.mark.parametrize("builder, slack", BUILDERS)
@pytest.mark.parametrize("name", list(DATA))
def test_cover_tree_builders_find_the_single_link_heights(builder, slack, name):
    x = DATA[name]
    got = single_link(builder, slack, x, "cover")
    np.testing.assert_allclose(np.sort(got[:, 2]), np.sort(linkage(x, "single")[:, 2]), rtol=1e-12, atol=1e-300)
    if name in ("spread", "blobs"):  # no ties: one spanning tree, one history
        np.testing.assert_array_equal(got, single_link(builder, slack, x, "vp"))
