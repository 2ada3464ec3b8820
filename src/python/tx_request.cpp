// `TxRequest`: a plain value holder (texts copied, the payload held by
// reference), converted to the engine's request only when it is executed.
#include "python/tx_request.hpp"

#include <array>
#include <unordered_map>
#include <utility>

#include "base/cut_short.hpp"
#include "core/refused_text.hpp"
#include "core/written_address.hpp"
#include "engine/address_book.hpp"
#include "python/calls.hpp"
#include "python/convert.hpp"
#include "python/payload.hpp"

namespace dva::py {

namespace {

constexpr std::string_view kTxRequestTarget = "dur_avivez::tx_request";

std::string text_value(PyObject* obj) {
  if (!PyUnicode_Check(obj)) raise(PyExc_TypeError, cannot_convert(obj, "PyString"));
  return str_text(obj);
}

double float_value(PyObject* obj) {
  const double v = PyFloat_AsDouble(obj);
  if (v == -1.0 && PyErr_Occurred()) throw PyErrPending{};
  return v;
}

// A conversion under an argument's name: its TypeError gets the prefix.
template <class F>
auto named(const char* name, F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const PyErrPending&) {
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw;
    CapturedException e = CapturedException::fetch();
    Object text = check(PyObject_Str(e.value().get()));
    raise(PyExc_TypeError, std::string("argument '") + name + "': " + str_text(text.get()));
  }
}

PyTxRequest request_from(const Arguments& a, std::size_t protocol, std::size_t source, std::size_t sender,
                         std::size_t order, std::size_t payload) {
  PyTxRequest r;
  r.protocol = arg_str(a, protocol);
  r.source = arg_str(a, source);
  r.sender = arg_str(a, sender);
  if (order != static_cast<std::size_t>(-1)) r.order = named("order", [&] { return float_value(a[order]); });
  r.payload = Object::borrow(a[payload]);
  return r;
}

Outcome construct_tx_request(PyTypeObject* type, const Arguments& a) {
  return make_instance_of(type, request_from(a, 0, 1, 2, static_cast<std::size_t>(-1), 3));
}
constexpr Constructor kTxRequestInit{"protocol, source, sender, payload", construct_tx_request};

Outcome new_with_order(const Arguments& a) {
  return make_instance(request_from(a, 0, 1, 2, 3, 4));
}

Outcome new_random(const Arguments& a) {
  PyTxRequest r;
  r.protocol = arg_str(a, 0);
  r.source = arg_str(a, 1);
  // The address book's own derivation: an agent's name as the source acts
  // for that agent.
  r.sender = engine::agent_address(r.source).checksum_text();
  r.payload = Object::borrow(a[2]);
  return make_instance(std::move(r));
}

template <auto Field>
PyObject* get_text(PyObject* self, void*) {
  return getter<PyTxRequest>(self, [](PyTxRequest& r) -> Outcome { return to_py_str(r.*Field); });
}
template <auto Field>
int set_text(PyObject* self, PyObject* value, void*) {
  return setter<PyTxRequest>(self, value, [](PyTxRequest& r, PyObject* v) {
    r.*Field = named("value", [&] { return text_value(v); });
  });
}
PyObject* get_order(PyObject* self, void*) {
  return getter<PyTxRequest>(self, [](PyTxRequest& r) -> Outcome { return check(PyFloat_FromDouble(r.order)); });
}
int set_order(PyObject* self, PyObject* value, void*) {
  return setter<PyTxRequest>(self, value, [](PyTxRequest& r, PyObject* v) {
    r.order = named("value", [&] { return float_value(v); });
  });
}
PyObject* get_payload(PyObject* self, void*) {
  return getter<PyTxRequest>(self, [](PyTxRequest& r) -> Outcome { return r.payload; });
}
int set_payload(PyObject* self, PyObject* value, void*) {
  return setter<PyTxRequest>(self, value, [](PyTxRequest& r, PyObject* v) { r.payload = Object::borrow(v); });
}

PyGetSetDef kTxRequestGetSet[] = {
    {"protocol", get_text<&PyTxRequest::protocol>, set_text<&PyTxRequest::protocol>, nullptr, nullptr},
    {"source", get_text<&PyTxRequest::source>, set_text<&PyTxRequest::source>, nullptr, nullptr},
    {"sender", get_text<&PyTxRequest::sender>, set_text<&PyTxRequest::sender>, nullptr, nullptr},
    {"order", get_order, set_order, nullptr, nullptr},
    {"payload", get_payload, set_payload, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr}};

constexpr Method<PyTxRequest> kTxRequestMethods[] = {
    static_method<PyTxRequest>("new_with_order", "protocol, source, sender, order, payload", new_with_order),
    static_method<PyTxRequest>("new_random", "protocol, source, payload", new_random),
};

// ---------------------------------------------------------------------------
// The generic payload of a dict

// A failure names the request ("the payload of the request from `gen` to
// `pool`") and, where it is one member's, the member; the name is written
// only then, as a generator's every request passes here. The reader's own
// text leads ("invalid type: int, expected a string at `name` in the payload
// of ..."), as for a missing field; a refusal inside the arguments or of an
// identifier follows the place ("the payload of ..., at `args.v`: ...").
Result<engine::GenericPayload, std::string> read_generic_payload(PyObject* dict, std::string_view source,
                                                                 std::string_view protocol) {
  auto request = [&] {
    return "the payload of the request from `" + cut_short(source) + "` to `" + cut_short(protocol) + "`";
  };
  auto of_member = [&](std::string_view refusal, std::string_view member) {
    return std::string(refusal) + " at `" + std::string(member) + "` in " + request();
  };
  Object keys = check(PySequence_List(check(PyMapping_Keys(dict)).get()));
  Object values = check(PySequence_List(check(PyMapping_Values(dict)).get()));
  std::optional<Identifier> name;
  std::optional<engine::GenericArgs> args;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(keys.get()) && i < PyList_GET_SIZE(values.get()); ++i) {
    PyObject* key = PyList_GET_ITEM(keys.get(), i);
    PyObject* value = PyList_GET_ITEM(values.get(), i);
    if (!PyUnicode_Check(key)) return err("dict keys must have type str in " + request());
    const std::string k = str_text(key);
    if (k == "name") {
      if (name) return err("duplicate field `name` in " + request());
      if (!PyUnicode_Check(value))
        return err(of_member("invalid type: " + type_name(value) + ", expected a string", "name"));
      const std::string text = str_text(value);
      auto id = Identifier::parse(text);
      if (!id.ok()) return err(request() + ", at `name`: " + refused_text(id.error(), text));
      name = std::move(id).value();
    } else if (k == "args") {
      if (args) return err("duplicate field `args` in " + request());
      const std::string not_a_map = "invalid type: " + type_name(value) + ", expected a map";
      if (!PyDict_Check(value) && !PyMapping_Check(value)) return err(of_member(not_a_map, "args"));
      // A float NaN or infinity stays one, so that the action refuses it
      // naming the argument: as null it would be an absent argument, and a
      // swap would take the next amount given or go without its limit.
      auto tree = py_to_value(value, NonFinite::Kept);
      if (!tree.ok()) {
        // The place inside the arguments, under their own key (a fault of
        // the whole value, its depth or a key that is no text, is the
        // arguments').
        const std::string& e = tree.error();
        if (e.rfind("at `", 0) == 0) return err(request() + ", at `args." + e.substr(4));
        return err(of_member(e, "args"));
      }
      const serial::Value& v = tree.value();
      if (v.kind() != serial::Kind::Object) return err(of_member(not_a_map, "args"));
      engine::GenericArgs out;
      for (std::size_t j = 0; j < v.size(); ++j) {
        auto id = Identifier::parse(v.key(j).text());
        if (!id.ok()) return err(request() + ", at `args`: the argument " + refused_text(id.error(), v.key(j).text()));
        out.insert_unrecorded(std::move(id).value(), v.member(j));
      }
      args = std::move(out);
    }
  }
  // A payload without one of its fields names the request after the
  // reader's own text, and says what the form is.
  auto missing = [&](std::string_view field) {
    return "missing field `" + std::string(field) + "` in " + request() +
           " (a dict payload is {\"name\": <action>, \"args\": {<argument>: <value>, ...}})";
  };
  if (!name) return err(missing("name"));
  if (!args) return err(missing("args"));
  return engine::GenericPayload(std::move(*name), std::move(*args));
}

// The request attributes, looked up by interned name (read_tx_request runs
// once per request of a Python-defined generator).
const InternedName kProtocolAttr{"protocol"}, kSourceAttr{"source"}, kSenderAttr{"sender"}, kOrderAttr{"order"},
    kPayloadAttr{"payload"}, kClassAttr{"__class__"};

// The EIP-55 text of an address costs a Keccak hash, and a run meets few
// senders: the texts are kept (only touched under the interpreter lock; a
// run that meets very many senders starts the cache afresh).
const std::string& sender_text(const Address& a) {
  struct Hash {
    std::size_t operator()(const Address20& b) const noexcept {
      std::uint64_t h = 1469598103934665603ull;
      for (std::uint8_t x : b) h = (h ^ x) * 1099511628211ull;
      return h;
    }
  };
  static std::unordered_map<Address20, std::string, Hash> cache;
  if (auto it = cache.find(a.bytes()); it != cache.end()) return it->second;
  if (cache.size() >= 4096) cache.clear();
  return cache.emplace(a.bytes(), a.checksum_text()).first->second;
}

// A generator's requests mostly come from one sender after another: the
// last text read is kept with its address (under the interpreter lock).
Result<Address, WrittenAddressError> read_sender(const std::string& text) {
  static std::string last_text;
  static Address last;
  if (!last_text.empty() && text == last_text) return last;
  auto parsed = WrittenAddress::parse(text);
  if (!parsed.ok()) return err(std::move(parsed).error());
  last = Address::from_written(parsed.value());
  last_text = text;
  return last;
}

std::string request_debug_text(const PyTxRequest& r) {
  return "PyTxRequest { protocol: " + serial::debug_text(r.protocol) + ", source: " + serial::debug_text(r.source) +
         ", sender: " + serial::debug_text(r.sender) + ", order: " + std::to_string(r.order) + ", payload: Py(" +
         std::to_string(reinterpret_cast<std::uintptr_t>(r.payload.get())) + ") }";
}

int visit_tx_request_refs(const PyTxRequest& r, const RefVisit& visit) { return visit(r.payload.get()); }

}  // namespace

PyTxRequest read_tx_request(PyObject* obj) {
  PyTxRequest r;
  auto field = [&](const InternedName& name, auto convert) {
    Object v = check(PyObject_GetAttr(obj, name.get()));
    try {
      return convert(v.get());
    } catch (const PyErrPending&) {
      CapturedException cause = CapturedException::fetch();
      PyErr_SetString(PyExc_TypeError, ("failed to extract field PyTxRequest." + std::string(name.text())).c_str());
      CapturedException outer = CapturedException::fetch();
      PyException_SetCause(outer.value().get(), Object(cause.value()).release());
      std::move(outer).restore();
      throw;
    }
  };
  r.protocol = field(kProtocolAttr, text_value);
  r.source = field(kSourceAttr, text_value);
  r.sender = field(kSenderAttr, text_value);
  r.order = field(kOrderAttr, float_value);
  r.payload = check(PyObject_GetAttr(obj, kPayloadAttr.get()));
  return r;
}

Result<engine::TxRequest, BindingError> try_into(PyTxRequest request) {
  // The conversion may be reached from a thread that does not hold the
  // interpreter lock: it is taken for the whole conversion, and the request's
  // reference to its payload is given back under it on every path.
  const InterpreterLock held;
  const Object payload = std::move(request.payload);
  log::Span span(log::Level::Trace, kTxRequestTarget, "try_into");
  auto entered = span.entered();
  auto out = [&]() -> Result<engine::TxRequest, BindingError> {
    auto protocol = IdentifierOrAddress::parse(request.protocol);
    if (!protocol.ok()) {
      return err(BindingError::parse(refused_text(protocol.error(), request.protocol) +
                                     " (the protocol of the request from `" + cut_short(request.source) + "`)"));
    }
    ArcStr source(request.source);
    auto sender = read_sender(request.sender);
    if (!sender.ok()) return err(BindingError::parse_addr(sender.error().message()));
    engine::TxRequest r;
    r.protocol = std::move(protocol).value();
    r.source = std::move(source);
    r.sender = sender.value();
    r.order = request.order;
    if (PyDict_Check(payload.get())) {
      // A dict subclass's own keys or values methods may raise: that is an
      // unreadable payload like any other.
      auto generic = [&]() -> Result<engine::GenericPayload, std::string> {
        try {
          return read_generic_payload(payload.get(), request.source, request.protocol);
        } catch (const PyErrPending&) {
          return err(CapturedException::fetch().text());
        }
      }();
      if (!generic.ok()) return err(BindingError::py_conversion(generic.error()));
      r.payload = std::make_unique<engine::GenericPayload>(std::move(generic).value());
    } else {
      if (!has_attr(payload.get(), kClassAttr.get())) return err(BindingError::downcast_payload());
      r.payload = std::make_unique<Payload>(AnyPyObject(payload.get()));
    }
    return r;
  }();
  if (log::level_enabled(log::Level::Trace)) {
    log::event(log::Level::Trace, kTxRequestTarget,
               {{"return", out.ok() ? "Ok(" + engine::request_debug(out.value()) + ")"
                                    : "Err(" + std::string(out.error().class_name()) + "(" +
                                          serial::debug_text(out.error().message()) + "))"}});
  }
  return out;
}

Result<PyTxRequest, BindingError> try_from(engine::TxRequest request) {
  log::Span span(log::Level::Trace, kTxRequestTarget, "try_from");
  auto entered = span.entered();
  auto out = [&]() -> Result<PyTxRequest, BindingError> {
    auto* payload = dynamic_cast<Payload*>(request.payload.get());
    if (payload == nullptr) return err(BindingError::downcast_payload());
    PyTxRequest r;
    r.protocol = std::string(request.protocol.as_str());
    r.source = std::string(request.source.as_str());
    r.sender = sender_text(request.sender);
    r.order = request.order;
    r.payload = payload->inner.object();
    return r;
  }();
  if (log::level_enabled(log::Level::Trace)) {
    log::event(log::Level::Trace, kTxRequestTarget,
               {{"return", out.ok() ? "Ok(" + request_debug_text(out.value()) + ")"
                                    : "Err(" + std::string(out.error().class_name()) + "(" +
                                          serial::debug_text(out.error().message()) + "))"}});
  }
  return out;
}

template <>
const ClassSpec& class_spec<PyTxRequest>() {
  static const ClassSpec cls{.name = "TxRequest",
                              .module = "dur_avivez",
                              .doc = "mirror of [`simulator::TxRequest`]",
                              .signature = constructor_signature(kTxRequestInit.params),
                              .constructor = constructor_of<PyTxRequest, kTxRequestInit>(),
                              .methods = method_table<kTxRequestMethods>(),
                              .getset = kTxRequestGetSet,
                              .gc = gc_slots<PyTxRequest, &visit_tx_request_refs>()};
  return cls;
}

void add_tx_request_class(PyObject* module) { add_class<PyTxRequest>(module); }

}  // namespace dva::py
