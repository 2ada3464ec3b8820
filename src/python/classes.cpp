// The module's classes in registration order; each class's bindings live in
// their own file beside its description (class_spec<T>). The classes of the
// state, wallet and clock views, of Python-defined protocols and of the data
// library join this list at their places.
#include "python/class_layer.hpp"
#include "python/module_parts.hpp"
#include "python/factories.hpp"
#include "python/simulator.hpp"
#include "python/views.hpp"

namespace dva::py {

void add_builder_class(PyObject* module);  // builder.cpp
void add_wallet_classes(PyObject* module);  // wallet_classes.cpp
void add_tx_request_class(PyObject* module);  // tx_request.cpp
void add_clock_classes(PyObject* module);  // clock_classes.cpp
void add_state_view_classes(PyObject* module);  // state_views.cpp

void add_classes(PyObject* module) {
  add_class<ProtocolFactoryAdapter>(module);
  add_class<MetricName>(module);
  add_class<PyObservableDescription>(module);
  add_class<MetricsView>(module);
  add_class<ParametersView>(module);
  add_class<SealedParametersView>(module);
  add_state_view_classes(module);
  add_clock_classes(module);
  add_class<PySimulator>(module);
  add_builder_class(module);
  add_tx_request_class(module);
  add_wallet_classes(module);
}

}  // namespace dva::py
