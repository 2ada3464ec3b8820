/*
 * Builds the template tree by recursive descent on two levels. Parser walks the items and nests
 * the bodies of blocks; for each tag that holds an expression it starts an ExprParser on that
 * tag's tokens. Inside an expression each precedence level calls the next tighter one for its
 * operands, from "or" down to names and literals. The code relies on the lexer's End token closing
 * each tag, and an error at any depth is passed straight up, ending the parse.
 */
#include "vediduzo/templates/template_parser.hpp"

#include <cstdlib>
#include <initializer_list>
#include <string_view>

namespace dva::vediduzo::template_syntax {

namespace {

ExprPtr make(Expr::Kind k, std::size_t line) {
  auto e = std::make_unique<Expr>();
  e->kind = k;
  e->line = line;
  return e;
}

// A node of two operands, the left one first.
ExprPtr make_binary(Expr::Kind k, std::size_t line, ExprPtr left, ExprPtr right) {
  ExprPtr e = make(k, line);
  e->args.push_back(std::move(left));
  e->args.push_back(std::move(right));
  return e;
}

// Expressions of one tag.
class ExprParser {
 public:
  // Keeps a reference to the tokens, which must outlive the parser. A start above 0 skips the
  // words of a statement already read, such as "if".
  ExprParser(const std::vector<Token>& t, std::size_t start) : t_(t), i_(start) {}

  std::size_t pos() const { return i_; }
  const Token& peek() const { return t_[i_]; }
  bool at_end() const { return t_[i_].kind == Tok::End; }
  bool is_op(std::string_view op) const { return t_[i_].kind == Tok::Op && t_[i_].text == op; }
  bool is_name(std::string_view n) const { return t_[i_].kind == Tok::Name && t_[i_].text == n; }
  // There is no bounds check: callers look at the token first and never consume End, so the cursor
  // stays valid.
  const Token& next() { return t_[i_++]; }

  // Stops at the first token that cannot continue the expression, without an error. The caller
  // must therefore test at_end() or its own closing bracket, or "{{ a b }}" would pass as "a".
  Result<ExprPtr, TemplateError> expression() { return parse_or(); }

  // Reports the token at the cursor, so it has to be called before that token is consumed.
  Err<TemplateError> unexpected() const {
    const Token& t = peek();
    if (t.kind == Tok::End) return syntax("unexpected end of tag", t.line);
    return syntax("unexpected '" + t.text + "'", t.line);
  }

 private:
  // Operands joined left to right, ((a j b) j c), while `joins()` says the
  // next token is the joiner; each node takes the joiner's line.
  template <class Joins, class Operand>
  Result<ExprPtr, TemplateError> left_to_right(Expr::Kind kind, Joins joins, Operand operand) {
    // The operand function parses the next tighter level, which is what gives precedence: "a or b
    // and c" becomes Or(a, And(b, c)).
    DVA_TRY(ExprPtr left, operand());
    while (joins()) {
      const std::size_t line = next().line;
      DVA_TRY(ExprPtr right, operand());
      left = make_binary(kind, line, std::move(left), std::move(right));
    }
    return left;
  }
  Result<ExprPtr, TemplateError> parse_or() {
    return left_to_right(Expr::Kind::Or, [&] { return is_name("or"); }, [&] { return parse_and(); });
  }
  Result<ExprPtr, TemplateError> parse_and() {
    return left_to_right(Expr::Kind::And, [&] { return is_name("and"); }, [&] { return parse_not(); });
  }
  Result<ExprPtr, TemplateError> parse_not() {
    // Binds looser than a comparison, so "not a == b" negates the whole comparison. The recursion
    // admits "not not a".
    if (is_name("not")) {
      const std::size_t line = next().line;
      DVA_TRY(ExprPtr inner, parse_not());
      ExprPtr e = make(Expr::Kind::Not, line);
      e->args.push_back(std::move(inner));
      return e;
    }
    return parse_compare();
  }
  Result<ExprPtr, TemplateError> parse_compare() {
    DVA_TRY(ExprPtr left, parse_concat());
    // Comparisons group to the left as well: "a < b == c" becomes (a < b) == c.
    while (true) {
      std::string op;
      const std::size_t line = peek().line;
      if (peek().kind == Tok::Op && (peek().text == "==" || peek().text == "!=" || peek().text == "<" ||
                                     peek().text == ">" || peek().text == "<=" || peek().text == ">=")) {
        op = next().text;
      } else if (is_name("in")) {
        next();
        op = "in";
      } else if (is_name("not") && t_[i_ + 1].kind == Tok::Name && t_[i_ + 1].text == "in") {
        i_ += 2;
        op = "not in";
      } else {
        // No comparison follows; the token stays for the caller, which may accept it, as with
        // "and" or ")".
        return left;
      }
      DVA_TRY(ExprPtr right, parse_concat());
      left = make_binary(Expr::Kind::Compare, line, std::move(left), std::move(right));
      // One node kind covers all the comparisons; the operator's text in name tells them apart.
      left->name = op;
    }
  }
  Result<ExprPtr, TemplateError> parse_concat() {
    return left_to_right(Expr::Kind::Concat, [&] { return is_op("~"); }, [&] { return parse_unary(); });
  }
  // A primary with its postfixes, then filters and tests.
  // A minus applies before the filters and tests that follow its operand.
  Result<ExprPtr, TemplateError> parse_unary(bool with_filters = true) {
    ExprPtr e;
    if (is_op("-")) {
      const std::size_t line = next().line;
      // The operand is read without filters, leaving them to the loop below: "-x | f" becomes
      // Filter(Negate(x)). Postfixes still belong to the operand, so "-a.b" negates a.b.
      DVA_TRY(ExprPtr inner, parse_unary(false));
      e = make(Expr::Kind::Negate, line);
      e->args.push_back(std::move(inner));
    } else {
      DVA_TRY(e, parse_primary());
      DVA_TRY(e, parse_postfix(std::move(e)));
    }
    while (with_filters) {
      if (is_op("|")) {
        const std::size_t line = next().line;
        if (peek().kind != Tok::Name) return unexpected();
        ExprPtr f = make(Expr::Kind::Filter, line);
        f->name = next().text;
        // The input goes in before the arguments are parsed, since arguments() appends: "x | f(1)"
        // gives the arguments x, 1. The parentheses may be left out.
        f->args.push_back(std::move(e));
        if (is_op("(")) DVA_CHECK(arguments(*f));
        e = std::move(f);
      } else if (is_name("is")) {
        const std::size_t line = next().line;
        ExprPtr t = make(Expr::Kind::Test, line);
        if (is_name("not")) {
          next();
          t->negated = true;
        }
        if (peek().kind != Tok::Name) return unexpected();
        t->name = next().text;
        // Test names are fixed and checked while parsing, whereas any filter or function name is
        // accepted here.
        if (t->name != "defined" && t->name != "undefined" && t->name != "none")
          return syntax("no test named '" + t->name + "'", line);
        t->args.push_back(std::move(e));
        e = std::move(t);
      } else {
        break;
      }
    }
    return e;
  }
  Result<ExprPtr, TemplateError> parse_postfix(ExprPtr e) {
    while (true) {
      if (is_op(".")) {
        const std::size_t line = next().line;
        // A number is allowed after the point, so "a.0" becomes an Attr node named "0".
        if (peek().kind != Tok::Name && peek().kind != Tok::Int) return unexpected();
        ExprPtr a = make(Expr::Kind::Attr, line);
        a->name = next().text;
        a->args.push_back(std::move(e));
        e = std::move(a);
      } else if (is_op("[")) {
        const std::size_t line = next().line;
        DVA_TRY(ExprPtr key, expression());
        // The key is a full expression that ends at the first token it cannot use, which has to be
        // the closing bracket.
        if (!is_op("]")) return unexpected();
        next();
        e = make_binary(Expr::Kind::Item, line, std::move(e), std::move(key));
      } else if (is_op("(")) {
        // Only a plain name can be called; "a.b(1)" and "f(1)(2)" are errors at the parenthesis.
        if (e->kind != Expr::Kind::Name) return unexpected();
        ExprPtr c = make(Expr::Kind::Call, e->line);
        c->name = e->name;
        DVA_CHECK(arguments(*c));
        e = std::move(c);
      } else {
        return e;
      }
    }
  }
  // Expects the cursor on "(" and leaves it after ")". Appends to what the node already holds,
  // which lets a filter's input stay first. An empty list and a trailing comma are accepted.
  SyntaxResult arguments(Expr& call) {
    next();  // "("
    while (!is_op(")")) {
      // A Name directly followed by "=" is a keyword. "==" is a token of its own, so "f(a == b)"
      // still passes one positional argument.
      if (peek().kind == Tok::Name && t_[i_ + 1].kind == Tok::Op && t_[i_ + 1].text == "=") {
        std::string key = next().text;
        next();
        DVA_TRY(ExprPtr v, expression());
        call.kwargs.emplace_back(std::move(key), std::move(v));
      } else {
        if (!call.kwargs.empty()) return syntax("positional argument follows keyword argument", peek().line);
        DVA_TRY(ExprPtr v, expression());
        call.args.push_back(std::move(v));
      }
      // After an argument only a comma or the closing parenthesis may follow, so "f(a b)" fails at
      // b.
      if (is_op(",")) {
        next();
      } else if (!is_op(")")) {
        return unexpected();
      }
    }
    next();  // ")"
    return {};
  }
  Result<ExprPtr, TemplateError> parse_primary() {
    const Token& t = peek();
    switch (t.kind) {
      case Tok::Name: {
        next();
        // Starts as a literal and is turned into a Name node below unless the word is one of the
        // constants.
        ExprPtr e = make(Expr::Kind::Literal, t.line);
        if (t.text == "true" || t.text == "True") {
          e->literal = TemplateValue::boolean(true);
        } else if (t.text == "false" || t.text == "False") {
          e->literal = TemplateValue::boolean(false);
        } else if (t.text == "none" || t.text == "None") {
          e->literal = TemplateValue::none();
        } else {
          e->kind = Expr::Kind::Name;
          e->name = t.text;
        }
        return e;
      }
      case Tok::String: {
        next();
        ExprPtr e = make(Expr::Kind::Literal, t.line);
        std::string text = t.text;
        // Adjacent literals join, as in Python.
        while (peek().kind == Tok::String) text += next().text;
        e->literal = TemplateValue::text(std::move(text));
        return e;
      }
      case Tok::Int: {
        next();
        ExprPtr e = make(Expr::Kind::Literal, t.line);
        __int128 v = 0;
        for (char d : t.text) {
          // The wider type holds the value before the range test. The test runs at each digit, so
          // a long literal is refused before it can overflow: 18446744073709551615 passes,
          // 18446744073709551616 does not. A sign is not part of the literal; it comes from a
          // Negate node.
          v = v * 10 + (d - '0');
          if (v > static_cast<__int128>(~std::uint64_t{0})) return syntax("integer literal too large", t.line);
        }
        e->literal = TemplateValue::unsigned_integer(static_cast<std::uint64_t>(v));
        return e;
      }
      case Tok::Float: {
        next();
        ExprPtr e = make(Expr::Kind::Literal, t.line);
        e->literal = TemplateValue::floating(std::strtod(t.text.c_str(), nullptr));
        return e;
      }
      case Tok::Op:
        if (t.text == "(") {
          next();
          // Parentheses get no node of their own; the grouping is kept by the shape of the tree.
          DVA_TRY(ExprPtr e, expression());
          if (!is_op(")")) return unexpected();
          next();
          return e;
        }
        if (t.text == "[") {
          next();
          ExprPtr e = make(Expr::Kind::ListLit, t.line);
          // Accepts "[]" and a trailing comma, as in "[1, 2,]".
          while (!is_op("]")) {
            DVA_TRY(ExprPtr item, expression());
            e->args.push_back(std::move(item));
            if (is_op(",")) {
              next();
            } else if (!is_op("]")) {
              return unexpected();
            }
          }
          next();
          return e;
        }
        return unexpected();
      // End is reported but not consumed, so an empty "{{ }}" gives "unexpected end of tag".
      case Tok::End: return unexpected();
    }
    return unexpected();
  }

  const std::vector<Token>& t_;
  std::size_t i_;
};

// Statements across tags.
class Parser {
 public:
  // Takes the items over because their text is moved into the tree. The vector is not resized
  // afterwards, so references to its items hold while nested bodies are parsed.
  explicit Parser(std::vector<Item> items) : items_(std::move(items)) {}

  Result<Body, TemplateError> run() {
    Body body;
    std::string end;
    // With no end keywords, the body runs to the end of the template and a stray "endif" is an
    // error.
    DVA_CHECK(parse_body(body, {}, end));
    return body;
  }

 private:
  // Nodes up to one of the `ends` keywords (whose tag is left at the cursor
  // with its keyword consumed, in `end`), or to the end of the template.
  SyntaxResult parse_body(Body& out, std::initializer_list<std::string_view> ends, std::string& end) {
    while (i_ < items_.size()) {
      Item& item = items_[i_];
      if (item.kind == ItemKind::Data) {
        out.push_back(Node{Node::Kind::Data, std::move(item.data), nullptr, {}, {}, 0});
        ++i_;
        continue;
      }
      if (item.kind == ItemKind::Output) {
        ExprParser p(item.tokens, 0);
        DVA_TRY(ExprPtr e, p.expression());
        // Anything left after the expression makes the tag invalid.
        if (!p.at_end()) return p.unexpected();
        out.push_back(Node{Node::Kind::Output, {}, std::move(e), {}, {}, item.line});
        ++i_;
        continue;
      }
      // The first token exists even in an empty "{% %}", where it is End and fails the next test.
      const Token& head = item.tokens[0];
      if (head.kind != Tok::Name) return syntax("expected a statement", item.line);
      // Must come before the general keyword tests: "else" closes a body that expects it, but is
      // an unexpected tag anywhere else, for instance directly inside a "for". The cursor is not
      // advanced, as the caller still has to read the rest of the tag.
      for (std::string_view e : ends) {
        if (head.text == e) {
          end = head.text;
          return {};
        }
      }
      if (head.text == "if") {
        DVA_CHECK(parse_if(out));
      } else if (head.text == "for") {
        DVA_CHECK(parse_for(out));
      } else if (head.text == "set") {
        DVA_CHECK(parse_set(out));
      } else if (head.text == "elif" || head.text == "else" || head.text == "endif" || head.text == "endfor") {
        return syntax("unexpected '" + head.text + "'", item.line);
      } else {
        return syntax("unknown tag '" + head.text + "'", item.line);
      }
    }
    // Reaching the end is right only for the outermost body. Inside a block, the error names the
    // line that opened the innermost unclosed one.
    if (ends.size() != 0) {
      std::string expected;
      for (std::string_view e : ends) expected += (expected.empty() ? "'" : " or '") + std::string(e) + "'";
      return syntax("unexpected end of template, expected " + expected, open_line_);
    }
    return {};
  }

  // Each condition and its body become one entry of branches, and the "else" text becomes the
  // node's body. "{% if a %}x{% elif b %}y{% else %}z{% endif %}" gives (a, x) and (b, y) with
  // body z; without an "else" the body is empty.
  SyntaxResult parse_if(Body& out) {
    Node node{Node::Kind::If, {}, nullptr, {}, {}, items_[i_].line};
    // Restored once the block is closed, so that a later error names the enclosing block again.
    // Error paths may skip this because they end the whole parse.
    const std::size_t saved = open_line_;
    open_line_ = items_[i_].line;
    std::size_t start = 1;
    while (true) {
      ExprParser p(items_[i_].tokens, start);
      DVA_TRY(ExprPtr cond, p.expression());
      if (!p.at_end()) return p.unexpected();
      ++i_;
      Body body;
      std::string end;
      DVA_CHECK(parse_body(body, {"elif", "else", "endif"}, end));
      node.branches.emplace_back(std::move(cond), std::move(body));
      // The cursor is still on the "elif" tag, and the next round reads its condition from token
      // 1, just as for "if".
      if (end == "elif") continue;
      if (end == "else") {
        // Two tokens mean the keyword and End, with nothing between them.
        if (items_[i_].tokens.size() != 2) return syntax("unexpected tokens after 'else'", items_[i_].line);
        ++i_;
        // Only "endif" is accepted now, so an "elif" or a second "else" after "else" is an error.
        // Afterwards the cursor is on the "endif", as it is when there was no "else".
        DVA_CHECK(parse_body(node.body, {"endif"}, end));
      }
      if (items_[i_].tokens.size() != 2) return syntax("unexpected tokens after 'endif'", items_[i_].line);
      ++i_;
      break;
    }
    open_line_ = saved;
    out.push_back(std::move(node));
    return {};
  }

  // "<keyword> <name> <separator> <expression>": the name into node.text,
  // the expression into node.expr.
  static SyntaxResult target_and_expression(const Item& item, Tok separator_kind, std::string_view separator,
                                            std::string_view shape, Node& node) {
    const auto& t = item.tokens;
    // The size test comes first because it guards the indexing. "set x" has three tokens and gets
    // the shape message; "set x =" has four, counting End, and fails in the expression instead.
    if (t.size() < 4 || t[1].kind != Tok::Name || t[2].kind != separator_kind || t[2].text != separator)
      return syntax(std::string(shape), item.line);
    node.text = t[1].text;
    ExprParser p(t, 3);
    // Reading starts at token 3, past the keyword, the name and the separator.
    DVA_TRY(node.expr, p.expression());
    if (!p.at_end()) return p.unexpected();
    return {};
  }

  SyntaxResult parse_for(Body& out) {
    const Item& item = items_[i_];
    Node node{Node::Kind::For, {}, nullptr, {}, {}, item.line};
    // "in" is lexed as a Name, unlike the "=" of a "set", hence the separate kind argument.
    DVA_CHECK(target_and_expression(item, Tok::Name, "in", "expected 'for <name> in <expression>'", node));
    const std::size_t saved = open_line_;
    open_line_ = item.line;
    ++i_;
    std::string end;
    // Nested blocks consume their own end tags, so the "endfor" found here belongs to this loop.
    DVA_CHECK(parse_body(node.body, {"endfor"}, end));
    if (items_[i_].tokens.size() != 2) return syntax("unexpected tokens after 'endfor'", items_[i_].line);
    ++i_;
    open_line_ = saved;
    out.push_back(std::move(node));
    return {};
  }

  SyntaxResult parse_set(Body& out) {
    const Item& item = items_[i_];
    Node node{Node::Kind::Set, {}, nullptr, {}, {}, item.line};
    DVA_CHECK(target_and_expression(item, Tok::Op, "=", "expected 'set <name> = <expression>'", node));
    // A "set" has no body, so its single tag is passed and no open line is recorded.
    ++i_;
    out.push_back(std::move(node));
    return {};
  }

  std::vector<Item> items_;
  std::size_t i_ = 0;
  std::size_t open_line_ = 1;
};


}  // namespace

Result<Body, TemplateError> parse_template(std::vector<Item> items) { return Parser(std::move(items)).run(); }

}  // namespace dva::vediduzo::template_syntax
