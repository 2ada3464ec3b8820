#include "vediduzo/templates/template_engine.hpp"

#include <cctype>
#include <cmath>
#include <optional>
#include <utility>
#include <vector>

#include "base/float_text.hpp"
#include "vediduzo/templates/template_lexer.hpp"
#include "vediduzo/templates/template_parser.hpp"

namespace dva::vediduzo {

namespace {

using template_syntax::Body;
using template_syntax::Expr;
using template_syntax::Node;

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
  DVA_TRY(std::vector<template_syntax::Item> items, template_syntax::lex_template(source));
  DVA_TRY(Body body, template_syntax::parse_template(std::move(items)));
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
