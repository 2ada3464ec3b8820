// Debug texts: how diagnostics, error reports and test failures show a
// value. A described record needs no printer of its own: its debug text comes
// from its description, the record's name and its fields in declared order,
//
//   TokenMetadata { name: ArcStr("Coin"), symbol: TokenSymbol("C"), decimals: 18 }
//   Pair(1, 2)                      (a tuple struct; a newtype struct likewise)
//   Unit                            (a unit struct)
//
// and a described enumeration shows its variant's name and payload
// ("Days(7)", "LastUpdate", "Exact(Window { .. })"). Everything else shows as:
//   bool                 true / false
//   integers             decimal digits
//   floats               the shortest text that reads back, always with a
//                        fraction or exponent ("1.0", "1e-7", "NaN", "inf")
//   texts                quoted, with escapes (serial/error.hpp, quoted)
//   std::optional        None / Some(<value>)
//   sequences            [<a>, <b>]
//   maps                 {<key>: <value>, ...} in iteration order
//   pairs, tuples        (<a>, <b>)
//   Value                the JSON library's form: Null, Bool(true), Number(1),
//                        String("x"), Array [..], Object {"k": ..}
//   types with debug()   what it returns
//   wide integers        to_dec()
//   anything else        its stored form as compact JSON text
// A type with a form of its own specialises
//   template <> struct dva::serial::Debug<T> { static void append(std::string& out, const T& v); };
// next to its codec; a single field whose text differs from its type's takes
// Record::debug_with (record.hpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "base/float_text.hpp"
#include "serial/codec.hpp"
#include "serial/error.hpp"

namespace dva::serial {

template <class T, class = void>
struct Debug {};

struct RecordInfo;
struct EnumInfo;
void append_described_debug(std::string& out, const RecordInfo& r, const void* obj);
void append_described_debug(std::string& out, const EnumInfo& e, const void* obj);

template <class T>
void append_debug(std::string& out, const T& v);

template <class T>
std::string debug_text(const T& v) {
  std::string out;
  append_debug(out, v);
  return out;
}

template <>
struct Debug<Value> {
  static void append(std::string& out, const Value& v);
};

namespace detail {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
struct IsTupleLike : std::false_type {};
template <class... Ts>
struct IsTupleLike<std::tuple<Ts...>> : std::true_type {};
template <class A, class B>
struct IsTupleLike<std::pair<A, B>> : std::true_type {};

template <class T>
concept DebugSpecialised = requires(std::string& out, const T& v) { Debug<T>::append(out, v); };
template <class T>
concept Described = requires { Codec<T>::describe(); };
template <class T>
concept OwnDebug = requires(const T& v) {
  { v.debug() } -> std::convertible_to<std::string>;
};
template <class T>
concept TextLike = std::is_convertible_v<const T&, std::string_view>;
// Maps of key/value entries (the revertible hash map) or of pairs.
template <class T>
concept EntryMap = requires(const T& m) {
  m.begin()->key;
  m.begin()->value;
};
template <class T>
concept PairMap = requires(const T& m) {
  typename T::key_type;
  typename T::mapped_type;
  m.begin()->first;
  m.begin()->second;
};
template <class T>
concept Sequence = requires(const T& s) {
  s.begin();
  s.end();
};
template <class T>
concept Decimal = requires(const T& v) {
  { v.to_dec() } -> std::convertible_to<std::string>;
};

template <class List, class Item>
void append_list(std::string& out, char open, char close, const List& list, Item item) {
  out += open;
  bool first = true;
  for (const auto& x : list) {
    if (!first) out += ", ";
    first = false;
    item(x);
  }
  out += close;
}

}  // namespace detail

template <class T>
void append_debug(std::string& out, const T& v) {
  if constexpr (detail::DebugSpecialised<T>) {
    Debug<T>::append(out, v);
  } else if constexpr (detail::Described<T>) {
    append_described_debug(out, Codec<T>::describe(), &v);
  } else if constexpr (detail::OwnDebug<T>) {
    out += v.debug();
  } else if constexpr (std::is_same_v<T, bool>) {
    out += v ? "true" : "false";
  } else if constexpr (std::is_integral_v<T>) {
    out += std::to_string(v);
  } else if constexpr (std::is_floating_point_v<T>) {
    append_float_debug(out, static_cast<double>(v));
  } else if constexpr (detail::TextLike<T>) {
    append_quoted(out, std::string_view(v));
  } else if constexpr (detail::IsOptional<T>::value) {
    if (!v) {
      out += "None";
      return;
    }
    out += "Some(";
    append_debug(out, *v);
    out += ')';
  } else if constexpr (detail::IsTupleLike<T>::value) {
    out += '(';
    std::apply(
        [&out](const auto&... x) {
          bool first = true;
          ((out += first ? "" : ", ", first = false, append_debug(out, x)), ...);
        },
        v);
    out += ')';
  } else if constexpr (detail::EntryMap<T>) {
    detail::append_list(out, '{', '}', v, [&out](const auto& e) {
      append_debug(out, e.key);
      out += ": ";
      append_debug(out, e.value);
    });
  } else if constexpr (detail::PairMap<T>) {
    detail::append_list(out, '{', '}', v, [&out](const auto& e) {
      append_debug(out, e.first);
      out += ": ";
      append_debug(out, e.second);
    });
  } else if constexpr (detail::Sequence<T>) {
    detail::append_list(out, '[', ']', v, [&out](const auto& x) { append_debug(out, x); });
  } else if constexpr (detail::Decimal<T>) {
    out += v.to_dec();
  } else if constexpr (requires(Encoder& e) { Codec<T>::write(e, v); }) {
    JsonEncoder e(out);
    Codec<T>::write(e, v);
  } else {
    static_assert(sizeof(T) == 0, "no debug text for this type: describe it or specialise serial::Debug");
  }
}

}  // namespace dva::serial
