#include "engine/tx_request.hpp"

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/float_text.hpp"
#include "core/debug_text.hpp"
#include "serial/error.hpp"
#include "serial/serial.hpp"

namespace dva::engine {

// ---- payload registry -------------------------------------------------------

namespace {

struct PayloadRegistry {
  std::mutex lock;
  std::vector<std::pair<std::string, PayloadReader>> kinds;  // in registration order
};

PayloadRegistry& payload_registry() {
  static PayloadRegistry* r = [] {
    auto* reg = new PayloadRegistry;
    reg->kinds.emplace_back(std::string(GenericPayload::kKindName), &read_payload_as<GenericPayload>);
    return reg;
  }();
  return *r;
}

}  // namespace

void register_payload_kind(std::string_view name, PayloadReader reader) {
  PayloadRegistry& r = payload_registry();
  std::lock_guard<std::mutex> guard(r.lock);
  for (const auto& [n, existing] : r.kinds) {
    if (n == name) {
      if (existing == reader) return;
      dva::stop("payload kind " + std::string(name) + " registered twice");
    }
  }
  r.kinds.emplace_back(std::string(name), reader);
}

PayloadReader find_payload_kind(std::string_view name) {
  PayloadRegistry& r = payload_registry();
  std::lock_guard<std::mutex> guard(r.lock);
  for (const auto& [n, reader] : r.kinds) {
    if (n == name) return reader;
  }
  return nullptr;
}

std::vector<std::string> payload_kind_names() {
  PayloadRegistry& r = payload_registry();
  std::lock_guard<std::mutex> guard(r.lock);
  std::vector<std::string> out;
  for (const auto& k : r.kinds) out.push_back(k.first);
  return out;
}

// ---- text forms -------------------------------------------------------------

std::string json_value_debug(const serial::Value& v) {
  using serial::Kind;
  switch (v.kind()) {
    case Kind::Null: return "Null";
    case Kind::Bool: return v.as_bool() ? "Bool(true)" : "Bool(false)";
    case Kind::UInt: return "Number(" + std::to_string(v.as_uint()) + ")";
    case Kind::Int: return "Number(" + std::to_string(v.as_int()) + ")";
    case Kind::Float:
      if (v.flags() & serial::Value::kNumberText) return "Number(" + v.text() + ")";
      return "Number(" + float_json(v.as_float()) + ")";
    case Kind::String: return "String(" + debug_quoted(v.text()) + ")";
    case Kind::Array: {
      std::string out = "Array [";
      for (std::size_t i = 0; i < v.children().size(); ++i) {
        if (i > 0) out += ", ";
        out += json_value_debug(v.children()[i]);
      }
      return out + "]";
    }
    case Kind::Object: {
      std::string out = "Object {";
      for (std::size_t i = 0; i < v.size(); ++i) {
        if (i > 0) out += ", ";
        const serial::Value& k = v.key(i);
        out += k.kind() == Kind::String ? debug_quoted(k.text()) : json_value_debug(k);
        out += ": ";
        out += json_value_debug(v.member(i));
      }
      return out + "}";
    }
    default: return "Null";
  }
}

namespace {
std::string identifier_debug(const Identifier& id) { return "Identifier(" + debug_quoted(id.as_str()) + ")"; }
}  // namespace

std::string GenericPayload::debug_text() const {
  std::string out = "GenericPayload { name: ";
  out += identifier_debug(name);
  out += ", args: {";
  bool first = true;
  for (const auto& [key, value] : args) {
    if (!first) out += ", ";
    first = false;
    out += identifier_debug(key);
    out += ": ";
    out += json_value_debug(value);
  }
  out += "} }";
  return out;
}

bool operator==(const GenericPayload& a, const GenericPayload& b) {
  if (!(a.name == b.name) || a.args.size() != b.args.size()) return false;
  // Same arguments in the same order.
  for (std::size_t i = 0; i < a.args.size(); ++i) {
    const auto& x = a.args.entries()[i];
    const auto& y = b.args.entries()[i];
    if (!(x.key == y.key) || x.value != y.value) return false;
  }
  return true;
}

std::string protocol_debug(const IdentifierOrAddress& p) {
  return (p.is_identifier() ? "Identifier(" : "Address(") + debug_quoted(p.as_str()) + ")";
}

std::string request_debug(const TxRequest& r) {
  std::string out = "TxRequest { protocol: ";
  out += protocol_debug(r.protocol);
  out += ", source: ";
  out += r.source.debug();
  out += ", sender: ";
  out += r.sender.debug();
  out += ", order: ";
  append_float_debug(out, r.order);
  out += ", payload: ";
  out += r.payload ? r.payload->debug() : std::string("None");
  out += " }";
  return out;
}

TxRequest clone_request(const TxRequest& r) {
  return TxRequest{r.protocol, r.source, r.sender, r.order, r.payload ? r.payload->clone_box() : nullptr};
}

}  // namespace dva::engine

// ---- stored forms -------------------------------------------------------------

namespace {

using dva::engine::PayloadBox;
using dva::engine::Required;

// The request as its record description sees it.
// Copyable, as record members must be: a copy clones an owned payload.
struct PayloadSlot {
  PayloadSlot() = default;
  PayloadSlot(PayloadSlot&&) = default;
  PayloadSlot& operator=(PayloadSlot&&) = default;
  PayloadSlot(const PayloadSlot& o) : owned(o.owned ? o.owned->clone_box() : nullptr), borrowed(o.borrowed) {}
  PayloadSlot& operator=(const PayloadSlot& o) {
    if (this != &o) *this = PayloadSlot(o);
    return *this;
  }

  PayloadBox owned;
  const dva::engine::TxRequestPayload* borrowed = nullptr;
};

struct TxRequestForm {
  Required<dva::IdentifierOrAddress> protocol;
  dva::ArcStr source;
  dva::EthAddr sender;
  double order = 0.0;
  PayloadSlot payload;
};

struct MemPoolForm {
  std::vector<TxRequestForm> tx;
};

struct GenericPayloadForm {
  Required<dva::Identifier> name;
  dva::engine::GenericArgs args;
};

}  // namespace

template <>
struct dva::serial::Codec<PayloadSlot> {
  static Status read(const Decoder& d, PayloadSlot& out) { return Codec<PayloadBox>::read(d, out.owned); }
  static void write(Encoder& e, const PayloadSlot& v) {
    if (v.borrowed != nullptr) {
      e.begin_map(1);
      e.key(v.borrowed->kind_name());
      v.borrowed->serialize(e);
      e.end_map();
    } else {
      Codec<PayloadBox>::write(e, v.owned);
    }
  }
  static const TypeInfo& type() { return Codec<PayloadBox>::type(); }
};

DVA_SERIAL_RECORD(TxRequestForm);
DVA_SERIAL_RECORD(MemPoolForm);
DVA_SERIAL_RECORD(GenericPayloadForm);

const dva::serial::Record<TxRequestForm>& dva::serial::Codec<TxRequestForm>::describe() {
  static const Record<TxRequestForm> r = Record<TxRequestForm>("TxRequest")
                                             .field("protocol", &TxRequestForm::protocol)
                                             .field("source", &TxRequestForm::source)
                                             .field("sender", &TxRequestForm::sender)
                                             .field("order", &TxRequestForm::order)
                                             .field("payload", &TxRequestForm::payload);
  return r;
}

const dva::serial::Record<MemPoolForm>& dva::serial::Codec<MemPoolForm>::describe() {
  static const Record<MemPoolForm> r = Record<MemPoolForm>("LegacySimulatorMemPool").field("tx", &MemPoolForm::tx);
  return r;
}

const dva::serial::Record<GenericPayloadForm>& dva::serial::Codec<GenericPayloadForm>::describe() {
  static const Record<GenericPayloadForm> r = Record<GenericPayloadForm>("GenericPayload")
                                                  .field("name", &GenericPayloadForm::name)
                                                  .field("args", &GenericPayloadForm::args);
  return r;
}

namespace dva::serial {

using engine::GenericArgs;
using engine::GenericPayload;
using engine::LegacySimulatorMemPool;
using engine::TxRequest;

namespace {

TxRequest from_form(TxRequestForm&& f) {
  return TxRequest{std::move(*f.protocol.v), std::move(f.source), f.sender, f.order, std::move(f.payload.owned)};
}

TxRequestForm borrow_form(const TxRequest& r) {
  TxRequestForm f;
  f.protocol.v.emplace(r.protocol);
  f.source = r.source;
  f.sender = r.sender;
  f.order = r.order;
  f.payload.borrowed = r.payload.get();
  return f;
}

}  // namespace

Status Codec<GenericArgs>::read(const Decoder& d, GenericArgs& out) {
  DVA_CHECK(d.pending());
  const Value& v = d.value();
  if (v.kind() != Kind::Object) return err(d.invalid_type(expect::kMap));
  out.clear_unrecorded();
  for (std::size_t i = 0; i < v.size(); ++i) {
    DVA_TRY(Identifier key, Codec<Identifier>::parse(d.at(v.key(i))));
    Value x;
    DVA_CHECK(Codec<Value>::read(d.at(v.member(i)), x));
    out.insert_unrecorded(std::move(key), std::move(x));
  }
  return {};
}

void Codec<GenericArgs>::write(Encoder& e, const GenericArgs& v) {
  e.begin_map(v.size());
  for (const auto& [key, value] : v) {
    e.key(key.as_str());
    Codec<Value>::write(e, value);
  }
  e.end_map();
}

const TypeInfo& Codec<GenericArgs>::type() {
  static const TypeInfo t = [] {
    TypeInfo i;
    i.kind = TypeKind::Map;
    i.name = "Map";
    i.elements = {&Codec<Identifier>::type, &Codec<Value>::type};
    return i;
  }();
  return t;
}

Status Codec<GenericPayload>::read(const Decoder& d, GenericPayload& out) {
  GenericPayloadForm f;
  DVA_CHECK(Codec<GenericPayloadForm>::read(d, f));
  out.name = std::move(*f.name.v);
  out.args = std::move(f.args);
  return {};
}

void Codec<GenericPayload>::write(Encoder& e, const GenericPayload& v) {
  GenericPayloadForm f;
  f.name.v.emplace(v.name);
  f.args = v.args;
  Codec<GenericPayloadForm>::write(e, f);
}

const TypeInfo& Codec<GenericPayload>::type() { return Codec<GenericPayloadForm>::type(); }

Status Codec<PayloadBox>::read(const Decoder& d, PayloadBox& out) {
  DVA_CHECK(d.pending());
  const Value& v = d.value();
  if (v.kind() != Kind::Object || v.size() != 1) return err(d.invalid_type(expect::kSingleKeyMap));
  const Decoder kd = d.at(v.key(0));
  std::string_view name;
  DVA_CHECK(kd.read_str(name));
  const engine::PayloadReader reader = engine::find_payload_kind(name);
  if (reader == nullptr) {
    const std::vector<std::string> names = engine::payload_kind_names();
    std::vector<std::string_view> views(names.begin(), names.end());
    return err(kd.custom(msg_unknown_variant(name, views)));
  }
  DVA_TRY(out, reader(d.at(v.member(0))));
  return {};
}

void Codec<PayloadBox>::write(Encoder& e, const PayloadBox& v) {
  if (v == nullptr) {
    e.null();
    return;
  }
  e.begin_map(1);
  e.key(v->kind_name());
  v->serialize(e);
  e.end_map();
}

const TypeInfo& Codec<PayloadBox>::type() {
  static const TypeInfo t = [] {
    TypeInfo i;
    i.kind = TypeKind::Custom;
    i.name = "TxRequestPayload";
    return i;
  }();
  return t;
}

Result<TxRequest, Error> Codec<TxRequest>::parse(const Decoder& d) {
  TxRequestForm f;
  DVA_CHECK(Codec<TxRequestForm>::read(d, f));
  return from_form(std::move(f));
}

Status Codec<TxRequest>::read(const Decoder& d, TxRequest& out) {
  DVA_TRY(out, parse(d));
  return {};
}

void Codec<TxRequest>::write(Encoder& e, const TxRequest& v) { Codec<TxRequestForm>::write(e, borrow_form(v)); }

const TypeInfo& Codec<TxRequest>::type() { return Codec<TxRequestForm>::type(); }

Status Codec<LegacySimulatorMemPool>::read(const Decoder& d, LegacySimulatorMemPool& out) {
  MemPoolForm f;
  DVA_CHECK(Codec<MemPoolForm>::read(d, f));
  out.tx.clear();
  out.tx.reserve(f.tx.size());
  for (auto& r : f.tx) out.tx.push_back(from_form(std::move(r)));
  return {};
}

void Codec<LegacySimulatorMemPool>::write(Encoder& e, const LegacySimulatorMemPool& v) {
  MemPoolForm f;
  f.tx.reserve(v.tx.size());
  for (const auto& r : v.tx) f.tx.push_back(borrow_form(r));
  Codec<MemPoolForm>::write(e, f);
}

const TypeInfo& Codec<LegacySimulatorMemPool>::type() { return Codec<MemPoolForm>::type(); }

}  // namespace dva::serial

namespace dva::engine {

Result<TxRequest, serial::Error> request_from_json(std::string_view text) {
  DVA_TRY(Required<TxRequest> r, serial::from_json<Required<TxRequest>>(text));
  return std::move(*r.v);
}

std::string request_to_json(const TxRequest& r) { return serial::to_json_text(r); }

Result<LegacySimulatorMemPool, serial::Error> mem_pool_from_json(std::string_view text) {
  return serial::from_json<LegacySimulatorMemPool>(text);
}

std::string mem_pool_to_json(const LegacySimulatorMemPool& pool) { return serial::to_json_text(pool); }

}  // namespace dva::engine
