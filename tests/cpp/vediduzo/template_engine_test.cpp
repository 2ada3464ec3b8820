// The SQL template engine against Jinja2: every case of the generated table
// (hand-written templates, then templates hypothesis drew from the engine's
// grammar) renders to Jinja2's output with the same escaping, or fails where
// Jinja2 fails, with the same message for `throw`.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "test_support.hpp"
#include "vediduzo/templates/template_engine.hpp"

namespace dva::vediduzo {
namespace template_engine_test {

using nlohmann::json;

// Converts recursively, keeping the number kinds apart: nlohmann parses 5 as unsigned and -5 as
// signed, so the two reach the engine through different constructors.
TemplateValue from_json(const json& j) {
  switch (j.type()) {
    case json::value_t::null: return TemplateValue::none();
    case json::value_t::boolean: return TemplateValue::boolean(j.get<bool>());
    case json::value_t::number_integer: return TemplateValue::integer(j.get<std::int64_t>());
    case json::value_t::number_unsigned: return TemplateValue::unsigned_integer(j.get<std::uint64_t>());
    case json::value_t::number_float: return TemplateValue::floating(j.get<double>());
    case json::value_t::string: return TemplateValue::text(j.get<std::string>());
    case json::value_t::array: {
      TemplateValue::List items;
      for (const json& item : j) items.push_back(from_json(item));
      return TemplateValue::list(std::move(items));
    }
    // Objects end up here. nlohmann::json keeps its keys sorted, so the members are in key order
    // and not in the order of the fixture's text.
    default: {
      TemplateValue::Members members;
      for (const auto& [k, v] : j.items()) members.emplace_back(k, from_json(v));
      return TemplateValue::record(std::move(members));
    }
  }
}

// The test's SQL-building function: a parenthesised list of quoted literals.
void add_sql_list(TemplateEngine& engine) {
  // The dialect is copied into the function, so the lambda holds no reference to the engine it is
  // registered with.
  const SqlDialect dialect = engine.dialect();
  engine.add_function("sql_list", [dialect](const TemplateValue::List& args, const TemplateValue::Members&)
                                      -> Result<TemplateValue, std::string> {
    std::string out = "(";
    for (std::size_t i = 0; i < args.at(0).as_list().size(); ++i) {
      // Each item is escaped for the engine's dialect before it is quoted. An escaping error
      // leaves the function as its result, and no partial list is returned.
      DVA_TRY(std::string text, escape_sql_literal(args[0].as_list()[i].as_text(), dialect));
      // The items "a" and "b'" give ('a', 'b''').
      out += (i ? ", '" : "'") + text + "'";
    }
    // The list already holds its own quotes and escapes. Returned as plain text it would be
    // escaped once more on output, and ('a') would become (''a'').
    return TemplateValue::safe_text(out + ")");
  });
}

TEST(SqlTemplateEngine, RendersAsJinja2WithTheSqlEscaping) {
  const json cases = json::parse(test_support::read_file(DVA_SOURCE_DIR "/tests/fixtures/vediduzo/sql_templates.json"));
  // A fixture that was cut short would otherwise pass with few or no cases run. The count of
  // outputs at the end guards in the same way against a table made up mostly of failures.
  ASSERT_GE(cases.size(), 500u);
  std::size_t outputs = 0;
  for (const json& c : cases) {
    const std::string tpl = c["template"];
    const std::string label = c["dialect"].get<std::string>() + ": " + tpl;
    // A new engine for each case, so no template or function carries over. Any dialect name other
    // than "mysql" is taken as Postgres.
    TemplateEngine engine(c["dialect"] == "mysql" ? SqlDialect::MySql : SqlDialect::Postgres);
    add_sql_list(engine);
    const auto parsed = engine.set_template("template.sql", tpl);
    // A case without an "error" key reads as "" here. Syntax errors must show up in set_template;
    // the other failing cases have to parse and then fail in render.
    if (c.value("error", "") == "syntax") {
      EXPECT_FALSE(parsed.ok()) << label;
      continue;
    }
    ASSERT_TRUE(parsed.ok()) << label << "\n" << parsed.error().message;
    TemplateContext ctx;
    for (const auto& [k, v] : c["context"].items()) ctx.insert(k, from_json(v));
    const auto got = engine.render(ctx);
    // The presence of "output" decides what is expected: with it the rendering must match exactly,
    // without it the rendering must fail.
    if (c.contains("output")) {
      ++outputs;
      ASSERT_TRUE(got.ok()) << label << "\n" << got.error().message;
      EXPECT_EQ(got.value(), c["output"].get<std::string>()) << label;
    } else {
      ASSERT_FALSE(got.ok()) << label << "\ngave: " << got.value();
      EXPECT_EQ(got.error().kind, TemplateError::Kind::Render) << label;
      // The message is compared only where the fixture gives one; for the other failures the error
      // kind is enough.
      if (c.contains("message")) {
        EXPECT_EQ(got.error().message, c["message"].get<std::string>()) << label;
      }
    }
  }
  EXPECT_GE(outputs, 300u);
}

TEST(SqlTemplateEngine, EscapesTextForTheSingleQuotedLiteralOfEachDialect) {
  struct Case {
    const char* value;
    SqlDialect dialect;
    const char* sql;
  } cases[] = {
      {"x' OR '1'='1", SqlDialect::MySql, "SELECT 'x'' OR ''1''=''1'"},
      {"x' OR '1'='1", SqlDialect::Postgres, "SELECT 'x'' OR ''1''=''1'"},
      {"ends in \\", SqlDialect::MySql, "SELECT 'ends in \\\\'"},
      {"ends in \\", SqlDialect::Postgres, "SELECT 'ends in \\'"},
      {"0x8ad599c3a0ff1de082011efddc58f1908eb6e6d8", SqlDialect::MySql,
       "SELECT '0x8ad599c3a0ff1de082011efddc58f1908eb6e6d8'"},  // a valid value is unchanged
  };
  // The dialects part ways on the backslash. In MySQL a single one at the end would escape the
  // closing quote, so it is doubled; the Postgres literal keeps it as it is. A quote is doubled in
  // both.
  for (const Case& c : cases) {
    TemplateEngine engine(c.dialect);
    ASSERT_TRUE(engine.set_template("template.sql", "SELECT '{{ v }}'").ok());
    TemplateContext ctx;
    // The value goes in as ordinary text, the kind that is escaped on output, while the quotes
    // around it belong to the template.
    ctx.insert("v", TemplateValue::text(c.value));
    const auto got = engine.render(ctx);
    ASSERT_TRUE(got.ok()) << c.value;
    EXPECT_EQ(got.value(), c.sql) << c.value;
  }
}

TEST(SqlTemplateEngine, RefusesToWriteANulByteAListOrAnUndefinedName) {
  struct Case {
    const char* name;
    const char* tpl;
    TemplateValue v;
    const char* message;
  } cases[] = {
      {"NUL byte", "{{ v }}", TemplateValue::text(std::string("a\0b", 3)), "a text holding a NUL byte cannot be written into SQL"},
      {"list", "{{ v }}", TemplateValue::list({TemplateValue::text("a")}), "a list cannot be written as text"},
      {"undefined", "{{ w }}", TemplateValue::none(), "'w' is undefined"},
      {"missing member", "{{ v.k }}", TemplateValue::record({}), "'dict object' has no attribute 'k'"},
      {"throw", "{{ throw(message='db_version with provider not supported') }}", TemplateValue::none(),
       "db_version with provider not supported"},
  };
  // The NUL text is built with an explicit length of 3, since a plain C string would end after
  // "a". The "undefined" case has `v` in its context but asks for `w`, so it is the lookup that
  // fails.
  for (const Case& c : cases) {
    TemplateEngine engine(SqlDialect::MySql);
    // All of these templates are valid syntax, so the refusal has to come from render.
    ASSERT_TRUE(engine.set_template("template.sql", c.tpl).ok()) << c.name;
    TemplateContext ctx;
    ctx.insert("v", c.v);
    const auto got = engine.render(ctx);
    ASSERT_FALSE(got.ok()) << c.name;
    EXPECT_EQ(got.error().message, c.message) << c.name;
  }
}

TEST(SqlTemplateEngine, FiltersAndFunctionsBelongToTheInstanceThatRegisteredThem) {
  TemplateEngine with(SqlDialect::MySql);
  with.add_filter("hex_prefix", [](const TemplateValue::List& args, const TemplateValue::Members&)
                                    -> Result<TemplateValue, std::string> {
    // The piped value arrives as args[0]. The 5 in the first template is not a String, so the
    // filter answers with its own error.
    if (args.size() != 1 || args[0].kind() != TemplateValue::Kind::String) return err(std::string("hex_prefix wants a text"));
    return TemplateValue::text("0x" + args[0].as_text());
  });
  ASSERT_TRUE(with.set_template("template.sql", "'{{ a | hex_prefix }}' {{ 5 | hex_prefix }}").ok());
  TemplateContext ctx;
  ctx.insert("a", TemplateValue::text("ab'"));
  // The first expression succeeds and the second fails; the whole render then fails with the
  // filter's message, with no partial text.
  const auto failed = with.render(ctx);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message, "hex_prefix wants a text");
  // Setting the template again under the same name replaces the first text, and the filter stays
  // registered with the engine.
  ASSERT_TRUE(with.set_template("template.sql", "'{{ a | hex_prefix }}'").ok());
  // ab' becomes 0xab' in the filter and 0xab'' on output; the template's quotes then give
  // '0xab'''.
  EXPECT_EQ(with.render(ctx).value(), "'0xab'''");  // a filter's text output is still escaped

  TemplateEngine without(SqlDialect::MySql);
  // An unknown filter is no syntax error: the template is accepted, and the name is looked up when
  // it is rendered.
  ASSERT_TRUE(without.set_template("template.sql", "{{ a | hex_prefix }}").ok());
  EXPECT_EQ(without.render(ctx).error().message, "no filter named 'hex_prefix'");
}

TEST(SqlTemplateEngine, SyntaxErrorsNameTheirLine) {
  struct Case {
    const char* tpl;
    const char* message;
  } cases[] = {
      {"a\n{% if x %}\nb", "unexpected end of template, expected 'elif' or 'else' or 'endif' (line 2)"},
      {"a\n\n{% endfor %}", "unexpected 'endfor' (line 3)"},
      {"{{ x y }}", "unexpected 'y' (line 1)"},
      {"{% while x %}", "unknown tag 'while' (line 1)"},
      {"{{ 'open }}", "unexpected end of string (line 1)"},
      {"{% for %}", "expected 'for <name> in <expression>' (line 1)"},
      {"{% for x %}{% endfor %}", "expected 'for <name> in <expression>' (line 1)"},
      {"{% set %}", "expected 'set <name> = <expression>' (line 1)"},
      {"{% set x = %}", "unexpected end of tag (line 1)"},
      {"{% %}", "expected a statement (line 1)"},
      {"{% for x in l %}{% endfor x %}", "unexpected tokens after 'endfor' (line 1)"},
  };
  for (const Case& c : cases) {
    TemplateEngine engine(SqlDialect::Postgres);
    const auto got = engine.set_template("template.sql", c.tpl);
    ASSERT_FALSE(got.ok()) << c.tpl;
    // The kind is checked as well, because callers can tell a template that does not parse from
    // one that fails while rendering.
    EXPECT_EQ(got.error().kind, TemplateError::Kind::Syntax) << c.tpl;
    EXPECT_EQ(got.error().message, c.message) << c.tpl;
  }
}

}  // namespace template_engine_test
}  // namespace dva::vediduzo
