// `ObservableDescription`: three lists of texts, copied in and out.
#include "python/views.hpp"

namespace dva::py {

namespace {

// The list of texts of a constructor argument or an attribute write, refused
// under `name`.
std::vector<std::string> text_list(PyObject* value, const char* name) {
  // A signature of one parameter, called with one positional value and no keywords, sends an
  // attribute write through the same arg_str_list conversion the constructor uses.
  const Signature sig{"", {name}};
  PyObject* items[] = {value};
  const Arguments a = match_arguments(sig, items, 1, nullptr);
  return arg_str_list(a, 0);
}

// Indices 0, 1 and 2 follow the order of the names in kObservableInit, so reordering one means
// reordering the other. The instance is made of the type passed in, after all three lists are
// converted.
Outcome construct_observable(PyTypeObject* type, const Arguments& a) {
  PyObservableDescription d;
  d.protocol_ids = arg_str_list(a, 0);
  d.aggregation_targets = arg_str_list(a, 1);
  d.aggregation_outputs = arg_str_list(a, 2);
  return make_instance_of(type, std::move(d));
}
constexpr Constructor kObservableInit{"protocol_ids, aggregation_targets, aggregation_outputs", construct_observable};

// Python gets a list built from the member, so appending to it leaves the description unchanged; a
// change needs the whole list assigned back.
template <std::vector<std::string> PyObservableDescription::*Member>
PyObject* get(PyObject* self, void*) {
  return getter<PyObservableDescription>(self,
                                         [](PyObservableDescription& d) -> Outcome { return to_py_str_list(d.*Member); });
}

template <std::vector<std::string> PyObservableDescription::*Member>
int set(PyObject* self, PyObject* value, void* closure) {
  return setter<PyObservableDescription>(self, value, [&](PyObservableDescription& d, PyObject* v) {
    // The conversion finishes before the assignment, so a refused value leaves the old list in
    // place. The closure holds the attribute's name from the table below.
    d.*Member = text_list(v, static_cast<const char*>(closure));
  });
}

// In each entry the name, both member pointers and the closure must agree. The all-null entry ends
// the table for CPython.
PyGetSetDef kObservableGetSet[] = {
    {"protocol_ids", get<&PyObservableDescription::protocol_ids>, set<&PyObservableDescription::protocol_ids>,
     "all the different protocol ids for metrics, should generally be the protocol id",
     const_cast<char*>("protocol_ids")},
    {"aggregation_targets", get<&PyObservableDescription::aggregation_targets>,
     set<&PyObservableDescription::aggregation_targets>,
     "all the different exclusively owned fields that are legal to aggregate into, and which algo they should use",
     const_cast<char*>("aggregation_targets")},
    {"aggregation_outputs", get<&PyObservableDescription::aggregation_outputs>,
     set<&PyObservableDescription::aggregation_outputs>,
     "all the different metrics that will be output into aggregations", const_cast<char*>("aggregation_outputs")},
    {nullptr, nullptr, nullptr, nullptr, nullptr}};

}  // namespace

template <>
const ClassSpec& class_spec<PyObservableDescription>() {
  // Built once, on the first call; later calls return the same object.
  static const ClassSpec cls{.name = "ObservableDescription",
                              .module = "dur_avivez",
                              .signature = constructor_signature(kObservableInit.params),
                              .constructor = constructor_of<PyObservableDescription, kObservableInit>(),
                              .getset = kObservableGetSet};
  return cls;
}

}  // namespace dva::py
