#include "python_test_support.hpp"

#include <algorithm>
#include <cctype>
#include <csignal>

namespace dva::py::test {

namespace python_test_support {

PyObject* init_for_tests() { return dva::py::init_module(); }

// The interpreter handles signals as a Python program does, so a test can
// interrupt a call with SIGINT. Python installs its SIGINT handler only where
// the signal is at its default: one started from a process that ignores it
// (a background job of a shell without job control) would not.
class Interpreter : public ::testing::Environment {
 public:
  void SetUp() override {
    std::signal(SIGINT, SIG_DFL);
    PyImport_AppendInittab("dur_avivez", &init_for_tests);
    PyConfig config;
    PyConfig_InitPythonConfig(&config);
    config.install_signal_handlers = 1;
    config.parse_argv = 0;
    const PyStatus status = Py_InitializeFromConfig(&config);
    PyConfig_Clear(&config);
    if (PyStatus_Exception(status)) Py_ExitStatusException(status);
    PyRun_SimpleString("import site; site.addsitedir('" DVA_PYTHON_SITE "')");
  }
  void TearDown() override { Py_FinalizeEx(); }
};

[[maybe_unused]] ::testing::Environment* const kInterpreter = ::testing::AddGlobalTestEnvironment(new Interpreter);

}  // namespace python_test_support

std::vector<std::string> lines_on(const test_support::LogRecorder& recorder, std::initializer_list<std::string_view> targets) {
  std::vector<std::string> out;
  for (const auto& l : recorder.lines) {
    const bool span = l.target == log::kSpanActivityTarget || l.target == log::kSpanLifecycleTarget;
    if (!span && std::find(targets.begin(), targets.end(), l.target) == targets.end()) continue;
    std::string text = l.text;
    for (std::size_t at = text.find(" at 0x"); at != std::string::npos; at = text.find(" at 0x", at)) {
      std::size_t end = at + 6;
      while (end < text.size() && std::isxdigit(static_cast<unsigned char>(text[end]))) ++end;
      text.erase(at, end - at);
    }
    out.push_back(span ? text : l.target + ": " + text);
  }
  return out;
}

std::string take_error() {
  if (!PyErr_Occurred()) return "";
  // Taken as a Python caller takes it: CapturedException::fetch would hold
  // an interrupt for the module's next call to raise.
  PyObject *type = nullptr, *value = nullptr, *tb = nullptr;
  PyErr_Fetch(&type, &value, &tb);
  PyErr_NormalizeException(&type, &value, &tb);
  const Object t = Object::steal(type), e = Object::steal(value), b = Object::steal(tb);
  // The type with its module ("dur_avivez.JsonError"), so that a test tells
  // the module's classes from the interpreter's own.
  Object text = Object::steal(PyObject_Str(e.get()));
  if (!text) {
    PyErr_Clear();
    return type_name(e.get()) + ": <exception str() failed>";
  }
  return type_name(e.get()) + ": " + str_text(text.get());
}

PyScope::PyScope() {
  globals_ = Object::steal(PyDict_New());
  PyDict_SetItemString(globals_.get(), "__builtins__", PyEval_GetBuiltins());
}

std::string PyScope::exec(std::string_view code) {
  Object r = Object::steal(PyRun_String(std::string(code).c_str(), Py_file_input, globals_.get(), globals_.get()));
  last_error_ = r ? "" : take_error();
  return last_error_;
}

Object PyScope::eval(std::string_view expr) {
  Object r = Object::steal(PyRun_String(std::string(expr).c_str(), Py_eval_input, globals_.get(), globals_.get()));
  last_error_ = r ? "" : take_error();
  return r;
}

void PyScope::set(const char* name, PyObject* value) { PyDict_SetItemString(globals_.get(), name, value); }

Object PyScope::get(const char* name) { return Object::borrow(PyDict_GetItemString(globals_.get(), name)); }

}  // namespace dva::py::test
