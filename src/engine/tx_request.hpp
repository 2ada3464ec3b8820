// Transaction requests: one transaction asked of one protocol, with a payload
// of any registered kind, and the pending pool that holds them until the run
// loop orders and executes them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/fault.hpp"
#include "base/result.hpp"
#include "core/arc_str.hpp"
#include "core/address.hpp"
#include "core/identifier.hpp"
#include "engine/held_refs.hpp"
#include "engine/keys.hpp"
#include "revertible/map.hpp"
#include "serial/codec.hpp"
#include "serial/debug.hpp"
#include "serial/value.hpp"

// The records' stored forms are declared in engine/stored_forms.hpp, so that
// only the files that read or write them see the record machinery.
namespace dva::engine {
class GenericPayload;
class TxRequestPayload;
template <class P>
struct BasicTxRequest;
struct LegacySimulatorMemPool;
// The named arguments of a generic payload, in the order they were read or
// added; stored as an object whose member names are identifiers.
using GenericArgs = rev::HashMap<Identifier, serial::Value, IdentifierKeyHash>;
}  // namespace dva::engine

// A boxed payload in its tagged form: {"<kind name>": <the payload's form>};
// its debug text is the payload's own ("None" for no payload).
template <>
struct dva::serial::Codec<std::unique_ptr<dva::engine::TxRequestPayload>> {
  static Status read(const Decoder& d, std::unique_ptr<dva::engine::TxRequestPayload>& out);
  static void write(Encoder& e, const std::unique_ptr<dva::engine::TxRequestPayload>& v);
  static const TypeInfo& type();
};
template <>
struct dva::serial::Debug<std::unique_ptr<dva::engine::TxRequestPayload>> {
  static void append(std::string& out, const std::unique_ptr<dva::engine::TxRequestPayload>& v);
};

namespace dva::engine {

// ---------------------------------------------------------------------------
// Payloads

// The call on the chain that a payload replays: its name as the recorded row
// gives it ("Swap"; a text that lives as long as the program), its block and
// its index among the block's traces.
struct RecordedCall {
  std::string_view name;
  std::uint64_t block = 0;
  std::uint32_t trace_index = 0;
};

// The payload interface: what the pool and everything before execution know
// of a payload. A kind is identified by its dynamic type and registered by
// its name, so that a stored payload reads back as the kind its tag names.
class TxRequestPayload {
 public:
  virtual ~TxRequestPayload() = default;
  virtual std::unique_ptr<TxRequestPayload> clone_box() const = 0;
  virtual std::string debug() const = 0;
  // The payload's own stored form (without the kind tag).
  virtual void serialize(serial::Encoder& e) const = 0;
  virtual serial::Value to_json_value() const = 0;
  virtual std::string_view kind_name() const = 0;
  const std::type_info& kind() const noexcept { return typeid(*this); }
  // The host objects the payload holds (none for the engine's own kinds).
  virtual int visit_held_refs(const HeldRefVisitor&) const { return 0; }
  // The recorded call the payload replays, so that its failure can name it;
  // none for a payload made in the run. Asked of every request before it is
  // executed: it builds no text.
  virtual std::optional<RecordedCall> recorded_call() const noexcept { return std::nullopt; }
};

using PayloadBox = std::unique_ptr<TxRequestPayload>;

// Implements the interface for a kind P that offers
//   static constexpr std::string_view kKindName;  std::string debug() const;
// and a serial::Codec<P>.
template <class P>
class PayloadKind : public TxRequestPayload {
 public:
  std::unique_ptr<TxRequestPayload> clone_box() const override {
    return std::make_unique<P>(static_cast<const P&>(*this));
  }
  std::string debug() const override { return static_cast<const P&>(*this).debug_text(); }
  void serialize(serial::Encoder& e) const override { serial::Codec<P>::write(e, static_cast<const P&>(*this)); }
  serial::Value to_json_value() const override { return payload_json_value(*this); }
  std::string_view kind_name() const override { return P::kKindName; }
};

// The payload's JSON value, as PayloadKind<P>::to_json_value gives it.
serial::Value payload_json_value(const TxRequestPayload& p);

// Reads one payload kind from its own stored form.
using PayloadReader = Result<PayloadBox, serial::Error> (*)(const serial::Decoder& d);

// Registers a kind under its name; a second kind under a taken name is a
// defect and stops. GenericPayload is always registered.
void register_payload_kind(std::string_view name, PayloadReader reader);
PayloadReader find_payload_kind(std::string_view name);
// The registered kind names, in registration order.
std::vector<std::string> payload_kind_names();

template <class P>
Result<PayloadBox, serial::Error> read_payload_as(const serial::Decoder& d) {
  auto out = std::make_unique<P>();
  DVA_CHECK(serial::Codec<P>::read(d, *out));
  return PayloadBox(std::move(out));
}

template <class P>
void register_payload_kind() {
  register_payload_kind(P::kKindName, &read_payload_as<P>);
}

// The generic payload writes itself where its stored form is known
// (tx_request.cpp).
template <>
void PayloadKind<GenericPayload>::serialize(serial::Encoder& e) const;

// The protocol-independent payload: an action name and its named arguments.
class GenericPayload final : public PayloadKind<GenericPayload> {
 public:
  static constexpr std::string_view kKindName = "GenericPayload";

  GenericPayload() : name(Identifier::literal("_")) {}
  GenericPayload(Identifier n, GenericArgs a) : name(std::move(n)), args(std::move(a)) {}

  Identifier name;
  GenericArgs args;

  // GenericPayload { name: Identifier("..."), args: {Identifier("..."): <json debug>, ...} }
  std::string debug_text() const;
  friend bool operator==(const GenericPayload& a, const GenericPayload& b);
};

// ---------------------------------------------------------------------------
// Requests

// A request with payload P: a box of any kind (TxRequest) before execution,
// one concrete kind inside a protocol.
template <class P>
struct BasicTxRequest {
  // A placeholder until the request is made or read.
  IdentifierOrAddress protocol = Identifier::literal("_");
  ArcStr source;
  Address sender;
  double order = 0.0;
  P payload;
};

using TxRequest = BasicTxRequest<PayloadBox>;

// A copy of the request with its own copy of the payload.
TxRequest clone_request(const TxRequest& r);

// TxRequest { protocol: Identifier("p"), source: ArcStr("s"), sender: EthAddr(0x..), order: 1.0, payload: ... }
std::string request_debug(const TxRequest& r);
// The protocol as Identifier("...") or Address("...").
std::string protocol_debug(const IdentifierOrAddress& p);

// The request with its payload as kind P, or the request back unchanged when
// the payload is of another kind.
template <class P>
Result<BasicTxRequest<P>, TxRequest> downcast(TxRequest&& r) {
  static_assert(std::is_base_of_v<TxRequestPayload, P>);
  if (r.payload == nullptr || r.payload->kind() != typeid(P)) return err(std::move(r));
  P* concrete = dynamic_cast<P*>(r.payload.get());
  if (concrete == nullptr) dva::stop("payload kind matched but the conversion failed");
  return BasicTxRequest<P>{std::move(r.protocol), std::move(r.source), r.sender, r.order, std::move(*concrete)};
}

// The same request with its payload converted by f.
template <class P, class F>
auto map_payload(BasicTxRequest<P>&& r, F&& f) -> BasicTxRequest<std::invoke_result_t<F, P&&>> {
  return {std::move(r.protocol), std::move(r.source), r.sender, r.order, std::forward<F>(f)(std::move(r.payload))};
}

// The conversion a protocol with two payload kinds makes of a request: kind A
// as it is; kind B converted into A by to_a; any other kind turned into its
// JSON value, read by read_kind (the protocol's own reader, whose error is
// returned as it is) and tried again. A payload that still fits neither fails
// with "<request> cannot be parsed for protocol <protocol>".
//   to_a:      (B&&) -> A
//   read_kind: (const serial::Value&) -> Result<PayloadBox, ChainedError>
template <class A, class B, class ToA, class ReadKind>
Result<BasicTxRequest<A>, ChainedError> convert_request(TxRequest&& r, const IdentifierOrAddress& protocol,
                                                        ToA&& to_a, ReadKind&& read_kind) {
  auto try_kinds = [&](TxRequest&& req) -> Result<BasicTxRequest<A>, TxRequest> {
    auto as_a = downcast<A>(std::move(req));
    if (as_a.ok()) return std::move(as_a).value();
    auto as_b = downcast<B>(std::move(as_a).error());
    if (as_b.ok()) return map_payload(std::move(as_b).value(), to_a);
    return err(std::move(as_b).error());
  };
  auto first = try_kinds(std::move(r));
  if (first.ok()) return std::move(first).value();
  TxRequest back = std::move(first).error();
  const serial::Value json = back.payload->to_json_value();
  DVA_TRY(PayloadBox read, read_kind(json));
  back.payload = std::move(read);
  auto second = try_kinds(std::move(back));
  if (second.ok()) return std::move(second).value();
  return err(ChainedError(request_debug(second.error()) + " cannot be parsed for protocol " +
                          std::string(protocol.as_str())));
}

// ---------------------------------------------------------------------------
// The pending pool

struct LegacySimulatorMemPool {
  // Pending requests in the order they were added.
  std::vector<TxRequest> tx;
};

// Stored forms (JSON).
Result<TxRequest, serial::Error> request_from_json(std::string_view text);
std::string request_to_json(const TxRequest& r);
Result<LegacySimulatorMemPool, serial::Error> mem_pool_from_json(std::string_view text);
std::string mem_pool_to_json(const LegacySimulatorMemPool& pool);

}  // namespace dva::engine
