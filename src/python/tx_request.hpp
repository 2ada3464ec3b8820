// `TxRequest`: Python's form of one transaction request, and its conversion
// to and from the engine's request.
#pragma once

#include <string>

#include "base/result.hpp"
#include "engine/tx_request.hpp"
#include "python/class_layer.hpp"

namespace dva::py {

struct PyTxRequest {
  std::string protocol;
  std::string source;
  std::string sender;
  double order = 0.0;
  Object payload;
};

template <>
const ClassSpec& class_spec<PyTxRequest>();

// Reads the five request attributes of any object (protocol, source, sender,
// order, payload, in that order). A missing attribute raises the lookup's own
// AttributeError; a value that does not convert raises TypeError "failed to
// extract field PyTxRequest.<name>" with the conversion error as its cause.
PyTxRequest read_tx_request(PyObject* obj);

// The engine request: protocol (Parse), sender (ParseAddr), then the payload
// (a dict is read as a GenericPayload, any other object travels as a Payload).
Result<engine::TxRequest, BindingError> try_into(PyTxRequest request);
// The Python form of a request whose payload carries a Python object
// (DownCastPayload for any other payload).
Result<PyTxRequest, BindingError> try_from(engine::TxRequest request);

}  // namespace dva::py
