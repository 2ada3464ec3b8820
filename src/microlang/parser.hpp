// The condition parser: a condition's text to a boolean tree whose
// identifiers are all unchecked.
//
//   max of agent.pool.fees:{token=USDC} between t=t-days(7) and t > 2 * x.y OR NOT z.w <= 1
//
// Hand-written ordered choice without backtracking into a match, precedence
// climbing for OR < AND < NOT and + - < * / < ** ^ (the power right-associative),
// NOT, not, AND, and, OR and or never read as the name of a function, an
// aggregation or a plain value (`NOT (a.b - 1) / 2 < 10` negates),
// and the furthest-failure report of core/peg_error.hpp: a text that does not
// parse is parsed again while recording, and the error names the line, the
// column in characters and the labels expected there:
//   "error at 1:7: expected one of \"*\", \"**\", \"+\", \"-\", \"/\", \"AND\", \"OR\", \"^\", \"and\", \"or\", EOF"
//
// Other failures end the parse as general errors: a number that matches but
// does not convert ("while parsing float number '<text>'", "while parsing
// relative integer number '<text>'", "while parsing integer number '<text>'",
// each around the conversion error), and nesting beyond kMaxTreeDepth
// ("Expression nested deeper than 48 levels"), counted in tree nodes and in
// parentheses and operands entered.
#pragma once

#include <string_view>

#include "base/error.hpp"
#include "base/result.hpp"
#include "microlang/tree.hpp"

namespace dva::microlang {

// A syntax error is carried whole as core's PegSyntaxError, its message being
// its display text.
Result<BoolExpr, ChainedError> parse_bool_expr(std::string_view text);

// Nothing when the text parses (the tree is dropped); else the parser's error.
Result<void, ChainedError> validate_condition_syntax(std::string_view text);

}  // namespace dva::microlang
