// The module's classes in registration order; each class's bindings live in
// their own file beside its description (class_spec<T>).
#include "python/class_layer.hpp"
#include "python/module_parts.hpp"

namespace dva::py {

void add_classes(PyObject*) {}

}  // namespace dva::py
