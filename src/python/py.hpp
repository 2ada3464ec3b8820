// The binding layer's one door to CPython's C API: Python.h, an owning
// reference, and the rule for C-API failures inside a method body.
//
// A C-API call that fails leaves a Python exception pending and returns
// NULL (or -1); `check` turns that into the C++ exception PyErrPending, which
// unwinds to the method entry routine (class_layer.hpp), where the pending exception is
// handed back to Python untouched. Expected failures of the system itself
// travel as BindingError values (errors.hpp), not as C++ exceptions.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <string>
#include <string_view>
#include <utility>

#include "base/result.hpp"

namespace dva::py {

// A Python exception is pending; the entry point returns NULL with it.
struct PyErrPending {};

// An owning (strong) reference; empty or one reference to one object.
class Object {
 public:
  Object() = default;
  static Object steal(PyObject* p) noexcept { return Object(p); }
  static Object borrow(PyObject* p) noexcept {
    Py_XINCREF(p);
    return Object(p);
  }
  Object(const Object& o) noexcept : p_(o.p_) { Py_XINCREF(p_); }
  Object(Object&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  Object& operator=(Object o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~Object() { Py_XDECREF(p_); }

  PyObject* get() const noexcept { return p_; }
  // Gives the reference away (to a C-API function that steals it, or as a
  // method's result).
  PyObject* release() noexcept { return std::exchange(p_, nullptr); }
  explicit operator bool() const noexcept { return p_ != nullptr; }

 private:
  explicit Object(PyObject* p) noexcept : p_(p) {}
  PyObject* p_ = nullptr;
};

// The new reference p, or PyErrPending when it is NULL.
inline Object check(PyObject* p) {
  if (p == nullptr) throw PyErrPending{};
  return Object::steal(p);
}
// A C-API status (0 on success, -1 with an exception pending).
inline void check_status(int status) {
  if (status < 0) throw PyErrPending{};
}

// Raises `type` with the text, held to the last bound (base/message_bound.hpp),
// and unwinds to the entry point.
[[noreturn]] void raise(PyObject* type, std::string_view message);

// Python str from UTF-8 text; a str's UTF-8 text (TypeError for another type).
Object to_py_str(std::string_view text);
std::string str_text(PyObject* str);
// The qualified name of an object's type ("decimal.Decimal", "int").
std::string type_name(PyObject* obj);

}  // namespace dva::py
