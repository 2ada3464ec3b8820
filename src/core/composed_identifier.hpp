// Composed identifiers: the written names of metrics and fields, dotted
// components (identifiers, addresses or, in the star form, "*") optionally
// followed by options in braces:
//
//   agent_1.pool_a.fees:{"USDC", window="7"}      *.all.total_fees
//
// and the mapping "source -> target" of two star-form names. The tree holds
// views into the parsed text and must not outlive it.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/result.hpp"
#include "core/peg_error.hpp"

namespace dva {

struct ComposedIdentifier {
  std::vector<std::string_view> components;
  std::vector<std::string_view> positional_options;
  std::vector<std::pair<std::string_view, std::string_view>> named_options;

  // Components joined by "."; then, when there are options, ":{", the
  // positional values quoted, the named ones sorted by name as name="value",
  // separated by ", ", and "}".
  std::string text() const;
  friend bool operator==(const ComposedIdentifier&, const ComposedIdentifier&) = default;
};

struct ComposedIdentifierMapping {
  ComposedIdentifier source;
  ComposedIdentifier target;
  friend bool operator==(const ComposedIdentifierMapping&, const ComposedIdentifierMapping&) = default;
};

struct ComposedIdentifierError {
  struct Parse {
    std::string message;
    friend bool operator==(const Parse&, const Parse&) = default;
  };
  std::variant<PegSyntaxError, Parse> v;

  // "Syntax Error: error at L:C: expected ..." or "Parse Error: <message>".
  std::string message() const;
  friend bool operator==(const ComposedIdentifierError&, const ComposedIdentifierError&) = default;
};

Result<ComposedIdentifier, ComposedIdentifierError> parse_composed_identifier(std::string_view text);
Result<ComposedIdentifier, ComposedIdentifierError> parse_composed_identifier_with_star(std::string_view text);
Result<ComposedIdentifierMapping, ComposedIdentifierError> parse_composed_identifier_mapping(std::string_view text);

}  // namespace dva
