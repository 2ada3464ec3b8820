// The one place where the module is assembled. Later bindings add their
// registration step here, keeping the order: classes, the `implementations`
// submodule, the `vediduzo` submodule, then the module functions.
#include "base/log.hpp"
#include "python/module_parts.hpp"

namespace py = pybind11;

PYBIND11_MODULE(dur_avivez, m) {
  dva::py::add_vediduzo_submodule(m);
  dva::py::add_module_functions(m);
  DVA_TRACE("dur_avivez::dur_avivez", {"message", "Init dur_avivez module"});
}
