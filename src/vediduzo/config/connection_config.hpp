// The connection file: a TOML document whose one top-level key selects the
// route of every data-library call, `proxy` (a GraphQL data service) or
// `connection` (SQL on a PostgreSQL and/or a MySQL-protocol analytical
// database). The records are read through their descriptions, so every
// failure text is the serial readers' own ("missing field `host`", "unknown
// field `x`, expected one of ...", "wanted exactly 1 element, found 0
// elements"), followed by " at line L column C" where the place is known.
// Secrets (`password`, `api-key`) never appear in a message or a debug text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/result.hpp"
#include "serial/record.hpp"
#include "vediduzo/query_error.hpp"

namespace dva::vediduzo {

// A password or an API key: read as a text, shown as "***".
struct SecretText {
  std::string text;
  friend bool operator==(const SecretText&, const SecretText&) = default;
};

struct EndpointDescriptor {
  std::string url;
  std::optional<SecretText> api_key;
  friend bool operator==(const EndpointDescriptor&, const EndpointDescriptor&) = default;
};

struct DBConnectionDescriptor {
  std::string host;
  std::uint16_t port = 0;
  std::string user;
  SecretText password;
  std::string database;
  std::optional<std::uint32_t> acquire_timeout;  // seconds; the pool's default is 30
  std::optional<std::uint32_t> idle_timeout;     // seconds; the pool's default is 600
  std::optional<std::uint32_t> max_connections;  // the pool's default is 5
  friend bool operator==(const DBConnectionDescriptor&, const DBConnectionDescriptor&) = default;

  // Every field, the password as "***".
  std::string debug() const;
};

// Keys other than `postgres` and `starrocks` are skipped.
struct DirectConnectionDescriptor {
  std::optional<DBConnectionDescriptor> postgres;
  std::optional<DBConnectionDescriptor> starrocks;
  friend bool operator==(const DirectConnectionDescriptor&, const DirectConnectionDescriptor&) = default;
};

// Exactly one form: `proxy` or `connection`.
using ConnectionDescriptor = std::variant<EndpointDescriptor, DirectConnectionDescriptor>;

// Reads the file at `path` (as given; relative to the current directory).
// Failures, each the whole message of the QueryError: the operating system's
// text ("No such file or directory (os error 2)"), "stream did not contain
// valid UTF-8", the TOML reader's syntax error with line and column, or the
// record reader's error.
Result<ConnectionDescriptor, QueryError> load_connection_config(const std::string& path);

// The same from a document already in memory.
Result<ConnectionDescriptor, QueryError> parse_connection_config(std::string_view text);

}  // namespace dva::vediduzo

template <>
struct dva::serial::Codec<dva::vediduzo::SecretText> {
  // A string; any other value is refused without showing it.
  static Status read(const Decoder& d, dva::vediduzo::SecretText& out);
  static void write(Encoder& e, const dva::vediduzo::SecretText& v);
  static const TypeInfo& type();
};

DVA_SERIAL_RECORD(dva::vediduzo::EndpointDescriptor);
DVA_SERIAL_RECORD(dva::vediduzo::DBConnectionDescriptor);
DVA_SERIAL_RECORD(dva::vediduzo::DirectConnectionDescriptor);
// The two forms hold their records as newtype payloads ("expected struct
// EndpointDescriptor" when `proxy` is not a table).
template <>
struct dva::serial::newtype_variant_payload<dva::vediduzo::EndpointDescriptor> : std::true_type {};
template <>
struct dva::serial::newtype_variant_payload<dva::vediduzo::DirectConnectionDescriptor> : std::true_type {};
DVA_SERIAL_ENUM(dva::vediduzo::ConnectionDescriptor);
