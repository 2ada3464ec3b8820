// The steps of the module's initialisation, each defined beside the bindings
// it registers. module.cpp runs them in the module's fixed order.
#pragma once

#include <pybind11/pybind11.h>

namespace dva::py {

// Adds the submodule `vediduzo` (data-library classes and its full_version).
void add_vediduzo_submodule(pybind11::module_& m);

// Adds the module-level functions `version`, `full_version` and `activate_log`.
void add_module_functions(pybind11::module_& m);

}  // namespace dva::py
