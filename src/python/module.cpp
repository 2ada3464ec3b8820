// The one place where the module is assembled, in its fixed order.
#include "base/log.hpp"
#include "python/class_layer.hpp"
#include "python/errors.hpp"
#include "python/interrupts.hpp"
#include "python/module_parts.hpp"
#include "python/payload.hpp"
#include "python/protocol_binding.hpp"
#include "uniswap_v3/protocol/protocol.hpp"
#include "vediduzo/engine_source.hpp"

namespace dva::py {

namespace {

constexpr const char* kModuleDoc =
    "This module is the python Binding API.\nIt's expose every public item available for python.";

// A state size of 0 (not -1) makes the interpreter call the entry again for
// every import instead of copying the first module's dictionary, so that the
// entry can give the cached module back, or refuse another interpreter.
PyModuleDef g_module_def = {PyModuleDef_HEAD_INIT, "dur_avivez", kModuleDoc, 0, nullptr, nullptr, nullptr, nullptr,
                            nullptr};

// The module once made, and the interpreter that made it.
PyObject* g_module = nullptr;
PyInterpreterState* g_interpreter = nullptr;

}  // namespace

Object new_submodule(const char* name) {
  Object sub = check(PyModule_New(name));
  Object doc = to_py_str("");
  check_status(PyObject_SetAttrString(sub.get(), "__doc__", doc.get()));
  return sub;
}

void add_submodule(PyObject* parent, const char* name, PyObject* submodule) {
  add_to_module(parent, name, submodule);
}

PyObject* init_module() noexcept {
  return entry([]() -> PyObject* {
    PyInterpreterState* here = PyInterpreterState_Get();
    if (g_interpreter != nullptr && g_interpreter != here) {
      raise(PyExc_ImportError, "sub-interpreters are not supported");
    }
    if (g_module != nullptr) return Object::borrow(g_module).release();

    // The engine asks the data library for blocks, tokens and pools from here on.
    vediduzo::install_library_data_source();
    install_wait_hooks();
    Object module = check(PyModule_Create(&g_module_def));
    add_classes(module.get());
    add_implementations_submodule(module.get());
    add_vediduzo_submodule(module.get());
    add_module_functions(module.get());
    add_exception_rebuilder(module.get());
    // Every stored form the module can meet reads back: Python payloads, the
    // Python-defined protocols and generators, the pool, its state, its action
    // payloads and its metric fields.
    register_payload_kind();
    register_binding_types();
    uv3::register_pool_types();

    g_interpreter = here;
    g_module = Object(module).release();
    DVA_TRACE("dur_avivez::dur_avivez", {"message", "Init dur_avivez module"});
    return module.release();
  });
}

}  // namespace dva::py
