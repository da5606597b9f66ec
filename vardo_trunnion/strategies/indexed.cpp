#include "../bindings.hpp"
namespace vt {
void def_trunnion_indexed(py::module_ &, const Ns &) {}
}
