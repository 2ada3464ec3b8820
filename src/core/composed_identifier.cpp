/*
 * Reads dotted names with an optional option list, such as @a.b:{x, k=1}, and pairs of them joined
 * by an arrow, and writes a name back in one fixed form. Each entry function hands a grammar rule
 * to run, which accepts only a match that reaches the last character of the text. The rules are
 * recursive descent over positions: each passes on where it stopped and adds what it read to the
 * tree. They share the text and a failure recorder, from which run builds the syntax error.
 */
#include "core/composed_identifier.hpp"

#include <algorithm>

#include "base/fault.hpp"

namespace dva {
namespace {

// Larger than any position in a text, so it never passes for a match. Callers test for it before
// using a position, since substr throws when its start is past the end.
constexpr std::size_t kFail = static_cast<std::size_t>(-1);

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// One parse of one entry. Every rule takes a position and returns the
// position after what it matched, or kFail; a failure leaves the tree as it
// was before the rule.
class Parser {
 public:
  Parser(std::string_view text, FurthestFailure& f) : t_(text), f_(f) {}

  // Builds into a local id, so out changes only on a match. The '@' is optional and not stored: @a
  // and a give the same components.
  std::size_t composed(std::size_t pos, bool star, ComposedIdentifier& out) {
    ComposedIdentifier id;
    std::size_t p = pos;
    if (p < t_.size() && t_[p] == '@')
      ++p;
    else
      f_.expected(p, "\"@\"");
    std::size_t q = component(p, star, id);
    if (q == kFail) {
      f_.expected(pos, "composed identifier");
      return kFail;
    }
    // The position moves past a dot only once a component follows. For "a.b." q stays at 3, before
    // the last dot, and run refuses the text because its size is 4.
    for (;;) {
      std::size_t d = lit(q, ".");
      if (d == kFail) break;
      std::size_t r = component(d, star, id);
      if (r == kFail) break;
      q = r;
    }
    std::size_t o = options(q, id);
    if (o != kFail) q = o;
    out = std::move(id);
    return q;
  }

  std::size_t mapping(std::size_t pos, ComposedIdentifierMapping& out) {
    ComposedIdentifierMapping m;
    std::size_t p = composed(pos, true, m.source);
    // Blanks are skipped around the arrow but not before the first name or after the second, where
    // they make the whole text fail.
    if (p != kFail) p = lit(blank(p), "->");
    if (p != kFail) p = composed(blank(p), true, m.target);
    if (p == kFail) {
      f_.expected(pos, "composed identifier mapping");
      return kFail;
    }
    out = std::move(m);
    return p;
  }

 private:
  // At the end of the text substr gives an empty view and the match fails. A new literal needs its
  // own branch below, or its failure goes unlabelled.
  std::size_t lit(std::size_t pos, std::string_view s) {
    if (t_.substr(pos, s.size()) == s) return pos + s.size();
    // The literal in double quotes, as the label of the attempt.
    if (s == ".") f_.expected(pos, "\".\"");
    else if (s == "->") f_.expected(pos, "\"->\"");
    else if (s == ":{") f_.expected(pos, "\":{\"");
    else if (s == "=") f_.expected(pos, "\"=\"");
    return kFail;
  }

  std::size_t blank(std::size_t pos) const {
    while (pos < t_.size() && (t_[pos] == ' ' || t_[pos] == '\t' || t_[pos] == '\n')) ++pos;
    return pos;
  }

  std::size_t identifier(std::size_t pos) {
    if (pos < t_.size() && is_alpha(t_[pos])) {
      ++pos;
      while (pos < t_.size() && (is_alpha(t_[pos]) || is_digit(t_[pos]))) ++pos;
      return pos;
    }
    f_.expected(pos, "identifier");
    return kFail;
  }

  // Takes exactly 40 hex digits after "0x"; a 41st is left over and no later rule accepts it.
  std::size_t address(std::size_t pos) {
    if (t_.substr(pos, 2) == "0x" && pos + 42 <= t_.size()) {
      std::size_t i = pos + 2;
      while (i < pos + 42 && is_hex(t_[i])) ++i;
      if (i == pos + 42) return i;
    }
    f_.expected(pos, "address");
    return kFail;
  }

  std::size_t component(std::size_t pos, bool star, ComposedIdentifier& id) {
    std::size_t p;
    {
      // Covers only the two attempts, so that their failure is reported below under one label.
      FurthestFailure::Quiet q(f_);
      p = identifier(pos);
      if (p == kFail) p = address(pos);
    }
    if (p == kFail) f_.expected(pos, "component identifier");
    if (p == kFail && star) {
      if (pos < t_.size() && t_[pos] == '*')
        p = pos + 1;
      else
        f_.expected(pos, "star");
    }
    if (p == kFail) return kFail;
    id.components.push_back(t_.substr(pos, p - pos));
    return p;
  }

  // A leading zero ends the integer: 007 matches just its first 0, and the rest makes the option
  // list fail unless the value is quoted.
  std::size_t integer(std::size_t pos) {
    std::size_t p = pos;
    if (p < t_.size() && (t_[p] == '+' || t_[p] == '-')) ++p;
    if (p < t_.size() && t_[p] == '0') return p + 1;
    if (p < t_.size() && t_[p] >= '1' && t_[p] <= '9') {
      ++p;
      while (p < t_.size() && is_digit(t_[p])) ++p;
      return p;
    }
    f_.expected(pos, "integer");
    return kFail;
  }

  std::size_t number(std::size_t pos) {
    std::size_t p = integer(pos);
    if (p == kFail) {
      f_.expected(pos, "float");
      return kFail;
    }
    if (p < t_.size() && t_[p] == '.') {
      ++p;
      while (p < t_.size() && is_digit(t_[p])) ++p;
    }
    // The exponent counts only when an integer follows the letter: 1.5e-3 is taken whole, while
    // 1.5ex stops after 1.5.
    if (p < t_.size() && (t_[p] == 'e' || t_[p] == 'E')) {
      std::size_t e = integer(p + 1);
      if (e != kFail) p = e;
    }
    return p;
  }

  // A value; `inner` receives its text (between the quotes for a quoted one).
  std::size_t value(std::size_t pos, std::string_view& inner) {
    std::size_t p = kFail;
    {
      FurthestFailure::Quiet q(f_);
      if (pos < t_.size() && t_[pos] == '"') {
        // The value runs to the next quote, with no escapes, so it cannot contain one. Without a
        // closing quote the rules below fail too, as neither can start with a quote.
        std::size_t close = t_.find('"', pos + 1);
        if (close != std::string_view::npos) {
          inner = t_.substr(pos + 1, close - pos - 1);
          return close + 1;
        }
      }
      p = identifier(pos);
      if (p == kFail) p = number(pos);
    }
    if (p == kFail) {
      f_.expected(pos, "value");
      return kFail;
    }
    inner = t_.substr(pos, p - pos);
    return p;
  }

  // Tries name=value first and, if any part fails, rereads from pos as a bare value. So {x} gives
  // a positional x, while for {x=} the second reading leaves the "=", on which the list fails.
  std::size_t option(std::size_t pos, ComposedIdentifier& id) {
    std::size_t n = identifier(pos);
    if (n != kFail) {
      std::string_view name = t_.substr(pos, n - pos);
      std::size_t eq = lit(blank(n), "=");
      if (eq != kFail) {
        std::string_view v;
        std::size_t e = value(blank(eq), v);
        if (e != kFail) {
          id.named_options.emplace_back(name, v);
          return e;
        }
      }
    }
    std::string_view v;
    std::size_t e = value(pos, v);
    if (e != kFail) {
      id.positional_options.push_back(v);
      return e;
    }
    f_.expected(pos, "metric option");
    return kFail;
  }

  std::size_t options(std::size_t pos, ComposedIdentifier& id) {
    // Options go straight into id, so these sizes mark where to cut back. The caller keeps id even
    // when the list fails, and would otherwise keep half a list.
    std::size_t np = id.positional_options.size(), nn = id.named_options.size();
    auto fail = [&] {
      id.positional_options.resize(np);
      id.named_options.resize(nn);
      f_.expected(pos, "metric options");
      return kFail;
    };
    std::size_t p = lit(pos, ":{");
    if (p == kFail) return fail();
    p = blank(p);
    std::size_t o = option(p, id);
    if (o != kFail) {
      p = o;
      for (;;) {
        std::size_t s = blank(p);
        if (s < t_.size() && t_[s] == ',') {
          std::size_t r = option(blank(s + 1), id);
          // p still stands before the comma, so {x,} fails at the brace test below, whereas an
          // empty {} passes.
          if (r == kFail) break;
          p = r;
        } else {
          f_.expected(s, "option separator ','");
          break;
        }
      }
    }
    p = blank(p);
    if (p < t_.size() && t_[p] == '}') return p + 1;
    f_.expected(p, "end of option '}'");
    return fail();
  }

  std::string_view t_;
  FurthestFailure& f_;
};

// A text that fails is parsed again with a recording FurthestFailure to place the error. Both
// passes must match alike, so no rule may let the recorder steer its matching.
template <class T, class Rule>
Result<T, ComposedIdentifierError> run(std::string_view text, Rule rule) {
  {
    FurthestFailure quiet;
    Parser p(text, quiet);
    T out{};
    if (rule(p, out) == text.size()) return out;
  }
  FurthestFailure rec(true);
  Parser p(text, rec);
  T out{};
  std::size_t end = rule(p, out);
  if (end == text.size()) stop("Parser is nondeterministic: succeeded when reparsing for error position");
  if (end != kFail) rec.expected(end, "EOF");
  return err(ComposedIdentifierError{make_syntax_error(text, rec)});
}

// Nothing is escaped: a quote inside v would end the value early when read back. Parsed values
// hold none.
void append_quoted(std::string& out, std::string_view v) {
  out += '"';
  out += v;
  out += '"';
}

}  // namespace

// Positional options come first, then named ones by name, every value quoted: @a.b:{z=1, y}
// becomes a.b:{"y", z="1"}, and a:{} becomes a.
std::string ComposedIdentifier::text() const {
  std::string out;
  for (std::size_t i = 0; i < components.size(); ++i) {
    if (i) out += '.';
    out += components[i];
  }
  if (positional_options.empty() && named_options.empty()) return out;
  out += ":{";
  bool first = true;
  for (auto v : positional_options) {
    if (!first) out += ", ";
    first = false;
    append_quoted(out, v);
  }
  auto named = named_options;
  // Sorts a copy, leaving the object as parsed; stable, so options with equal names keep their
  // order.
  std::stable_sort(named.begin(), named.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [k, v] : named) {
    if (!first) out += ", ";
    first = false;
    out += k;
    out += '=';
    append_quoted(out, v);
  }
  out += '}';
  return out;
}

std::string ComposedIdentifierError::message() const {
  if (const auto* s = std::get_if<PegSyntaxError>(&v)) return "Syntax Error: " + s->message();
  return "Parse Error: " + std::get<Parse>(v).message;
}

Result<ComposedIdentifier, ComposedIdentifierError> parse_composed_identifier(std::string_view text) {
  return run<ComposedIdentifier>(text, [](Parser& p, ComposedIdentifier& out) { return p.composed(0, false, out); });
}

Result<ComposedIdentifier, ComposedIdentifierError> parse_composed_identifier_with_star(std::string_view text) {
  return run<ComposedIdentifier>(text, [](Parser& p, ComposedIdentifier& out) { return p.composed(0, true, out); });
}

Result<ComposedIdentifierMapping, ComposedIdentifierError> parse_composed_identifier_mapping(std::string_view text) {
  return run<ComposedIdentifierMapping>(text, [](Parser& p, ComposedIdentifierMapping& out) { return p.mapping(0, out); });
}

}  // namespace dva
