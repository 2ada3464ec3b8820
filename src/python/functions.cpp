#include <Python.h>
#include <pybind11/pybind11.h>

#include "base/build_info.hpp"
#include "base/log_subscriber.hpp"
#include "python/module_parts.hpp"

namespace py = pybind11;

namespace dva::py {

namespace {

// The project's version, given by the build (CMakeLists.txt, project()).
constexpr const char* kVersion = DVA_VERSION;
constexpr const char* kVediduzoVersion = "0.10.1";

PyObject* to_str(const std::string& s) {
  return PyUnicode_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size()));
}

PyObject* version(PyObject*, PyObject*) { return PyUnicode_FromString(kVersion); }

PyObject* full_version(PyObject*, PyObject*) {
  return to_str(compose_build_info(
      current_build_info(kVersion, "simulator-v" DVA_VERSION, "default,evm")));
}

PyObject* vediduzo_full_version(PyObject*, PyObject*) {
  return to_str(compose_build_info(current_build_info(kVediduzoVersion, "v0.10.1", "default")));
}

// Until the module's own exception types exist, a second installation
// surfaces as RuntimeError with the binding error's text.
PyObject* activate_log(PyObject*, PyObject*) {
  auto installed = dva::log::activate_log();
  if (!installed.ok()) {
    const std::string message =
        "Error setting global default subscriber: " + std::string(installed.error().message());
    PyErr_SetString(PyExc_RuntimeError, message.c_str());
    return nullptr;
  }
  Py_RETURN_NONE;
}

// Plain C-API definitions: the docstrings carry the exact text signatures
// ("name()\n--\n\n") that CPython turns into __text_signature__.
PyMethodDef kModuleFunctions[] = {
    {"version", version, METH_NOARGS, "version()\n--\n\nReturn the version of the library"},
    {"full_version", full_version, METH_NOARGS,
     "full_version()\n--\n\nFull version and build info\n\nReturn all build details about the "
     "library."},
    {"activate_log", activate_log, METH_NOARGS, "activate_log()\n--\n\n"},
    {nullptr, nullptr, 0, nullptr}};

PyMethodDef kVediduzoFunctions[] = {
    {"full_version", vediduzo_full_version, METH_NOARGS, "full_version()\n--\n\n"},
    {nullptr, nullptr, 0, nullptr}};

}  // namespace

void add_vediduzo_submodule(PyObject* module) {
  auto sub = pybind11::reinterpret_borrow<pybind11::module_>(module).def_submodule("vediduzo");
  if (PyModule_AddFunctions(sub.ptr(), kVediduzoFunctions) != 0) throw pybind11::error_already_set();
}

void add_module_functions(PyObject* module) {
  if (PyModule_AddFunctions(module, kModuleFunctions) != 0) throw pybind11::error_already_set();
}

}  // namespace dva::py
