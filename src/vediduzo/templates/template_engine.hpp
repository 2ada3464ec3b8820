// The SQL template engine: the Jinja-kind subset the data sets' queries are
// written in, rendered with every text value escaped for the SQL literal it
// stands in.
//
// Syntax: text, {{ expression }}, {% statement %}, {# comment #}; a "-"
// inside a delimiter ({%- ... -%}) strips the blanks and line feeds on that
// side. Nothing else is trimmed: the line feeds after a block and at the end
// of the template are kept.
// Statements: if / elif / else / endif; for x in list / endfor (with `loop`:
// index, index0, first, last, length; a record gives its member names); set
// x = expression (inside a loop it lasts for the iteration).
// Expressions: literals ('text', "text", 12, 1.5, true/false/none in either
// case), names, list literals, a.b and a[b], calls of registered functions
// with positional and name=value arguments, filters (x | f(args)), the tests
// `is defined`, `is undefined`, `is none` (with `is not`), ~ (joins as text),
// ==, !=, <, <=, >, >=, in, not in, not, and, or (and/or give one of their
// operands, as in Python).
//
// Output ({{ }}): none, flags and numbers as Python writes them ("None",
// "True", "12", "1.5"); a text escaped for a single-quoted SQL literal (both
// dialects double "'", the MySQL protocol also doubles "\"), unless it is
// safe text (the output of SQL-building functions). A NUL byte in a text, a
// list or a record written out, and any use of an undefined value other
// than a test are render errors.
//
// Built in: the function `throw(message=...)`, which fails the rendering with
// the message as the whole error text, and the filters lower, upper, length
// and join(separator).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "vediduzo/templates/template_value.hpp"

namespace dva::vediduzo {

enum class SqlDialect : std::uint8_t { MySql, Postgres };

struct TemplateError {
  enum class Kind : std::uint8_t { Syntax, Render };
  Kind kind;
  // Syntax errors end with " (line N)"; a failed `throw` is its message alone.
  std::string message;
};

// The escaped content of a single-quoted literal; a NUL byte cannot be
// written ("a text holding a NUL byte cannot be written into SQL").
Result<std::string, std::string> escape_sql_literal(std::string_view text, SqlDialect dialect);

// Named values of one rendering, in insertion order; inserting a name again
// replaces its value.
class TemplateContext {
 public:
  void insert(std::string name, TemplateValue value);
  const TemplateValue* find(std::string_view name) const noexcept;
  const TemplateValue::Members& members() const noexcept { return members_; }

 private:
  TemplateValue::Members members_;
};

// Positional and name=value arguments; a filter gets its input first. The
// error text fails the rendering as it is.
using TemplateFunction =
    std::function<Result<TemplateValue, std::string>(const TemplateValue::List& args, const TemplateValue::Members& kwargs)>;

struct ParsedTemplate;

class TemplateEngine {
 public:
  explicit TemplateEngine(SqlDialect dialect);
  ~TemplateEngine();
  TemplateEngine(TemplateEngine&&) noexcept;
  TemplateEngine& operator=(TemplateEngine&&) noexcept;

  SqlDialect dialect() const noexcept { return dialect_; }
  // Parses and holds the one template of the instance (replacing any other).
  Result<void, TemplateError> set_template(std::string name, std::string_view source);
  void add_function(std::string name, TemplateFunction f);
  void add_filter(std::string name, TemplateFunction f);

  Result<std::string, TemplateError> render(const TemplateContext& context) const;

 private:
  SqlDialect dialect_;
  std::string name_;
  std::unique_ptr<ParsedTemplate> parsed_;
  std::map<std::string, TemplateFunction, std::less<>> functions_;
  std::map<std::string, TemplateFunction, std::less<>> filters_;
};

}  // namespace dva::vediduzo
