/*
 * Gives DynField and SimulationField their hashes, debug text and stored forms. Content reaches
 * two different hash functions through the FieldHasher interface: a fold hash, computed once at
 * construction and kept, and a SipHash-1-3, computed on each call of metric_name_hash. The
 * SimulationField factories all end in made, which hashes the node and then puts it behind a
 * shared pointer to const, so the kept hash stays in step with the content. Reading from storage
 * uses the same constructor and factories, so values read back carry their hash as well.
 */
#include "fields/field.hpp"

#include <variant>

#include "base/siphash.hpp"
#include "core/codecs.hpp"
#include "serial/record.hpp"

namespace dva::fields {

namespace {

class SipFeed final : public FieldHasher {
 public:
  void write_u64(std::uint64_t v) override { h_.write_u64(v); }
  // The bytes are handed over as they are; a caller that wants their extent to count has to feed
  // it too, as feed_identifier_or_address does with the 20.
  void write_bytes(std::string_view bytes) override { h_.write(bytes.data(), bytes.size()); }
  std::uint64_t finish() const { return h_.finish(); }

 private:
  SipHasher13 h_;
};

// Adapts a fold hasher owned by someone else. It adds to that hasher's running state, so made can
// use it in the middle of a hash, and the hasher must outlive the adapter.
class FoldFeed final : public FieldHasher {
 public:
  explicit FoldFeed(rev::FoldHasher& h) : h_(h) {}
  void write_u64(std::uint64_t v) override { h_.write_u64(v); }
  void write_bytes(std::string_view bytes) override { h_.write_str(bytes); }

 private:
  rev::FoldHasher& h_;
};

}  // namespace

// The protocol's kind (0 address, 1 identifier), then the identifier's text
// + 0xFF, or the address's length 20 and its bytes.
void feed_identifier_or_address(FieldHasher& h, const IdentifierOrAddress& v) {
  if (const WrittenAddress* a = v.address()) {
    h.write_u64(0);
    h.write_u64(20);
    // The string_view below does not own its data, so the bytes are kept in a local that lives
    // until write_bytes has returned.
    const auto bytes = a->bytes();
    h.write_bytes(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  } else {
    h.write_u64(1);
    // Not being an address means being an identifier, so the pointer can be used without a test.
    h.write_str(v.identifier()->as_str());
  }
}

// Hashes the content once, up front. The object is held as const and may be shared by copies, so
// it must not be changed through some other pointer afterwards, or fold_ would no longer match.
DynField::DynField(std::shared_ptr<const Field> object) : object_(std::move(object)) {
  // An empty DynField is allowed; it keeps the initial fold_ and prints as "DynField()".
  if (object_ == nullptr) return;
  rev::FoldHasher h;
  FoldFeed feed(h);
  object_->hash_field(feed);
  fold_ = h.finish();
}

std::string DynField::debug() const { return "DynField(" + (object_ ? object_->debug() : std::string()) + ")"; }

const SimulationField::Node& SimulationField::empty_node() noexcept {
  // A static, so the reference handed out stays valid after the call and callers share one
  // unchanging node.
  static const Node empty;
  return empty;
}

SimulationField SimulationField::base(DynField field) {
  // The kind fixes which optionals are set: none here, the protocol for ProtocolField, protocol
  // and agent for AgentProtocolField. Codec<SimulationField>::write dereferences them on the
  // strength of the kind.
  return made(Node{Kind::BaseField, std::move(field), std::nullopt, std::nullopt});
}

SimulationField SimulationField::protocol_field(DynField field, IdentifierOrAddress protocol) {
  return made(Node{Kind::ProtocolField, std::move(field), std::move(protocol), std::nullopt});
}

SimulationField SimulationField::agent_protocol_field(DynField field, IdentifierOrAddress protocol, Identifier agent) {
  return made(Node{Kind::AgentProtocolField, std::move(field), std::move(protocol), std::move(agent)});
}

// Feeds the field's whole content, where made feeds its kept fold hash. The kind goes first and
// settles whether a protocol and an agent follow, so their absence needs no marker. Changing the
// order changes metric_name_hash.
void SimulationField::hash_feed(FieldHasher& h) const {
  const Node& n = node();
  h.write_u64(static_cast<std::uint64_t>(n.kind));
  n.field.hash_feed(h);
  if (n.protocol) feed_identifier_or_address(h, *n.protocol);
  if (n.agent) h.write_str(n.agent->as_str());
}

std::int64_t SimulationField::metric_name_hash() const {
  SipFeed feed;
  hash_feed(feed);
  const auto h = static_cast<std::int64_t>(feed.finish());
  // -1 is never returned, the same convention CPython has for hashes. A SipHash with all 64 bits
  // set casts to -1 and comes back as -2; any other value passes unchanged.
  return h == -1 ? -2 : h;
}

SimulationField SimulationField::made(Node node) {
  // The hash has to be finished before the node is moved into its shared pointer below, because
  // the move empties the members read here.
  rev::FoldHasher h;
  h.write_u64(static_cast<std::uint64_t>(node.kind));
  // Uses the hash the DynField computed at construction, so the field's content is not walked
  // again for each SimulationField built from it.
  h.write_u64(node.field.fold_hash());
  if (node.protocol) {
    if (const Identifier* id = node.protocol->identifier()) {
      // The same kind number that feed_identifier_or_address gives an identifier, which keeps it
      // apart from an address, fed with 0.
      h.write_u64(1);
      h.write_str(id->as_str());
    } else {
      FoldFeed feed(h);
      feed_identifier_or_address(feed, *node.protocol);
    }
  }
  if (node.agent) h.write_str(node.agent->as_str());
  SimulationField f;
  f.fold_ = h.finish();
  f.node_ = std::make_shared<const Node>(std::move(node));
  return f;
}

std::string SimulationField::debug() const {
  // Indexed by the kind's number, so the names must stand in the order of Kind's enumerators.
  static constexpr const char* kNames[] = {"BaseField", "ProtocolField", "AgentProtocolField"};
  const Node& n = node();
  std::string out = kNames[static_cast<int>(n.kind)];
  out += " { field: " + n.field.debug();
  if (n.protocol) out += ", protocol: " + n.protocol->debug();
  if (n.agent) out += ", agent: " + n.agent->debug();
  out += " }";
  return out;
}

}  // namespace dva::fields

// ---- stored forms ---------------------------------------------------------

namespace {

using dva::fields::DynField;
using dva::fields::SimulationField;

struct BaseFieldForm {
  DynField field;
};
// Required members keep a placeholder until read.
dva::IdentifierOrAddress placeholder_protocol() { return dva::IdentifierOrAddress(dva::Identifier::literal("_")); }

struct ProtocolFieldForm {
  DynField field;
  dva::IdentifierOrAddress protocol = placeholder_protocol();
};
// Protocol and agent are plain members, not optionals as in Node, so both are required when this
// form is read.
struct AgentProtocolFieldForm {
  DynField field;
  dva::IdentifierOrAddress protocol = placeholder_protocol();
  dva::Identifier agent = dva::Identifier::literal("_");
};
using SimulationFieldForm = std::variant<BaseFieldForm, ProtocolFieldForm, AgentProtocolFieldForm>;

}  // namespace

DVA_SERIAL_RECORD(BaseFieldForm);
DVA_SERIAL_RECORD(ProtocolFieldForm);
DVA_SERIAL_RECORD(AgentProtocolFieldForm);
DVA_SERIAL_ENUM(SimulationFieldForm);

const dva::serial::Record<BaseFieldForm>& dva::serial::Codec<BaseFieldForm>::describe() {
  static const Record<BaseFieldForm> r = Record<BaseFieldForm>("BaseField").field("field", &BaseFieldForm::field);
  return r;
}
const dva::serial::Record<ProtocolFieldForm>& dva::serial::Codec<ProtocolFieldForm>::describe() {
  static const Record<ProtocolFieldForm> r = Record<ProtocolFieldForm>("ProtocolField")
                                                 .field("field", &ProtocolFieldForm::field)
                                                 .field("protocol", &ProtocolFieldForm::protocol);
  return r;
}
const dva::serial::Record<AgentProtocolFieldForm>& dva::serial::Codec<AgentProtocolFieldForm>::describe() {
  static const Record<AgentProtocolFieldForm> r = Record<AgentProtocolFieldForm>("AgentProtocolField")
                                                      .field("field", &AgentProtocolFieldForm::field)
                                                      .field("protocol", &AgentProtocolFieldForm::protocol)
                                                      .field("agent", &AgentProtocolFieldForm::agent);
  return r;
}
const dva::serial::Enum<SimulationFieldForm>& dva::serial::Codec<SimulationFieldForm>::describe() {
  static const Enum<SimulationFieldForm> e =
      Enum<SimulationFieldForm>("SimulationField").variant("BaseField").variant("ProtocolField").variant("AgentProtocolField");
  return e;
}

namespace dva::serial {

Status Codec<DynField>::read(const Decoder& d, DynField& out) {
  DVA_CHECK(d.pending());
  // Anything but an object is turned down here, so the error names DynField as the expected type.
  if (d.value().kind() != Kind::Object) return err(d.invalid_type(expect::tuple_struct("DynField")));
  DVA_TRY(auto object, read_boxed<fields::Field>(d));
  // Built through the constructor, which also computes the fold hash for the object just read.
  out = DynField(std::shared_ptr<const fields::Field>(std::move(object)));
  return {};
}

void Codec<DynField>::write(Encoder& e, const DynField& v) {
  const fields::Field* object = v.object();
  // With no object there is no registered name to write, so null stands for the empty field.
  if (object == nullptr) {
    e.null();
    return;
  }
  // The static type here is just Field, so the concrete type's registered name is written along
  // with the content, which the object serializes itself.
  write_boxed(e, object->registered_name(), [&](Encoder& inner) { object->serialize_content(inner); });
}

const TypeInfo& Codec<DynField>::type() {
  static const TypeInfo t = [] {
    TypeInfo i;
    i.name = "DynField";
    return i;
  }();
  return t;
}

Status Codec<SimulationField>::read(const Decoder& d, SimulationField& out) {
  // Starts out as an empty BaseFieldForm, the first alternative. A failed read returns before the
  // switch, so neither this nor a "_" placeholder can reach out.
  SimulationFieldForm form;
  DVA_CHECK(Codec<SimulationFieldForm>::read(d, form));
  switch (form.index()) {
    case 0:
      out = SimulationField::base(std::move(std::get<0>(form).field));
      break;
    case 1: {
      auto& f = std::get<1>(form);
      out = SimulationField::protocol_field(std::move(f.field), std::move(f.protocol));
      break;
    }
    // Covers index 2, the last alternative; a fourth one would land here too and make get<2>
    // throw, so it needs its own case.
    default: {
      auto& f = std::get<2>(form);
      out = SimulationField::agent_protocol_field(std::move(f.field), std::move(f.protocol), std::move(f.agent));
      break;
    }
  }
  return {};
}

void Codec<SimulationField>::write(Encoder& e, const SimulationField& v) {
  SimulationFieldForm form;
  switch (v.kind()) {
    case SimulationField::Kind::BaseField:
      form = BaseFieldForm{v.field()};
      break;
    case SimulationField::Kind::ProtocolField:
      // The protocol is present for this kind because protocol_field sets it; the next case relies
      // on agent_protocol_field for the agent in the same way.
      form = ProtocolFieldForm{v.field(), *v.protocol()};
      break;
    case SimulationField::Kind::AgentProtocolField:
      form = AgentProtocolFieldForm{v.field(), *v.protocol(), *v.agent()};
      break;
  }
  Codec<SimulationFieldForm>::write(e, form);
}

const TypeInfo& Codec<SimulationField>::type() { return Codec<SimulationFieldForm>::type(); }

}  // namespace dva::serial
