/*
 * Turns the TOML connection file into one ConnectionDescriptor, either the endpoint form or the
 * direct database form. load_connection_config gets the bytes from read_file and hands them to
 * parse_connection_config, which checks UTF-8, builds the value tree and lets the record
 * descriptions further down fill the descriptor. The first step to fail ends the work, and
 * load_connection_config adds the path to its message. The SecretText codec and debug() put stars
 * where a secret would show.
 */
#include "vediduzo/config/connection_config.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "base/cut_short.hpp"
#include "serial/serial.hpp"
#include "serial/utf8.hpp"
#include "vediduzo/config/toml_tree.hpp"

namespace dva::vediduzo {
namespace {

std::string os_error_text(int code) {
  return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

// The whole file, read through an 8 KiB buffer; closed on every path.
Result<std::string, QueryError> read_file(const std::string& path) {
  // On Linux a directory opens without an error here; the first read then fails with EISDIR and
  // leaves through the n < 0 branch.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return err(QueryError(os_error_text(errno)));
  std::string text;
  char buf[8192];
  while (true) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      // A signal interrupted the call before it moved a byte, so the same read is tried again.
      if (errno == EINTR) continue;
      // Saved first, because close() may overwrite errno and the message would then name the wrong
      // failure.
      const int code = errno;
      ::close(fd);
      return err(QueryError(os_error_text(code)));
    }
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

}  // namespace

// Optional numbers print as Some(30) or None, so a value left to the pool can be told from a
// configured one. The password is a fixed text that doesn't depend on the field, so not even an
// empty one shows. A new secret field needs the same treatment here.
std::string DBConnectionDescriptor::debug() const {
  auto opt = [](const std::optional<std::uint32_t>& v) { return v ? "Some(" + std::to_string(*v) + ")" : std::string("None"); };
  return "DBConnectionDescriptor { host: " + serial::quoted(host) + ", port: " + std::to_string(port) +
         ", user: " + serial::quoted(user) + ", password: ***, database: " + serial::quoted(database) +
         ", acquire_timeout: " + opt(acquire_timeout) + ", idle_timeout: " + opt(idle_timeout) +
         ", max_connections: " + opt(max_connections) + " }";
}

Result<ConnectionDescriptor, QueryError> parse_connection_config(std::string_view text) {
  // Comes before the TOML reader, so a bad byte gets this one message and not a syntax error.
  if (!serial::utf8_valid(text)) return err(QueryError("stream did not contain valid UTF-8"));
  auto tree = parse_toml_tree(text);
  if (!tree.ok()) return err(QueryError(std::move(tree).error()));
  const serial::ReadContext ctx{serial::Source::Toml, text, serial::NullText::UnitValue, true};
  auto out = serial::read_document<ConnectionDescriptor>(tree.value(), ctx);
  if (!out.ok()) return err(QueryError(std::move(out).error().message));
  return std::move(out).value();
}

Result<ConnectionDescriptor, QueryError> load_connection_config(const std::string& path) {
  auto text = read_file(path);
  if (!text) {
    return err(QueryError(text.error().message() + " (reading the connection file " +
                          cut_short_quoted(path) + ")"));
  }
  auto out = parse_connection_config(text.value());
  if (out) return out;
  // The test below matches the record reader's own wording. If that wording changes, the hint
  // disappears but the error itself is still returned.
  std::string message = out.error().message();
  // Both routes at once is the likely mistake behind "more than 1 element":
  // say which tables the file holds.
  if (message.starts_with("wanted exactly 1 element, more than 1 element")) {
    // parse_connection_config doesn't hand back its tree, so the text is parsed a second time, on
    // this failure path only. If there is no object to list, the message stays as it was.
    if (auto tree = parse_toml_tree(text.value()); tree.ok() && tree.value().kind() == serial::Kind::Object) {
      const serial::Value& root = tree.value();
      std::string keys;
      // Joins the names as a sentence would, with "and" before the last: keys a, b, c read as a, b
      // and c, each in backquotes.
      for (std::size_t i = 0; i < root.size(); ++i)
        keys += (i == 0 ? "`" : i + 1 == root.size() ? " and `" : ", `") + root.key(i).text() + "`";
      message += " (the file's top level holds " + keys + "; it takes one of `proxy` and `connection`)";
    }
  }
  return err(QueryError(message + " (in the connection file " + serial::quoted(path) + ")"));
}

}  // namespace dva::vediduzo

namespace dva::serial {

using vediduzo::SecretText;

// A string goes straight to the decoder; any other kind gets a type error built here, so that the
// value can be starred out before the message exists.
Status Codec<SecretText>::read(const Decoder& d, SecretText& out) {
  DVA_CHECK(d.pending());
  if (d.value().kind() != Kind::String) {
    // The found part names the kind and, for a scalar, its value: the value
    // is replaced.
    std::string f = d.found();
    // Cuts at whichever quote comes first and drops the rest: integer `5` becomes integer `***`. A
    // text with neither quote passes unchanged.
    const std::size_t quote = f.find_first_of("`\"");
    if (quote != std::string::npos) f = f.substr(0, quote) + "`***`";
    return err(d.invalid_type(f, expect::kString));
  }
  return d.read_string(out.text);
}

// The encoder gets the real text, not the stars that debug() prints, so encoded output has to be
// handled as a secret.
void Codec<SecretText>::write(Encoder& e, const SecretText& v) { e.string(v.text); }

const TypeInfo& Codec<SecretText>::type() { return Codec<std::string>::type(); }

// The record is built on the first call and shared afterwards, so callers may keep the reference.
// Keys use hyphens where the members use underscores; api_key in a file is refused as an unknown
// field.
const Record<vediduzo::EndpointDescriptor>& Codec<vediduzo::EndpointDescriptor>::describe() {
  using vediduzo::EndpointDescriptor;
  static const Record<EndpointDescriptor> r =
      Record<EndpointDescriptor>("EndpointDescriptor", "The GraphQL data service.")
          .field("url", &EndpointDescriptor::url, "Address every query is posted to, as written.")
          .field("api-key", &EndpointDescriptor::api_key, "Sent as the request header X-API-Key.")
          .deny_unknown_fields()
          .map_only();
  return r;
}

// The numbers in brackets are only words in a description: nothing here fills them in, and an edit
// to the pool's defaults must be repeated in these texts.
const Record<vediduzo::DBConnectionDescriptor>& Codec<vediduzo::DBConnectionDescriptor>::describe() {
  using vediduzo::DBConnectionDescriptor;
  static const Record<DBConnectionDescriptor> r =
      Record<DBConnectionDescriptor>("DBConnectionDescriptor", "One database server.")
          .field("host", &DBConnectionDescriptor::host, "Server host name or address.")
          .field("port", &DBConnectionDescriptor::port, "Server port.")
          .field("user", &DBConnectionDescriptor::user, "User name.")
          .field("password", &DBConnectionDescriptor::password, "The user's password.")
          .field("database", &DBConnectionDescriptor::database, "Database to open.")
          .field("acquire-timeout", &DBConnectionDescriptor::acquire_timeout,
                 "Seconds a query may wait for a pooled connection (30).")
          .field("idle-timeout", &DBConnectionDescriptor::idle_timeout,
                 "Seconds after which an idle pooled connection is closed (600).")
          .field("max-connections", &DBConnectionDescriptor::max_connections,
                 "Most connections the pool keeps open (5).")
          .deny_unknown_fields()
          .map_only();
  return r;
}

// Unlike the other two records, this one doesn't deny unknown fields, so a misspelled table name
// is skipped without an error.
const Record<vediduzo::DirectConnectionDescriptor>& Codec<vediduzo::DirectConnectionDescriptor>::describe() {
  using vediduzo::DirectConnectionDescriptor;
  static const Record<DirectConnectionDescriptor> r =
      Record<DirectConnectionDescriptor>("DirectConnectionDescriptor", "The databases queried directly.")
          .field("postgres", &DirectConnectionDescriptor::postgres, "The PostgreSQL database.")
          .field("starrocks", &DirectConnectionDescriptor::starrocks,
                 "The analytical database, over the MySQL protocol.")
          .map_only();
  return r;
}

// The names stand in the order of the std::variant alternatives, proxy for EndpointDescriptor and
// connection for DirectConnectionDescriptor; change both together.
const Enum<vediduzo::ConnectionDescriptor>& Codec<vediduzo::ConnectionDescriptor>::describe() {
  static const Enum<vediduzo::ConnectionDescriptor> e =
      Enum<vediduzo::ConnectionDescriptor>("ConnectionDescriptor").variant("proxy").variant("connection");
  return e;
}

}  // namespace dva::serial
