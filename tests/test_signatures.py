"""Every function the module creates reads, binds and fails as a Python function of the same
signature would: inspect, help, annotations, defaults, the TypeError texts, pickling, methods."""
import copy
import functools
import inspect
import pickle
import pydoc
import weakref

import pytest

import _child

FUNCTIONS = [
    "default_pivot", "stock_height", "stock_shortfall", "require_part_fits", "auto_stock",
    "seat_part", "ring", "default_orientations", "_rotation", "_transform", "assign_faces",
    "_column_faces", "_bridge", "_drop_below_z", "_pose_envelope", "_deepest_kept",
    "_drop_too_deep", "_drop_spindle_collisions", "_drop_into_fixture", "_why_nothing",
    "trunnion_indexed", "_finish_stock_check", "fixture_intrusions",
]


def twin(fn):
    """A Python function with the same signature (annotations postponed, as text)."""
    sig = inspect.signature(fn)
    defaults = {}
    params = []
    star = False
    for p in sig.parameters.values():
        if p.kind is p.KEYWORD_ONLY and not star:
            params.append("*")
            star = True
        text = p.name
        if p.default is not p.empty:
            defaults[p.name] = p.default
            text += f"=_d[{p.name!r}]"
        params.append(text)
    src = f"def {fn.__name__}({', '.join(params)}): pass"
    ns = {"_d": defaults}
    exec(src, ns)
    out = ns[fn.__name__]
    out.__qualname__ = fn.__qualname__
    return out


def functions(vt):
    found = [getattr(vt, name) for name in FUNCTIONS if hasattr(vt, name)]
    for name in ("whole_part_orientations", "visible_face_owners", "whole_part_clearance",
                 "_is_approach", "whole_part_links", "trunnion_adaptive"):
        if hasattr(vt, name):
            found.append(getattr(vt, name))
    return found


def error_of(fn, args, kwargs):
    try:
        fn(*args, **kwargs)
    except TypeError as exc:
        return str(exc)
    return None


class AnyName(str):
    """A keyword equal to every name, as a str subclass may be: Python binds it by ==."""

    def __eq__(self, other):
        return True

    __hash__ = str.__hash__


def bad_calls(fn):
    """Calls that must fail in binding, whatever the body would do."""
    sig = inspect.signature(fn)
    pos = [p for p in sig.parameters.values() if p.kind is p.POSITIONAL_OR_KEYWORD]
    kwo = [p for p in sig.parameters.values() if p.kind is p.KEYWORD_ONLY]
    required = [p for p in pos if p.default is p.empty]
    calls = [
        ((object(),) * (len(pos) + 1), {}),                 # one positional too many
        ((object(),) * (len(pos) + 2), {}),                 # two too many
        ((), {"no_such_parameter": 1}),                     # unexpected keyword
        ((object(),) * len(required), {"nope": 1}),
        ((object(),) * (len(pos) + 1), {"nope": 1}),        # too many and unexpected: keyword first
        ((), {1: 2}),                                       # keywords that are not text
        ((object(),), {AnyName("zzz"): 1}),                 # matched by ==, not by identity
    ]
    if kwo:
        calls.append(((object(),) * (len(pos) + 1), {kwo[0].name: 1}))  # with a keyword-only
        calls.append(((object(),) * (len(pos) + 2), {p.name: 1 for p in kwo[:2]}))
    if required:
        calls.append(((), {}))                              # every required one missing
        calls.append(((object(),) * (len(required) - 1), {}))
        calls.append(((object(),), {required[0].name: 1}))  # multiple values
        calls.append(((object(),) * (len(pos) + 1), {required[0].name: 1}))  # and too many
    if len(required) > 1:
        calls.append(((), {required[-1].name: 1}))          # some missing, one given by name
        calls.append(((), {AnyName("zzz"): 1}))
    return calls


def test_every_wrong_call_gets_pythons_own_text(vt):
    fns = functions(vt)
    assert len(fns) >= len(FUNCTIONS)
    for fn in fns:
        ref = twin(fn)
        for args, kwargs in bad_calls(fn):
            want = error_of(ref, args, kwargs)
            assert want is not None
            assert error_of(fn, args, kwargs) == want, (fn.__name__, args, kwargs)


@pytest.mark.parametrize("call, text", [
    (lambda vt: vt.ring(35.0), "ring() missing 1 required positional argument: 'n_around'"),
    (lambda vt: vt.ring(), "ring() missing 2 required positional arguments: 'tilt_deg' and 'n_around'"),
    (lambda vt: vt.ring(35.0, 4, start=0), "ring() got an unexpected keyword argument 'start'"),
    (lambda vt: vt.ring(1, 2, 3, 4),
     "ring() takes from 2 to 3 positional arguments but 4 were given"),
    (lambda vt: vt.ring(1, 2, tilt_deg=3), "ring() got multiple values for argument 'tilt_deg'"),
    (lambda vt: vt._bridge(), "_bridge() missing 3 required positional arguments: 'kept', 's', and 'lift'"),
    (lambda vt: vt.stock_height(1, 2), "stock_height() takes 1 positional argument but 2 were given"),
    (lambda vt: vt.trunnion_indexed(1, 2, 3, 4),
     "trunnion_indexed() takes from 2 to 3 positional arguments but 4 were given"),
    (lambda vt: vt.trunnion_indexed(1, 2, 3, 4, nx=5),
     "trunnion_indexed() takes from 2 to 3 positional arguments but 4 positional arguments "
     "(and 1 keyword-only argument) were given"),
    (lambda vt: vt.Orientation(1, 2).as_tuple(3),
     "Orientation.as_tuple() takes 1 positional argument but 2 were given"),
])
def test_wrong_calls_read_as_in_python(vt, call, text):
    with pytest.raises(TypeError) as err:
        call(vt)
    assert str(err.value) == text


def test_signature_help_and_annotations_come_from_one_table(vt):
    fn = vt.trunnion_indexed
    sig = inspect.signature(fn)
    kinds = [p.kind for p in sig.parameters.values()]
    assert kinds[:3] == [inspect.Parameter.POSITIONAL_OR_KEYWORD] * 3
    assert set(kinds[3:]) == {inspect.Parameter.KEYWORD_ONLY}
    assert fn.__defaults__ == (None,)
    assert fn.__kwdefaults__["face_to_pivot"] == vt.DEFAULT_FACE_TO_PIVOT
    assert fn.__kwdefaults__["tilt_limit_deg"] == vt.DEFAULT_TILT_LIMIT_DEG
    declared = {n: p.annotation for n, p in sig.parameters.items() if p.annotation is not p.empty}
    assert set(sig.parameters) - set(declared) == {"stock", "part_offset", "carried_stock", "spindle"}
    assert declared["orientations"] == "Optional[Sequence[Orientation]]"
    assert declared["mesh"] == "trimesh.Trimesh" and declared["nx"] == "int"
    # annotations are text, exactly those shown by the signature, result last
    ann = vt.ring.__annotations__
    assert ann == {"tilt_deg": "float", "n_around": "int", "start_deg": "float",
                   "return": "list[Orientation]"}
    assert list(ann) == ["tilt_deg", "n_around", "start_deg", "return"]
    for f in functions(vt):
        s = inspect.signature(f)
        shown = {n: p.annotation for n, p in s.parameters.items() if p.annotation is not p.empty}
        if s.return_annotation is not s.empty:
            shown["return"] = s.return_annotation
        assert f.__annotations__ == shown
        assert all(isinstance(v, str) for v in shown.values())
        assert f.__doc__.startswith(f.__name__ + "(")
        assert f.__name__ == f.__qualname__ and f.__module__ == "vardo_trunnion"
    text = pydoc.plain(pydoc.render_doc(vt))
    for name in FUNCTIONS:
        if not name.startswith("_"):  # help() lists the public names only
            assert f"\n    {name}(" in text, name


def test_functions_pickle_by_name_and_bind_as_methods(vt):
    for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
        assert pickle.loads(pickle.dumps(vt.ring, protocol)) is vt.ring
        assert pickle.loads(pickle.dumps(vt.Orientation.as_tuple, protocol)) is vt.Orientation.as_tuple
    o = vt.Orientation(35.0, 90.0)
    assert o.as_tuple() == (35.0, 90.0)
    assert vt.Orientation.as_tuple(o) == (35.0, 90.0)
    assert vt.Orientation.as_tuple.__qualname__ == "Orientation.as_tuple"
    assert str(inspect.signature(o.as_tuple)) == "()"
    assert repr(vt.ring).startswith("<function ring at 0x")
    with pytest.raises(TypeError):
        type(vt.ring)()


def test_the_function_type_binds_no_name():
    import sys
    vt = sys.modules["vardo_trunnion"]
    kind = type(vt.ring)
    assert all(v is not kind for v in vars(vt).values())


def test_loading_and_dropping_the_module_leaves_nothing_behind(so_path):
    got = _child.run(so_path, """
        import gc, sys, trimesh
        def cycle():
            vt = load()
            vt.seat_part(trimesh.creation.box((10, 10, 10)), {"x": 20, "y": 20, "z": 20})
            vt.ring(35.0, 3)
            del sys.modules["vardo_trunnion"]
        for _ in range(20):
            cycle()
        gc.collect()
        before = len(gc.get_objects())
        for _ in range(200):
            cycle()
        gc.collect()
        emit(len(gc.get_objects()) - before)
    """)
    assert got < 200


def _wrapped_signature(f):
    return inspect.signature(functools.wraps(f)(lambda *a, **k: None)) == inspect.signature(f)


def _partial_signature(f):
    first = next(iter(inspect.signature(f).parameters))
    return list(inspect.signature(functools.partial(f, 1)).parameters) == \
        [n for n in inspect.signature(f).parameters if n != first]


def _own_attributes(f):
    f.checked_by = "setup sheet"
    try:
        return f.checked_by == "setup sheet" and f.__dict__ == {"checked_by": "setup sheet"}
    finally:
        del f.checked_by


def _weak_method(f):
    class Holder:
        method = f
    h = Holder()
    return weakref.WeakMethod(h.method)() == h.method


@pytest.mark.parametrize("probe", [
    lambda f: hash(f) == object.__hash__(f),               # hashed by identity
    lambda f: f == f and f != (lambda: None) and not (f != f),
    lambda f: copy.copy(f) is f and copy.deepcopy(f) is f and copy.deepcopy([f])[0] is f,
    lambda f: weakref.ref(f)() is f,
    _weak_method,
    lambda f: weakref.WeakKeyDictionary({f: 1})[f] == 1,
    _own_attributes,
    _wrapped_signature,
    _partial_signature,
    lambda f: f.__get__(None, object) is f,
    lambda f: repr(f) == f"<function {f.__qualname__} at {id(f):#x}>",
    lambda f: inspect.isroutine(f) and callable(f),
], ids=["hash", "equality", "copy", "weakref", "weak-method", "weak-key", "attributes", "wraps",
        "partial", "descriptor", "repr", "routine"])
def test_functions_behave_as_python_functions_do(vt, probe):
    for fn in (vt.ring, vt._bridge, vt.Orientation.as_tuple):
        assert probe(twin(fn)), "the probe fails on a Python function"
        assert probe(fn), fn.__qualname__


def test_defaults_shown_are_the_defaults_used(vt):
    # a Python function would take a changed __kwdefaults__ as its new defaults; ours cannot, so
    # the mapping refuses the change rather than show a default the binding does not use
    kw = vt.trunnion_indexed.__kwdefaults__
    with pytest.raises(TypeError):
        kw["nx"] = 5
    assert vt.trunnion_indexed.__kwdefaults__["nx"] == 200
    assert dict(kw) == {n: p.default for n, p in inspect.signature(vt.trunnion_indexed).parameters.items()
                        if p.kind is p.KEYWORD_ONLY}


def test_every_reference_a_function_holds_is_seen_by_the_collector(so_path):
    # a reference the collector cannot see would keep a cycle through it alive for ever
    got = _child.run(so_path, """
        import gc, sys
        def seen(d):  # loops, not a generator: its closure would hold d too
            n = 0
            for r in gc.get_referrers(d):
                for x in gc.get_referents(r):
                    n += x is d
            return n
        def held_and_seen(param):
            vt = load()
            fn = vt.trunnion_indexed
            d = fn.__signature__.parameters[param].default
            visible = seen(d)
            before = sys.getrefcount(d)
            del vt, fn
            del sys.modules["vardo_trunnion"]
            gc.collect()
            return before - sys.getrefcount(d), visible
        emit([held_and_seen(p) for p in ("part_offset", "scallop_height")])
    """)
    for held, seen in got:
        assert held == seen


def test_a_cleared_function_refuses_calls_and_holds_nothing_collectable(so_path):
    # what the collector does to a function in a dead cycle: it must then fail cleanly, and hold
    # nothing that could keep another cycle alive
    got = _child.run(so_path, """
        import ctypes, gc, pickle
        vt = load()
        fn = vt.trunnion_indexed
        sig = str(fn.__signature__)
        get_slot = ctypes.pythonapi.PyType_GetSlot
        get_slot.restype = ctypes.c_void_p
        get_slot.argtypes = [ctypes.py_object, ctypes.c_int]
        clear = ctypes.PYFUNCTYPE(ctypes.c_int, ctypes.py_object)(get_slot(type(fn), 51))
        fn.note = [1]
        assert clear(fn) == 0 and clear(fn) == 0
        kept = sorted({type(x).__name__ for r in gc.get_referents(fn)
                       for x in (r if type(r) is tuple else (r,))})
        emit({
            "call": failure(lambda: fn(1, 2)),
            "bad call": failure(lambda: fn()),
            "defaults": [fn.__defaults__, fn.__kwdefaults__, fn.__globals__],
            "signature": failure(lambda: fn.__signature__),
            "annotations": fn.__annotations__,
            "names": [fn.__name__, fn.__qualname__, repr(fn)[:26], fn.__dict__],
            "pickled": pickle.loads(pickle.dumps(fn)) is fn,
            "kept": kept,
        })
    """)
    lost = {"type": "RuntimeError", "message": "trunnion_indexed() has lost its module namespace"}
    assert got["call"] == lost and got["bad call"] == lost and got["signature"] == lost
    assert got["defaults"] == [None, None, None] and got["annotations"] == {}
    assert got["names"] == ["trunnion_indexed", "trunnion_indexed", "<function trunnion_indexed", {}]
    assert got["pickled"]
    assert set(got["kept"]) <= {"str", "type"}


def test_loads_nested_or_on_two_threads_each_get_their_own_function_type(so_path):
    # a host may load the module again while a load runs: from the load itself (a host object
    # the start-up calls) or from another thread while this one waits
    got = _child.run(so_path, """
        import threading
        import quenvel.trunnion as tr
        real = tr.TrunnionGeometry

        def kinds(m):
            return {type(v) for v in [*vars(m).values(), m.Orientation.as_tuple]
                    if repr(type(v)) == "<class 'vardo_trunnion.function'>"}

        def report(loads):
            out = []
            for m in loads:
                if isinstance(m, str):
                    out.append(m)
                else:
                    out.append(len(kinds(m)) == 1 and m.ring(35.0, 2)[1].platter_deg == 180.0)
            out.append(not any(isinstance(m, str) for m in loads)
                       and len(set().union(*map(kinds, loads))) == len(loads))
            return out

        inner = []
        def nested():
            if not inner:
                inner.append("started")
                try:
                    inner[0] = load()
                except Exception as exc:
                    inner[0] = repr(exc)
            return real()
        tr.TrunnionGeometry = nested
        try:
            outer = load()
        except Exception as exc:
            outer = repr(exc)
        nested_report = report([inner[0], outer])

        a_in, b_in, a_done = threading.Event(), threading.Event(), threading.Event()
        def waiting():
            if threading.current_thread().name == "A":
                a_in.set()
                b_in.wait(60)
            else:
                b_in.set()
                a_done.wait(60)
            return real()
        tr.TrunnionGeometry = waiting
        loaded = {}
        def run():
            name = threading.current_thread().name
            try:
                loaded[name] = load()
            except Exception as exc:
                loaded[name] = repr(exc)
            if name == "A":
                a_done.set()
        a = threading.Thread(target=run, name="A")
        b = threading.Thread(target=run, name="B")
        a.start()
        a_in.wait(60)
        b.start()
        a.join()
        b.join()
        emit({"nested": nested_report, "threads": report([loaded["A"], loaded["B"]])})
    """)
    assert got == {"nested": [True, True, True], "threads": [True, True, True]}


def test_a_body_that_calls_its_own_function_again_ends_in_recursion_error(vt):
    class Tilt:
        def __float__(self):
            return float(vt.ring(Tilt(), 2)[0].tilt_deg)
    with pytest.raises(RecursionError):
        vt.ring(Tilt(), 2)
    assert vt.ring(35.0, 2)[1].platter_deg == 180.0
