// The GraphQL response envelope (`Response` over a query's `Data`, `Error`,
// `Location`, `PathFragment`) and the way every record of the GraphQL route
// is read from a JSON value: through its description, on the canonical form
// of the value (object members sorted by the bytes of their names, a repeated
// name keeping its last value), so that the first failing member in name
// order wins and then the first missing one in declaration order; a record
// also reads from an array of its fields in declaration order. Messages name
// null as "null".
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.hpp"
#include "core/address.hpp"
#include "serial/serial.hpp"
#include "vediduzo/query_error.hpp"

namespace dva::vediduzo::graphql {

using JsonMap = std::map<std::string, serial::Value>;

struct Location {
  std::int32_t line = 0;
  std::int32_t column = 0;
};

// A key (a JSON text) or an index (an integer in the signed 32-bit range);
// anything else is "data did not match any variant of untagged enum PathFragment"
// followed by the closest variant's failure ("(as Index: invalid value: ...)").
using PathFragment = std::variant<std::string, std::int32_t>;

struct Error {
  std::string message;
  std::optional<std::vector<Location>> locations;
  std::optional<std::vector<PathFragment>> path;
  std::optional<JsonMap> extensions;

  // "<path>:<line>:<column>: <message>": the path's fragments joined by "/"
  // ("<query>" without a path), the first location or 0:0.
  std::string display() const;
};

template <class Data>
struct Response {
  std::optional<Data> data;
  std::optional<std::vector<Error>> errors;
  std::optional<JsonMap> extensions;
};

// T from a JSON value (consumed), on its canonical form; Err: the reader's text.
template <class T>
Result<T, serial::Error> json_value_to_struct(serial::Value v) {
  serial::canonicalize_object(v, true);
  return serial::from_value<T>(v, serial::NullText::Null);
}

// Why JSON text did not read as a T: the text is no JSON document (`syntax`,
// with parse_json's message), or the reader refused its value.
struct JsonReadFailure {
  bool syntax = false;
  std::string message;
};

// T read straight from JSON text (serial/json_read.hpp), without the text's
// tree: the value and the messages of parse_json and then
// json_value_to_struct, a syntax fault anywhere winning over the reader's.
// Memory: the value read and one small tree at a time.
template <class T>
Result<T, JsonReadFailure> json_text_to_struct(std::string_view text) {
  serial::JsonReader reader(text, serial::NullText::Null);
  T out{};
  serial::Status st = serial::read_json_value(reader, out);
  if (reader.cursor.failed() || !reader.cursor.finish()) return err(JsonReadFailure{true, reader.cursor.failure()});
  if (!st) return err(JsonReadFailure{false, std::move(st).error().message});
  return out;
}

// The 20 bytes of an address text of a GraphQL row: "0x" and 40 hexadecimal
// digits. Failure: the address reader's message ("input string has an invalid
// prefix", "input string has an invalid number of bytes", "Invalid byte g at
// position 39").
Result<Address20, QueryError> parse_address_text(std::string text);

// A signed count of a GraphQL row (a block number) as unsigned; a negative
// one fails naming its field: "field `blockNumber`: -1 is below 0 (out of
// range integral type conversion attempted)".
Result<std::uint64_t, QueryError> ensure_non_negative(std::int64_t value, std::string_view field);

}  // namespace dva::vediduzo::graphql

DVA_SERIAL_RECORD(dva::vediduzo::graphql::Location);
DVA_SERIAL_RECORD(dva::vediduzo::graphql::Error);
DVA_SERIAL_ENUM(dva::vediduzo::graphql::PathFragment);

template <class Data>
struct dva::serial::Codec<dva::vediduzo::graphql::Response<Data>>
    : dva::serial::RecordCodec<dva::vediduzo::graphql::Response<Data>> {
  using R = dva::vediduzo::graphql::Response<Data>;
  static const dva::serial::Record<R>& describe() {
    static const dva::serial::Record<R> r = dva::serial::Record<R>("Response")
                                                .field("data", &R::data)
                                                .field("errors", &R::errors)
                                                .field("extensions", &R::extensions);
    return r;
  }
};
