"""The gamma function helpers: ln Γ, the regularized lower incomplete gamma
function and the gamma distribution's fit, against SciPy and the worked
values."""

import math

import numpy as np
import pytest
from scipy import special

from revuvu import _vesk_testing as t


def test_ln_gamma_matches_scipy():
    xs = np.concatenate([np.linspace(0.5, 30, 157), [1e-3, 0.1, 0.3, 0.49, 50.0, 171.5, 1000.0]])
    for x in xs:
        assert t.ln_gamma(x) == pytest.approx(special.gammaln(x), rel=1e-12, abs=1e-13)


@pytest.mark.parametrize("x, expected", [
    (1.0, 0.0), (2.0, 0.0), (0.5, 0.5723649429), (10.0, 12.8018274801), (0.25, 1.2880225247),
    (-1.5, 0.8600470154),
])
def test_ln_gamma_worked_values(x, expected):
    assert t.ln_gamma(x) == pytest.approx(expected, abs=1e-9)


def test_ln_gamma_reflection_poles_and_negative_sine():
    assert math.isnan(t.ln_gamma(-0.5))  # sin(-π/2) < 0
    assert t.ln_gamma(0.0) == math.inf


def test_regularized_lower_gamma_matches_scipy():
    rng = np.random.default_rng(3)
    for a, x in zip(rng.uniform(0.05, 40, 400), rng.uniform(0, 80, 400)):
        assert t.regularized_lower_gamma(a, x) == pytest.approx(special.gammainc(a, x), abs=1e-12)
    for x in np.linspace(0.01, 6, 50):  # P(1/2, x²) = erf(x), which LoOP relies on
        assert t.regularized_lower_gamma(0.5, x * x) == pytest.approx(special.erf(x), abs=1e-12)


@pytest.mark.parametrize("a, x, expected", [
    (1, 1, 0.6321205588), (1, 3, 0.9502129316), (2, 1, 0.2642411177), (0.5, 2, 0.9544997361),
    (3, 5, 0.8753479805), (2.5, 0, 0.0), (2.5, -1, 0.0),
])
def test_regularized_lower_gamma_worked_values(a, x, expected):
    assert t.regularized_lower_gamma(a, x) == pytest.approx(expected, abs=1e-10)


def test_regularized_lower_gamma_nan_x():
    assert math.isnan(t.regularized_lower_gamma(2.0, math.nan))


@pytest.mark.parametrize("values, alpha, beta", [
    ([1, 2, 3, 4], 4.2604293655, 1.7041717462),
    ([1] * 5, 1.0, 1.0),
    ([2, 2], 1.0, 0.5),
])
def test_gamma_fit(values, alpha, beta):
    assert t.gamma_fit(values) == pytest.approx((alpha, beta), abs=1e-9)


@pytest.mark.parametrize("values, message", [
    ([], "Gamma::fit: data must not be empty"),
    ([1, 0], "Gamma::fit: all data values must be positive"),
    ([1, -2], "Gamma::fit: all data values must be positive"),
    ([1, math.inf], "Gamma::new: alpha and beta must be positive"),
])
def test_gamma_fit_errors(values, message):
    with pytest.raises(ValueError) as info:
        t.gamma_fit(values)
    assert str(info.value) == 'InvalidInput { message: "%s" }' % message


def test_gamma_new_accepts_nan_and_refuses_non_positive():
    assert t.gamma_new(2.0, 3.0) == (2.0, 3.0)
    assert all(math.isnan(v) for v in t.gamma_new(math.nan, math.nan))
    for alpha, beta in [(0, 1), (1, 0), (-1, 1)]:
        with pytest.raises(ValueError, match="alpha and beta must be positive"):
            t.gamma_new(alpha, beta)
