// The record Orientation: one indexed pose, tilt_deg then platter_deg, in degrees.
// A plain value record made by the runtime's dataclass machinery: fields by position or name,
// stored as given, mutable, equal by value only to another Orientation, unordered, unhashable.
#include "bindings.hpp"

namespace vt {

void def_Orientation(py::module_ &m, const Ns &) {
    py::dict ns;
    ns["__module__"] = m.attr("__name__");
    ns["__qualname__"] = "Orientation";
    ns["__doc__"] =
        "One indexed pose of the trunnion: tilt_deg (the cradle, about machine X) then "
        "platter_deg (the platter, about the part's own Z), both in degrees.";
    py::dict annotations;  // declared types are documentation only: kept as text
    annotations["tilt_deg"] = "float";
    annotations["platter_deg"] = "float";
    ns["__annotations__"] = annotations;
    py::object type = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject *>(&PyType_Type));
    py::object cls = type("Orientation", py::tuple(), ns);

    cls.attr("as_tuple") = make_function(
        m,
        Signature{"as_tuple", {arg("self")}, nullptr,
                  "The pair (tilt_deg, platter_deg), the stored values as they are.",
                  "Orientation.as_tuple"},
        [](const Ns &, const Args &a) -> py::object {
            Angles ang = read_angles(a[0]);
            return py::make_tuple(ang.tilt, ang.platter);
        });

    py::object record = m.attr("dataclass")(cls);
    m.attr("Orientation") = record;
}

}  // namespace vt
