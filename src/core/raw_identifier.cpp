/*
 * Builds the debug texts of identifiers and their options; RawIdentifier::debug nests the texts of
 * each option's name and value in the order written.
 */
#include "core/raw_identifier.hpp"

#include "core/debug_text.hpp"

namespace dva {

std::string OptionName::debug() const {
  // Index 0 is the Unit alternative, which carries no name; past this return std::get<1> cannot
  // throw.
  if (v.index() == 0) return "Positional";
  std::string out = "Named(";
  append_debug_quoted(out, std::get<1>(v));
  out += ')';
  return out;
}

std::string OptionValue::debug() const {
  std::string out = "String(";
  append_debug_quoted(out, text());
  out += ')';
  return out;
}

std::string RawIdentifier::debug() const {
  std::string out = "RawIdentifier { name: ";
  append_debug_quoted(out, name);
  out += ", options: [";
  for (std::size_t i = 0; i < options.size(); ++i) {
    if (i) out += ", ";
    out += '(';
    out += options[i].first.debug();
    out += ", ";
    out += options[i].second.debug();
    out += ')';
  }
  out += "], position: ";
  out += std::to_string(position);
  out += " }";
  return out;
}

}  // namespace dva
