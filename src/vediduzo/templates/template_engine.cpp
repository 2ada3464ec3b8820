#include "vediduzo/templates/template_engine.hpp"

#include <cctype>
#include <cmath>
#include <optional>
#include <utility>
#include <vector>

#include "base/float_text.hpp"

namespace dva::vediduzo {

// ---- lexing ------------------------------------------------------------------

namespace {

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

Err<TemplateError> syntax(std::string message, std::size_t line) {
  return err(TemplateError{TemplateError::Kind::Syntax, std::move(message) + " (line " + std::to_string(line) + ")"});
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

class Lexer {
 public:
  explicit Lexer(std::string_view src) : s_(src) {}

  Result<std::vector<Item>, TemplateError> run() {
    std::vector<Item> items;
    bool strip_next = false;
    while (pos_ < s_.size()) {
      const std::size_t open = find_open(pos_);
      std::string data(s_.substr(pos_, open - pos_));
      if (strip_next) {
        std::size_t k = 0;
        while (k < data.size() && is_blank(data[k])) ++k;
        data.erase(0, k);
        strip_next = false;
      }
      if (open == s_.size()) {
        push_data(items, std::move(data));
        count_lines(pos_, open);
        pos_ = open;
        break;
      }
      const char kind = s_[open + 1];
      std::size_t p = open + 2;
      if (p < s_.size() && s_[p] == '-') {
        while (!data.empty() && is_blank(data.back())) data.pop_back();
        ++p;
      }
      push_data(items, std::move(data));
      count_lines(pos_, open);
      const std::size_t tag_line = line_;
      if (kind == '#') {
        const std::size_t close = s_.find("#}", p);
        if (close == std::string_view::npos) return syntax("missing end of comment tag", tag_line);
        strip_next = close > p && s_[close - 1] == '-';
        count_lines(open, close + 2);
        pos_ = close + 2;
        continue;
      }
      Item item{kind == '{' ? ItemKind::Output : ItemKind::Statement, {}, {}, tag_line};
      count_lines(open, p);
      pos_ = p;
      DVA_CHECK(tokens(kind == '{' ? '}' : '%', item.tokens, strip_next));
      items.push_back(std::move(item));
    }
    return items;
  }

 private:
  std::size_t find_open(std::size_t from) const {
    for (std::size_t i = from; i + 1 < s_.size(); ++i)
      if (s_[i] == '{' && (s_[i + 1] == '{' || s_[i + 1] == '%' || s_[i + 1] == '#')) return i;
    return s_.size();
  }
  void count_lines(std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to && i < s_.size(); ++i)
      if (s_[i] == '\n') ++line_;
  }
  static void push_data(std::vector<Item>& items, std::string data) {
    if (!data.empty()) items.push_back(Item{ItemKind::Data, std::move(data), {}, 0});
  }

  // Tokens up to the closing delimiter ("}}" or "%}", "-" before it strips
  // the blanks that follow).
  SyntaxResult tokens(char close, std::vector<Token>& out, bool& strip_next) {
    while (true) {
      while (pos_ < s_.size() && is_blank(s_[pos_])) {
        if (s_[pos_] == '\n') ++line_;
        ++pos_;
      }
      if (pos_ >= s_.size()) return syntax(close == '}' ? "unexpected end of template, expected '}}'" : "unexpected end of template, expected '%}'", line_);
      const std::string_view rest = s_.substr(pos_);
      if (rest.size() >= 3 && rest[0] == '-' && rest[1] == close && rest[2] == '}') {
        strip_next = true;
        pos_ += 3;
        break;
      }
      if (rest.size() >= 2 && rest[0] == close && rest[1] == '}') {
        pos_ += 2;
        break;
      }
      const char c = rest[0];
      if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
        std::size_t n = 1;
        while (n < rest.size() && (std::isalnum(static_cast<unsigned char>(rest[n])) || rest[n] == '_')) ++n;
        out.push_back(Token{Tok::Name, std::string(rest.substr(0, n)), line_});
        pos_ += n;
      } else if (std::isdigit(static_cast<unsigned char>(c))) {
        std::size_t n = 1;
        while (n < rest.size() && (std::isdigit(static_cast<unsigned char>(rest[n])) || rest[n] == '_')) ++n;
        bool is_float = false;
        if (n + 1 < rest.size() && rest[n] == '.' && std::isdigit(static_cast<unsigned char>(rest[n + 1]))) {
          is_float = true;
          ++n;
          while (n < rest.size() && std::isdigit(static_cast<unsigned char>(rest[n]))) ++n;
        }
        std::string digits;
        for (char d : rest.substr(0, n))
          if (d != '_') digits += d;
        out.push_back(Token{is_float ? Tok::Float : Tok::Int, std::move(digits), line_});
        pos_ += n;
      } else if (c == '\'' || c == '"') {
        std::string body;
        std::size_t n = 1;
        for (;; ++n) {
          if (n >= rest.size()) return syntax("unexpected end of string", line_);
          if (rest[n] == c) break;
          if (rest[n] == '\\' && n + 1 < rest.size()) {
            const char e = rest[++n];
            switch (e) {
              case 'n': body += '\n'; break;
              case 't': body += '\t'; break;
              case 'r': body += '\r'; break;
              case '\\': body += '\\'; break;
              case '\'': body += '\''; break;
              case '"': body += '"'; break;
              default: body += '\\'; body += e; break;
            }
            continue;
          }
          if (rest[n] == '\n') ++line_;
          body += rest[n];
        }
        out.push_back(Token{Tok::String, std::move(body), line_});
        pos_ += n + 1;
      } else {
        static constexpr std::string_view kTwo[] = {"==", "!=", "<=", ">="};
        std::string op(1, c);
        for (std::string_view t : kTwo)
          if (rest.substr(0, 2) == t) op = std::string(t);
        if (op.size() == 1 && std::string_view("()[],.|=~<>:+-*/%").find(c) == std::string_view::npos)
          return syntax(std::string("unexpected char '") + c + "'", line_);
        out.push_back(Token{Tok::Op, op, line_});
        pos_ += op.size();
      }
    }
    out.push_back(Token{Tok::End, "", line_});
    return {};
  }

  std::string_view s_;
  std::size_t pos_ = 0;
  std::size_t line_ = 1;
};

// ---- the tree ------------------------------------------------------------------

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

ExprPtr make(Expr::Kind k, std::size_t line) {
  auto e = std::make_unique<Expr>();
  e->kind = k;
  e->line = line;
  return e;
}

// Expressions of one tag.
class ExprParser {
 public:
  ExprParser(const std::vector<Token>& t, std::size_t start) : t_(t), i_(start) {}

  std::size_t pos() const { return i_; }
  const Token& peek() const { return t_[i_]; }
  bool at_end() const { return t_[i_].kind == Tok::End; }
  bool is_op(std::string_view op) const { return t_[i_].kind == Tok::Op && t_[i_].text == op; }
  bool is_name(std::string_view n) const { return t_[i_].kind == Tok::Name && t_[i_].text == n; }
  const Token& next() { return t_[i_++]; }

  Result<ExprPtr, TemplateError> expression() { return parse_or(); }

  Err<TemplateError> unexpected() const {
    const Token& t = peek();
    if (t.kind == Tok::End) return syntax("unexpected end of tag", t.line);
    return syntax("unexpected '" + t.text + "'", t.line);
  }

 private:
  Result<ExprPtr, TemplateError> parse_or() {
    DVA_TRY(ExprPtr left, parse_and());
    while (is_name("or")) {
      const std::size_t line = next().line;
      DVA_TRY(ExprPtr right, parse_and());
      ExprPtr e = make(Expr::Kind::Or, line);
      e->args.push_back(std::move(left));
      e->args.push_back(std::move(right));
      left = std::move(e);
    }
    return left;
  }
  Result<ExprPtr, TemplateError> parse_and() {
    DVA_TRY(ExprPtr left, parse_not());
    while (is_name("and")) {
      const std::size_t line = next().line;
      DVA_TRY(ExprPtr right, parse_not());
      ExprPtr e = make(Expr::Kind::And, line);
      e->args.push_back(std::move(left));
      e->args.push_back(std::move(right));
      left = std::move(e);
    }
    return left;
  }
  Result<ExprPtr, TemplateError> parse_not() {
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
        return left;
      }
      DVA_TRY(ExprPtr right, parse_concat());
      ExprPtr e = make(Expr::Kind::Compare, line);
      e->name = op;
      e->args.push_back(std::move(left));
      e->args.push_back(std::move(right));
      left = std::move(e);
    }
  }
  Result<ExprPtr, TemplateError> parse_concat() {
    DVA_TRY(ExprPtr left, parse_unary());
    while (is_op("~")) {
      const std::size_t line = next().line;
      DVA_TRY(ExprPtr right, parse_unary());
      ExprPtr e = make(Expr::Kind::Concat, line);
      e->args.push_back(std::move(left));
      e->args.push_back(std::move(right));
      left = std::move(e);
    }
    return left;
  }
  // A primary with its postfixes, then filters and tests.
  // A minus applies before the filters and tests that follow its operand.
  Result<ExprPtr, TemplateError> parse_unary(bool with_filters = true) {
    ExprPtr e;
    if (is_op("-")) {
      const std::size_t line = next().line;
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
        if (peek().kind != Tok::Name && peek().kind != Tok::Int) return unexpected();
        ExprPtr a = make(Expr::Kind::Attr, line);
        a->name = next().text;
        a->args.push_back(std::move(e));
        e = std::move(a);
      } else if (is_op("[")) {
        const std::size_t line = next().line;
        DVA_TRY(ExprPtr key, expression());
        if (!is_op("]")) return unexpected();
        next();
        ExprPtr a = make(Expr::Kind::Item, line);
        a->args.push_back(std::move(e));
        a->args.push_back(std::move(key));
        e = std::move(a);
      } else if (is_op("(")) {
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
  SyntaxResult arguments(Expr& call) {
    next();  // "("
    while (!is_op(")")) {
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
          DVA_TRY(ExprPtr e, expression());
          if (!is_op(")")) return unexpected();
          next();
          return e;
        }
        if (t.text == "[") {
          next();
          ExprPtr e = make(Expr::Kind::ListLit, t.line);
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
  explicit Parser(std::vector<Item> items) : items_(std::move(items)) {}

  Result<Body, TemplateError> run() {
    Body body;
    std::string end;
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
        if (!p.at_end()) return p.unexpected();
        out.push_back(Node{Node::Kind::Output, {}, std::move(e), {}, {}, item.line});
        ++i_;
        continue;
      }
      const Token& head = item.tokens[0];
      if (head.kind != Tok::Name) return syntax("expected a statement", item.line);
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
    if (ends.size() != 0) {
      std::string expected;
      for (std::string_view e : ends) expected += (expected.empty() ? "'" : " or '") + std::string(e) + "'";
      return syntax("unexpected end of template, expected " + expected, open_line_);
    }
    return {};
  }

  SyntaxResult parse_if(Body& out) {
    Node node{Node::Kind::If, {}, nullptr, {}, {}, items_[i_].line};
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
      if (end == "elif") continue;
      if (end == "else") {
        if (items_[i_].tokens.size() != 2) return syntax("unexpected tokens after 'else'", items_[i_].line);
        ++i_;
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
    if (t.size() < 4 || t[1].kind != Tok::Name || t[2].kind != separator_kind || t[2].text != separator)
      return syntax(std::string(shape), item.line);
    node.text = t[1].text;
    ExprParser p(t, 3);
    DVA_TRY(node.expr, p.expression());
    if (!p.at_end()) return p.unexpected();
    return {};
  }

  SyntaxResult parse_for(Body& out) {
    const Item& item = items_[i_];
    Node node{Node::Kind::For, {}, nullptr, {}, {}, item.line};
    DVA_CHECK(target_and_expression(item, Tok::Name, "in", "expected 'for <name> in <expression>'", node));
    const std::size_t saved = open_line_;
    open_line_ = item.line;
    ++i_;
    std::string end;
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
    ++i_;
    out.push_back(std::move(node));
    return {};
  }

  std::vector<Item> items_;
  std::size_t i_ = 0;
  std::size_t open_line_ = 1;
};

}  // namespace

struct ParsedTemplate {
  Body body;
};

// ---- rendering -------------------------------------------------------------------

namespace {

Err<TemplateError> render_error(std::string message) {
  return err(TemplateError{TemplateError::Kind::Render, std::move(message)});
}

std::string int_text(__int128 v) {
  if (v == 0) return "0";
  const bool neg = v < 0;
  unsigned __int128 u = neg ? -static_cast<unsigned __int128>(v) : static_cast<unsigned __int128>(v);
  std::string out;
  while (u) {
    out.insert(out.begin(), static_cast<char>('0' + static_cast<int>(u % 10)));
    u /= 10;
  }
  return neg ? "-" + out : out;
}

// Python's repr of a float: exponents with a sign and at least two digits.
std::string python_float(double f) {
  if (std::isnan(f)) return "nan";
  if (std::isinf(f)) return f > 0 ? "inf" : "-inf";
  std::string s = float_debug(f);
  const std::size_t e = s.find('e');
  if (e == std::string::npos) return s;
  std::string mant = s.substr(0, e);
  std::string exp = s.substr(e + 1);
  std::string sign = "+";
  if (!exp.empty() && exp[0] == '-') {
    sign = "-";
    exp.erase(0, 1);
  }
  if (exp.size() < 2) exp.insert(0, 2 - exp.size(), '0');
  return mant + "e" + sign + exp;
}

// The text of a scalar, as str() gives it.
Result<std::string, TemplateError> scalar_text(const TemplateValue& v) {
  switch (v.kind()) {
    case TemplateValue::Kind::Undefined: return render_error(v.as_text());
    case TemplateValue::Kind::None: return std::string("None");
    case TemplateValue::Kind::Bool: return std::string(v.as_bool() ? "True" : "False");
    case TemplateValue::Kind::Int: return int_text(v.as_int());
    case TemplateValue::Kind::Float: return python_float(v.as_float());
    case TemplateValue::Kind::String: return v.as_text();
    case TemplateValue::Kind::List:
    case TemplateValue::Kind::Record:
      return render_error("a " + std::string(v.type_name()) + " cannot be written as text");
  }
  return std::string();
}

using Scope = std::vector<std::pair<std::string, TemplateValue>>;

class Renderer {
 public:
  Renderer(const TemplateEngine& engine, const TemplateContext& ctx,
           const std::map<std::string, TemplateFunction, std::less<>>& functions,
           const std::map<std::string, TemplateFunction, std::less<>>& filters)
      : engine_(engine), ctx_(ctx), functions_(functions), filters_(filters) {}

  Result<void, TemplateError> body(const Body& nodes, std::string& out) {
    for (const Node& n : nodes) {
      switch (n.kind) {
        case Node::Kind::Data: out += n.text; break;
        case Node::Kind::Output: {
          DVA_TRY(TemplateValue v, eval(*n.expr));
          DVA_CHECK(write(v, out));
          break;
        }
        case Node::Kind::If: {
          bool taken = false;
          for (const auto& [cond, branch] : n.branches) {
            DVA_TRY(TemplateValue c, eval(*cond));
            DVA_TRY(bool yes, truth(c));
            if (yes) {
              DVA_CHECK(body(branch, out));
              taken = true;
              break;
            }
          }
          if (!taken) DVA_CHECK(body(n.body, out));
          break;
        }
        case Node::Kind::For: DVA_CHECK(loop(n, out)); break;
        case Node::Kind::Set: {
          DVA_TRY(TemplateValue v, eval(*n.expr));
          assign(n.text, std::move(v));
          break;
        }
      }
    }
    return {};
  }

 private:
  Result<void, TemplateError> write(const TemplateValue& v, std::string& out) {
    if (v.kind() == TemplateValue::Kind::String) {
      if (v.is_safe()) {
        out += v.as_text();
        return {};
      }
      auto escaped = escape_sql_literal(v.as_text(), engine_.dialect());
      if (!escaped.ok()) return render_error(std::move(escaped).error());
      out += escaped.value();
      return {};
    }
    DVA_TRY(std::string text, scalar_text(v));
    out += text;
    return {};
  }

  static Result<bool, TemplateError> truth(const TemplateValue& v) {
    if (v.is_undefined()) return render_error(v.as_text());
    return v.truthy();
  }

  void assign(const std::string& name, TemplateValue v) {
    Scope& s = scopes_.empty() ? top_ : scopes_.back();
    for (auto& [k, old] : s) {
      if (k == name) {
        old = std::move(v);
        return;
      }
    }
    s.emplace_back(name, std::move(v));
  }

  const TemplateValue* lookup(std::string_view name) const {
    for (auto it = scopes_.rbegin(); it != scopes_.rend(); ++it)
      for (const auto& [k, v] : *it)
        if (k == name) return &v;
    for (const auto& [k, v] : top_)
      if (k == name) return &v;
    return ctx_.find(name);
  }

  Result<void, TemplateError> loop(const Node& n, std::string& out) {
    DVA_TRY(TemplateValue seq, eval(*n.expr));
    if (seq.is_undefined()) return render_error(seq.as_text());
    TemplateValue::List items;
    if (seq.kind() == TemplateValue::Kind::List) {
      items = seq.as_list();
    } else if (seq.kind() == TemplateValue::Kind::Record) {
      for (const auto& [k, v] : seq.as_record()) items.push_back(TemplateValue::text(k));
    } else if (seq.kind() == TemplateValue::Kind::String) {
      for (char c : seq.as_text()) items.push_back(TemplateValue::text(std::string(1, c)));
    } else {
      return render_error("'" + std::string(seq.type_name()) + "' object is not iterable");
    }
    const std::size_t count = items.size();
    for (std::size_t i = 0; i < count; ++i) {
      Scope scope;
      scope.emplace_back(n.text, std::move(items[i]));
      scope.emplace_back("loop", TemplateValue::record({
                                     {"index", TemplateValue::unsigned_integer(i + 1)},
                                     {"index0", TemplateValue::unsigned_integer(i)},
                                     {"first", TemplateValue::boolean(i == 0)},
                                     {"last", TemplateValue::boolean(i + 1 == count)},
                                     {"length", TemplateValue::unsigned_integer(count)},
                                 }));
      scopes_.push_back(std::move(scope));
      auto r = body(n.body, out);
      scopes_.pop_back();
      DVA_CHECK(std::move(r));
    }
    return {};
  }

  Result<TemplateValue, TemplateError> defined(const TemplateValue& v) {
    if (v.is_undefined()) return render_error(v.as_text());
    return v;
  }

  Result<TemplateValue, TemplateError> eval(const Expr& e) {
    using K = Expr::Kind;
    switch (e.kind) {
      case K::Literal: return e.literal;
      case K::Name: {
        if (const TemplateValue* v = lookup(e.name)) return *v;
        return TemplateValue::undefined("'" + e.name + "' is undefined");
      }
      case K::ListLit: {
        TemplateValue::List items;
        for (const auto& a : e.args) {
          DVA_TRY(TemplateValue v, eval(*a));
          items.push_back(std::move(v));
        }
        return TemplateValue::list(std::move(items));
      }
      case K::Attr:
      case K::Item: {
        DVA_TRY(TemplateValue base, eval(*e.args[0]));
        DVA_CHECK(defined(base));
        TemplateValue key = TemplateValue::text(e.name);
        if (e.kind == K::Item) {
          DVA_TRY(key, eval(*e.args[1]));
          DVA_CHECK(defined(key));
        } else if (!e.name.empty() && std::isdigit(static_cast<unsigned char>(e.name[0]))) {
          key = TemplateValue::unsigned_integer(std::stoull(e.name));
        }
        return member(base, key);
      }
      case K::Call: return call(e);
      case K::Filter: {
        const auto f = filters_.find(e.name);
        TemplateValue::List args;
        TemplateValue::Members kwargs;
        DVA_CHECK(arguments(e, args, kwargs));
        if (f != filters_.end()) {
          auto r = f->second(args, kwargs);
          if (!r.ok()) return render_error(std::move(r).error());
          return std::move(r).value();
        }
        return builtin_filter(e.name, args);
      }
      case K::Test: {
        DVA_TRY(TemplateValue v, eval(*e.args[0]));
        bool yes;
        if (e.name == "defined") {
          yes = !v.is_undefined();
        } else if (e.name == "undefined") {
          yes = v.is_undefined();
        } else {
          yes = v.kind() == TemplateValue::Kind::None;  // an undefined value is not none
        }
        return TemplateValue::boolean(yes != e.negated);
      }
      case K::Not: {
        DVA_TRY(TemplateValue v, eval(*e.args[0]));
        DVA_TRY(bool yes, truth(v));
        return TemplateValue::boolean(!yes);
      }
      case K::And:
      case K::Or: {
        DVA_TRY(TemplateValue left, eval(*e.args[0]));
        DVA_TRY(bool yes, truth(left));
        if (yes == (e.kind == K::Or)) return left;
        return eval(*e.args[1]);
      }
      case K::Compare: {
        DVA_TRY(TemplateValue l, eval(*e.args[0]));
        DVA_CHECK(defined(l));
        DVA_TRY(TemplateValue r, eval(*e.args[1]));
        DVA_CHECK(defined(r));
        return compare(e.name, l, r);
      }
      case K::Negate: {
        DVA_TRY(TemplateValue v, eval(*e.args[0]));
        DVA_CHECK(defined(v));
        if (v.kind() == TemplateValue::Kind::Float) return TemplateValue::floating(-v.as_float());
        if (v.kind() == TemplateValue::Kind::Int || v.kind() == TemplateValue::Kind::Bool) {
          const __int128 i = v.kind() == TemplateValue::Kind::Bool ? v.as_bool() : v.as_int();
          return TemplateValue::integer_wide(-i);
        }
        return render_error("bad operand type for unary -: '" + std::string(v.type_name()) + "'");
      }
      case K::Concat: {
        DVA_TRY(TemplateValue l, eval(*e.args[0]));
        DVA_TRY(std::string a, scalar_text(l));
        DVA_TRY(TemplateValue r, eval(*e.args[1]));
        DVA_TRY(std::string b, scalar_text(r));
        return TemplateValue::text(a + b);
      }
    }
    return TemplateValue::none();
  }

  static Result<TemplateValue, TemplateError> member(const TemplateValue& base, const TemplateValue& key) {
    if (base.kind() == TemplateValue::Kind::Record && key.kind() == TemplateValue::Kind::String) {
      if (const TemplateValue* m = base.member(key.as_text())) return *m;
      return TemplateValue::undefined("'dict object' has no attribute '" + key.as_text() + "'");
    }
    if (base.kind() == TemplateValue::Kind::List && key.kind() == TemplateValue::Kind::Int) {
      const __int128 n = static_cast<__int128>(base.as_list().size());
      __int128 i = key.as_int();
      if (i < 0) i += n;
      if (i >= 0 && i < n) return base.as_list()[static_cast<std::size_t>(i)];
      return TemplateValue::undefined("list object has no element " + int_text(key.as_int()));
    }
    auto text = scalar_text(key);
    return TemplateValue::undefined("'" + std::string(base.type_name()) + " object' has no attribute '" +
                                    (text.ok() ? text.value() : std::string()) + "'");
  }

  static Result<TemplateValue, TemplateError> compare(const std::string& op, const TemplateValue& l,
                                                      const TemplateValue& r) {
    if (op == "==") return TemplateValue::boolean(template_equal(l, r));
    if (op == "!=") return TemplateValue::boolean(!template_equal(l, r));
    if (op == "in" || op == "not in") {
      bool found = false;
      if (r.kind() == TemplateValue::Kind::List) {
        for (const auto& item : r.as_list()) found = found || template_equal(l, item);
      } else if (r.kind() == TemplateValue::Kind::Record && l.kind() == TemplateValue::Kind::String) {
        found = r.member(l.as_text()) != nullptr;
      } else if (r.kind() == TemplateValue::Kind::String && l.kind() == TemplateValue::Kind::String) {
        found = r.as_text().find(l.as_text()) != std::string::npos;
      } else {
        return render_error("argument of type '" + std::string(r.type_name()) + "' is not iterable");
      }
      return TemplateValue::boolean(found == (op == "in"));
    }
    int order;
    using K = TemplateValue::Kind;
    auto num = [](const TemplateValue& v) {
      return v.kind() == K::Bool || v.kind() == K::Int || v.kind() == K::Float;
    };
    if (num(l) && num(r)) {
      auto f = [](const TemplateValue& v) -> long double {
        return v.kind() == K::Float ? v.as_float() : v.kind() == K::Bool ? v.as_bool() : static_cast<long double>(v.as_int());
      };
      order = f(l) < f(r) ? -1 : f(l) > f(r) ? 1 : 0;
    } else if (l.kind() == K::String && r.kind() == K::String) {
      const int c = l.as_text().compare(r.as_text());
      order = c < 0 ? -1 : c > 0 ? 1 : 0;
    } else {
      return render_error("'" + op + "' not supported between instances of '" + std::string(l.type_name()) +
                          "' and '" + std::string(r.type_name()) + "'");
    }
    const bool yes = op == "<" ? order < 0 : op == "<=" ? order <= 0 : op == ">" ? order > 0 : order >= 0;
    return TemplateValue::boolean(yes);
  }

  Result<void, TemplateError> arguments(const Expr& e, TemplateValue::List& args, TemplateValue::Members& kwargs) {
    for (const auto& a : e.args) {
      DVA_TRY(TemplateValue v, eval(*a));
      DVA_CHECK(defined(v));
      args.push_back(std::move(v));
    }
    for (const auto& [k, a] : e.kwargs) {
      DVA_TRY(TemplateValue v, eval(*a));
      DVA_CHECK(defined(v));
      kwargs.emplace_back(k, std::move(v));
    }
    return {};
  }

  Result<TemplateValue, TemplateError> call(const Expr& e) {
    const auto f = functions_.find(e.name);
    if (f == functions_.end() && e.name != "throw") {
      if (lookup(e.name)) return render_error("'" + e.name + "' is not callable");
      return render_error("'" + e.name + "' is undefined");
    }
    TemplateValue::List args;
    TemplateValue::Members kwargs;
    DVA_CHECK(arguments(e, args, kwargs));
    if (f == functions_.end()) {
      // throw(message=...): the message is the whole error.
      const TemplateValue* message = nullptr;
      for (const auto& [k, v] : kwargs)
        if (k == "message") message = &v;
      if (!message && !args.empty()) message = &args[0];
      if (!message) return render_error("throw() needs a message");
      DVA_TRY(std::string text, scalar_text(*message));
      return render_error(std::move(text));
    }
    auto r = f->second(args, kwargs);
    if (!r.ok()) return render_error(std::move(r).error());
    return std::move(r).value();
  }

  static Result<TemplateValue, TemplateError> builtin_filter(const std::string& name, const TemplateValue::List& args) {
    const TemplateValue& v = args[0];
    if (name == "lower" || name == "upper") {
      DVA_TRY(std::string s, scalar_text(v));
      for (char& c : s)
        c = static_cast<char>(name == "lower" ? std::tolower(static_cast<unsigned char>(c)) : std::toupper(static_cast<unsigned char>(c)));
      return TemplateValue::text(std::move(s));
    }
    if (name == "length") {
      if (v.kind() == TemplateValue::Kind::List) return TemplateValue::unsigned_integer(v.as_list().size());
      if (v.kind() == TemplateValue::Kind::Record) return TemplateValue::unsigned_integer(v.as_record().size());
      if (v.kind() == TemplateValue::Kind::String) return TemplateValue::unsigned_integer(v.as_text().size());
      return render_error("object of type '" + std::string(v.type_name()) + "' has no len()");
    }
    if (name == "join") {
      if (v.kind() != TemplateValue::Kind::List) return render_error("join needs a list");
      std::string sep;
      if (args.size() > 1) {
        DVA_TRY(sep, scalar_text(args[1]));
      }
      std::string out;
      for (std::size_t i = 0; i < v.as_list().size(); ++i) {
        if (i) out += sep;
        DVA_TRY(std::string s, scalar_text(v.as_list()[i]));
        out += s;
      }
      return TemplateValue::text(std::move(out));
    }
    return render_error("no filter named '" + name + "'");
  }

  const TemplateEngine& engine_;
  const TemplateContext& ctx_;
  const std::map<std::string, TemplateFunction, std::less<>>& functions_;
  const std::map<std::string, TemplateFunction, std::less<>>& filters_;
  Scope top_;                 // `set` outside loops
  std::vector<Scope> scopes_; // one per running loop iteration
};

}  // namespace

Result<std::string, std::string> escape_sql_literal(std::string_view text, SqlDialect dialect) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c == '\0') return err(std::string("a text holding a NUL byte cannot be written into SQL"));
    if (c == '\'') out += '\'';
    if (c == '\\' && dialect == SqlDialect::MySql) out += '\\';
    out += c;
  }
  return out;
}

void TemplateContext::insert(std::string name, TemplateValue value) {
  for (auto& [k, v] : members_) {
    if (k == name) {
      v = std::move(value);
      return;
    }
  }
  members_.emplace_back(std::move(name), std::move(value));
}

const TemplateValue* TemplateContext::find(std::string_view name) const noexcept {
  for (const auto& [k, v] : members_)
    if (k == name) return &v;
  return nullptr;
}

TemplateEngine::TemplateEngine(SqlDialect dialect) : dialect_(dialect) {}
TemplateEngine::~TemplateEngine() = default;
TemplateEngine::TemplateEngine(TemplateEngine&&) noexcept = default;
TemplateEngine& TemplateEngine::operator=(TemplateEngine&&) noexcept = default;

Result<void, TemplateError> TemplateEngine::set_template(std::string name, std::string_view source) {
  Lexer lexer(source);
  DVA_TRY(std::vector<Item> items, lexer.run());
  Parser parser(std::move(items));
  DVA_TRY(Body body, parser.run());
  name_ = std::move(name);
  parsed_ = std::make_unique<ParsedTemplate>(ParsedTemplate{std::move(body)});
  return {};
}

void TemplateEngine::add_function(std::string name, TemplateFunction f) { functions_[std::move(name)] = std::move(f); }
void TemplateEngine::add_filter(std::string name, TemplateFunction f) { filters_[std::move(name)] = std::move(f); }

Result<std::string, TemplateError> TemplateEngine::render(const TemplateContext& context) const {
  if (!parsed_) return render_error("template not found");
  Renderer r(*this, context, functions_, filters_);
  std::string out;
  DVA_CHECK(r.body(parsed_->body, out));
  return out;
}

}  // namespace dva::vediduzo
