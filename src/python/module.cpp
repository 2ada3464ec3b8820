// The one place where the module is assembled. Later bindings add their
// registration step here, keeping the order: classes, the `implementations`
// submodule, the `vediduzo` submodule, then the module functions.
#include <pybind11/pybind11.h>

#include "base/log.hpp"
#include "python/module_parts.hpp"

namespace py = pybind11;

PYBIND11_MODULE(dur_avivez, m) {
  dva::py::add_vediduzo_submodule(m.ptr());
  dva::py::add_module_functions(m.ptr());
  DVA_TRACE("dur_avivez::dur_avivez", {"message", "Init dur_avivez module"});
}
