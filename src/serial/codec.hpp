// Codec<T>: how one C++ type is read from a Decoder, written to an Encoder and
// described (TypeInfo, for schemas and Python conversion). Primitive types,
// std::string, std::optional, std::vector, std::map<K, V>,
// std::pair/std::tuple and Value (any JSON value) are provided here; records
// and enumerations get theirs from record.hpp; other types specialise
//
//   template <> struct dva::serial::Codec<MyType> {
//     static Status read(const Decoder& d, MyType& out);
//     static void write(Encoder& e, const MyType& v);
//     static const TypeInfo& type();
//   };
#pragma once

#include <algorithm>
#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "serial/decode.hpp"
#include "serial/encode.hpp"
#include "serial/msgpack_cursor.hpp"

namespace dva::serial {

struct RecordInfo;
struct EnumInfo;

enum class TypeKind : std::uint8_t {
  Unit,
  Bool,
  Unsigned,
  Signed,
  Float,
  String,
  Bytes,
  Optional,  // elements[0]: the inner type
  Sequence,  // elements[0]: the element type
  Map,       // elements[0]: key type, elements[1]: value type
  Tuple,     // elements: in order
  Record,    // record
  Enum,      // enumeration
  Any,       // any JSON value
  Custom,    // a type with its own reader (name and description say what)
};

using TypeRef = const struct TypeInfo& (*)();

class SchemaGenerator;
// A type's own JSON-schema body (serial/schema/generator.hpp); types without
// one get the body their kind implies.
using SchemaBodyFn = Value (*)(SchemaGenerator&);

struct TypeInfo {
  TypeKind kind = TypeKind::Custom;
  std::string name;  // "u64", "String", "Option<u64>", "BlockInfo", ...
  unsigned bits = 0; // integers and floats
  std::vector<TypeRef> elements;
  const RecordInfo* record = nullptr;
  const EnumInfo* enumeration = nullptr;
  std::string description;
  // JSON schema: the identifier that tells apart types sharing a name (empty:
  // the name), and the type's own body builder.
  std::string schema_id;
  SchemaBodyFn schema = nullptr;
};

template <class T, class = void>
struct Codec;  // specialise for each type

// Reading and writing whole documents.
template <class T>
Status decode(const Decoder& d, T& out) {
  return Codec<T>::read(d, out);
}
template <class T>
void encode(Encoder& e, const T& v) {
  Codec<T>::write(e, v);
}
template <class T>
const TypeInfo& type_of() {
  return Codec<T>::type();
}

// A value read whole: through the codec's parse(d) where its type has no
// empty value to read into, else into a value-initialised one.
template <class T>
Result<T, Error> parse_value(const Decoder& d) {
  if constexpr (requires { Codec<T>::parse(d); }) {
    return Codec<T>::parse(d);
  } else {
    T out{};
    DVA_CHECK(Codec<T>::read(d, out));
    return out;
  }
}

// The direct MessagePack road (msgpack_cursor.hpp): a codec that offers
// `static bool read_msgpack(MsgpackCursor&, T&)`, and whether it can take T
// as described (a record only when each of its fields can; decided once).
template <class T>
concept MsgpackDirect = requires(MsgpackCursor& c, T& v) {
  { Codec<T>::read_msgpack(c, v) } -> std::same_as<bool>;
};

template <class T>
bool msgpack_direct_ready() {
  if constexpr (!MsgpackDirect<T>)
    return false;
  else if constexpr (requires { Codec<T>::msgpack_direct_ready(); })
    return Codec<T>::msgpack_direct_ready();
  else
    return true;
}

// ---- primitives -------------------------------------------------------------

template <>
struct Codec<bool> {
  static Status read(const Decoder& d, bool& out) { return d.read_bool(out); }
  static bool read_msgpack(MsgpackCursor& c, bool& out) { return c.boolean(out); }
  static void write(Encoder& e, bool v) { e.boolean(v); }
  static const TypeInfo& type();
};

const char* integer_type_name(bool is_signed, unsigned bits);  // "u64", "i32", ...
const TypeInfo& integer_type_info(bool is_signed, unsigned bits);

template <class T>
struct Codec<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
  static constexpr unsigned kBits = sizeof(T) * 8;
  static Status read(const Decoder& d, T& out) {
    if constexpr (std::is_signed_v<T>) {
      std::int64_t x;
      DVA_CHECK(d.read_signed(x, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(),
                              integer_type_name(true, kBits)));
      out = static_cast<T>(x);
    } else {
      std::uint64_t x;
      DVA_CHECK(d.read_unsigned(x, std::numeric_limits<T>::max(), integer_type_name(false, kBits)));
      out = static_cast<T>(x);
    }
    return {};
  }
  static bool read_msgpack(MsgpackCursor& c, T& out) {
    if constexpr (std::is_signed_v<T>) {
      std::int64_t x = 0;
      if (!c.signed_within(std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), x)) return false;
      out = static_cast<T>(x);
    } else {
      std::uint64_t x = 0;
      if (!c.unsigned_upto(std::numeric_limits<T>::max(), x)) return false;
      out = static_cast<T>(x);
    }
    return true;
  }
  static void write(Encoder& e, T v) {
    if constexpr (std::is_signed_v<T>)
      e.integer(v);
    else
      e.uinteger(v);
  }
  static const TypeInfo& type() { return integer_type_info(std::is_signed_v<T>, kBits); }
};

template <>
struct Codec<double> {
  static Status read(const Decoder& d, double& out) { return d.read_f64(out); }
  static bool read_msgpack(MsgpackCursor& c, double& out) { return c.f64(out); }
  static void write(Encoder& e, double v) { e.f64(v); }
  static const TypeInfo& type();
};

// Moves the text out of the reader's own tree: a codec that reads a text
// through it and then builds a message naming the value must read the text
// with Decoder::read_str or read_string instead.
template <>
struct Codec<std::string> {
  static Status read(const Decoder& d, std::string& out) { return d.take_string(out); }
  static bool read_msgpack(MsgpackCursor& c, std::string& out) {
    std::string_view s;
    if (!c.text(s)) return false;
    out.assign(s);
    return true;
  }
  static void write(Encoder& e, const std::string& v) { e.string(v); }
  static const TypeInfo& type();
};

// Any JSON value: taken whole from JSON; from MessagePack converted as the
// free JSON value form (bins and extensions refused, non-finite floats as
// null, map keys text); YAML plain scalars resolved.
template <>
struct Codec<Value> {
  static Status read(const Decoder& d, Value& out);
  static bool read_msgpack(MsgpackCursor& c, Value& out);
  static void write(Encoder& e, const Value& v) { encode_value(e, v); }
  static const TypeInfo& type();
};

template <class T>
struct Codec<std::optional<T>> {
  static Status read(const Decoder& d, std::optional<T>& out) {
    if (d.is_null()) {
      out.reset();
      return {};
    }
    DVA_TRY(T x, parse_value<T>(d));
    out = std::move(x);
    return {};
  }
  static bool msgpack_direct_ready() { return serial::msgpack_direct_ready<T>(); }
  static bool read_msgpack(MsgpackCursor& c, std::optional<T>& out)
    requires MsgpackDirect<T> && std::is_default_constructible_v<T>
  {
    if (c.nil()) {
      out.reset();
      return true;
    }
    return Codec<T>::read_msgpack(c, out.emplace());
  }
  static void write(Encoder& e, const std::optional<T>& v) {
    if (v)
      Codec<T>::write(e, *v);
    else
      e.null();
  }
  static const TypeInfo& type() {
    static const TypeInfo t = [] {
      TypeInfo i;
      i.kind = TypeKind::Optional;
      i.name = "Option";
      i.elements = {&Codec<T>::type};
      return i;
    }();
    return t;
  }
};

// The elements of a sequence: an array; in MessagePack a bin counts as a
// sequence of its bytes; in YAML an empty plain scalar is an empty list.
class SeqView {
 public:
  // Fails with invalid type `expected` when the value is no sequence.
  static Result<SeqView, Error> of(const Decoder& d, std::string_view expected = expect::kSequence);
  std::size_t size() const { return n_; }
  // The decoder of element i (for bytes: a temporary integer).
  Decoder at(std::size_t i);

 private:
  const Decoder* d_ = nullptr;
  const Value* items_ = nullptr;
  const std::string* bytes_ = nullptr;
  std::size_t n_ = 0;
  Value scratch_;
};

template <class T>
struct Codec<std::vector<T>> {
  static Status read(const Decoder& d, std::vector<T>& out) {
    DVA_TRY(SeqView seq, SeqView::of(d));
    out.clear();
    out.reserve(seq.size() < 65536 ? seq.size() : 65536);
    for (std::size_t i = 0; i < seq.size(); ++i) {
      Decoder ed = seq.at(i);
      auto x = parse_value<T>(ed);
      if (!x) return err(within_element(place_after(d, ed.value(), ']', std::move(x).error()), i));
      out.push_back(std::move(x).value());
    }
    return {};
  }
  static bool msgpack_direct_ready() { return serial::msgpack_direct_ready<T>(); }
  static bool read_msgpack(MsgpackCursor& c, std::vector<T>& out)
    requires MsgpackDirect<T> && std::is_default_constructible_v<T>
  {
    std::size_t n = 0;
    if (!c.enter_array(n)) return false;
    out.clear();
    // Each element takes a byte at least, and the count is trusted for
    // memory no further than the tree reader trusts it.
    out.reserve(std::min<std::size_t>({n, c.left(), 65536}));
    for (std::size_t i = 0; i < n; ++i) {
      if constexpr (std::is_same_v<T, bool>) {
        bool b = false;
        if (!c.boolean(b)) return false;
        out.push_back(b);
      } else if (!Codec<T>::read_msgpack(c, out.emplace_back())) {
        return false;
      }
    }
    c.leave();
    return true;
  }
  static void write(Encoder& e, const std::vector<T>& v) {
    e.begin_array(v.size());
    for (const auto& x : v) Codec<T>::write(e, x);
    e.end_array();
  }
  static const TypeInfo& type() {
    static const TypeInfo t = [] {
      TypeInfo i;
      i.kind = TypeKind::Sequence;
      i.name = "Vec";
      i.elements = {&Codec<T>::type};
      return i;
    }();
    return t;
  }
};


// Map keys. Integer keys stand as their digits where a document's keys are
// text (JSON, YAML) and as integers in MessagePack. Text-like keys (types
// written as a text) are that text. Composite keys (tuples, sequences,
// records) are, in text formats, the compact JSON text of their own form
// (["12","A"]) and, in MessagePack, that form itself; a text key that does not
// hold one is "invalid value: <found>, expected <MapKeyText<K>::kExpect>".
template <class K>
struct MapKeyText {
  static constexpr std::string_view kExpect = "a JSON text of a map key";
};

Status read_integer_key(const Decoder& d, bool is_signed, std::int64_t min, std::uint64_t max, std::string_view type,
                        std::uint64_t& out);
// Whether keys of this type are composite (see above).
bool is_composite_key(const TypeInfo& t);
// The JSON text a composite key is written as, parsed; not JSON: invalid value.
Status read_composite_key_text(const Decoder& kd, std::string_view expected, Value& tree);
// A decoder over a tree of no document (no positions, null named "unit").
Decoder tree_decoder(const Value& v);

template <class K>
Result<K, Error> parse_map_key(const Decoder& kd) {
  if constexpr (std::is_integral_v<K> && !std::is_same_v<K, bool>) {
    std::uint64_t raw = 0;
    DVA_CHECK(read_integer_key(kd, std::is_signed_v<K>, static_cast<std::int64_t>(std::numeric_limits<K>::min()),
                               static_cast<std::uint64_t>(std::numeric_limits<K>::max()),
                               integer_type_name(std::is_signed_v<K>, sizeof(K) * 8), raw));
    return static_cast<K>(raw);
  } else {
    static const bool composite = is_composite_key(Codec<K>::type());
    if (composite && kd.source() != Source::MsgPack && kd.value().kind() == Kind::String) {
      Value tree;
      DVA_CHECK(read_composite_key_text(kd, MapKeyText<K>::kExpect, tree));
      auto key = parse_value<K>(tree_decoder(tree));
      if (!key) return err(kd.invalid_value(found(kd.value()), MapKeyText<K>::kExpect));
      return key;
    }
    return parse_value<K>(kd);
  }
}

template <class K>
void write_map_key(Encoder& e, const K& k) {
  if constexpr (std::is_integral_v<K> && !std::is_same_v<K, bool>) {
    e.key(std::to_string(k));
  } else if constexpr (std::is_same_v<K, std::string>) {
    e.key(k);
  } else if constexpr (requires { { k.as_str() } -> std::convertible_to<std::string_view>; }) {
    e.key(k.as_str());
  } else {
    static const bool composite = is_composite_key(Codec<K>::type());
    if (composite && !e.human_readable()) {
      Codec<K>::write(e, k);
      return;
    }
    if (composite) {
      std::string text;
      JsonEncoder je(text);
      Codec<K>::write(je, k);
      e.key(text);
      return;
    }
    TreeEncoder te;
    Codec<K>::write(te, k);
    Value v = te.take();
    e.key(v.kind() == Kind::String ? v.text() : to_json(v));
  }
}

// A map key as a failure's place names it: its text where it is written as
// one, else the JSON text of its form.
template <class K>
std::string map_key_text(const K& k) {
  if constexpr (std::is_integral_v<K> && !std::is_same_v<K, bool>) {
    return std::to_string(k);
  } else if constexpr (std::is_same_v<K, std::string>) {
    return k;
  } else if constexpr (requires { { k.as_str() } -> std::convertible_to<std::string_view>; }) {
    return std::string(k.as_str());
  } else {
    TreeEncoder te;
    Codec<K>::write(te, k);
    Value v = te.take();
    return v.kind() == Kind::String ? v.text() : to_json(v);
  }
}

// The entries of a map: an object (keys and values alternating); in YAML an
// empty plain scalar is an empty map.
class MapView {
 public:
  // A map cut short anywhere below fails with the fault where reading
  // stopped, before any entry is read; no map is invalid type "a map".
  static Result<MapView, Error> of(const Decoder& d);
  std::size_t size() const { return n_; }
  Decoder key(std::size_t i) const { return d_->at(items_[2 * i]); }
  Decoder value(std::size_t i) const { return d_->at(items_[2 * i + 1]); }
  // A value's failure, placed after the value in JSON text.
  Error placed(std::size_t i, Error e) const { return place_after(*d_, items_[2 * i + 1], '}', std::move(e)); }

 private:
  const Decoder* d_ = nullptr;
  const Value* items_ = nullptr;
  std::size_t n_ = 0;
};

// Reads a map's entries in document order, handing each key and value to
// put(K&&, V&&); a key given twice is put twice (maps keep the later value).
template <class K, class V, class Put>
Status read_map_entries(const MapView& m, Put&& put) {
  for (std::size_t i = 0; i < m.size(); ++i) {
    DVA_TRY(K key, parse_map_key<K>(m.key(i)));
    auto value = parse_value<V>(m.value(i));
    if (!value) return err(within_key(m.placed(i, std::move(value).error()), map_key_text(key)));
    put(std::move(key), std::move(value).value());
  }
  return {};
}

// The type description of maps from K to V.
template <class K, class V>
const TypeInfo& map_type_info() {
  static const TypeInfo t = [] {
    TypeInfo i;
    i.kind = TypeKind::Map;
    i.name = "Map";
    i.elements = {&Codec<K>::type, &Codec<V>::type};
    return i;
  }();
  return t;
}

// A map, written in key order; a key given twice keeps the last value.
template <class K, class V>
struct Codec<std::map<K, V>> {
  static Status read(const Decoder& d, std::map<K, V>& out) {
    DVA_TRY(MapView m, MapView::of(d));
    out.clear();
    return read_map_entries<K, V>(m, [&out](K&& k, V&& x) { out.insert_or_assign(std::move(k), std::move(x)); });
  }
  static void write(Encoder& e, const std::map<K, V>& m) {
    e.begin_map(m.size());
    for (const auto& [k, x] : m) {
      write_map_key(e, k);
      Codec<V>::write(e, x);
    }
    e.end_map();
  }
  static const TypeInfo& type() { return map_type_info<K, V>(); }
};

// Tuples are arrays of exactly their size: fewer elements are
// "invalid length n, expected <expect_len>" (by default "a tuple of size N");
// more fail as the source reports extra elements.
Status extra_elements(const Decoder& d, std::size_t read, std::size_t total, std::string_view what);

template <class Tup>
struct TupleReader {
  static constexpr std::size_t N = std::tuple_size_v<Tup>;

  static Status read(const Decoder& d, Tup& out, std::string_view expected, std::string_view expected_len) {
    DVA_TRY(SeqView seq, SeqView::of(d, expected));
    return read_items(d, seq, out, expected_len, std::make_index_sequence<N>{});
  }

 private:
  template <std::size_t... I>
  static Status read_items(const Decoder& d, SeqView& seq, Tup& out, std::string_view expected_len,
                           std::index_sequence<I...>) {
    Status st;
    bool ok = ((st = read_one<I>(d, seq, out, expected_len), st.ok()) && ...);
    if (!ok) return st;
    return extra_elements(d, N, seq.size(), expected_len);
  }
  template <std::size_t I>
  static Status read_one(const Decoder& d, SeqView& seq, Tup& out, std::string_view expected_len) {
    if (I >= seq.size()) return err(d.invalid_length(I, expected_len));
    Decoder ed = seq.at(I);
    Status st = Codec<std::tuple_element_t<I, Tup>>::read(ed, std::get<I>(out));
    if (!st) return err(place_after(d, ed.value(), ']', std::move(st).error()));
    return st;
  }
};

template <class Tup>
void write_tuple(Encoder& e, const Tup& t) {
  e.begin_array(std::tuple_size_v<Tup>);
  std::apply([&](const auto&... x) { (Codec<std::decay_t<decltype(x)>>::write(e, x), ...); }, t);
  e.end_array();
}

const TypeInfo& tuple_type_info(std::string name, std::vector<TypeRef> elements);

template <class... Ts>
struct Codec<std::tuple<Ts...>> {
  static Status read(const Decoder& d, std::tuple<Ts...>& out) {
    std::string e = expect::tuple_of(sizeof...(Ts));
    return TupleReader<std::tuple<Ts...>>::read(d, out, e, e);
  }
  static void write(Encoder& e, const std::tuple<Ts...>& v) { write_tuple(e, v); }
  static const TypeInfo& type() {
    static const TypeInfo& t = tuple_type_info("Tuple", {&Codec<Ts>::type...});
    return t;
  }
};

template <class A, class B>
struct Codec<std::pair<A, B>> {
  static Status read(const Decoder& d, std::pair<A, B>& out) {
    std::tuple<A, B> t;
    std::string e = expect::tuple_of(2);
    Status st = TupleReader<std::tuple<A, B>>::read(d, t, e, e);
    if (!st) return st;
    out.first = std::move(std::get<0>(t));
    out.second = std::move(std::get<1>(t));
    return {};
  }
  static void write(Encoder& e, const std::pair<A, B>& v) {
    e.begin_array(2);
    Codec<A>::write(e, v.first);
    Codec<B>::write(e, v.second);
    e.end_array();
  }
  static const TypeInfo& type() {
    static const TypeInfo& t = tuple_type_info("Tuple", {&Codec<A>::type, &Codec<B>::type});
    return t;
  }
};

}  // namespace dva::serial
