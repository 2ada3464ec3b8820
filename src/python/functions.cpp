// The module-level functions and the `vediduzo` submodule's.
#include "base/build_info.hpp"
#include "base/log_subscriber.hpp"
#include "python/class_layer.hpp"
#include "python/module_parts.hpp"

namespace dva::py {

namespace {

// The project's version, given by the build (CMakeLists.txt, project()).
constexpr const char* kVersion = DVA_VERSION;
// The tag text in vediduzo_full_version repeats this number by hand, so the two must be changed
// together.
constexpr const char* kVediduzoVersion = "0.10.1";

PyObject* version(PyObject*, PyObject*) {
  return entry([] { return to_py_str(kVersion).release(); });
}

// The tag is joined at compile time from adjacent string literals, so DVA_VERSION has to be a
// quoted literal; with "1.2.3" it would read "simulator-v1.2.3".
PyObject* full_version(PyObject*, PyObject*) {
  return entry([] {
    return to_py_str(compose_build_info(current_build_info(kVersion, "simulator-v" DVA_VERSION, "default,evm")))
        .release();
  });
}

PyObject* vediduzo_full_version(PyObject*, PyObject*) {
  return entry([] {
    return to_py_str(compose_build_info(current_build_info(kVediduzoVersion, "v0.10.1", "default"))).release();
  });
}

// A failed installation comes back as a value, not as an exception; it is wrapped as the
// SetGlobalDefault error, whose text puts a fixed prefix before the source message.
PyObject* activate_log(PyObject*, PyObject*) {
  return entry([]() -> PyObject* {
    auto installed = dva::log::activate_log();
    if (!installed.ok()) {
      return detail::finish(err(BindingError::set_global_default(installed.error().message())));
    }
    return py_none().release();
  });
}

// The docstrings carry the exact text signatures ("name()\n--\n\n") that
// CPython turns into __text_signature__.
PyMethodDef kModuleFunctions[] = {
    {"version", version, METH_NOARGS, "version()\n--\n\nReturn the version of the library"},
    {"full_version", full_version, METH_NOARGS,
     "full_version()\n--\n\nFull version and build info\n\nReturn all build details about the "
     "library."},
    {"activate_log", activate_log, METH_NOARGS, "activate_log()\n--\n\n"},
    {nullptr, nullptr, 0, nullptr}};

// Kept out of kModuleFunctions because add_module_functions puts that whole table on the main
// module, which has its own full_version.
PyMethodDef kVediduzoFullVersion = {"full_version", vediduzo_full_version, METH_NOARGS, "full_version()\n--\n\n"};

}  // namespace

// CPython keeps the pointer to def and does not copy the entry, so def must have static storage,
// as both callers' definitions do. The module's name becomes the function's __module__.
void add_function(PyObject* module, PyMethodDef* def) {
  Object module_name = check(PyModule_GetNameObject(module));
  Object fn = check(PyCFunction_NewEx(def, nullptr, module_name.get()));
  add_to_module(module, def->ml_name, fn.get());
}

void add_vediduzo_submodule(PyObject* module) {
  Object sub = new_submodule("vediduzo");
  // The bound class, the data library's build text, then the provider.
  add_data_provider_classes(sub.get());
  add_function(sub.get(), &kVediduzoFullVersion);
  add_data_provider(sub.get());
  add_submodule(module, "vediduzo", sub.get());
}

// The loop stops at the entry with a null name, so a new function has to stand before it in the
// table.
void add_module_functions(PyObject* module) {
  for (PyMethodDef* def = kModuleFunctions; def->ml_name != nullptr; ++def) add_function(module, def);
}

}  // namespace dva::py
