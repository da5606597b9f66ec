// The extension module vardo_trunnion: its entry point and the start-up that its single execution
// step runs, binding dependencies, host names, constants, the record and the functions in order.
#include "bindings.hpp"

namespace vt {
namespace {

// Reaches Python as `__doc__` at the first step of startup, since m_doc in the module definition
// is null. Adjacent literals join into one string, so each \n here is a real line break in the
// help text.
const char *const kModuleDoc =
    "Toolpath planning for 3+2 machining on a two-rotary trunnion.\n\n"
    "Seats a part in its blank and fixes the work datum (X0 Y0 on the platter axis, Z0 at the\n"
    "top of the stock), lays out indexed orientations and gives every face to the one that sees\n"
    "it most squarely, filters moves that go too deep, strike the part with the spindle stack or\n"
    "reach into the faceplate, checks the finish stock a rough left, and runs indexed finishing\n"
    "over the host's engines. Lengths are millimetres, angles degrees.";

// `import module` / `from module import name` bound under the given name, in order.
void bind_module(py::module_ &m, const char *as, const char *module) {
    // For a dotted path the import gives the last module, not the top package:
    // "quenvel.stock.carried" under `_carried` binds `carried` itself.
    m.attr(as) = py::module_::import(module);
}
void bind_from(py::module_ &m, const char *as, const char *module, const char *name) {
    m.attr(as) = import_from(module, name);
}

// Fills the module's namespace from top to bottom. The order matters: the fixture is built through
// `_trunnion`, so the host modules must be bound first. A failed import or attribute lookup
// throws, which skips the remaining steps and reaches vt_exec.
void startup(py::module_ &m) {
    // 1. documentation
    m.attr("__doc__") = kModuleDoc;

    // 2. dependencies
    bind_module(m, "math", "math");
    bind_from(m, "dataclass", "dataclasses", "dataclass");
    bind_from(m, "Optional", "typing", "Optional");
    bind_from(m, "Sequence", "typing", "Sequence");
    bind_module(m, "np", "numpy");
    bind_module(m, "trimesh", "trimesh");

    // 3. host modules and names
    bind_module(m, "_depthmod", "quenvel.depth");
    bind_module(m, "_spindle", "quenvel.spindle");
    bind_module(m, "_trunnion", "quenvel.trunnion");
    bind_module(m, "_carried", "quenvel.stock.carried");
    bind_from(m, "Tool", "quenvel.config.tool", "Tool");
    bind_from(m, "DropCutter", "quenvel.kernel.base", "DropCutter");
    bind_from(m, "RaycastDropCutter", "quenvel.kernel.raycast", "RaycastDropCutter");
    bind_module(m, "_ta", "quenvel.strategy.threeaxis");
    bind_from(m, "report_progress", "quenvel.progress", "report_progress");
    // swallow_ordinary matches exceptions against this binding, so it has to be the same class
    // that check_cancel raises; otherwise a cancellation would be cleared as an ordinary failure.
    bind_from(m, "ToolpathCancelled", "quenvel.strategy._cancel", "ToolpathCancelled");
    bind_from(m, "check_cancel", "quenvel.strategy._cancel", "check_cancel");
    bind_from(m, "resolve_stepover", "quenvel.strategy.stepover", "resolve_stepover");
    bind_module(m, "_heights", "quenvel.toolpath.heights");
    bind_module(m, "_planes", "quenvel.toolpath.planes");
    bind_from(m, "MoveType", "quenvel.toolpath.types", "MoveType");
    bind_from(m, "Segment", "quenvel.toolpath.types", "Segment");
    bind_from(m, "Toolpath", "quenvel.toolpath.types", "Toolpath");

    // 4. the default fixture description and the constants taken from it
    py::object fixture = m.attr("_trunnion").attr("TrunnionGeometry")();
    m.attr("_FIXTURE") = fixture;
    // Read once from the default fixture; rebinding `_FIXTURE` later does not change this value or
    // DEFAULT_FACE_TO_PIVOT.
    m.attr("DEFAULT_TILT_LIMIT_DEG") = fixture.attr("tilt_limit_deg");
    m.attr("_RESIDUAL_ROUNDS") = py::int_(3);
    m.attr("_CARRIER_CELL") = py::none();
    m.attr("DEFAULT_FACE_TO_PIVOT") = fixture.attr("face_to_pivot");

    // Handed to every def_ call below. Host wrappers look names up through it when they are
    // called, as near_net_box does with AUTO_TOP_ALLOWANCE, which is bound after this line.
    const Ns ns(m);

    // 5. the record
    def_Orientation(m, ns);

    // 6.
    def_default_pivot(m, ns);
    def_stock_height(m, ns);

    // 7.
    bind_from(m, "AUTO_TOP_ALLOWANCE", "quenvel.stock.sizing", "AUTO_TOP_ALLOWANCE");

    // 8. setup geometry and orientations
    def_stock_shortfall(m, ns);
    def_require_part_fits(m, ns);
    def_auto_stock(m, ns);
    def_seat_part(m, ns);
    def_ring(m, ns);
    def_default_orientations(m, ns);
    def_rotation(m, ns);
    def_transform(m, ns);
    def_assign_faces(m, ns);
    def_whole_part_orientations(m, ns);
    def_visible_face_owners(m, ns);
    def_whole_part_clearance(m, ns);
    def_is_approach(m, ns);
    def_whole_part_links(m, ns);

    // 9.
    m.attr("_FRONT_FACING_EPS") = py::float_(1e-06);

    // 10. move filters
    def_column_faces(m, ns);
    def_bridge(m, ns);
    def_drop_below_z(m, ns);
    def_pose_envelope(m, ns);
    def_deepest_kept(m, ns);
    def_drop_too_deep(m, ns);
    def_drop_spindle_collisions(m, ns);
    def_drop_into_fixture(m, ns);
    def_why_nothing(m, ns);

    // 11.
    m.attr("_POSE_MAP_SAMPLES") = py::int_(200);

    // 12. strategies and checks
    def_trunnion_adaptive(m, ns);
    def_trunnion_indexed(m, ns);
    def_finish_stock_check(m, ns);
    def_fixture_intrusions(m, ns);
}

// Boundary between C++ exceptions and the interpreter's C protocol: 0 means loaded, -1 means
// failed with a Python error set. The general handler must stay last, because both pybind11
// exception types derive from std::exception and would otherwise turn into RuntimeError.
int vt_exec(PyObject *module) {
    try {
        // pybind11's shared state has to exist before startup creates objects and functions, as
        // this entry point is written by hand rather than with PYBIND11_MODULE.
        pybind11::detail::ensure_internals();
        // Borrowed, because the interpreter keeps its own reference to the module.
        py::module_ m = py::reinterpret_borrow<py::module_>(module);
        // A named local, so it stays alive until startup has returned or thrown.
        const LoadScope functions_of_this_load;
        startup(m);
        return 0;
    } catch (py::error_already_set &e) {
        // Puts the original Python exception back, so a host ImportError reaches the importer as
        // it was raised.
        e.restore();
    } catch (py::builtin_exception &e) {
        e.set_error();
    } catch (const std::exception &e) {
        PyErr_SetString(PyExc_RuntimeError, e.what());
    }
    return -1;
}

// The zero entry ends the table. Loading in a subinterpreter that requires multi-interpreter
// support is refused.
PyModuleDef_Slot kSlots[] = {
    {Py_mod_exec, reinterpret_cast<void *>(&vt_exec)},
    {Py_mod_multiple_interpreters, Py_MOD_MULTIPLE_INTERPRETERS_NOT_SUPPORTED},
    {0, nullptr},
};

// Must have static storage, since the interpreter keeps using it after the init call. An m_size of
// 0 means no per-module C state.
PyModuleDef kModuleDef = {
    PyModuleDef_HEAD_INIT,
    "vardo_trunnion",  // m_name
    nullptr,           // m_doc: set by the start-up
    0,                 // m_size
    nullptr,           // m_methods: none, the start-up creates every function
    kSlots,            // m_slots
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace
}  // namespace vt

// Returns the definition, not a finished module: the interpreter creates the module from it and
// then runs vt_exec. The suffix after PyInit_ must match the extension's import name.
extern "C" PYBIND11_EXPORT PyObject *PyInit_vardo_trunnion() {
    return PyModuleDef_Init(&vt::kModuleDef);
}
