// Where a refused value stood. A reader refuses a value by its rule (a name
// or a symbol that does not match its pattern, an amount that is no number, a
// key missing from a record) with a message about the value alone: in a
// document of many names and amounts, the place is what tells them apart.
// Every refusal of a value of a document, whether its reader, its checks or
// the build met it, takes its place here: "<message> (in <key path>)".
#pragma once

#include <string>
#include <vector>

#include "core/identifier.hpp"
#include "core/validation.hpp"
#include "serial/error.hpp"

namespace dva {

// The message of a reading error followed by where the refused value stood
// in the value read: " (in agents[0].name)", on a line of its own after a
// message that ends with a line break (serial::place_text). An error met at
// the root keeps its message as it is.
std::string message_with_refused_place(const serial::Error& e);

// `message` followed by the place `path` names, a path of the document's own
// keys and positions ("lower than 0 (in agents[0].wallet.USDC)"), each key
// written as a reader's error names it (serial::within_key).
std::string refused_at(std::string message, const std::vector<ValidationPath::Component>& path);

// A text refused by its rule, on one line: the text quoted and cut short
// (base/cut_short), then the rule it breaks ("\"1a\" does not match pattern
// /^[a-zA-Z_][a-zA-Z0-9_]*$/"), further rules after "; ". The report's own
// place (the text's "[0]") is the text, which the message names.
std::string refused_text(const ValidationReport& report, std::string_view text);
// The same for an identifier-or-address: an address's refusal is its own
// message, which shows the address.
std::string refused_text(const IdentifierOrAddressParseError& e, std::string_view text);

}  // namespace dva
