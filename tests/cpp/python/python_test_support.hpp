// One embedded interpreter for the whole test program, with the module
// importable as `dur_avivez`, and helpers that run Python code and read the
// exception it left.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "log_recorder.hpp"
#include "python/class_layer.hpp"
#include "python/module_parts.hpp"

namespace dva::py::test {

// Runs statements in the test's namespace (a dict shared by one test).
class PyScope {
 public:
  PyScope();
  // Runs the statements; "" on success, else "<type name>: <str()>" of what
  // they raised (the exception is cleared).
  std::string exec(std::string_view code);
  // Evaluates an expression (new reference; empty on failure, the error in last_error()).
  Object eval(std::string_view expr);
  void set(const char* name, PyObject* value);
  Object get(const char* name);
  const std::string& last_error() const { return last_error_; }

 private:
  Object globals_;
  std::string last_error_;
};

// The span lines and the lines on the given targets, in order, each event as
// "<target>: <text>" and each span line as its text, with the addresses of
// Python objects (" at 0x...") cut out.
std::vector<std::string> lines_on(const test_support::LogRecorder& recorder, std::initializer_list<std::string_view> targets);

// The pending exception as "<module>.<type name>: <str()>" (no module for
// built-ins), cleared; "" when none.
std::string take_error();

}  // namespace dva::py::test
