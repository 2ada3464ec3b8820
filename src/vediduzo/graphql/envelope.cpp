/*
 * Renders a GraphQL error as one line, converts the address texts and signed counts of rows, and
 * gives the serial layer the descriptions by which locations, errors and path fragments are read.
 * The two row helpers return their failure as a QueryError inside the Result.
 */
#include "vediduzo/graphql/envelope.hpp"

#include <utility>

namespace dva::vediduzo::graphql {

std::string Error::display() const {
  // Path {"pools", 3}, location 2:5 and message "bad" give "pools/3:2:5: bad". A path that is
  // present but empty leaves nothing before the first colon; "<query>" marks an absent one.
  std::string out;
  if (!path) {
    out = "<query>";
  } else {
    for (const PathFragment& f : *path) {
      if (const auto* key = std::get_if<std::string>(&f))
        out += *key;
      else
        out += std::to_string(std::get<std::int32_t>(f));
      out += '/';
    }
    while (!out.empty() && out.back() == '/') out.pop_back();
  }
  // Locations after the first are dropped; a null list and an empty one both give 0:0.
  const Location at = locations && !locations->empty() ? locations->front() : Location{};
  out += ':' + std::to_string(at.line) + ':' + std::to_string(at.column) + ": " + message;
  return out;
}

Result<Address20, QueryError> parse_address_text(std::string text) {
  auto a = parse_hex_address(text);
  if (!a) return err(QueryError(a.error().message()));
  return a.value();
}

Result<std::uint64_t, QueryError> ensure_non_negative(std::int64_t value, std::string_view field) {
  if (value < 0) {
    return err(QueryError("field `" + std::string(field) + "`: " + std::to_string(value) + " is below 0 (" +
                          std::string(kOutOfRangeCount) + ")"));
  }
  // Negative values have returned above, so the cast keeps the number unchanged.
  return static_cast<std::uint64_t>(value);
}

}  // namespace dva::vediduzo::graphql

using dva::serial::Enum;
using dva::serial::Record;
namespace g = dva::vediduzo::graphql;

const Record<g::Location>& dva::serial::Codec<g::Location>::describe() {
  static const Record<g::Location> r =
      Record<g::Location>("Location").field("line", &g::Location::line).field("column", &g::Location::column);
  return r;
}

const Record<g::Error>& dva::serial::Codec<g::Error>::describe() {
  static const Record<g::Error> r = Record<g::Error>("Error")
                                        .field("message", &g::Error::message)
                                        .field("locations", &g::Error::locations)
                                        .field("path", &g::Error::path)
                                        .field("extensions", &g::Error::extensions);
  return r;
}

const Enum<g::PathFragment>& dva::serial::Codec<g::PathFragment>::describe() {
  // The names follow the order of the variant's alternatives: JSON "3" is a Key, JSON 3 an Index.
  static const Enum<g::PathFragment> e = Enum<g::PathFragment>("PathFragment").variant("Key").variant("Index").untagged();
  return e;
}
