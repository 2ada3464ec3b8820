// The second step of reading a template: its items parsed into the tree the
// renderer walks (text, outputs, if/for/set nodes and their expressions).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "vediduzo/templates/template_engine.hpp"
#include "vediduzo/templates/template_lexer.hpp"
#include "vediduzo/templates/template_value.hpp"

namespace dva::vediduzo::template_syntax {

struct Expr {
  enum class Kind : std::uint8_t {
    Literal, Name, ListLit, Attr, Item, Call, Filter, Test, Not, And, Or, Compare, Concat, Negate
  };
  Kind kind;
  std::string name;  // Name, Attr member, Call/Filter/Test name, Compare operator
  TemplateValue literal;
  std::vector<std::unique_ptr<Expr>> args;  // operands, then positional arguments
  std::vector<std::pair<std::string, std::unique_ptr<Expr>>> kwargs;
  bool negated = false;  // Test
  std::size_t line = 0;
};
using ExprPtr = std::unique_ptr<Expr>;

struct Node;
using Body = std::vector<Node>;

struct Node {
  enum class Kind : std::uint8_t { Data, Output, If, For, Set };
  Kind kind;
  std::string text;  // Data; For and Set target
  ExprPtr expr;      // Output, For iterable, Set value
  std::vector<std::pair<ExprPtr, Body>> branches;  // If
  Body body;                                       // For body, If else
  std::size_t line = 0;
};


// The tree of a template's items; a misplaced or unclosed statement, or a
// malformed expression, is a syntax error.
Result<Body, TemplateError> parse_template(std::vector<Item> items);

}  // namespace dva::vediduzo::template_syntax

namespace dva::vediduzo {

struct ParsedTemplate {
  template_syntax::Body body;
};

}  // namespace dva::vediduzo
