// The steps of the module's initialisation, each defined beside the bindings
// it registers. module.cpp runs them in the module's fixed order. The steps
// take the module as CPython's object, so that this header needs no binding
// library.
#pragma once

// CPython's object type, declared as Python.h declares it.
struct _object;
using PyObject = _object;

namespace dva::py {

// Adds the submodule `vediduzo` (data-library classes and its full_version).
void add_vediduzo_submodule(PyObject* module);

// Adds the module-level functions `version`, `full_version` and `activate_log`.
void add_module_functions(PyObject* module);

}  // namespace dva::py
