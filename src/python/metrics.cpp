// `Metrics`: the outputs handed to a Python-defined generator, read by
// metric for the length of its call.
#include "python/views.hpp"

namespace dva::py {

// A NaN crosses as Decimal('NaN'), as its text reads, not as None: None
// stands for a metric with no value at the block, and a NaN an observable
// published is a value it gave, which a caller must be able to tell apart.
Object decimal_to_py(const Decimal& d) { return decimal_text_to_py(d.to_string()); }

Object decimal_text_to_py(const std::string& decimal_text) {
  static PyObject* decimal_class = nullptr;
  if (decimal_class == nullptr) {
    Object module = Object::steal(PyImport_ImportModule("decimal"));
    Object cls = module ? Object::steal(PyObject_GetAttrString(module.get(), "Decimal")) : Object();
    if (!cls) {
      drop_pending();
      dva::stop("failed to load decimal.Decimal");
    }
    decimal_class = cls.release();
  }
  Object text = to_py_str(decimal_text);
  Object value = Object::steal(PyObject_CallOneArg(decimal_class, text.get()));
  if (!value) {
    drop_pending();
    dva::stop("failed to call decimal.Decimal(value)");
  }
  return value;
}

namespace {

Outcome get(MetricsView& m, const Arguments& a) {
  const fields::SimulationField field = arg_instance<MetricName>(a, 0).value.field;
  engine::ObservationValue latest = [&] {
    auto outputs = m.handle.read();
    return outputs->latest(field);
  }();
  if (!latest) return py_none();
  return decimal_to_py(*latest);
}

constexpr Method<MetricsView> kMetricsMethods[] = {shared_method<MetricsView>("get", "name", get)};

}  // namespace

template <>
const ClassSpec& class_spec<MetricsView>() {
  static const ClassSpec cls{.name = "Metrics",
                              .module = "dur_avivez",
                              .doc = "mirror of [`simulator::ObserverOutputs`]",
                              .methods = method_table<kMetricsMethods>()};
  return cls;
}

}  // namespace dva::py
