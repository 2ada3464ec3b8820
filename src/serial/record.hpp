// Record and enumeration descriptions: a type declares its fields (or
// variants) once, and reading (JSON, YAML, MessagePack, value trees),
// writing (JSON, MessagePack, value trees), the JSON schema and the Python
// conversion all come from that one declaration. The descriptions are plain
// data (RecordInfo, FieldInfo, EnumInfo, VariantInfo, TypeInfo) that a
// generator can walk: names, descriptions, types, defaults, optionality,
// variants and taggings.
//
//   struct BlockInfo { std::uint64_t number; dva::UtcTime timestamp; std::optional<std::string> note; };
//
//   // In the header that declares the type (at global scope):
//   DVA_SERIAL_RECORD(BlockInfo);
//   // In one .cpp:
//   const dva::serial::Record<BlockInfo>& dva::serial::Codec<BlockInfo>::describe() {
//     static const Record<BlockInfo> r = Record<BlockInfo>("BlockInfo", "A block and its time.")
//         .field("number", &BlockInfo::number, "Block number.")
//         .field("timestamp", &BlockInfo::timestamp)
//         .field("note", &BlockInfo::note);         // std::optional: may be absent or null
//     return r;
//   }
//
//   auto info = dva::serial::from_json<BlockInfo>(text);      // Result<BlockInfo, Error>
//   std::string out = dva::serial::to_json_text(info.value());  // {"number":1000,"timestamp":"...","note":null}
//   std::string row = dva::serial::to_msgpack(info.value(), true);  // 93 CD 03 E8 B4 ... C0
//
// A record is read from a map (members by name in any order; unknown names
// skipped, or refused with "unknown field ..." after deny_unknown_fields();
// "duplicate field `x`" when a member comes twice; after the map, the first
// absent field in declaration order is "missing field `x`" unless it is
// optional or has a default) or from an array (fields in declaration order;
// too few: "invalid length n, expected struct X with N elements"; too many as
// the source reports them). It is written as a map in declaration order, or as
// an array where the encoder asks for records as arrays (the MessagePack cache
// form). Modifiers after a field apply to that field:
//   .defaults() / .defaults(v)  absent (or missing from a short array) reads as
//                               the value-initialised type / as v (v of the
//                               field's own type)
//   .skip_if_none()             an empty optional is left out when writing
//   .null_reads_as(v)           a null reads as v (NaN for floats written
//                               as null)
//   .alias(k)                   the key k reads as the field too
//   .flatten(name, &T::m)       the field's own members (record) or variant key
//                               (enum) stand among this record's members
//   .keyword(k, v)              adds a keyword to the field's JSON schema
//                               (serial/schema/generator.hpp, add_keyword)
//   .debug_with(fn)             the field's debug text, where it differs
//                               from its type's (fn gets the whole record)
// and, on the record, .read_apart(k): a member k that the record's own
// codec reads beside its fields (the read skips it, nothing writes it), a
// known key all the same, refused twice as a field is ("duplicate field
// `k`"), so that no member a record takes escapes that check.
// A field whose type has no empty value (Identifier, TokenSymbol: no default
// constructor) is required by its type: it must be given, and takes a
// default only as .defaults(v). Its member keeps a placeholder literal until
// the record is read (`Identifier agent_name = Identifier::literal("_");`).
// The debug text (debug.hpp: serial::debug_text) is derived as well:
// "BlockInfo { number: 1000, timestamp: ..., note: None }".
// JSON schema of the whole type: .schema_id(id) tells apart types sharing a
// name, .schema(fn) replaces the derived body; Enum's .inline_schema() writes
// the last variant's payload in place instead of referring to it.
// and on the record: .deny_unknown_fields() (.deny_unknown_fields_when_read():
// the schema still allows other keys), .map_only() (no array form), and
// the shapes .tuple_struct() (an array: "tuple struct Pair with 2 elements"),
// .newtype_struct() (its one field itself) and .unit_struct() (null).
//
// Enumerations over std::variant declare their variants in index order:
//
//   using Bound = std::variant<dva::Unit, std::int64_t, Window>;
//   DVA_SERIAL_ENUM(Bound);
//   const dva::serial::Enum<Bound>& dva::serial::Codec<Bound>::describe() {
//     static const Enum<Bound> e = Enum<Bound>("Bound")      // externally tagged
//         .variant("LastUpdate").variant("Days").variant("Exact");
//     return e;
//   }
//
// A dva::Unit (or std::monostate) alternative is a unit variant, a record a
// struct variant (a newtype variant holding the record after .newtype()), a
// std::tuple a tuple variant, anything else a newtype variant. Taggings: external ("Name" or {"Name": payload}), internal
// (.internally_tagged("type"): {"type": "Name", ...fields}), adjacent
// (.adjacently_tagged("t", "c")) and untagged (.untagged(): variants tried in
// order on the buffered value; "data did not match any variant of untagged
// enum X (as V: <V's failure>)" when none fits, placed where V failed, V the
// variant that knew most of a map's keys, then failed deepest, then took the
// value's kind, then came first). C++ enums whose variants are all units use UnitEnum<E>
// the same way (DVA_SERIAL_UNIT_ENUM).
//
// A record that refuses unknown keys and holds flattened members names the
// first unknown key after a missing member: "missing field `a`; unknown field
// `b`".
//
// Adjacent tagging reads {"t": name, "c": payload} with the keys in either
// order (other keys skipped): the payload is read as soon as both are known,
// a content met before its tag is held unread until the tag comes, and keys
// after that are still checked for repeats. The tag is a variant name, or a
// one-entry map {name: null}; anything else is "invalid type: ..., expected
// string or map". The array [name, payload] is read too.
//
// A flattened untagged enum offers the record's pending members to each of
// its struct variants in turn without taking any: two such choices of one
// record see the same members, each variant picking its own keys.
//
// Types with a form of their own specialise Codec<T> (codec.hpp); the texts
// of their errors come from the Decoder (decode.hpp) and the table in
// error.hpp. Keep describe() bodies in .cpp files: only the declaration
// macros belong in headers.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "base/fault.hpp"
#include "base/result.hpp"
#include "serial/codec.hpp"
#include "serial/debug.hpp"
#include "serial/json_read.hpp"

namespace dva::serial {

// Members of a map that nobody has taken yet (flattened reading).
struct FlatEntry {
  const Value* key;
  const Value* value;
  bool taken = false;
};
using FlatEntries = std::vector<FlatEntry>;

struct FieldOps {
  virtual ~FieldOps() = default;
  virtual Status read(const Decoder& d, void* obj) const = 0;
  virtual void write(Encoder& e, const void* obj) const = 0;
  // What an absent field becomes (default, or an empty optional).
  virtual void set_absent(void* obj) const = 0;
  virtual bool is_none(const void* obj) const = 0;
  // The default as a value tree (for schemas); false without a default.
  virtual bool default_value(Value& out) const = 0;
  // Flattened fields only.
  virtual Status read_flat(const Decoder& d, FlatEntries& entries, void* obj) const = 0;
  virtual std::size_t flat_count(const void* obj) const = 0;
  virtual void write_flat(Encoder& e, const void* obj) const = 0;
  // The field's value in its debug form (debug.hpp).
  virtual void debug(std::string& out, const void* obj) const = 0;
  // The direct MessagePack road (msgpack_cursor.hpp): whether the field's
  // type has one, and the reading.
  virtual bool msgpack_ready() const = 0;
  virtual bool read_msgpack(MsgpackCursor& c, void* obj) const = 0;
  // The field's value read straight from JSON text (json_read.hpp).
  virtual Status read_json(JsonReader& r, void* obj) const = 0;
};

struct FieldInfo {
  std::string name;
  std::string description;
  TypeRef type = nullptr;
  bool optional = false;     // absent or null reads as none (std::optional members)
  bool has_default = false;  // absent reads as the default
  // The type has no empty value (identifiers, symbols): the field must be
  // given and has no default but one stated with defaults(v).
  bool required = false;
  bool skip_if_none = false;
  bool flatten = false;
  std::shared_ptr<const FieldOps> ops;
  // Keywords added to the field's JSON schema (see add_keyword in
  // serial/schema/generator.hpp).
  std::vector<std::pair<std::string, Value>> schema_keywords;
  // The field's debug form where it differs from its type's (nullptr: the
  // type's own); called with the whole record.
  std::function<void(std::string&, const void*)> debug_fn;
  // Other keys that read as this field (never written).
  std::vector<std::string> aliases;

  bool named(std::string_view key) const;
};

// How a record stands in documents: a struct is a map of its named fields
// (or an array of them); a tuple struct an array of its fields ("tuple struct
// Pair with 2 elements"); a newtype struct its one field itself; a unit struct
// null ("unit struct EmptyState").
enum class RecordShape : std::uint8_t { Struct, Tuple, Newtype, Unit };

struct RecordInfo {
  std::string name;
  std::string description;
  RecordShape shape = RecordShape::Struct;
  std::vector<FieldInfo> fields;
  bool deny_unknown = false;
  // Refused keys stay allowed in the schema (its body is published as is).
  bool schema_allows_unknown = false;
  bool array_form = true;  // readable from an array (never with flattened fields)
  bool has_flatten = false;
  // Members the record's own codec reads beside the fields (read_apart).
  std::vector<std::string> apart;
  std::string schema_ident;           // JSON-schema identifier (empty: the name)
  SchemaBodyFn schema_fn = nullptr;   // own JSON-schema body (nullptr: derived)

  const FieldInfo* find(std::string_view name) const;
};

// Expectation texts used while reading one record.
struct RecordExpect {
  std::string what;      // "struct X" / "struct variant E::V"
  std::string what_len;  // "struct X with N elements"
};

// A variant's expectation texts, formatted on its first read and kept with
// the names they were made for: they only serve failures, and a read that
// succeeds formats nothing.
struct VariantExpect {
  std::string enum_name;
  std::string variant;
  RecordExpect ex;
  bool names(std::string_view e, std::string_view v) const { return enum_name == e && variant == v; }
};
RecordExpect record_expect(const RecordInfo& r);

Status read_record(const RecordInfo& r, const Decoder& d, void* obj, const RecordExpect& ex);
// The direct MessagePack road of a record: only the array form the cache
// writes (exactly one element per field), for a struct whose fields all have
// the road; false on anything else.
bool record_msgpack_ready(const RecordInfo& r);
bool read_record_msgpack(const RecordInfo& r, MsgpackCursor& c, void* obj);
// The record read straight from JSON text (json_read.hpp): a plain struct of
// named fields from an object or an array, member by member; anything else
// through the value's own tree.
Status read_record_json(const RecordInfo& r, JsonReader& reader, void* obj, const RecordExpect& ex);
Status read_record_flat(const RecordInfo& r, const Decoder& d, FlatEntries& entries, void* obj);
void write_record(const RecordInfo& r, Encoder& e, const void* obj);
std::size_t record_entry_count(const RecordInfo& r, const void* obj);
void write_record_entries(const RecordInfo& r, Encoder& e, const void* obj);

template <class T>
struct RecordCodec;

template <class T>
class Record : public RecordInfo {
 public:
  explicit Record(std::string record_name, std::string doc = {}) {
    name = std::move(record_name);
    description = std::move(doc);
  }

  // A field whose type has no empty value (no default constructor) is
  // required: reading never makes one up, and it takes a default only as
  // defaults(v). Such a record keeps a placeholder in its member (a literal
  // that stands until the record is read or assigned).
  template <class M>
  Record& field(std::string field_name, M T::*member, std::string doc = {}) {
    FieldInfo f;
    f.name = std::move(field_name);
    f.description = std::move(doc);
    f.type = &Codec<M>::type;
    f.optional = is_optional<M>::value;
    f.required = !std::is_default_constructible_v<M>;
    f.ops = std::make_shared<Ops<M>>(member);
    fields.push_back(std::move(f));
    return *this;
  }

  // The last field reads as its value-initialised type when absent.
  Record& defaults() {
    FieldInfo& f = fields.back();
    if (f.required) dva::stop("field " + f.name + " of " + name + " has no empty value to default to");
    f.has_default = true;
    return *this;
  }
  // The last field reads as v when absent; V must be the field's own type.
  template <class V>
  Record& defaults(V v) {
    FieldInfo& f = fields.back();
    const auto* ops = dynamic_cast<const Ops<V>*>(f.ops.get());
    if (ops == nullptr) dva::stop("the default of field " + f.name + " of " + name + " has another type than the field");
    f.has_default = true;
    f.ops = std::make_shared<DefaultOps<V>>(ops->member, std::move(v));
    return *this;
  }

  // The last field's debug text, written by fn from the whole record where
  // it differs from the text of the field's type.
  Record& debug_with(void (*fn)(std::string& out, const T& record)) {
    fields.back().debug_fn = [fn](std::string& out, const void* obj) { fn(out, *static_cast<const T*>(obj)); };
    return *this;
  }

  // A null reads as v in the last field (v of the field's own type): a
  // float written as null because it was not finite reads back as NaN.
  template <class V>
  Record& null_reads_as(V v) {
    FieldInfo& f = fields.back();
    const auto* ops = dynamic_cast<const Ops<V>*>(f.ops.get());
    if (ops == nullptr || f.has_default) dva::stop("field " + f.name + " of " + name + " cannot read null as a value");
    f.ops = std::make_shared<NullAsOps<V>>(ops->member, std::move(v));
    return *this;
  }

  // Another key that reads as the last field.
  Record& alias(std::string key) {
    fields.back().aliases.push_back(std::move(key));
    return *this;
  }

  Record& skip_if_none() {
    fields.back().skip_if_none = true;
    return *this;
  }

  template <class M>
  Record& flatten(std::string field_name, M T::*member, std::string doc = {}) {
    field(std::move(field_name), member, std::move(doc));
    fields.back().flatten = true;
    has_flatten = true;
    array_form = false;
    return *this;
  }

  // JSON schema: the identifier, an own body, or a keyword added to the last
  // field's schema.
  Record& schema_id(std::string id) {
    schema_ident = std::move(id);
    return *this;
  }
  Record& schema(SchemaBodyFn fn) {
    schema_fn = fn;
    return *this;
  }
  Record& keyword(std::string key, Value v) {
    fields.back().schema_keywords.emplace_back(std::move(key), std::move(v));
    return *this;
  }

  Record& deny_unknown_fields() {
    deny_unknown = true;
    return *this;
  }
  // Refuses unknown keys when reading, while the JSON schema keeps allowing
  // them: for records whose published schema body says nothing of other keys.
  Record& deny_unknown_fields_when_read() {
    deny_unknown = true;
    schema_allows_unknown = true;
    return *this;
  }
  // Positional records; their fields are best named by position ("0", "1", ...).
  Record& tuple_struct() {
    shape = RecordShape::Tuple;
    return *this;
  }
  Record& newtype_struct() {
    shape = RecordShape::Newtype;
    return *this;
  }
  Record& unit_struct() {
    shape = RecordShape::Unit;
    return *this;
  }
  Record& map_only() {
    array_form = false;
    return *this;
  }
  Record& read_apart(std::string key) {
    apart.push_back(std::move(key));
    return *this;
  }

  // The member field i reads, typed: nullptr where that member is not an M.
  // A converter walking the description reads each member as its own type.
  template <class M>
  M T::*member(std::size_t i) const {
    const auto* ops = dynamic_cast<const Ops<M>*>(fields.at(i).ops.get());
    return ops != nullptr ? ops->member : nullptr;
  }

 private:
  template <class M>
  struct is_optional : std::false_type {};
  template <class M>
  struct is_optional<std::optional<M>> : std::true_type {};

  template <class M>
  struct Ops : FieldOps {
    explicit Ops(M T::*m) : member(m) {}
    M T::*member;

    M& at(void* obj) const { return static_cast<T*>(obj)->*member; }
    const M& at(const void* obj) const { return static_cast<const T*>(obj)->*member; }

    Status read(const Decoder& d, void* obj) const override { return Codec<M>::read(d, at(obj)); }
    void write(Encoder& e, const void* obj) const override { Codec<M>::write(e, at(obj)); }
    void set_absent(void* obj) const override {
      // A required field is never absent: the reader fails first.
      // g++ 12 loses which alternative of a fresh variant (or optional) it moves in.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
      if constexpr (std::is_default_constructible_v<M>) at(obj) = M{};
#pragma GCC diagnostic pop
    }
    bool is_none(const void* obj) const override {
      if constexpr (is_optional<M>::value)
        return !at(obj).has_value();
      else
        return false;
    }
    bool default_value(Value& out) const override {
      if constexpr (std::is_default_constructible_v<M>) {
        TreeEncoder te;
        Codec<M>::write(te, M{});
        out = te.take();
        return true;
      } else {
        return false;
      }
    }
    Status read_flat(const Decoder& d, FlatEntries& entries, void* obj) const override {
      if constexpr (has_flat<M>(0))
        return Codec<M>::read_flat(d, entries, at(obj));
      else
        return fail("field cannot be flattened");
    }
    std::size_t flat_count(const void* obj) const override {
      if constexpr (has_flat<M>(0))
        return Codec<M>::flat_count(at(obj));
      else
        return 0;
    }
    void write_flat(Encoder& e, const void* obj) const override {
      if constexpr (has_flat<M>(0)) Codec<M>::write_flat(e, at(obj));
    }
    void debug(std::string& out, const void* obj) const override { append_debug(out, at(obj)); }
    bool msgpack_ready() const override { return msgpack_direct_ready<M>(); }
    bool read_msgpack(MsgpackCursor& c, void* obj) const override {
      if constexpr (MsgpackDirect<M>)
        return Codec<M>::read_msgpack(c, at(obj));
      else
        return false;
    }
    Status read_json(JsonReader& r, void* obj) const override { return read_json_value(r, at(obj)); }

    template <class X>
    static constexpr auto has_flat(int) -> decltype(&Codec<X>::read_flat, true) {
      return true;
    }
    template <class X>
    static constexpr bool has_flat(...) {
      return false;
    }
  };

  // A field whose null reads as a stated value.
  template <class M>
  struct NullAsOps final : Ops<M> {
    NullAsOps(M T::*m, M v) : Ops<M>(m), on_null(std::move(v)) {}
    M on_null;
    Status read(const Decoder& d, void* obj) const override {
      if (d.is_null()) {
        this->at(obj) = on_null;
        return {};
      }
      return Ops<M>::read(d, obj);
    }
    bool read_msgpack(MsgpackCursor& c, void* obj) const override {
      if (c.nil()) {
        this->at(obj) = on_null;
        return true;
      }
      return Ops<M>::read_msgpack(c, obj);
    }
    Status read_json(JsonReader& r, void* obj) const override {
      if (r.cursor.peek() == JsonCursor::Token::Null) {
        Value null;
        if (!r.cursor.value(null)) return r.fault();
        this->at(obj) = on_null;
        return {};
      }
      return Ops<M>::read_json(r, obj);
    }
  };

  // A field with a stated default.
  template <class M>
  struct DefaultOps final : Ops<M> {
    DefaultOps(M T::*m, M v) : Ops<M>(m), def(std::move(v)) {}
    M def;
    void set_absent(void* obj) const override { this->at(obj) = def; }
    bool default_value(Value& out) const override {
      TreeEncoder te;
      Codec<M>::write(te, def);
      out = te.take();
      return true;
    }
  };
};

// Codec of a described record: Codec<T> derives from it and defines
// describe().
template <class T>
struct RecordCodec {
  static Status read(const Decoder& d, T& out) {
    const auto& r = Codec<T>::describe();
    static const RecordExpect ex = record_expect(r);
    return read_record(r, d, &out, ex);
  }
  static void write(Encoder& e, const T& v) { write_record(Codec<T>::describe(), e, &v); }
  // Decided on first use. A record that holds itself (through a sequence or
  // an option) finds itself undecided and takes the tree road, as does a
  // second thread asking while the first decides.
  static bool msgpack_direct_ready() {
    static std::atomic<std::uint8_t> state{0};  // 0 undecided, 1 deciding, 2 ready, 3 not
    std::uint8_t s = state.load(std::memory_order_acquire);
    if (s == 0) {
      std::uint8_t expected = 0;
      if (!state.compare_exchange_strong(expected, 1)) return expected == 2;
      s = record_msgpack_ready(Codec<T>::describe()) ? 2 : 3;
      state.store(s, std::memory_order_release);
    }
    return s == 2;
  }
  static bool read_msgpack(MsgpackCursor& c, T& out) { return read_record_msgpack(Codec<T>::describe(), c, &out); }
  static Status read_json(JsonReader& reader, T& out) {
    const auto& r = Codec<T>::describe();
    static const RecordExpect ex = record_expect(r);
    return read_record_json(r, reader, &out, ex);
  }
  static Status read_flat(const Decoder& d, FlatEntries& entries, T& out) {
    return read_record_flat(Codec<T>::describe(), d, entries, &out);
  }
  static std::size_t flat_count(const T& v) { return record_entry_count(Codec<T>::describe(), &v); }
  static void write_flat(Encoder& e, const T& v) { write_record_entries(Codec<T>::describe(), e, &v); }
  static const TypeInfo& type() {
    static const TypeInfo t = [] {
      TypeInfo i;
      const auto& r = Codec<T>::describe();
      i.kind = TypeKind::Record;
      i.name = r.name;
      i.record = &r;
      i.description = r.description;
      i.schema_id = r.schema_ident;
      i.schema = r.schema_fn;
      return i;
    }();
    return t;
  }
};

// ---- enumerations -------------------------------------------------------------

enum class Tagging : std::uint8_t { External, Internal, Adjacent, Untagged };
enum class VariantShape : std::uint8_t { Unit, Newtype, Tuple, Struct };

struct VariantInfo {
  std::string name;
  std::string description;
  VariantShape shape = VariantShape::Unit;
  std::size_t arity = 0;   // tuple variants
  TypeRef type = nullptr;  // the payload's type (none for unit variants)
  bool schema_inline = false;  // JSON schema: payload body in place, not referenced
  // The variant's own name in expectation texts ("struct variant E::Own"),
  // where it differs from the name it is written with (empty: the same).
  std::string own_name;
  // Other names that read as this variant (never written).
  std::vector<std::string> aliases;
};

struct EnumInfo {
  std::string name;
  std::string description;
  Tagging tagging = Tagging::External;
  std::string tag;      // internal and adjacent tagging
  std::string content;  // adjacent tagging
  std::vector<VariantInfo> variants;
  std::string schema_ident;           // JSON-schema identifier (empty: the name)
  SchemaBodyFn schema_fn = nullptr;   // own JSON-schema body (nullptr: derived)

  virtual ~EnumInfo() = default;
  // The variant the object holds.
  virtual std::size_t index(const void* obj) const = 0;
  // Makes the object variant i, reading its payload from d (unit variants
  // ignore d).
  virtual Status read_payload(std::size_t i, const Decoder& d, void* obj) const = 0;
  virtual void write_payload(std::size_t i, Encoder& e, const void* obj) const = 0;
  // Struct and record-newtype payloads written inline (internal tagging).
  virtual std::size_t payload_entries(std::size_t i, const void* obj) const = 0;
  virtual void write_payload_entries(std::size_t i, Encoder& e, const void* obj) const = 0;
  // The payload's debug text (nothing for unit variants).
  virtual void debug_payload(std::size_t i, std::string& out, const void* obj) const = 0;
  // The payload object of variant i (the object must hold that variant).
  virtual const void* payload(std::size_t i, const void* obj) const = 0;
  // Makes the object variant i, reading a struct payload from the pending
  // entries of an enclosing record (a flattened untagged choice); other
  // payloads cannot be read so.
  virtual Status read_payload_flat(std::size_t i, const Decoder& d, FlatEntries& entries, void* obj) const = 0;

  std::vector<std::string_view> names() const;
  // Every name that reads as a variant, each variant's name followed by its
  // aliases: the list an unknown variant's message gives.
  std::vector<std::string_view> accepted_names() const;
  int find(std::string_view variant) const;
};

Status read_enum(const EnumInfo& e, const Decoder& d, void* obj);
Status read_enum_flat(const EnumInfo& e, const Decoder& d, FlatEntries& entries, void* obj);
void write_enum(const EnumInfo& e, Encoder& enc, const void* obj);
void write_enum_flat(const EnumInfo& e, Encoder& enc, const void* obj);
std::size_t enum_flat_count(const EnumInfo& e, const void* obj);
// A decoder for a value held back for a later choice (no positions), moving
// out of it where d may move out of its own.
Decoder buffered_decoder(const Decoder& d, const Value& v);

template <class A>
struct is_tuple : std::false_type {};
template <class... Ts>
struct is_tuple<std::tuple<Ts...>> : std::true_type {};

// A record that stands in its enumerations as a newtype variant (its payload
// read as the record itself: "expected struct X") instead of a struct variant.
template <class A>
struct newtype_variant_payload : std::false_type {};

template <class A>
constexpr VariantShape shape_of() {
  if constexpr (newtype_variant_payload<A>::value)
    return VariantShape::Newtype;
  else if constexpr (std::is_same_v<A, Unit> || std::is_same_v<A, std::monostate>)
    return VariantShape::Unit;
  else if constexpr (is_tuple<A>::value)
    return VariantShape::Tuple;
  else if constexpr (std::is_base_of_v<RecordCodec<A>, Codec<A>>)
    return VariantShape::Struct;
  else
    return VariantShape::Newtype;
}

template <class V>
class Enum : public EnumInfo {
 public:
  static constexpr std::size_t N = std::variant_size_v<V>;

  explicit Enum(std::string enum_name, std::string doc = {}) {
    name = std::move(enum_name);
    description = std::move(doc);
  }
  // Names the next alternative of V.
  Enum& variant(std::string variant_name, std::string doc = {}) {
    std::size_t i = variants.size();
    if (i >= N) dva::stop("enum " + name + " names more variants than it has");
    VariantInfo v;
    v.name = std::move(variant_name);
    v.description = std::move(doc);
    v.shape = table().shapes[i];
    v.arity = table().arities[i];
    v.type = table().types[i];
    variants.push_back(std::move(v));
    return *this;
  }
  Enum& internally_tagged(std::string tag_name) {
    tagging = Tagging::Internal;
    tag = std::move(tag_name);
    return *this;
  }
  Enum& adjacently_tagged(std::string tag_name, std::string content_name) {
    tagging = Tagging::Adjacent;
    tag = std::move(tag_name);
    content = std::move(content_name);
    return *this;
  }
  Enum& untagged() {
    tagging = Tagging::Untagged;
    return *this;
  }
  Enum& schema_id(std::string id) {
    schema_ident = std::move(id);
    return *this;
  }
  Enum& schema(SchemaBodyFn fn) {
    schema_fn = fn;
    return *this;
  }
  // The last variant holds its record whole, as a newtype variant: the
  // record is read with its own expectations ("struct X with N elements"),
  // and the variant's name alone is refused as a newtype variant.
  Enum& newtype() {
    VariantInfo& v = variants.back();
    if (v.shape != VariantShape::Struct) dva::stop("variant " + v.name + " of " + name + " holds no record");
    v.shape = VariantShape::Newtype;
    return *this;
  }
  // The last variant's payload is written in place in the JSON schema.
  Enum& inline_schema() {
    variants.back().schema_inline = true;
    return *this;
  }
  // The last variant's own name, for expectation texts, when it is written
  // under another ("raw_swap" written, "struct variant E::RawSwap" expected);
  // a struct variant with an own name shows in debug texts as that name
  // with its fields ("RawSwap { from: None, .. }").
  Enum& own_name(std::string n) {
    variants.back().own_name = std::move(n);
    return *this;
  }
  // Another name that reads as the last variant.
  Enum& alias(std::string n) {
    variants.back().aliases.push_back(std::move(n));
    return *this;
  }

  std::size_t index(const void* obj) const override { return static_cast<const V*>(obj)->index(); }
  Status read_payload(std::size_t i, const Decoder& d, void* obj) const override {
    return table().read[i](*this, i, d, *static_cast<V*>(obj));
  }
  void write_payload(std::size_t i, Encoder& e, const void* obj) const override {
    table().write[i](e, *static_cast<const V*>(obj));
  }
  std::size_t payload_entries(std::size_t i, const void* obj) const override {
    return table().count[i](*static_cast<const V*>(obj));
  }
  void write_payload_entries(std::size_t i, Encoder& e, const void* obj) const override {
    table().entries[i](e, *static_cast<const V*>(obj));
  }
  void debug_payload(std::size_t i, std::string& out, const void* obj) const override {
    table().debug[i](out, *static_cast<const V*>(obj));
  }
  const void* payload(std::size_t i, const void* obj) const override {
    return table().payload[i](*static_cast<const V*>(obj));
  }
  Status read_payload_flat(std::size_t i, const Decoder& d, FlatEntries& entries, void* obj) const override {
    return table().read_flat[i](d, entries, *static_cast<V*>(obj));
  }

 private:
  using ReadFn = Status (*)(const EnumInfo&, std::size_t, const Decoder&, V&);
  using ReadFlatFn = Status (*)(const Decoder&, FlatEntries&, V&);
  using PayloadFn = const void* (*)(const V&);
  using WriteFn = void (*)(Encoder&, const V&);
  using CountFn = std::size_t (*)(const V&);
  using DebugFn = void (*)(std::string&, const V&);
  struct Table {
    ReadFn read[N];
    ReadFlatFn read_flat[N];
    WriteFn write[N];
    CountFn count[N];
    WriteFn entries[N];
    DebugFn debug[N];
    PayloadFn payload[N];
    VariantShape shapes[N];
    std::size_t arities[N];
    TypeRef types[N];
  };

  template <std::size_t I>
  static Status read_alt(const EnumInfo& info, std::size_t, const Decoder& d, V& out) {
    using A = std::variant_alternative_t<I, V>;
    A& a = out.template emplace<I>();
    const VariantInfo& vi = info.variants[I];
    const std::string& vn = vi.own_name.empty() ? vi.name : vi.own_name;
    if constexpr (shape_of<A>() == VariantShape::Unit) {
      (void)d;
      (void)vn;
      (void)a;
      return {};
    } else if constexpr (shape_of<A>() == VariantShape::Tuple) {
      const auto make = [&] {
        return RecordExpect{expect::tuple_variant(info.name, vn),
                            expect::tuple_variant_with(info.name, vn, std::tuple_size_v<A>)};
      };
      static const VariantExpect cached{info.name, vn, make()};
      if (cached.names(info.name, vn)) return TupleReader<A>::read(d, a, cached.ex.what, cached.ex.what_len);
      const RecordExpect ex = make();
      return TupleReader<A>::read(d, a, ex.what, ex.what_len);
    } else if constexpr (shape_of<A>() == VariantShape::Struct) {
      if (info.variants[I].shape == VariantShape::Newtype) return Codec<A>::read(d, a);
      const auto& r = Codec<A>::describe();
      const auto make = [&] {
        return RecordExpect{expect::struct_variant(info.name, vn),
                            expect::struct_variant_with(info.name, vn, r.fields.size())};
      };
      static const VariantExpect cached{info.name, vn, make()};
      if (cached.names(info.name, vn)) return read_record(r, d, &a, cached.ex);
      return read_record(r, d, &a, make());
    } else {
      return Codec<A>::read(d, a);
    }
  }
  template <std::size_t I>
  static const void* payload_alt(const V& v) {
    return &std::get<I>(v);
  }
  template <std::size_t I>
  static Status read_flat_alt(const Decoder& d, FlatEntries& entries, V& out) {
    using A = std::variant_alternative_t<I, V>;
    if constexpr (shape_of<A>() == VariantShape::Struct) {
      A& a = out.template emplace<I>();
      return read_record_flat(Codec<A>::describe(), d, entries, &a);
    } else {
      (void)d;
      (void)entries;
      (void)out;
      return fail("only struct variants can be read from flattened entries");
    }
  }
  template <std::size_t I>
  static void write_alt(Encoder& e, const V& v) {
    using A = std::variant_alternative_t<I, V>;
    if constexpr (shape_of<A>() == VariantShape::Unit)
      e.null();
    else if constexpr (shape_of<A>() == VariantShape::Tuple)
      write_tuple(e, std::get<I>(v));
    else
      Codec<A>::write(e, std::get<I>(v));
  }
  template <class X>
  static constexpr auto has_flat(int) -> decltype(&Codec<X>::flat_count, true) {
    return true;
  }
  template <class X>
  static constexpr bool has_flat(...) {
    return false;
  }
  template <std::size_t I>
  static std::size_t count_alt(const V& v) {
    using A = std::variant_alternative_t<I, V>;
    if constexpr (has_flat<A>(0))
      return Codec<A>::flat_count(std::get<I>(v));
    else
      return 0;
  }
  template <std::size_t I>
  static void entries_alt(Encoder& e, const V& v) {
    using A = std::variant_alternative_t<I, V>;
    if constexpr (has_flat<A>(0)) Codec<A>::write_flat(e, std::get<I>(v));
  }
  // Unit variants show their name alone, tuple variants their elements in
  // parentheses, every other variant its payload in parentheses.
  template <std::size_t I>
  static void debug_alt(std::string& out, const V& v) {
    using A = std::variant_alternative_t<I, V>;
    if constexpr (shape_of<A>() == VariantShape::Tuple) {
      append_debug(out, std::get<I>(v));
    } else if constexpr (shape_of<A>() != VariantShape::Unit) {
      out += '(';
      append_debug(out, std::get<I>(v));
      out += ')';
    }
  }
  template <std::size_t I>
  static std::size_t arity_alt() {
    using A = std::variant_alternative_t<I, V>;
    if constexpr (is_tuple<A>::value)
      return std::tuple_size_v<A>;
    else
      return 0;
  }
  template <std::size_t I>
  static TypeRef type_alt() {
    using A = std::variant_alternative_t<I, V>;
    if constexpr (shape_of<A>() == VariantShape::Unit)
      return nullptr;
    else
      return &Codec<A>::type;
  }
  template <std::size_t... I>
  static Table make(std::index_sequence<I...>) {
    return Table{{&read_alt<I>...},        {&read_flat_alt<I>...}, {&write_alt<I>...},  {&count_alt<I>...},
                 {&entries_alt<I>...},     {&debug_alt<I>...},     {&payload_alt<I>...},
                 {shape_of<std::variant_alternative_t<I, V>>()...}, {arity_alt<I>()...}, {type_alt<I>()...}};
  }
  static const Table& table() {
    static const Table t = make(std::make_index_sequence<N>{});
    return t;
  }
};

// An enumeration whose variants are all units, over a C++ enum E whose
// values are 0, 1, ... in the order the variants are named.
template <class E>
class UnitEnum : public EnumInfo {
 public:
  explicit UnitEnum(std::string enum_name, std::string doc = {}) {
    name = std::move(enum_name);
    description = std::move(doc);
  }
  UnitEnum& variant(std::string variant_name, std::string doc = {}) {
    VariantInfo v;
    v.name = std::move(variant_name);
    v.description = std::move(doc);
    variants.push_back(std::move(v));
    return *this;
  }
  UnitEnum& internally_tagged(std::string tag_name) {
    tagging = Tagging::Internal;
    tag = std::move(tag_name);
    return *this;
  }
  UnitEnum& schema_id(std::string id) {
    schema_ident = std::move(id);
    return *this;
  }
  UnitEnum& schema(SchemaBodyFn fn) {
    schema_fn = fn;
    return *this;
  }
  std::size_t index(const void* obj) const override {
    return static_cast<std::size_t>(*static_cast<const E*>(obj));
  }
  Status read_payload(std::size_t i, const Decoder&, void* obj) const override {
    *static_cast<E*>(obj) = static_cast<E>(i);
    return {};
  }
  void write_payload(std::size_t, Encoder& e, const void*) const override { e.null(); }
  std::size_t payload_entries(std::size_t, const void*) const override { return 0; }
  void write_payload_entries(std::size_t, Encoder&, const void*) const override {}
  void debug_payload(std::size_t, std::string&, const void*) const override {}
  const void* payload(std::size_t, const void*) const override { return nullptr; }
  Status read_payload_flat(std::size_t, const Decoder&, FlatEntries&, void*) const override {
    return fail("only struct variants can be read from flattened entries");
  }
};

template <class T>
struct EnumCodec {
  static Status read(const Decoder& d, T& out) { return read_enum(Codec<T>::describe(), d, &out); }
  static void write(Encoder& e, const T& v) { write_enum(Codec<T>::describe(), e, &v); }
  static Status read_flat(const Decoder& d, FlatEntries& entries, T& out) {
    return read_enum_flat(Codec<T>::describe(), d, entries, &out);
  }
  static std::size_t flat_count(const T& v) { return enum_flat_count(Codec<T>::describe(), &v); }
  static void write_flat(Encoder& e, const T& v) { write_enum_flat(Codec<T>::describe(), e, &v); }
  static const TypeInfo& type() {
    static const TypeInfo t = [] {
      TypeInfo i;
      const auto& en = Codec<T>::describe();
      i.kind = TypeKind::Enum;
      i.name = en.name;
      i.enumeration = &en;
      i.description = en.description;
      i.schema_id = en.schema_ident;
      i.schema = en.schema_fn;
      return i;
    }();
    return t;
  }
};

}  // namespace dva::serial

#define DVA_SERIAL_RECORD(T)                                              \
  template <>                                                             \
  struct dva::serial::Codec<T> : dva::serial::RecordCodec<T> {            \
    static const dva::serial::Record<T>& describe();                      \
  }

#define DVA_SERIAL_ENUM(T)                                             \
  template <>                                                          \
  struct dva::serial::Codec<T> : dva::serial::EnumCodec<T> {           \
    static const dva::serial::Enum<T>& describe();                     \
  }

#define DVA_SERIAL_UNIT_ENUM(T)                                        \
  template <>                                                          \
  struct dva::serial::Codec<T> : dva::serial::EnumCodec<T> {           \
    static const dva::serial::UnitEnum<T>& describe();                 \
  }
