/*
 * Builds the URL that names a database pool, and gives the host in the form a client takes.
 * build_connection_url checks the host before it writes anything, then joins the parts, passing
 * user, password and database through append_encoded with one of two byte tests. client_host works
 * on its own and checks nothing but the brackets.
 */
#include "vediduzo/config/connection_url.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

namespace dva::vediduzo {
namespace {

// The user-info percent-encode set: controls, blank and " # / : ; < = > ? @ [
// \ ] ^ ` { | }, and every byte above the ASCII range.
bool userinfo_plain(unsigned char c) {
  if (c <= 0x20 || c >= 0x7f) return false;
  switch (c) {
    case '"': case '#': case '/': case ':': case ';': case '<': case '=': case '>': case '?':
    case '@': case '[': case '\\': case ']': case '^': case '`': case '{': case '|': case '}':
      return false;
    default:
      return true;
  }
}

// The path percent-encode set: controls, blank, " # < > ? ` { }, and bytes
// above the ASCII range. '#' and '?' are written as they are: the database
// name is inserted as written.
bool path_plain(unsigned char c) {
  if (c < 0x20 || c >= 0x7f) return false;
  switch (c) {
    case ' ': case '"': case '<': case '>': case '`': case '{': case '}':
      return false;
    default:
      return true;
  }
}

// Works byte by byte, so a multi-byte character gets one escape for each byte: é (C3 A9) becomes
// %C3%A9, and @ in a password becomes %40.
template <class Plain>
void append_encoded(std::string& out, std::string_view text, Plain plain) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const char ch : text) {
    // Plain char may be signed; without the cast a byte above 0x7f could give a negative index
    // into kHex.
    const auto c = static_cast<unsigned char>(ch);
    if (plain(c)) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
}

Result<void, QueryError> check_host(std::string_view host) {
  if (host.empty()) return err(QueryError("empty host"));
  // Brackets are settled before the loop, which refuses a colon and would turn these addresses
  // away.
  if (host.front() == '[') {
    in6_addr addr;
    if (host.size() < 2 || host.back() != ']' ||
        ::inet_pton(AF_INET6, std::string(host.substr(1, host.size() - 2)).c_str(), &addr) != 1)
      return err(QueryError("invalid IPv6 address"));
    return {};
  }
  for (const char ch : host) {
    const auto c = static_cast<unsigned char>(ch);
    // A leading colon, as in :5432, means there is no host; a later one, as in db:5432, is taken
    // for a port written into the host field.
    if (c == ':') return err(QueryError(host.front() == ':' ? "empty host" : "invalid port number"));
    if (c <= 0x20 || c == 0x7f || c == '<' || c == '>' || c == '@' || c == '[' || c == ']' || c == '\\' ||
        c == '^' || c == '|')
      return err(QueryError("invalid domain character"));
  }
  return {};
}

}  // namespace

// Any value but Postgres yields mysql, so a new driver needs its own case here.
std::string_view url_scheme(DatabaseDriver driver) noexcept {
  return driver == DatabaseDriver::Postgres ? "postgres" : "mysql";
}

Result<std::string, QueryError> build_connection_url(const DBConnectionDescriptor& d, DatabaseDriver driver) {
  DVA_CHECK(check_host(d.host));
  std::string out(url_scheme(driver));
  out += "://";
  if (!d.user.empty() || !d.password.text.empty()) {
    append_encoded(out, d.user, userinfo_plain);
    if (!d.password.text.empty()) {
      out += ':';
      append_encoded(out, d.password.text, userinfo_plain);
    }
    out += '@';
  }
  out += d.host;
  out += ':';
  out += std::to_string(d.port);
  out += '/';
  append_encoded(out, d.database, path_plain);
  return out;
}

// [::1] gives ::1, while a host with only one of the brackets comes back as it is.
std::string client_host(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return std::string(host.substr(1, host.size() - 2));
  return std::string(host);
}

}  // namespace dva::vediduzo
