"""The module frame: registration order, function records, argument binding."""
import inspect
import os
import shutil
import subprocess
import sys

import pytest

from revuvu import _vesk

from catalogue import all_names, entries

FUNCTIONS = {}
for _e in entries():
    if not _e.is_class:
        for _r in _e.records():
            FUNCTIONS[_e.attribute(_r)] = (_e, _r)


def registered_functions():
    return [n for n in _vesk.__all__ if n in FUNCTIONS and hasattr(_vesk, n)]


def test_complete_catalogue_has_298_names_in_order():
    names = all_names()
    assert len(names) == 298 and len(set(names)) == 298
    assert names[:3] == ["get_sarnu_parallelism", "dbscan_f32", "dbscan_f64"]
    assert names[-2:] == ["_medoid_silhouette_f64", "_medoid_silhouette_i32"]
    assert names[9] == "KMeansParams"
    classes = [e.name for e in entries() if e.is_class]
    assert [names.index(c) + 1 for c in classes] == [8, 9, 10, 127, 128, 163, 164, 247]


def test_registered_names_follow_catalogue_order():
    registered = list(_vesk.__all__)
    assert registered[0] == "get_sarnu_parallelism"
    assert len(set(registered)) == len(registered)
    order = {name: i for i, name in enumerate(all_names())}
    assert all(name in order for name in registered)
    assert [order[n] for n in registered] == sorted(order[n] for n in registered)
    # Every family is registered with all its variants, or not at all.
    for e in entries():
        present = [e.attribute(r) in registered for r in e.records()] if not e.is_class else [e.name in registered]
        assert all(present) or not any(present), e.name


def test_all_and_attributes_agree():
    for name in _vesk.__all__:
        assert hasattr(_vesk, name)
    for name, value in vars(_vesk).items():
        if callable(value) and not name.startswith("__"):
            assert name in _vesk.__all__, name
    assert _vesk.__doc__ == ""


@pytest.mark.parametrize("name", registered_functions() or ["get_sarnu_parallelism"])
def test_function_record(name):
    entry, record = FUNCTIONS[name]
    f = getattr(_vesk, name)
    assert f.__name__ == record
    assert f.__text_signature__ == "(" + entry.parameters + ")"
    assert f.__self__ is None
    # Functions created with the module carry its import name (revuvu._vesk).
    assert f.__module__ == (_vesk.__name__ if entry.created_with_module else None)
    if entry.doc == "empty":
        assert f.__doc__ is None
    if entry.added == "underscore":
        assert not hasattr(_vesk, record)


def python_twin(record, parameters):
    """A Python function with the same signature, to compare binding errors."""
    ns = {}
    exec(f"def {record}({parameters}): pass", ns)
    return ns[record]


def binding_error(f, args, kwargs):
    with pytest.raises(TypeError) as info:
        f(*args, **kwargs)
    return str(info.value)


def bad_calls(entry):
    """Calls whose binding fails, with the same message in CPython's own binder."""
    params = [p.strip() for p in entry.parameters.split(",") if p.strip()]
    star = params.index("*") if "*" in params else len(params)
    positional = [p.split("=")[0] for p in params[:star]]
    keyword_only = [p.split("=")[0] for p in params[star + 1:]]
    required_kw = [p for p in params[star + 1:] if "=" not in p]
    kw = {p: None for p in required_kw}
    calls = [
        ((), {"no_such_name": 1, **kw}),                              # unexpected keyword
        (tuple([None] * (len(positional) + 1)), kw),                  # too many positional
        ((), kw),                                                     # all positional missing
    ]
    if positional:
        calls.append(((None,), {positional[0]: None, **kw}))         # multiple values
    required_positional = [p for p in params[:star] if "=" not in p]
    if len(required_positional) >= 2:
        calls.append(((None,), kw))                                   # some missing
    if keyword_only and not required_kw:
        calls.append(((), {keyword_only[0]: None}))
    return calls


@pytest.mark.parametrize("name", registered_functions() or ["get_sarnu_parallelism"])
def test_binding_messages_match_python(name):
    entry, record = FUNCTIONS[name]
    if not entry.parameters:
        with pytest.raises(TypeError):
            getattr(_vesk, name)(1)
        return
    twin = python_twin(record, entry.parameters)
    for args, kwargs in bad_calls(entry):
        expected = binding_error(twin, args, kwargs)
        if "keyword-only argument" in expected:
            continue  # CPython's wording for counts that include keyword-only arguments
        if "required positional" not in expected and "multiple values" not in expected and \
                "unexpected keyword" not in expected and "positional argument" not in expected:
            continue
        assert binding_error(getattr(_vesk, name), args, kwargs) == expected, (args, kwargs)


@pytest.mark.parametrize("keyword", ["\udc80", "a\x00b", "üñknown_option"])
def test_unexpected_keyword_is_shown_as_given(keyword):
    # Also a name that is not valid UTF-8 appears as CPython shows it.
    name = registered_functions()[-1]
    entry, record = FUNCTIONS[name]
    twin = python_twin(record, entry.parameters)
    expected = binding_error(twin, (), {keyword: 1})
    assert binding_error(getattr(_vesk, name), (), {keyword: 1}) == expected


def test_missing_keyword_only_argument_message():
    names = [n for n in registered_functions() if "*, index" in FUNCTIONS[n][0].parameters
             and "=" not in FUNCTIONS[n][0].parameters.split("*")[1]]
    if not names:
        pytest.skip("no function with a required keyword-only argument is built yet")
    name = names[0]
    entry, record = FUNCTIONS[name]
    positional = [p.strip() for p in entry.parameters.split("*")[0].split(",") if p.strip()]
    keyword_only = [p.strip() for p in entry.parameters.split("*")[1].split(",") if p.strip()]
    message = binding_error(getattr(_vesk, name), [None] * len(positional), {})
    listed = " and ".join(f"'{k}'" for k in keyword_only) if len(keyword_only) <= 2 else None
    plural = "s" if len(keyword_only) > 1 else ""
    assert message == f"{record}() missing {len(keyword_only)} required keyword argument{plural}: {listed}"


def test_get_sarnu_parallelism_takes_no_arguments():
    assert isinstance(_vesk.get_sarnu_parallelism(), int)
    with pytest.raises(TypeError):
        _vesk.get_sarnu_parallelism(1)
    with pytest.raises(TypeError):
        _vesk.get_sarnu_parallelism(x=1)
    assert inspect.signature(_vesk.get_sarnu_parallelism) == inspect.Signature()


def test_only_the_entry_point_is_exported():
    nm = shutil.which("nm")
    if not nm:
        pytest.skip("nm is not installed")
    out = subprocess.run([nm, "-D", "--defined-only", _vesk.__file__], capture_output=True, text=True, check=True)
    symbols = [line.split()[-1] for line in out.stdout.splitlines() if line.strip()]
    assert symbols == ["PyInit__vesk"]


def test_import_starts_no_thread():
    code = ("import os; before = len(os.listdir('/proc/self/task'));"
            "from revuvu import _vesk; after = len(os.listdir('/proc/self/task'));"
            "print(before, after)")
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True, cwd="/")
    before, after = out.stdout.split()
    assert before == after


def test_classes_are_final_and_dictless():
    classes = [getattr(_vesk, e.name) for e in entries() if e.is_class and hasattr(_vesk, e.name)]
    if not classes:
        pytest.skip("no class is built yet")
    for cls in classes:
        assert cls.__module__ == "builtins"
        assert repr(cls) == f"<class 'builtins.{cls.__name__}'>"
        with pytest.raises(TypeError):
            type("Sub", (cls,), {})
        assert "__dict__" not in dir(cls)
        assert cls.__weakrefoffset__ == 0
        if cls.__name__ != "KMeansParams":
            with pytest.raises(TypeError):
                cls()
