// Metric keys. A SimulationField says whose field it is (nobody, one protocol,
// or one agent within one protocol) and carries the field itself as a
// DynField: a shared handle to an immutable field object whose concrete type
// belongs to the parser that made it.
//
// Equality and hashing go through the field object's own operations: two
// objects are equal only when they have the same concrete type and equal
// values. Every key hashes by one feed (FieldHasher): the variant number as a
// u64, the field object's own feed, the protocol's kind (0 address,
// 1 identifier) and its text + 0xFF or 20 (as u64) and its 20 bytes, then the
// agent's text + 0xFF. metric_name_hash() runs SipHash-1-3 with zero keys over
// that feed (Python's hash of a metric); the engine's maps use a faster hash
// of the same feed, computed once per field object.
//
// Stored forms: a field object is {"<registered name>": <own form>}, read
// back through the table of registered Field types (serial/boxed.hpp); a key
// is externally tagged by its variant, its members by name (JSON) or
// positional (MessagePack with records as arrays).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>

#include "base/result.hpp"
#include "core/identifier.hpp"
#include "revertible/hash.hpp"
#include "serial/boxed.hpp"
#include "serial/codec.hpp"

namespace dva::fields {

// Where a field object's value goes when it is hashed. Numbers are fed as
// u64, texts as their bytes followed by 0xFF.
class FieldHasher {
 public:
  virtual void write_u64(std::uint64_t v) = 0;
  virtual void write_bytes(std::string_view bytes) = 0;
  void write_str(std::string_view text) {
    write_bytes(text);
    write_bytes("\xff");
  }

 protected:
  ~FieldHasher() = default;
};

// The feed of a protocol name: its kind (0 address, 1 identifier), then the
// identifier's text + 0xFF, or 20 (as u64) and the address's 20 bytes.
void feed_identifier_or_address(FieldHasher& h, const IdentifierOrAddress& v);

// The interface of a parser-defined field value.
class Field {
 public:
  virtual ~Field() = default;
  virtual std::string debug() const = 0;
  virtual std::unique_ptr<Field> clone_box() const = 0;
  const std::type_info& type_id() const noexcept { return typeid(*this); }
  virtual void serialize_content(serial::Encoder& e) const = 0;
  // True only for an object of the same concrete type with an equal value.
  virtual bool equals_field(const Field& other) const = 0;
  virtual void hash_field(FieldHasher& h) const = 0;
  virtual std::string_view registered_name() const = 0;
};

// The Field object around a value type T, which offers
//   static constexpr std::string_view kRegisteredName;
//   std::string debug() const;  void hash_feed(FieldHasher&) const;  operator==
// and a serial::Codec.
template <class T>
class FieldObject final : public Field {
 public:
  explicit FieldObject(T v) : value(std::move(v)) {}
  const T value;

  std::string debug() const override { return value.debug(); }
  std::unique_ptr<Field> clone_box() const override { return std::make_unique<FieldObject>(value); }
  void serialize_content(serial::Encoder& e) const override { serial::Codec<T>::write(e, value); }
  bool equals_field(const Field& other) const override {
    return other.type_id() == typeid(FieldObject) && static_cast<const FieldObject&>(other).value == value;
  }
  void hash_field(FieldHasher& h) const override { value.hash_feed(h); }
  std::string_view registered_name() const override { return T::kRegisteredName; }
};

// A shared, immutable field object. Copies share the object.
class DynField {
 public:
  // Holds no object: only a key that is about to be read is in this state.
  DynField() = default;
  explicit DynField(std::shared_ptr<const Field> object);

  template <class T>
  static DynField make(T value) {
    return DynField(std::make_shared<const FieldObject<T>>(std::move(value)));
  }

  bool has_object() const noexcept { return object_ != nullptr; }
  const Field* object() const noexcept { return object_.get(); }
  // The value when the object is a FieldObject<T>, else nullptr.
  template <class T>
  const T* as() const noexcept {
    if (object_ == nullptr || object_->type_id() != typeid(FieldObject<T>)) return nullptr;
    return &static_cast<const FieldObject<T>&>(*object_).value;
  }

  // DynField(<the object's debug form>)
  std::string debug() const;
  void hash_feed(FieldHasher& h) const {
    if (object_ != nullptr) object_->hash_field(h);
  }
  // The object's feed through the engine maps' hasher, computed once.
  std::uint64_t fold_hash() const noexcept { return fold_; }

  // By the object's equals_field; objects whose feeds hash apart are
  // unequal without asking them.
  friend bool operator==(const DynField& a, const DynField& b) {
    if (a.object_ == nullptr || b.object_ == nullptr) return a.object_ == b.object_;
    return a.fold_ == b.fold_ && a.object_->equals_field(*b.object_);
  }

 private:
  std::shared_ptr<const Field> object_;
  std::uint64_t fold_ = 0;
};

// A key is one shared, immutable node: copying a key (every block's record
// copies thousands) counts one reference up, not one per part.
class SimulationField {
 public:
  enum class Kind : std::uint8_t { BaseField = 0, ProtocolField = 1, AgentProtocolField = 2 };

  // A BaseField without object: only a key that is about to be read.
  SimulationField() = default;
  static SimulationField base(DynField field);
  static SimulationField protocol_field(DynField field, IdentifierOrAddress protocol);
  static SimulationField agent_protocol_field(DynField field, IdentifierOrAddress protocol, Identifier agent);

  Kind kind() const noexcept { return node().kind; }
  const DynField& field() const noexcept { return node().field; }
  // Present for ProtocolField and AgentProtocolField.
  const IdentifierOrAddress* protocol() const noexcept { return node().protocol ? &*node().protocol : nullptr; }
  // Present for AgentProtocolField.
  const Identifier* agent() const noexcept { return node().agent ? &*node().agent : nullptr; }

  // Keys whose feeds hash apart are unequal at once; copies of one key are
  // equal without looking further; then the owners' names, then the field
  // objects.
  friend bool operator==(const SimulationField& a, const SimulationField& b) {
    if (a.fold_ != b.fold_) return false;
    if (a.node_ == b.node_) return true;
    const Node& x = a.node();
    const Node& y = b.node();
    return x.kind == y.kind && x.agent == y.agent && x.protocol == y.protocol && x.field == y.field;
  }

  void hash_feed(FieldHasher& h) const;
  // SipHash-1-3 (zero keys) of the feed as a signed number, -1 given as -2.
  std::int64_t metric_name_hash() const;
  // BaseField { field: DynField(...) }, with protocol: Identifier(...) or
  // Address(...) and agent: Identifier(...) where present.
  std::string debug() const;

  // The key's feed through the engine maps' hasher, computed once when the
  // key is made.
  friend void hash_append(rev::FoldHasher& h, const SimulationField& f) { h.write_u64(f.fold_); }

 private:
  struct Node {
    Kind kind = Kind::BaseField;
    DynField field;
    std::optional<IdentifierOrAddress> protocol;
    std::optional<Identifier> agent;
  };
  static const Node& empty_node() noexcept;
  const Node& node() const noexcept { return node_ ? *node_ : empty_node(); }
  static SimulationField made(Node node);

  std::uint64_t fold_ = 0;
  std::shared_ptr<const Node> node_;
};

// Reads a field object of type T (for register_field_type).
// Types without an empty value offer Codec<T>::parse(d).
template <class T>
Result<std::unique_ptr<Field>, serial::Error> read_field_object(const serial::Decoder& d) {
  if constexpr (requires { serial::Codec<T>::parse(d); }) {
    DVA_TRY(T value, serial::Codec<T>::parse(d));
    return std::unique_ptr<Field>(std::make_unique<FieldObject<T>>(std::move(value)));
  } else {
    T value{};
    DVA_CHECK(serial::Codec<T>::read(d, value));
    return std::unique_ptr<Field>(std::make_unique<FieldObject<T>>(std::move(value)));
  }
}

}  // namespace dva::fields

// The table of Field types; the built-in types are registered before the
// first read, other libraries register theirs with register_field_type when
// the module is loaded.
template <>
struct dva::serial::BoxedInterface<dva::fields::Field> {
  static constexpr std::string_view name = "Field";
  static void register_builtin();
};

namespace dva::fields {
template <class T>
void register_field_type() {
  serial::register_type<Field>(T::kRegisteredName, &read_field_object<T>);
}
}  // namespace dva::fields

// Not a map: "invalid type: ..., expected tuple struct DynField".
template <>
struct dva::serial::Codec<dva::fields::DynField> {
  static Status read(const Decoder& d, dva::fields::DynField& out);
  static void write(Encoder& e, const dva::fields::DynField& v);
  static const TypeInfo& type();
};

template <>
struct dva::serial::Codec<dva::fields::SimulationField> {
  static Status read(const Decoder& d, dva::fields::SimulationField& out);
  static void write(Encoder& e, const dva::fields::SimulationField& v);
  static const TypeInfo& type();
};
