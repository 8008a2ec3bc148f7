"""KMeansParams: construction, conversions, properties and borrow rules."""

import inspect
import math
import threading

import numpy as np
import pytest

from revuvu import _vesk

KMeansParams = _vesk.KMeansParams


def fields(p):
    return (p.k, p.max_iter, p.tol, p.seed, p.init)


def test_defaults_and_docs():
    assert fields(KMeansParams(3)) == (3, 300, 0.0001, None, None)
    assert KMeansParams.__text_signature__ == "(k, max_iter=300, tol=1e-4, seed=None, init=None)"
    assert list(inspect.signature(KMeansParams).parameters) == ["k", "max_iter", "tol", "seed", "init"]
    assert KMeansParams.__doc__.startswith("Shared parameters for all k-means variants.\n\nNot all variants")
    assert KMeansParams.__module__ == "builtins"
    assert KMeansParams.k.__doc__ == "Number of clusters."
    assert KMeansParams.tol.__doc__.endswith("cast to the algorithm's float type at call time.")


@pytest.mark.parametrize("args,kwargs,expected", [
    ((0,), {}, (0, 300, 1e-4, None, None)),
    ((3, 0, -1.0), {}, (3, 0, -1.0, None, None)),
    ((True,), {"tol": 2}, (1, 300, 2.0, None, None)),
    ((np.int64(4),), {"seed": np.uint64(2**64 - 1)}, (4, 300, 1e-4, 2**64 - 1, None)),
    ((), {"k": 2, "init": "first", "max_iter": 7, "seed": 5, "tol": -1}, (2, 7, -1.0, 5, "first")),
    ((2, 3, 0.5, None, None), {}, (2, 3, 0.5, None, None)),
])
def test_constructor_stores_values_unchecked(args, kwargs, expected):
    assert fields(KMeansParams(*args, **kwargs)) == expected


def test_constructor_keeps_odd_values_and_the_init_object():
    init = np.zeros((2, 2))
    p = KMeansParams(2, tol=math.nan, init=init)
    assert math.isnan(p.tol) and p.init is init
    assert KMeansParams(2, init=42).init == 42


@pytest.mark.parametrize("args,kwargs,error,text", [
    ((3.0,), {}, TypeError, "argument 'k': "),
    (("3",), {}, TypeError, "argument 'k': "),
    ((3,), {"tol": "x"}, TypeError, "argument 'tol': "),
    ((3,), {"max_iter": None}, TypeError, "argument 'max_iter': "),
    ((3,), {"seed": 1.5}, TypeError, "argument 'seed': "),
    ((-1,), {}, OverflowError, ""),
    ((3,), {"seed": -1}, OverflowError, ""),
    ((2**64,), {}, OverflowError, ""),
    ((1, 2, 3, 4, 5, 6), {}, TypeError, "positional argument"),
    ((1,), {"k": 1}, TypeError, "multiple values for argument 'k'"),
    ((1,), {"bogus": 1}, TypeError, "unexpected keyword argument 'bogus'"),
    ((), {}, TypeError, "missing 1 required positional argument"),
])
def test_constructor_errors(args, kwargs, error, text):
    with pytest.raises(error) as info:
        KMeansParams(*args, **kwargs)
    assert type(info.value) is error
    assert str(info.value).startswith(text) or text in str(info.value)


@pytest.mark.parametrize("name,value,expected", [
    ("k", 0, 0), ("k", True, 1), ("k", np.int32(5), 5),
    ("max_iter", 0, 0),
    ("tol", 1, 1.0), ("tol", -1.0, -1.0),
    ("seed", 9, 9), ("seed", None, None),
    ("init", "kmeans++", "kmeans++"), ("init", None, None), ("init", 5, 5),
])
def test_setters_store(name, value, expected):
    p = KMeansParams(3, seed=1, init="first")
    setattr(p, name, value)
    assert getattr(p, name) == expected


@pytest.mark.parametrize("name,value,error,prefix", [
    ("k", 2.0, TypeError, "argument 'k': "),
    ("k", -1, OverflowError, ""),
    ("max_iter", "3", TypeError, "argument 'max_iter': "),
    ("tol", "x", TypeError, "argument 'tol': "),
    ("tol", None, TypeError, "argument 'tol': "),
    ("tol", 10**400, OverflowError, ""),
    ("seed", 2**64, OverflowError, ""),
])
def test_setter_errors_leave_the_field(name, value, error, prefix):
    p = KMeansParams(3, seed=1)
    before = fields(p)
    with pytest.raises(error) as info:
        setattr(p, name, value)
    assert type(info.value) is error and str(info.value).startswith(prefix)
    assert fields(p) == before


@pytest.mark.parametrize("name", ["k", "max_iter", "tol", "seed", "init"])
def test_attributes_cannot_be_deleted(name):
    p = KMeansParams(3, seed=1, init="first")
    with pytest.raises(AttributeError, match="property has no deleter"):
        delattr(p, name)
    assert fields(p) == (3, 300, 1e-4, 1, "first")


def test_class_shell():
    with pytest.raises(TypeError):
        class Sub(KMeansParams):
            pass
    with pytest.raises(AttributeError):
        KMeansParams(2).other = 1


def test_init_array_released_with_the_object():
    import weakref

    class Marker:
        pass

    init = Marker()
    ref = weakref.ref(init)
    p = KMeansParams(2, init=init)
    del init
    assert ref() is not None
    p.init = None
    assert ref() is None


def long_data():
    rng = np.random.default_rng(0)
    return rng.uniform(size=(40000, 2)), KMeansParams(300, max_iter=10**9, tol=0.0, init="first")


def test_setters_fail_while_a_call_runs_and_work_after():
    data, params = long_data()
    params.max_iter = 30
    done = threading.Event()
    failures = []

    def run():
        try:
            _vesk.lloyd_f64(data, params)
        except BaseException as e:  # noqa: BLE001
            failures.append(e)
        done.set()

    t = threading.Thread(target=run)
    t.start()
    errors = []
    while not done.is_set():
        try:
            params.k = 300
        except RuntimeError as e:
            errors.append(str(e))
            break
    t.join()
    assert not failures
    assert errors == ["Already borrowed"]
    # Reading is allowed meanwhile, and writing once the call has returned.
    params.k = 4
    assert params.k == 4
