"""The lazy buffered search reads its slack as a signed refill depth: every
slack of 2^63 or more acts as 0, in the single link and in HDBSCAN, for
both element types. A slack that wrapped read every point per refill,
which on tied distances takes other tied edges."""

import numpy as np
import pytest

from revuvu import _vesk


@pytest.mark.parametrize("dtype", ["f32", "f64"])
@pytest.mark.parametrize("form", ["single_link", "hdbscan"])
@pytest.mark.parametrize("data", ["normal", "cells"])
def test_huge_lazy_slack_acts_as_zero(dtype, form, data):
    rng = np.random.default_rng(0)
    x = rng.normal(size=(300, 2)) if data == "normal" else rng.integers(0, 5, size=(200, 3))
    x = x.astype(np.float32 if dtype == "f32" else np.float64)
    index = getattr(_vesk, f"build_vp_tree_{dtype}")(x, distance="euclidean")
    f = getattr(_vesk, f"lazy_buffered_search_{form}_{dtype}")

    def run(slack):
        if form == "hdbscan":
            return f(x, 3, slack, distance="euclidean", index=index).to_scipy_linkage()
        return f(x, slack, index, "euclidean").to_scipy_linkage()

    zero = run(0)
    for slack in (2**63, 2**63 + 1, 2**64 - 1):
        np.testing.assert_array_equal(run(slack), zero)
