// One embedded interpreter for the whole test program, with the module
// importable as `dur_avivez`, and helpers that run Python code and read the
// exception it left.
#pragma once

#include <string>
#include <string_view>

#include <gtest/gtest.h>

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

// The pending exception as "<type name>: <str()>", cleared; "" when none.
std::string take_error();

}  // namespace dva::py::test
