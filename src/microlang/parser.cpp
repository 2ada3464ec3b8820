/*
 * Turns a condition's text into a BoolExpr tree by recursive descent with backtracking. Precedence
 * climbing, shared by boolean and numeric expressions, calls an atom rule for each operand; a
 * comparison atom is where the boolean side enters the numeric one. Rules pass positions along, so
 * a failed alternative is dropped by trying the next from the same position. Numbers that do not
 * convert and trees that are too deep set a shared abort error instead, which must end the parse
 * at once. A text that merely fails to match is parsed again with a recorder to report where.
 */
#include "microlang/parser.hpp"

#include <charconv>
#include <optional>

#include "base/cut_short.hpp"
#include "base/fault.hpp"
#include "core/peg_error.hpp"

namespace dva::microlang {
namespace {

// The largest size_t, which no position in a text can reach. Test for it before adding to a
// position, as kFail + 1 wraps to 0.
constexpr std::size_t kFail = static_cast<std::size_t>(-1);

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Failure labels: a token in double quotes, or a name.
namespace label {
constexpr std::string_view kEq = "\"=\"", kLt = "\"<\"", kLe = "\"<=\"", kGt = "\">\"", kGe = "\">=\"";
constexpr std::string_view kNotUpper = "\"NOT\"", kNotLower = "\"not\"";
constexpr std::string_view kOpen = "\"(\"", kClose = "\")\"", kComma = "\",\"";
constexpr std::string_view kTrue = "\"true\"", kFalse = "\"false\"";
constexpr std::string_view kOf = "\"of\"", kBetween = "\"between\"", kAnd = "\"and\"", kAndUpper = "\"AND\"";
constexpr std::string_view kOr = "\"or\"", kOrUpper = "\"OR\"";
constexpr std::string_view kPlus = "\"+\"", kMinus = "\"-\"", kStar = "\"*\"", kSlash = "\"/\"", kPow = "\"**\"",
                           kCaret = "\"^\"";
constexpr std::string_view kLastUpdate = "\"last_update\"", kOneDay = "\"t=t-1/365\"", kDelay = "\"t=t-\"",
                           kWeeks = "\"weeks(\"", kDays = "\"days(\"", kHours = "\"hours(\"",
                           kMinutes = "\"minutes(\"", kExact = "\"t=\"", kT = "\"t\"";
constexpr std::string_view kOptionsOpen = "\":{\"";
constexpr std::string_view kExpression = "expression", kIdentifier = "identifier",
                           kComposed = "composed identifier", kMetricOptions = "metric options",
                           kMetricOption = "metric option", kSeparator = "option separator ','",
                           kEndOfOptions = "end of option '}'", kFloat = "float", kInteger = "integer", kEof = "EOF";
}  // namespace label

// An infix operator: its text, its failure label, its level, the node it
// builds and whether it is right-associative.
struct InfixOp {
  std::string_view text, lbl;
  int level;
  std::size_t op;
  bool right;
};

std::string nesting_message() { return "Expression nested deeper than " + std::to_string(kMaxTreeDepth) + " levels"; }

// One parse of one text. Every rule takes a position and returns the position
// after what it matched, or kFail. Once `abort_` is set every rule fails at
// once and the entry returns that error.
class Parser {
 public:
  // Keeps a view of the text and a reference to the recorder, so both must outlive the parser. One
  // parser serves one parse, since an abort error is not cleared.
  Parser(std::string_view text, FurthestFailure& f) : t_(text), f_(f) {}

  // The whole text has to match: in a > 1 b the comparison is read, then the leftover b fails as a
  // missing end of text.
  std::size_t condition(BoolExpr& out) {
    std::size_t depth = 0;
    std::size_t p = bool_climb(blanks(0), 0, out, depth);
    if (p == kFail) return kFail;
    p = blanks(p);
    if (p != t_.size()) {
      f_.expected(p, label::kEof);
      return kFail;
    }
    return p;
  }

  std::optional<ChainedError>& aborted() { return abort_; }

 private:
  // Counts the rules entered along the current path; beyond the bound the
  // parse ends with the nesting error.
  class Level {
   public:
    explicit Level(Parser& p) : p_(p) { ++p_.level_; }
    ~Level() { --p_.level_; }
    bool too_deep() {
      if (p_.level_ <= kMaxTreeDepth) return false;
      if (!p_.abort_) p_.abort_ = ChainedError(nesting_message());
      return true;
    }

   private:
    Parser& p_;
  };

  // Bounds the finished tree, which level_ does not: 1 + 2 + 3 + ... is read in a loop without
  // deeper recursion, yet each operator puts the tree so far one level lower.
  bool node_too_deep(std::size_t depth) {
    if (depth <= kMaxTreeDepth) return false;
    if (!abort_) abort_ = ChainedError(nesting_message());
    return true;
  }

  std::size_t blanks(std::size_t p) const {
    while (p < t_.size() && (t_[p] == ' ' || t_[p] == '\t' || t_[p] == '\n')) ++p;
    return p;
  }
  bool at(std::size_t p, std::string_view s) const { return t_.substr(p, s.size()) == s; }
  // Compares the prefix and asks for no word boundary: the token or matches at the start of orb.
  // The order in which rules try tokens therefore matters.
  std::size_t token(std::size_t p, std::string_view s, std::string_view lbl) {
    if (at(p, s)) return p + s.size();
    f_.expected(p, lbl);
    return kFail;
  }

  // ---- words and numbers (silent inside) ----------------------------------

  std::size_t word(std::size_t p) const {
    if (p >= t_.size() || !is_alpha(t_[p])) return kFail;
    ++p;
    while (p < t_.size() && (is_alpha(t_[p]) || is_digit(t_[p]))) ++p;
    return p;
  }
  // The words that join and negate conditions name no function and no
  // value: `NOT (a) > 1` negates a comparison, never calls NOT.
  static bool is_logic_word(std::string_view w) {
    return w == "NOT" || w == "not" || w == "AND" || w == "and" || w == "OR" || w == "or";
  }
  // An identifier that is not one of those words: the name of a function,
  // an aggregation or a plain value.
  std::size_t name(std::size_t p) {
    std::size_t q = word(p);
    if (q != kFail && is_logic_word(t_.substr(p, q - p))) q = kFail;
    if (q == kFail) f_.expected(p, label::kIdentifier);
    return q;
  }
  std::size_t raw_integer(std::size_t p) const {
    // A leading zero ends the number: 07 matches just the 0 and leaves the 7 to whatever rule
    // comes next.
    if (p < t_.size() && t_[p] == '0') return p + 1;
    if (p >= t_.size() || t_[p] < '1' || t_[p] > '9') return kFail;
    ++p;
    while (p < t_.size() && is_digit(t_[p])) ++p;
    return p;
  }
  std::size_t raw_relative(std::size_t p) const {
    if (p < t_.size() && (t_[p] == '+' || t_[p] == '-')) ++p;
    return raw_integer(p);
  }

  // The matched text as a signed 64-bit count, or the conversion error in
  // its context.
  bool convert_integer(std::size_t from, std::size_t to, std::string_view kind, std::int64_t& out) {
    std::string_view s = t_.substr(from, to - from);
    std::string_view digits = s;
    // from_chars refuses a leading plus, so it is dropped here. The text is already known to be
    // digits after the sign, which leaves range as the cause of failure: 9223372036854775807
    // converts, one more does not.
    if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
    auto res = std::from_chars(digits.data(), digits.data() + digits.size(), out);
    if (res.ec == std::errc() && res.ptr == digits.data() + digits.size()) return true;
    std::string cause = !s.empty() && s[0] == '-' ? "number too small to fit in target type"
                                                  : "number too large to fit in target type";
    // Sets the abort error rather than a plain failure, so that no other alternative hides the
    // overflow behind a syntax error. Callers must look at abort_ after a kFail.
    abort_ = ChainedError(cause).context("while parsing " + std::string(kind) + " number '" + cut_short(s) + "'");
    return false;
  }

  std::size_t integer(std::size_t p, std::int64_t& out) {
    std::size_t q = raw_integer(p);
    if (q == kFail) {
      f_.expected(p, label::kInteger);
      return kFail;
    }
    if (!convert_integer(p, q, "integer", out)) return kFail;
    return q;
  }

  std::size_t float_number(std::size_t p, Decimal& out) {
    std::size_t q = raw_relative(p);
    if (q == kFail) {
      f_.expected(p, label::kFloat);
      return kFail;
    }
    // The whole part and the exponent are each converted just to check that they fit 64 bits; the
    // value comes from Decimal below. Digits after the point carry no such limit here and may be
    // absent.
    std::int64_t unused = 0;
    if (!convert_integer(p, q, "relative integer", unused)) return kFail;
    if (q < t_.size() && t_[q] == '.') {
      ++q;
      while (q < t_.size() && is_digit(t_[q])) ++q;
    }
    if (q < t_.size() && (t_[q] == 'e' || t_[q] == 'E')) {
      // An e without digits after it is left unread: 2e matches 2, and q stays before the e. In
      // 1.5e3 the exponent 3 is checked and the text 1.5e3 goes to Decimal whole.
      std::size_t e = raw_relative(q + 1);
      if (e != kFail) {
        if (!convert_integer(q + 1, e, "relative integer", unused)) return kFail;
        q = e;
      }
    }
    std::string_view s = t_.substr(p, q - p);
    auto d = Decimal::parse_plain_or_scientific(s[0] == '+' ? s.substr(1) : s);
    if (!d) {
      abort_ = ChainedError(d.error().message()).context("while parsing float number '" + cut_short(s) + "'");
      return kFail;
    }
    out = d.value();
    return q;
  }

  // ---- composed identifiers ---------------------------------------------

  std::size_t component(std::size_t p) const {
    std::size_t q = word(p);
    if (q != kFail) return q;
    // Words cannot start with a digit, so 0x gets its own case: the prefix plus exactly 40 hex
    // digits, 42 characters. The length test comes first to keep the loop inside the text.
    if (at(p, "0x") && p + 42 <= t_.size()) {
      for (std::size_t i = p + 2; i < p + 42; ++i)
        if (!is_hex(t_[i])) return kFail;
      return p + 42;
    }
    return kFail;
  }

  std::size_t value(std::size_t p, std::string& out) const {
    if (p < t_.size() && t_[p] == '"') {
      // There are no escapes: the next quote ends the value, which may be empty or span lines.
      // Without a closing quote nothing is matched.
      std::size_t close = t_.find('"', p + 1);
      if (close == std::string_view::npos) return kFail;
      out.assign(t_.substr(p + 1, close - p - 1));
      return close + 1;
    }
    std::size_t q = word(p);
    if (q != kFail) out.assign(t_.substr(p, q - p));
    return q;
  }

  std::size_t option(std::size_t p, std::pair<OptionName, OptionValue>& out) {
    // The named form is tried first. If the equals sign or its value is missing, the same word is
    // read again as a positional value: a="7" is named, a alone is positional.
    std::size_t n = word(p);
    if (n != kFail) {
      std::size_t eq = blanks(n);
      if (at(eq, "=")) {
        std::string v;
        std::size_t e = value(blanks(eq + 1), v);
        if (e != kFail) {
          out = {OptionName::named(std::string(t_.substr(p, n - p))), OptionValue::string(std::move(v))};
          return e;
        }
      }
    }
    std::string v;
    std::size_t e = value(p, v);
    if (e != kFail) {
      out = {OptionName::positional(), OptionValue::string(std::move(v))};
      return e;
    }
    f_.expected(p, label::kMetricOption);
    return kFail;
  }

  std::size_t options(std::size_t p, std::vector<std::pair<OptionName, OptionValue>>& out) {
    if (!at(p, ":{")) {
      f_.expected(p, label::kOptionsOpen);
      f_.expected(p, label::kMetricOptions);
      return kFail;
    }
    std::vector<std::pair<OptionName, OptionValue>> list;
    std::size_t q = blanks(p + 2);
    std::pair<OptionName, OptionValue> one;
    std::size_t r = option(q, one);
    if (r != kFail) {
      list.push_back(std::move(one));
      q = r;
      for (;;) {
        std::size_t s = blanks(q);
        if (!at(s, ",")) {
          f_.expected(s, label::kSeparator);
          break;
        }
        std::size_t e = option(blanks(s + 1), one);
        // q still stands before the comma here, so a trailing comma, as in :{a,}, meets the
        // closing-brace test below and the list is refused. An empty :{} passes.
        if (e == kFail) break;
        list.push_back(std::move(one));
        q = e;
      }
    }
    std::size_t e = blanks(q);
    if (!at(e, "}")) {
      f_.expected(e, label::kEndOfOptions);
      return kFail;
    }
    out = std::move(list);
    return e + 1;
  }

  std::size_t composed(std::size_t p, RawIdentifier& out) {
    std::size_t start = p < t_.size() && t_[p] == '@' ? p + 1 : p;
    std::size_t q = component(start);
    std::size_t parts = 0;
    if (q != kFail) {
      parts = 1;
      while (at(q, ".")) {
        std::size_t r = component(q + 1);
        if (r == kFail) break;
        q = r;
        ++parts;
      }
    }
    // One part alone is left to the plain name rule. For @a.b at the start of the text the name is
    // a.b and the position 1, past the @ sign.
    if (parts < 2) {
      f_.expected(start, label::kComposed);
      return kFail;
    }
    RawIdentifier id;
    id.name.assign(t_.substr(start, q - start));
    id.position = start;
    std::size_t o = options(q, id.options);
    out = std::move(id);
    // When the options fail to match, the name stands without them and the position before :{ is
    // returned, so a malformed list shows up as unread text.
    return o != kFail ? o : q;
  }

  // ---- time bounds ---------------------------------------------------------

  std::size_t bound(std::size_t p, BoundExpr& out) {
    // Longer spellings come before their prefixes: t=t-1/365, then t=t-, t= and at last t. Tried
    // first, t would match t=t-days(7) after one character and leave the rest unread.
    if (std::size_t q = token(p, "last_update", label::kLastUpdate); q != kFail) {
      out = BoundExpr::last_update();
      return q;
    }
    if (std::size_t q = token(p, "t=t-1/365", label::kOneDay); q != kFail) {
      out = BoundExpr::delayed(TimeExpr{TimeExpr::Unit::Days, 1});
      return q;
    }
    if (std::size_t q = token(p, "t=t-", label::kDelay); q != kFail) {
      static constexpr struct {
        std::string_view text, lbl;
        TimeExpr::Unit unit;
      } kUnits[] = {{"weeks(", label::kWeeks, TimeExpr::Unit::Weeks},
                    {"days(", label::kDays, TimeExpr::Unit::Days},
                    {"hours(", label::kHours, TimeExpr::Unit::Hours},
                    {"minutes(", label::kMinutes, TimeExpr::Unit::Minutes}};
      std::size_t u = blanks(q);
      // For t=t-days(7), weeks( fails, days( matches, and 7 with its closing bracket makes a delay
      // of 7 days. Once a unit has matched, a failure after it leaves the loop, and the later
      // alternatives of this rule run.
      for (const auto& unit : kUnits) {
        std::size_t r = token(u, unit.text, unit.lbl);
        if (r == kFail) continue;
        std::int64_t n = 0;
        std::size_t s = integer(blanks(r), n);
        if (abort_) return kFail;
        if (s == kFail) break;
        std::size_t e = token(blanks(s), ")", label::kClose);
        if (e == kFail) break;
        out = BoundExpr::delayed(TimeExpr{unit.unit, n});
        return e;
      }
    }
    if (std::size_t q = token(p, "t=", label::kExact); q != kFail) {
      Decimal d;
      std::size_t r = float_number(blanks(q), d);
      if (abort_) return kFail;
      if (r != kFail) {
        out = BoundExpr::exact(d);
        return r;
      }
    }
    if (std::size_t q = token(p, "t", label::kT); q != kFail) {
      out = BoundExpr::current_time();
      return q;
    }
    return kFail;
  }

  // ---- numeric expressions -------------------------------------------------

  // blanks, numeric expression, blanks
  std::size_t operand(std::size_t p, NumExpr& out, std::size_t& depth) {
    std::size_t s = blanks(p);
    std::size_t q = num_climb(s, 0, out, depth);
    if (q == kFail) {
      if (!abort_) f_.expected(s, label::kExpression);
      return kFail;
    }
    return blanks(q);
  }

  // Alternatives run in a fixed order: bracket, aggregation, call, composed identifier, plain
  // name, number. A plain name tried before a.b would take the a and leave .b unread. What out and
  // depth hold counts only when a position is returned.
  std::size_t num_atom(std::size_t p, NumExpr& out, std::size_t& depth) {
    // "(" operand ")"
    if (std::size_t q = token(p, "(", label::kOpen); q != kFail) {
      NumExpr inner;
      std::size_t r = operand(q, inner, depth);
      if (abort_) return kFail;
      if (r != kFail && (r = token(r, ")", label::kClose)) != kFail) {
        out = std::move(inner);
        return r;
      }
    }
    std::size_t name_end = name(p);
    if (name_end != kFail) {
      // aggregation
      std::size_t q = token(blanks(name_end), "of", label::kOf);
      RawIdentifier series;
      if (q != kFail) q = composed(blanks(q), series);
      if (q != kFail) q = token(blanks(q), "between", label::kBetween);
      BoundExpr begin, end;
      if (q != kFail) q = bound(blanks(q), begin);
      if (abort_) return kFail;
      if (q != kFail) q = token(blanks(q), "and", label::kAnd);
      if (q != kFail) q = bound(blanks(q), end);
      if (abort_) return kFail;
      // Holds a position just when the full form matched, as in mean of a.b between t=t-days(7)
      // and t. A miss on the way falls to the call, which starts over after the name.
      if (q != kFail) {
        out = NumExpr::aggregation(std::string(t_.substr(p, name_end - p)),
                                   VecExpr{Identifier::unchecked(std::move(series))},
                                   Window{std::move(begin), std::move(end)});
        depth = 1;
        return q;
      }
      // call
      q = token(blanks(name_end), "(", label::kOpen);
      if (q != kFail) {
        std::vector<NumExpr> args;
        std::size_t arg_depth = 0;
        NumExpr arg;
        std::size_t d = 0;
        std::size_t r = operand(q, arg, d);
        if (abort_) return kFail;
        if (r != kFail) {
          args.push_back(std::move(arg));
          arg_depth = d;
          for (;;) {
            std::size_t c = token(r, ",", label::kComma);
            if (c == kFail) break;
            std::size_t e = operand(c, arg, d);
            if (abort_) return kFail;
            // r stays before the comma, so f(1,) fails at the closing bracket. When no argument
            // matched, q still stands after the opening one, so f() is a call with an empty list.
            if (e == kFail) break;
            args.push_back(std::move(arg));
            arg_depth = std::max(arg_depth, d);
            r = e;
          }
          q = r;
        }
        q = token(q, ")", label::kClose);
        if (q != kFail) {
          // A call's arguments sit two levels below it in the stored form.
          depth = arg_depth + 2;
          if (node_too_deep(depth)) return kFail;
          out = NumExpr::call(std::string(t_.substr(p, name_end - p)), std::move(args));
          return q;
        }
      }
    }
    // composed identifier
    RawIdentifier id;
    if (std::size_t q = composed(p, id); q != kFail) {
      out = NumExpr::identifier(Identifier::unchecked(std::move(id)));
      depth = 1;
      return q;
    }
    // identifier
    if (name_end != kFail || (name_end = name(p)) != kFail) {
      RawIdentifier plain;
      plain.name.assign(t_.substr(p, name_end - p));
      plain.position = p;
      out = NumExpr::identifier(Identifier::unchecked(std::move(plain)));
      depth = 1;
      return name_end;
    }
    // The number takes its own sign: -2 ** 2 is (-2) ** 2. In 1 -2 the minus is seen by climb
    // first, as an operator, and the result is a subtraction.
    Decimal d;
    if (std::size_t q = float_number(p, d); q != kFail) {
      out = NumExpr::literal(d);
      depth = 1;
      return q;
    }
    return kFail;
  }

  // Level 0 "+" "-", level 1 "*" "/", level 2 "**" "^" (right-associative).
  static constexpr InfixOp kNumOps[] = {{"+", label::kPlus, 0, NumExpr::kAdd, false},
                                        {"-", label::kMinus, 0, NumExpr::kSub, false},
                                        {"*", label::kStar, 1, NumExpr::kMul, false},
                                        {"/", label::kSlash, 1, NumExpr::kDiv, false},
                                        {"**", label::kPow, 2, NumExpr::kPow, true},
                                        {"^", label::kCaret, 2, NumExpr::kPow, true}};

  std::size_t num_climb(std::size_t p, int min_level, NumExpr& out, std::size_t& depth) {
    return climb(p, min_level, out, depth, kNumOps, &Parser::num_atom, &make_binary);
  }

  static NumExpr make_binary(std::size_t op, NumExpr l, NumExpr r) {
    switch (op) {
      case NumExpr::kAdd: return NumExpr::binary<NumExpr::kAdd>(std::move(l), std::move(r));
      case NumExpr::kSub: return NumExpr::binary<NumExpr::kSub>(std::move(l), std::move(r));
      case NumExpr::kMul: return NumExpr::binary<NumExpr::kMul>(std::move(l), std::move(r));
      case NumExpr::kDiv: return NumExpr::binary<NumExpr::kDiv>(std::move(l), std::move(r));
      default: return NumExpr::binary<NumExpr::kPow>(std::move(l), std::move(r));
    }
  }

  // ---- boolean expressions -------------------------------------------------

  std::size_t bool_atom(std::size_t p, BoolExpr& out, std::size_t& depth) {
    // The five comparisons share their left operand: it is parsed once, as
    // each alternative would parse it alike.
    NumExpr left;
    // Comparisons come first, so (a) > 1 reads its bracket as a number. For (a > 1) the numeric
    // reading fails at the > and the boolean bracket further down takes over.
    std::size_t left_depth = 0;
    std::size_t l = operand(p, left, left_depth);
    if (abort_) return kFail;
    if (l != kFail) {
      static constexpr struct {
        std::string_view text, lbl;
        std::size_t op;
      } kCmps[] = {{"=", label::kEq, BoolExpr::kEq},
                   {"<", label::kLt, BoolExpr::kLt},
                   {"<=", label::kLe, BoolExpr::kLe},
                   {">", label::kGt, BoolExpr::kGt},
                   {">=", label::kGe, BoolExpr::kGe}};
      for (const auto& cmp : kCmps) {
        std::size_t r = token(l, cmp.text, cmp.lbl);
        if (r == kFail) continue;
        NumExpr right;
        std::size_t right_depth = 0;
        std::size_t e = operand(r, right, right_depth);
        if (abort_) return kFail;
        // The short signs are listed before the long ones and given up here: in a <= 1 the <
        // matches, no operand starts at the =, and the loop moves on to <=. left is moved from
        // just on success, so it is still whole.
        if (e == kFail) continue;
        depth = std::max(left_depth, right_depth) + 1;
        if (node_too_deep(depth)) return kFail;
        out = make_compare(cmp.op, std::move(left), std::move(right));
        return e;
      }
    }
    // NOT / not, then an operand at the atoms' level
    std::size_t n = token(p, "NOT", label::kNotUpper);
    if (n == kFail) n = token(p, "not", label::kNotLower);
    if (n != kFail) {
      BoolExpr inner;
      std::size_t inner_depth = 0;
      // Level 4 lies above both logic operators, so the negation takes one atom: not a > 1 and b >
      // 2 is (not a > 1) and (b > 2).
      std::size_t e = bool_climb(blanks(n), 4, inner, inner_depth);
      if (abort_) return kFail;
      if (e != kFail) {
        depth = inner_depth + 1;
        if (node_too_deep(depth)) return kFail;
        out = BoolExpr::negation(std::move(inner));
        return e;
      }
    }
    if (std::size_t q = token(p, "(", label::kOpen); q != kFail) {
      BoolExpr inner;
      // Brackets add no node, so depth is the inner one's; climb's level count still limits how
      // far they nest.
      std::size_t e = bool_climb(blanks(q), 0, inner, depth);
      if (abort_) return kFail;
      if (e != kFail && (e = token(blanks(e), ")", label::kClose)) != kFail) {
        out = std::move(inner);
        return e;
      }
    }
    // The word true with no comparison after it ends up here. In true = 1 the comparison above has
    // already matched, with true as a plain identifier.
    if (std::size_t q = token(p, "true", label::kTrue); q != kFail) {
      out = BoolExpr::literal(true);
      depth = 1;
      return q;
    }
    if (std::size_t q = token(p, "false", label::kFalse); q != kFail) {
      out = BoolExpr::literal(false);
      depth = 1;
      return q;
    }
    return kFail;
  }

  static BoolExpr make_compare(std::size_t op, NumExpr l, NumExpr r) {
    switch (op) {
      case BoolExpr::kEq: return BoolExpr::compare<BoolExpr::kEq>(std::move(l), std::move(r));
      case BoolExpr::kLt: return BoolExpr::compare<BoolExpr::kLt>(std::move(l), std::move(r));
      case BoolExpr::kLe: return BoolExpr::compare<BoolExpr::kLe>(std::move(l), std::move(r));
      case BoolExpr::kGt: return BoolExpr::compare<BoolExpr::kGt>(std::move(l), std::move(r));
      default: return BoolExpr::compare<BoolExpr::kGe>(std::move(l), std::move(r));
    }
  }

  // Level 1 "OR" "or", level 2 "AND" "and", both left-associative; NOT and
  // the atoms below them.
  static constexpr InfixOp kBoolOps[] = {{"OR", label::kOrUpper, 1, BoolExpr::kOr, false},
                                         {"or", label::kOr, 1, BoolExpr::kOr, false},
                                         {"AND", label::kAndUpper, 2, BoolExpr::kAnd, false},
                                         {"and", label::kAnd, 2, BoolExpr::kAnd, false}};

  static BoolExpr make_logic(std::size_t op, BoolExpr l, BoolExpr r) {
    return op == BoolExpr::kOr ? BoolExpr::logic<BoolExpr::kOr>(std::move(l), std::move(r))
                               : BoolExpr::logic<BoolExpr::kAnd>(std::move(l), std::move(r));
  }

  std::size_t bool_climb(std::size_t p, int min_level, BoolExpr& out, std::size_t& depth) {
    return climb(p, min_level, out, depth, kBoolOps, &Parser::bool_atom, &make_logic);
  }

  // Precedence climbing: after an atom, an infix operator is tried while its
  // level is at least min_level, in the order listed; its right operand is
  // parsed one level up (left-associative) or at its own level (right).
  template <class Expr, std::size_t N>
  std::size_t climb(std::size_t p, int min_level, Expr& out, std::size_t& depth, const InfixOp (&ops)[N],
                    std::size_t (Parser::*atom)(std::size_t, Expr&, std::size_t&),
                    Expr (*make)(std::size_t, Expr, Expr)) {
    // Taken on each entry, so brackets, negations and right operands all count toward one limit
    // before the stack grows further.
    Level level(*this);
    if (level.too_deep()) return kFail;
    Expr left;
    std::size_t q = (this->*atom)(p, left, depth);
    if (q == kFail) return kFail;
    for (;;) {
      bool matched = false;
      for (const InfixOp& op : ops) {
        if (op.level < min_level) continue;
        std::size_t r = token(blanks(q), op.text, op.lbl);
        if (r == kFail) continue;
        Expr right;
        std::size_t right_depth = 0;
        // In 1 - 2 - 3 the right side is read at level 1, which excludes the second minus, and the
        // loop makes (1 - 2) - 3. In 2 ^ 3 ^ 2 it is read at level 2 again, giving 2 ^ (3 ^ 2).
        std::size_t e = climb(blanks(r), op.right ? op.level : op.level + 1, right, right_depth, ops, atom, make);
        if (abort_) return kFail;
        // In 2 ** 3 the * entry matches first, but no operand starts at the second star, so the
        // loop goes on to **.
        if (e == kFail) continue;
        depth = std::max(depth, right_depth) + 1;
        if (node_too_deep(depth)) return kFail;
        left = make(op.op, std::move(left), std::move(right));
        q = e;
        matched = true;
        break;
      }
      if (!matched) break;
    }
    out = std::move(left);
    return q;
  }

  std::string_view t_;
  FurthestFailure& f_;
  std::size_t level_ = 0;
  std::optional<ChainedError> abort_;
};

}  // namespace

Result<BoolExpr, ChainedError> parse_bool_expr(std::string_view text) {
  {
    // The first pass settles valid texts and aborts, and its recorder is not read afterwards.
    // Aborts return here, which leaves plain syntax errors to the second pass.
    FurthestFailure quiet(false);
    Parser p(text, quiet);
    BoolExpr out;
    if (p.condition(out) != kFail) return out;
    if (p.aborted()) return err(std::move(*p.aborted()));
  }
  FurthestFailure recorder(true);
  Parser p(text, recorder);
  BoolExpr unused;
  // Both passes read the same text by the same rules, so the second must fail as the first did. A
  // match or an abort here means the rules depend on something else, and the program stops.
  if (p.condition(unused) != kFail || p.aborted())
    stop("Parser is nondeterministic: succeeded when reparsing for error position");
  PegSyntaxError e = make_syntax_error(text, recorder);
  // Taken before e is moved into the error on the next line.
  std::string message = e.message();
  return err(ChainedError::carrying(std::move(e), std::move(message)));
}

// Builds the full tree and drops it, so a text passes here exactly when parse_bool_expr accepts
// it.
Result<void, ChainedError> validate_condition_syntax(std::string_view text) {
  auto r = parse_bool_expr(text);
  if (!r) return err(std::move(r).error());
  return {};
}

}  // namespace dva::microlang
