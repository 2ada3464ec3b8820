// The serialisation layer's entry points: whole documents to and from
// described types (record.hpp) and codecs (codec.hpp).
//
//   DVA_TRY(auto row, dva::serial::from_json<BlockInfo>(text));      // positions in messages
//   auto cfg = dva::serial::from_yaml<Config>(yaml_text);            // exactly one document
//   auto rows = dva::serial::from_msgpack<std::vector<BlockInfo>>(bytes);
//   auto back = dva::serial::from_value<BlockInfo>(tree);            // a parsed JSON value
//   std::string pretty = dva::serial::to_json_text(row, dva::serial::Layout::Pretty);
//   std::string packed = dva::serial::to_msgpack(rows, true);        // records as arrays
//
// Below them: value.hpp (the tree), json.hpp / yaml.hpp / msgpack.hpp (the
// formats), decode.hpp / encode.hpp (reading and writing through one
// interface), error.hpp (every message text), common_codecs.hpp (times and
// big-integer forms).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "serial/codec.hpp"
#include "serial/common_codecs.hpp"
#include "serial/json.hpp"
#include "serial/json_plain.hpp"
#include "serial/json_read.hpp"
#include "serial/msgpack.hpp"
#include "serial/record.hpp"
#include "serial/yaml.hpp"

namespace dva::serial {

// Reads T from a decoder over a whole document; a syntax error that the
// reading did not meet, or text after the value, is reported after it.
template <class T>
Result<T, Error> read_document(const Value& root, const ReadContext& ctx, const std::string& trailing = {}) {
  Decoder d(root, ctx);
  T out{};
  DVA_CHECK(Codec<T>::read(d, out));
  if (const Value* e = root.first_error()) return fail(e->text());
  if (!trailing.empty()) return fail(trailing);
  return out;
}

// JSON text, with positions in every message.
template <class T>
Result<T, Error> from_json(std::string_view text, NullText null_text = NullText::UnitValue) {
  JsonDocument doc = parse_json_document(text);
  ReadContext ctx{Source::JsonText, text, null_text, true};
  return read_document<T>(doc.root, ctx, doc.trailing_error);
}

namespace json_text_detail {

// The next value through a tree of its own, read as read_document reads a
// whole document's: a failure of the reading met before a syntax fault of
// the value wins over it.
template <class T>
Result<T, Error> read_value_tree(JsonCursor& c, const ReadContext& ctx) {
  if (c.peek() == JsonCursor::Token::Fault) return fail_positioned(c.failure());
  Value v;
  const bool whole = c.value(v);
  auto x = parse_value<T>(Decoder(v, ctx));
  if (x && !whole) return fail_positioned(c.failure());
  return x;
}

// An array read one element at a time; anything else fails as the tree's
// reading fails, an object checked and refused without its tree.
template <class E>
Result<std::vector<E>, Error> read_array(JsonCursor& c, const ReadContext& ctx) {
  using Token = JsonCursor::Token;
  const Token t = c.peek();
  if (t == Token::Fault) return fail_positioned(c.failure());
  if (t == Token::Object) {
    // Refused as a map whatever it holds, a syntax fault inside included.
    const std::size_t begin = c.mark().offset;
    const bool whole = c.skip();
    Value blind = Value::object();
    blind.set_span(begin, c.mark().offset);
    auto x = parse_value<std::vector<E>>(Decoder(blind, ctx));
    if (x && !whole) return fail_positioned(c.failure());
    return x;
  }
  if (t != Token::Array) return read_value_tree<std::vector<E>>(c, ctx);

  const Value none;
  const Decoder container(none, ctx);
  std::vector<E> out;
  // Each element's tree lives only while it is read.
  auto element = [&](std::size_t i) -> Result<bool, Error> {
    if (!c.next_element()) {
      if (c.failed()) return err(within_element(Error{c.failure(), true}, i));
      return false;
    }
    if constexpr (PlainJsonElement<E, Codec<E>>) {
      // The plainest rows straight from the text; any other the tree reads.
      const JsonCursor::Mark m = c.mark();
      std::size_t at = m.offset;
      E row{};
      if (Codec<E>::read_json_plain(c.text(), at, row)) {
        c.rewind(JsonCursor::Mark{at, m.depth, m.open});
        out.push_back(std::move(row));
        return true;
      }
    }
    if (c.peek() == JsonCursor::Token::Fault) return err(within_element(Error{c.failure(), true}, i));
    Value v;
    const bool whole = c.value(v);
    auto x = parse_value<E>(Decoder(v, ctx));
    if (!x) return err(within_element(place_after(container, v, ']', std::move(x).error()), i));
    if (!whole) return err(within_element(Error{c.failure(), true}, i));
    out.push_back(std::move(x).value());
    return true;
  };
  // The first element is read before the rest are counted, so that an
  // array of anything but E fails at once; the count then reserves the
  // result whole, which never grows a copy of itself (plain rows reserve
  // from the first one's length instead, below).
  const JsonCursor::Mark at_array = c.mark();
  if (!c.enter()) return fail_positioned(c.failure());
  DVA_TRY(bool more, element(0));
  if (!more) return out;
  if constexpr (PlainJsonElement<E, Codec<E>>) {
    // Rows that one writer wrote plainly are of about one length: the
    // first one's gives their number, with room for longer ones, without a
    // pass over the whole array (which costs as much as reading it).
    const std::size_t first = c.mark().offset - at_array.offset;
    const std::size_t rest = c.text().size() - c.mark().offset;
    const std::size_t guess = 1 + rest / first + rest / first / 8;
    out.reserve(json_read_detail::elements_to_reserve(guess, c.text().size() - at_array.offset, sizeof(E)));
  } else {
    c.rewind(at_array);
    const std::size_t count = c.count_elements();
    out.reserve(json_read_detail::elements_to_reserve(count, c.text().size() - at_array.offset, sizeof(E)));
    if (!c.enter() || !c.next_element() || !c.skip()) return fail_positioned(c.failure());
  }
  for (std::size_t i = 1; more; ++i) {
    if constexpr (PlainJsonElement<E, Codec<E>>) {
      // Plain rows one after another without the cursor's steps: a comma
      // and a row read in place, until the text holds anything else, which
      // the cursor then reads from the comma on as ever.
      const JsonCursor::Mark m = c.mark();
      PlainJson p{c.text(), m.offset};
      std::size_t before_comma = p.at;
      while (p.punct(',')) {
        E& row = out.emplace_back();
        if (!Codec<E>::read_json_plain(p.text, p.at, row)) {
          out.pop_back();
          break;
        }
        before_comma = p.at;
        ++i;
      }
      c.rewind(JsonCursor::Mark{before_comma, m.depth, m.open});
    }
    DVA_TRY(more, element(i));
  }
  return out;
}

template <class T>
Result<T, Error> read_value(JsonCursor& c, const ReadContext& ctx) {
  if constexpr (json_read_detail::is_vector<T>::value) {
    return read_array<typename T::value_type>(c, ctx);
  } else if constexpr (json_read_detail::is_optional<T>::value) {
    if (c.peek() != JsonCursor::Token::Null) {
      DVA_TRY(auto x, read_value<typename T::value_type>(c, ctx));
      return T(std::move(x));
    }
    Value null;
    if (!c.value(null)) return fail_positioned(c.failure());
    return T();
  } else {
    return read_value_tree<T>(c, ctx);
  }
}

}  // namespace json_text_detail

// JSON text whose value starts at byte `start` of `text` (bytes before it,
// a header say, are not read), with the value and messages from_json gives
// that value but positions counted from the text's first byte. An array, at
// the top or under an option, is read an element at a time, each through a
// tree of its own (or straight from the text where its codec reads plain
// elements: PlainJsonElement), into storage reserved after its first element
// has been read (so an array of anything else fails at once); a top-level
// object where an array is expected is checked and refused without its tree.
// Memory: the result and one element's tree.
template <class T>
Result<T, Error> from_json_at(std::string_view text, std::size_t start, NullText null_text = NullText::UnitValue) {
  JsonCursor c(text);
  JsonCursor::Mark at = c.mark();
  at.offset = start;
  c.rewind(at);
  const ReadContext ctx{Source::JsonText, text, null_text, true};
  DVA_TRY(T out, json_text_detail::read_value<T>(c, ctx));
  if (!c.finish()) return fail_positioned(c.failure());
  return out;
}

// A parsed JSON value (messages without positions).
template <class T>
Result<T, Error> from_value(const Value& v, NullText null_text = NullText::UnitValue) {
  ReadContext ctx{Source::Tree, {}, null_text};
  return read_document<T>(v, ctx);
}

// YAML text holding exactly one document (messages without positions).
template <class T>
Result<T, Error> from_yaml(std::string_view text) {
  YamlDocument doc = parse_yaml_document(text);
  ReadContext ctx{Source::Yaml, {}, NullText::UnitValue, true};
  return read_document<T>(doc.root, ctx, doc.after_error);
}

// One MessagePack value from the start of the bytes, through its value tree;
// what follows it is not looked at.
template <class T>
Result<T, Error> from_msgpack_tree(std::string_view bytes, std::size_t depth_budget = kMsgpackDepthBudget) {
  MsgpackDocument doc = parse_msgpack_document(bytes, depth_budget);
  ReadContext ctx{Source::MsgPack, {}, NullText::UnitValue, true};
  return read_document<T>(doc.root, ctx);
}

// The same value read straight from the bytes (msgpack_cursor.hpp), or
// nothing where that road does not take the document or the type.
template <class T>
std::optional<T> from_msgpack_direct(std::string_view bytes, std::size_t depth_budget = kMsgpackDepthBudget) {
  if constexpr (MsgpackDirect<T>) {
    if (msgpack_direct_ready<T>()) {
      std::optional<T> out(std::in_place);
      MsgpackCursor c(bytes, depth_budget);
      if (Codec<T>::read_msgpack(c, *out)) return out;
    }
  }
  return std::nullopt;
}

// One MessagePack value from the start of the bytes; what follows it is not
// looked at. Read straight from the bytes where that road takes it, else
// (and for every fault) through the value tree: the value and the messages
// are the same either way.
template <class T>
Result<T, Error> from_msgpack(std::string_view bytes, std::size_t depth_budget = kMsgpackDepthBudget) {
  if (std::optional<T> direct = from_msgpack_direct<T>(bytes, depth_budget)) return std::move(*direct);
  return from_msgpack_tree<T>(bytes, depth_budget);
}

// MessagePack bytes; records as arrays of their fields when asked (the cache
// form), else as maps keyed by field name.
template <class T>
void write_msgpack_bytes(std::string& out, const T& v, bool records_as_arrays = false) {
  MsgpackEncoder e(out, records_as_arrays);
  Codec<T>::write(e, v);
}

template <class T>
std::string to_msgpack(const T& v, bool records_as_arrays = false) {
  std::string out;
  write_msgpack_bytes(out, v, records_as_arrays);
  return out;
}

template <class T>
void write_json_text(std::string& out, const T& v, Layout layout = Layout::Compact) {
  JsonEncoder e(out, layout);
  Codec<T>::write(e, v);
}

template <class T>
std::string to_json_text(const T& v, Layout layout = Layout::Compact) {
  std::string out;
  write_json_text(out, v, layout);
  return out;
}

// JSON text that from_json can read back: a value nesting arrays and
// objects as deep as the reader's limit is refused with
// "recursion limit exceeded: the document nests <n> levels, the reader at most <limit - 1>".
template <class T>
Result<std::string, Error> to_json_text_readable(const T& v, Layout layout = Layout::Compact) {
  std::string out;
  JsonEncoder e(out, layout);
  Codec<T>::write(e, v);
  if (e.max_depth() >= static_cast<std::size_t>(kJsonDepthLimit))
    return fail("recursion limit exceeded: the document nests " + std::to_string(e.max_depth()) +
                " levels, the reader at most " + std::to_string(kJsonDepthLimit - 1));
  return out;
}

template <class T>
Value to_value(const T& v) {
  TreeEncoder e;
  Codec<T>::write(e, v);
  return e.take();
}

}  // namespace dva::serial
