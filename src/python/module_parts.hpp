// The steps of the module's initialisation, each defined beside the bindings
// it registers. module.cpp runs them in the module's fixed order: the
// classes, the `implementations` submodule, the `vediduzo` submodule, then
// the module functions. A step that fails leaves a Python exception pending
// and throws PyErrPending.
#pragma once

#include "python/py.hpp"

namespace dva::py {

// The module object, made once per process (PyInit_dur_avivez calls it):
// a new reference, or NULL with the import's exception pending.
PyObject* init_module() noexcept;

// Adds the module's classes, in registration order.
void add_classes(PyObject* module);

// Adds the submodule `implementations` (the built-in pool's factory function).
void add_implementations_submodule(PyObject* module);

// Adds the submodule `vediduzo` (data-library classes and its full_version).
void add_vediduzo_submodule(PyObject* module);
// Adds the data provider `ViriraveZiriVuziride` to the submodule
// `vediduzo`, and after its functions the provider's argument classes
// (`BlockNumberOrTimestamp`).
void add_data_provider(PyObject* vediduzo_module);
void add_data_provider_classes(PyObject* vediduzo_module);

// Adds the module-level functions `version`, `full_version` and `activate_log`.
void add_module_functions(PyObject* module);

// A submodule: its bare name as __name__, an empty doc, not entered in
// sys.modules; added to `parent` (attribute and __all__) by add_submodule.
Object new_submodule(const char* name);
void add_submodule(PyObject* parent, const char* name, PyObject* submodule);
// A function under its name, entered in the module's __all__.
void add_function(PyObject* module, PyMethodDef* def);

}  // namespace dva::py
