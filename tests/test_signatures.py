"""Every function the module creates reads, binds and fails as a Python function of the same
signature would: inspect, help, annotations, defaults, the TypeError texts, pickling, methods."""
import inspect
import pickle
import pydoc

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
    ]
    if kwo:
        calls.append(((object(),) * (len(pos) + 1), {kwo[0].name: 1}))  # with a keyword-only
    if required:
        calls.append(((), {}))                              # every required one missing
        calls.append(((object(),) * (len(required) - 1), {}))
        calls.append(((object(),), {required[0].name: 1}))  # multiple values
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
    assert pickle.loads(pickle.dumps(vt.ring)) is vt.ring
    o = vt.Orientation(35.0, 90.0)
    assert o.as_tuple() == (35.0, 90.0)
    assert vt.Orientation.as_tuple(o) == (35.0, 90.0)
    assert vt.Orientation.as_tuple.__qualname__ == "Orientation.as_tuple"
    assert str(inspect.signature(o.as_tuple)) == "()"
    assert pickle.loads(pickle.dumps(vt.Orientation.as_tuple)) is vt.Orientation.as_tuple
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
