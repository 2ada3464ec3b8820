// Composed identifiers: accepted language, trees, printed form and the
// furthest-failure syntax errors.
#include <gtest/gtest.h>

#include "core/composed_identifier.hpp"

namespace dva {
namespace composed_identifier_test {

using SV = std::vector<std::string_view>;

// The count covers only the digits after "0x", so addr(40) is 42 characters long. The table below
// accepts 40 digits and rejects 39 and 41.
std::string addr(int digits) { return "0x" + std::string(static_cast<std::size_t>(digits), 'a'); }

TEST(ComposedIdentifier, AcceptedAndRejectedTexts) {
  struct Case {
    std::string text;
    // Expected ok() of parse_composed_identifier and of parse_composed_identifier_with_star on the
    // same text. They differ only for a text with a "*" component.
    bool plain, star;
  } cases[] = {
      {"pool.fee", true, true},
      {"@pool.fee", true, true},
      {"pool .fee", false, false},
      {"pool.fee ", false, false},
      {" pool.fee", false, false},
      {"*.all.total_fees", false, true},
      {addr(40), true, true},
      {addr(39), false, false},
      {addr(41), false, false},
      {"a." + addr(40) + ".fees", true, true},
      {"m:{}", true, true},
      {"m:{a=1,}", false, false},
      {"m:{a=}", false, false},
      {"m:{x=007}", false, false},
      {"m:{x=0}", true, true},
      {"m:{ k = 1 , \"x\" }", true, true},
      {"m:{-1.5e+3, 2., 0e1}", true, true},
      {"m :{a}", false, false},
      {"m:{a b}", false, false},
      {"", false, false},
      {"1a", false, false},
      {"a\r", false, false},
      {"m:{\"unterminated}", false, false},
  };
  for (const auto& c : cases) {
    // Non-fatal checks let the remaining rows run after a mismatch, and the streamed text names
    // the row that failed.
    EXPECT_EQ(parse_composed_identifier(c.text).ok(), c.plain) << c.text;
    EXPECT_EQ(parse_composed_identifier_with_star(c.text).ok(), c.star) << c.text;
  }
}

TEST(ComposedIdentifier, TreesAndPrintedForm) {
  auto a = parse_composed_identifier("pool.fee").value();
  auto b = parse_composed_identifier("@pool.fee").value();
  // The leading "@" leaves no trace in the tree, so both spellings compare equal and print without
  // it.
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.components, (SV{"pool", "fee"}));
  EXPECT_EQ(b.text(), "pool.fee");

  // An empty option list gives the same tree as no list at all, which is why the braces vanish
  // from the printed form.
  EXPECT_EQ(parse_composed_identifier("m:{}").value(), parse_composed_identifier("m").value());
  EXPECT_EQ(parse_composed_identifier("m:{}")->text(), "m");

  auto m = parse_composed_identifier("m:{a=1,b=\"x y\",3,\"q\"}").value();
  // Quotes are stripped in the tree, and a bare 3 is held as text just like "q".
  EXPECT_EQ(m.positional_options, (SV{"3", "q"}));
  ASSERT_EQ(m.named_options.size(), 2u);
  EXPECT_EQ(m.named_options[0], (std::pair<std::string_view, std::string_view>{"a", "1"}));
  EXPECT_EQ(m.named_options[1], (std::pair<std::string_view, std::string_view>{"b", "x y"}));
  // Printing puts positional options before named ones, whatever their order in the input, and
  // quotes each value.
  EXPECT_EQ(m.text(), "m:{\"3\", \"q\", a=\"1\", b=\"x y\"}");

  auto s = parse_composed_identifier("a.b:{ k = 1 , \"x\" }").value();
  EXPECT_EQ(s.text(), "a.b:{\"x\", k=\"1\"}");
  // The parsed fields are string views, so the printed text stays in a named local for as long as
  // they are compared.
  std::string printed = s.text();
  auto again = parse_composed_identifier(printed).value();
  EXPECT_EQ(again.components, s.components);
  EXPECT_EQ(again.positional_options, s.positional_options);
  EXPECT_EQ(again.named_options, s.named_options);

  auto sorted = parse_composed_identifier("m:{zz=1, z=2, a=3, z=4}").value();
  // Named options print ordered by name, with z before zz. A repeated name is no error: both z
  // entries survive, 2 before 4.
  EXPECT_EQ(sorted.text(), "m:{a=\"3\", z=\"2\", z=\"4\", zz=\"1\"}");
  EXPECT_EQ(parse_composed_identifier("x:{abc}")->positional_options, (SV{"abc"}));
}

TEST(ComposedIdentifier, Mappings) {
  auto m = parse_composed_identifier_mapping("s.t -> u.*");
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(m->source.components, (SV{"s", "t"}));
  // A mapping accepts "*" on either side and keeps it as an ordinary component.
  EXPECT_EQ(m->target.components, (SV{"u", "*"}));
  EXPECT_TRUE(parse_composed_identifier_mapping("s.t->u.v").ok());
  EXPECT_TRUE(parse_composed_identifier_mapping("*.all.net_position -> *.all.total_holding").ok());
  // Spaces are optional around the arrow but rejected at either end of the text.
  EXPECT_FALSE(parse_composed_identifier_mapping(" s.t->u.v").ok());
  EXPECT_FALSE(parse_composed_identifier_mapping("s.t->u.v ").ok());
  EXPECT_FALSE(parse_composed_identifier_mapping("s.t").ok());
}

TEST(ComposedIdentifier, SyntaxErrorsPointAtTheFurthestFailure) {
  struct Case {
    std::string text, message;
  } cases[] = {
      {"pool.fee ", "Syntax Error: error at 1:9: expected one of \".\", \":{\", EOF, metric options"},
      {" pool.fee", "Syntax Error: error at 1:1: expected one of \"@\", component identifier, composed identifier"},
      {"*.a", "Syntax Error: error at 1:1: expected one of \"@\", component identifier, composed identifier"},
      {"m:{x=007}", "Syntax Error: error at 1:7: expected one of end of option '}', option separator ','"},
      {"m:{a=}", "Syntax Error: error at 1:6: expected value"},
      {"m:{a=1,}", "Syntax Error: error at 1:8: expected one of identifier, metric option, value"},
      {"a.b\n.c", "Syntax Error: error at 1:4: expected one of \".\", \":{\", EOF, metric options"},
      {"m:{a,\n b=}", "Syntax Error: error at 2:4: expected value"},
      {"s.t => u", "Syntax Error: error at 1:5: expected \"->\""},
      {"s.t", "Syntax Error: error at 1:4: expected one of \"->\", \".\", \":{\", metric options"},
  };
  for (const auto& c : cases) {
    // A match at index 0 makes this a prefix test. Each row starting with "s.t" goes to the
    // mapping parser, so a plain identifier added here needs another beginning.
    bool mapping = c.text.rfind("s.t", 0) == 0;
    std::string got = mapping ? parse_composed_identifier_mapping(c.text).error().message()
                              : parse_composed_identifier(c.text).error().message();
    EXPECT_EQ(got, c.message) << c.text;
  }
  auto e = parse_composed_identifier("pool.fee ").error();
  const auto& syn = std::get<PegSyntaxError>(e.v);
  // The offset counts from 0 and the column from 1: the trailing space of "pool.fee " is at offset
  // 8 and reported as 1:9.
  EXPECT_EQ(syn.offset, 8u);
  EXPECT_EQ(parse_composed_identifier(" pool").error().message().find("1:1"), 23u);
}

TEST(PegError, FormatsTheExpectedSet) {
  EXPECT_EQ(format_expected({}), "<unreported>");
  EXPECT_EQ(format_expected({"x"}), "x");
  EXPECT_EQ(format_expected({"a", "b"}), "one of a, b");
  FurthestFailure f(true);
  f.expected(3, "b");
  // A failure before the furthest position is ignored, one at the same position adds its label,
  // and a repeated label is kept once. Position 3 therefore ends with a and b.
  f.expected(1, "z");
  f.expected(3, "a");
  f.expected(3, "b");
  {
    // While this guard lives, failures are not recorded. Without it, position 9 would replace 3
    // and discard its labels.
    FurthestFailure::Quiet q(f);
    f.expected(9, "hidden");
  }
  EXPECT_EQ(f.position(), 3u);
  EXPECT_EQ(f.sorted_labels(), (std::vector<std::string>{"a", "b"}));
  auto err = make_syntax_error("é\néé x", f);  // offset 3 is after "é\n"
  EXPECT_EQ(err.line, 2u);
  EXPECT_EQ(err.column, 1u);
  EXPECT_EQ(ComposedIdentifierError{ComposedIdentifierError::Parse{"bad"}}.message(), "Parse Error: bad");
}

}  // namespace composed_identifier_test
}  // namespace dva
