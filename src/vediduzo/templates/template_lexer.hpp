// The first step of reading a template: its text cut into items (plain text,
// and the tokens of each {{ output }} and {% statement %} tag; comments
// dropped, the "-" of a delimiter applied to the text beside it). The
// template engine's header gives the syntax; its parser builds the tree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "vediduzo/templates/template_engine.hpp"

namespace dva::vediduzo::template_syntax {

enum class Tok : std::uint8_t { Name, String, Int, Float, Op, End };

struct Token {
  Tok kind;
  std::string text;  // name, string body, number digits, operator
  std::size_t line;
};

enum class ItemKind : std::uint8_t { Data, Output, Statement };

struct Item {
  ItemKind kind;
  std::string data;           // Data
  std::vector<Token> tokens;  // Output, Statement (ending in End)
  std::size_t line;
};


using SyntaxResult = Result<void, TemplateError>;

// A syntax error: the message with " (line N)" after it.
inline Err<TemplateError> syntax(std::string message, std::size_t line) {
  return err(TemplateError{TemplateError::Kind::Syntax, std::move(message) + " (line " + std::to_string(line) + ")"});
}

// The items of a template, in order; an unclosed tag, string or comment, or a
// character no token starts with, is a syntax error.
Result<std::vector<Item>, TemplateError> lex_template(std::string_view source);

}  // namespace dva::vediduzo::template_syntax
