// Described types read straight from JSON text, with the results and the
// messages that from_value gives on the canonical form of the text's tree
// (canonicalize_object: members in the byte order of their names, the last
// of a repeated name kept, all the way down), without building that tree.
//
// Records, sequences and options are read member by member and element by
// element from the text; every other value (numbers, texts, maps, any JSON
// value, enumerations) is built as a small tree of its own, put in canonical
// form and read by its codec, so its rules and texts are the codec's. What
// canonical order decides is kept so: a record remembers the outcome of the
// last occurrence of each member and, once its object has closed, reports the
// failing member first in name order, then the first missing field in
// declaration order; elements fail in their order. A value of a kind that a
// type never reads inside (an array or object where a number, a text, a time
// or an untagged choice of such is expected) is checked and skipped, and the
// codec is shown an empty one of its kind: its message never depends on what
// the container holds.
//
// Memory: the result, one element's tree at a time, and per open record its
// members' outcomes. A record that is not a plain struct of named fields
// (flattened, aliased or denying unknown fields; tuple, newtype and unit
// structs) is read through its own tree.
//
//   JsonReader r(text, NullText::Null);
//   Response out{};
//   Status st = read_json_value(r, out);
//   if (r.cursor.failed() || !r.cursor.finish()) report_syntax(r.cursor.failure());  // wins over st
//   else if (!st) report(st.error().message);
#pragma once

#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "serial/codec.hpp"
#include "serial/json.hpp"

namespace dva::serial {

// One reading of a JSON text. Messages are those of Source::Tree.
struct JsonReader {
  JsonReader(std::string_view text, NullText null_text)
      : cursor(text), context{Source::Tree, {}, null_text, true} {}
  JsonCursor cursor;
  ReadContext context;

  // The syntax fault as a reading failure (its text is cursor.failure()).
  Err<Error> fault() const { return fail(cursor.failure()); }
};

// Whether a type's reader never looks inside an array or object: scalar
// kinds, untagged choices of them, and codecs that say so with
// `static constexpr bool kReadsScalarsOnly = true`.
bool reads_scalars_only(const TypeInfo& t);
template <class T>
bool reads_scalars_only() {
  if constexpr (requires { Codec<T>::kReadsScalarsOnly; })
    return Codec<T>::kReadsScalarsOnly;
  else {
    static const bool scalar = reads_scalars_only(Codec<T>::type());
    return scalar;
  }
}

// The next value through a tree of its own: `container_blind` shows a
// container as an empty one of its kind (checked, not built).
Result<Value, Error> json_value_tree(JsonReader& r, bool container_blind);

template <class T>
Status read_json_value(JsonReader& r, T& out);

// The next value as a T of its own (a type without an empty value through
// its codec's parse()).
template <class T>
Result<T, Error> parse_json_value(JsonReader& r) {
  if constexpr (requires(const Decoder& d) { Codec<T>::parse(d); }) {
    DVA_TRY(Value tree, json_value_tree(r, reads_scalars_only<T>()));
    return Codec<T>::parse(Decoder(tree, r.context));
  } else {
    T out{};
    DVA_CHECK(read_json_value(r, out));
    return out;
  }
}

namespace json_read_detail {

template <class T>
struct is_vector : std::false_type {};
template <class T, class A>
struct is_vector<std::vector<T, A>> : std::true_type {};
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

// Elements reserved ahead for an array of `count` elements over `bytes` of
// text: all of them while that takes at most 8 bytes per byte of text, so
// that a column of well-formed values grows no copy of itself and an
// array of ill-typed ones reserves no more than that.
std::size_t elements_to_reserve(std::size_t count, std::size_t bytes, std::size_t element_size);

template <class T>
Status read_sequence(JsonReader& r, std::vector<T>& out) {
  const JsonCursor::Token t = r.cursor.peek();
  if (t == JsonCursor::Token::Fault) return r.fault();
  if (t != JsonCursor::Token::Array) {
    DVA_TRY(Value tree, json_value_tree(r, true));
    return Codec<std::vector<T>>::read(Decoder(tree, r.context), out);
  }
  const std::size_t start = r.cursor.mark().offset;
  const std::size_t count = r.cursor.count_elements();
  out.clear();
  if (!r.cursor.enter()) return r.fault();
  out.reserve(elements_to_reserve(count, r.cursor.text().size() - start, sizeof(T)));
  std::optional<Error> first_fault;
  for (std::size_t index = 0; r.cursor.next_element(); ++index) {
    if (first_fault) {
      if (!r.cursor.skip()) return r.fault();
      continue;
    }
    auto x = parse_json_value<T>(r);
    if (r.cursor.failed()) return r.fault();
    if (!x)
      first_fault = within_element(std::move(x).error(), index);
    else
      out.push_back(std::move(x).value());
  }
  if (r.cursor.failed()) return r.fault();
  if (first_fault) return err(std::move(*first_fault));
  return {};
}

}  // namespace json_read_detail

// Reads the next value into `out` as Codec<T>::read reads the canonical
// tree. Always reads the whole value unless the text faults there (then
// r.cursor.failed() and the status is the fault).
template <class T>
Status read_json_value(JsonReader& r, T& out) {
  using namespace json_read_detail;
  if constexpr (is_vector<T>::value) {
    return read_sequence(r, out);
  } else if constexpr (is_optional<T>::value) {
    const JsonCursor::Token t = r.cursor.peek();
    if (t == JsonCursor::Token::Fault) return r.fault();
    if (t == JsonCursor::Token::Null) {
      Value null;
      if (!r.cursor.value(null)) return r.fault();
      out.reset();
      return {};
    }
    DVA_TRY(auto x, parse_json_value<typename T::value_type>(r));
    out = std::move(x);
    return {};
  } else if constexpr (requires(JsonReader& rr) { Codec<T>::read_json(rr, out); }) {
    return Codec<T>::read_json(r, out);
  } else {
    DVA_TRY(Value tree, json_value_tree(r, reads_scalars_only<T>()));
    return Codec<T>::read(Decoder(tree, r.context), out);
  }
}

}  // namespace dva::serial
