#include "engine/tx_request.hpp"

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/debug_text.hpp"
#include "engine/stored_forms.hpp"
#include "serial/error.hpp"
#include "serial/serial.hpp"

namespace dva::engine {

template <>
void PayloadKind<GenericPayload>::serialize(serial::Encoder& e) const {
  serial::Codec<GenericPayload>::write(e, static_cast<const GenericPayload&>(*this));
}

serial::Value payload_json_value(const TxRequestPayload& p) {
  // Like every JSON object value of the system, its objects hold their
  // members in ascending byte order of the names (the stored form keeps the
  // declared and inserted order instead).
  serial::TreeEncoder e;
  p.serialize(e);
  serial::Value v = e.take();
  serial::canonicalize_object(v, true);
  return v;
}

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

std::string protocol_debug(const IdentifierOrAddress& p) {
  return (p.is_identifier() ? "Identifier(" : "Address(") + debug_quoted(p.as_str()) + ")";
}

TxRequest clone_request(const TxRequest& r) {
  return TxRequest{r.protocol, r.source, r.sender, r.order, r.payload ? r.payload->clone_box() : nullptr};
}

std::string request_debug(const TxRequest& r) { return serial::debug_text(r); }

std::string GenericPayload::debug_text() const { return serial::debug_text(*this); }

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

}  // namespace dva::engine

// ---- stored forms -------------------------------------------------------------

namespace dva::serial {

using engine::GenericPayload;
using engine::LegacySimulatorMemPool;
using engine::PayloadBox;
using engine::TxRequest;

namespace {
// A payload's names show as Identifier("...").
void append_identifier(std::string& out, const Identifier& id) {
  out += "Identifier(";
  append_quoted(out, id.as_str());
  out += ')';
}
}  // namespace

const Record<GenericPayload>& Codec<GenericPayload>::describe() {
  static const Record<GenericPayload> r =
      Record<GenericPayload>("GenericPayload")
          .field("name", &GenericPayload::name)
          .debug_with([](std::string& out, const GenericPayload& p) { append_identifier(out, p.name); })
          .field("args", &GenericPayload::args)
          .debug_with([](std::string& out, const GenericPayload& p) {
            out += '{';
            bool first = true;
            for (const auto& [key, value] : p.args) {
              if (!first) out += ", ";
              first = false;
              append_identifier(out, key);
              out += ": ";
              append_debug(out, value);
            }
            out += '}';
          });
  return r;
}

const Record<TxRequest>& Codec<TxRequest>::describe() {
  static const Record<TxRequest> r =
      Record<TxRequest>("TxRequest")
          .field("protocol", &TxRequest::protocol)
          .debug_with([](std::string& out, const TxRequest& t) { out += engine::protocol_debug(t.protocol); })
          .field("source", &TxRequest::source)
          .field("sender", &TxRequest::sender)
          .field("order", &TxRequest::order)
          .field("payload", &TxRequest::payload);
  return r;
}

const Record<LegacySimulatorMemPool>& Codec<LegacySimulatorMemPool>::describe() {
  static const Record<LegacySimulatorMemPool> r =
      Record<LegacySimulatorMemPool>("LegacySimulatorMemPool").field("tx", &LegacySimulatorMemPool::tx);
  return r;
}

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

void Debug<PayloadBox>::append(std::string& out, const PayloadBox& v) { out += v ? v->debug() : "None"; }

}  // namespace dva::serial

namespace dva::engine {

Result<TxRequest, serial::Error> request_from_json(std::string_view text) { return serial::from_json<TxRequest>(text); }

std::string request_to_json(const TxRequest& r) { return serial::to_json_text(r); }

Result<LegacySimulatorMemPool, serial::Error> mem_pool_from_json(std::string_view text) {
  return serial::from_json<LegacySimulatorMemPool>(text);
}

std::string mem_pool_to_json(const LegacySimulatorMemPool& pool) { return serial::to_json_text(pool); }

}  // namespace dva::engine
