/*
 * Turns the expression trees into hash input and into debug text, and holds the two computations
 * on time bounds that need more than a default: delay to milliseconds, and equality. Each tree
 * type handles its own variant index and payload and calls the same method on its children, so one
 * call at the root walks the whole tree depth first. The hasher passed by reference is the only
 * state carried along, and the order of writes into it is the result: moving, adding or dropping
 * one changes digests.
 */
#include "microlang/tree.hpp"

#include "core/debug_text.hpp"

namespace dva::microlang {
namespace {

// These tables are indexed by the unit value or the variant index, so their order must follow the
// k* constants and Unit. A swapped entry still compiles and prints the wrong name.
constexpr const char* kTimeUnits[] = {"Weeks", "Days", "Hours", "Minutes"};
constexpr const char* kBoundNames[] = {"LastUpdate", "CurrentTime", "DelayedCurrentTime", "ExactTime"};
constexpr const char* kNumNames[] = {"Literal", "Identifier", "Add", "Sub", "Mul", "Div", "Pow", "Call", "Aggregation"};
constexpr const char* kBoolNames[] = {"Eq", "Ne", "Lt", "Le", "Gt", "Ge", "And", "Or", "Not", "Literal"};

// The length goes first so that neighbouring lists cannot run together. An IfElse with one
// statement s in its first list feeds 1, s, 0; with s in the second list it feeds 0, 1, s.
void hash_list(SipHasher13& h, const auto& items) noexcept {
  h.write_usize(items.size());
  for (const auto& x : items) x.hash_into(h);
}

template <class T>
void append_list(std::string& out, const std::vector<T>& items) {
  out += '[';
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += items[i].debug();
  }
  out += ']';
}

}  // namespace

void hash_raw_identifier(SipHasher13& h, const RawIdentifier& r) noexcept {
  h.write_str(r.name);
  h.write_usize(r.options.size());
  for (const auto& [name, value] : r.options) {
    // A positional option feeds only its index here, a named one its index and then its name.
    h.write_usize(name.v.index());
    if (!name.is_positional()) h.write_str(std::get<1>(name.v));
    // This constant word is part of the hash input of every option, so it has to stay between the
    // name and the value.
    h.write_usize(0);
    h.write_str(value.text());
  }
  // Two identifiers that differ only in position feed different input.
  h.write_u64(r.position);
}

// Multiplies the count by the unit's length in milliseconds: Weeks(2) is 2 * 604,800,000 =
// 1,209,600,000. A negative count is not refused and gives a negative delay.
std::optional<std::int64_t> TimeExpr::millis() const noexcept {
  constexpr std::int64_t kMinute = 60'000;
  std::int64_t unit_ms = kMinute;
  switch (unit) {
    case Unit::Weeks: unit_ms = 7 * 24 * 60 * kMinute; break;
    case Unit::Days: unit_ms = 24 * 60 * kMinute; break;
    case Unit::Hours: unit_ms = 60 * kMinute; break;
    case Unit::Minutes: break;
  }
  std::int64_t ms = 0;
  // The builtin reports overflow instead of wrapping. The largest count of weeks that still fits
  // is 15,250,284,452.
  if (__builtin_mul_overflow(count, unit_ms, &ms)) return std::nullopt;
  return ms;
}

// Feeds the unit and count as written, not the duration, so Days(7) and Weeks(1) differ here as
// they do under ==, although millis() agrees for both.
void TimeExpr::hash_into(SipHasher13& h) const noexcept {
  h.write_usize(static_cast<std::size_t>(unit));
  h.write_i64(count);
}

std::string TimeExpr::debug() const {
  return std::string(kTimeUnits[static_cast<int>(unit)]) + "(" + std::to_string(count) + ")";
}

void BoundExpr::hash_into(SipHasher13& h) const noexcept {
  h.write_usize(v.index());
  if (v.index() == kDelayedCurrentTime) std::get<kDelayedCurrentTime>(v).hash_into(h);
  if (v.index() == kExactTime) std::get<kExactTime>(v).hash_into(h);
}

std::string BoundExpr::debug() const {
  std::string out = kBoundNames[v.index()];
  if (v.index() == kDelayedCurrentTime) out.append("(").append(std::get<kDelayedCurrentTime>(v).debug()).append(")");
  if (v.index() == kExactTime) out.append("(").append(std::get<kExactTime>(v).debug()).append(")");
  return out;
}

// Written by hand because of the exact-time case. Window's default comparison uses it, and so does
// that of an aggregation in NumExpr, so a tree holding an exact time that fails is_normal() is
// unequal even to its own copy.
bool operator==(const BoundExpr& a, const BoundExpr& b) noexcept {
  if (a.v.index() != b.v.index()) return false;
  switch (a.v.index()) {
    case BoundExpr::kDelayedCurrentTime:
      return std::get<BoundExpr::kDelayedCurrentTime>(a.v) == std::get<BoundExpr::kDelayedCurrentTime>(b.v);
    case BoundExpr::kExactTime: {
      Decimal x = std::get<BoundExpr::kExactTime>(a.v), y = std::get<BoundExpr::kExactTime>(b.v);
      return x.is_normal() && y.is_normal() && x == y;
    }
    default:
      // LastUpdate and CurrentTime carry no payload, so the equal index already decides.
      return true;
  }
}

void Window::hash_into(SipHasher13& h) const noexcept {
  begin.hash_into(h);
  end.hash_into(h);
}

std::string Window::debug() const { return "Window { begin: " + begin.debug() + ", end: " + end.debug() + " }"; }

void Identifier::hash_into(SipHasher13& h) const noexcept {
  // The index keeps a field and a local name apart even where their payloads would feed the same
  // input.
  h.write_usize(v.index());
  switch (v.index()) {
    case kUnchecked: hash_raw_identifier(h, std::get<kUnchecked>(v).value); break;
    case kField: hash_field_into(h, std::get<kField>(v)); break;
    default: h.write_str(std::get<kLocal>(v)); break;
  }
}

std::string Identifier::debug() const {
  switch (v.index()) {
    case kUnchecked: return "Unchecked(" + std::get<kUnchecked>(v).value.debug() + ")";
    case kField: return "Field(" + std::get<kField>(v).debug() + ")";
    default: return "Local(" + debug_quoted(std::get<kLocal>(v)) + ")";
  }
}

void VecExpr::hash_into(SipHasher13& h) const noexcept {
  h.write_usize(v.index());
  if (v.index() == kCall1) h.write_str(std::get<0>(std::get<kCall1>(v)));
  // identifier() picks the identifier out of either variant, so only the function name of a Call1
  // needs a branch of its own, and it goes in before the identifier.
  identifier().hash_into(h);
}

std::string VecExpr::debug() const {
  if (v.index() == kIdentifier) return "Identifier(" + identifier().debug() + ")";
  return "Call1(" + debug_quoted(std::get<0>(std::get<kCall1>(v))) + ", " + identifier().debug() + ")";
}

void NumExpr::hash_into(SipHasher13& h) const noexcept {
  h.write_usize(v.index());
  switch (v.index()) {
    case kLiteral: std::get<kLiteral>(v).hash_into(h); break;
    case kIdentifier: std::get<kIdentifier>(v).hash_into(h); break;
    case kCall: {
      const auto& [name, args] = std::get<kCall>(v);
      h.write_str(name);
      hash_list(h, args);
      break;
    }
    case kAggregation: {
      const auto& [name, series, window] = std::get<kAggregation>(v);
      h.write_str(name);
      series.hash_into(h);
      window.hash_into(h);
      break;
    }
    // Add to Pow share one payload type, so only the index written above tells a + b from a - b. A
    // new variant without its own case would land here, and operands() would end the program: its
    // std::get throws inside a noexcept function.
    default:
      std::get<0>(operands())->hash_into(h);
      std::get<1>(operands())->hash_into(h);
  }
}

std::string NumExpr::debug() const {
  std::string out = kNumNames[v.index()];
  out += '(';
  switch (v.index()) {
    case kLiteral: out += std::get<kLiteral>(v).debug(); break;
    case kIdentifier: out += std::get<kIdentifier>(v).debug(); break;
    case kCall: {
      const auto& [name, args] = std::get<kCall>(v);
      append_debug_quoted(out, name);
      out += ", ";
      append_list(out, args);
      break;
    }
    case kAggregation: {
      const auto& [name, series, window] = std::get<kAggregation>(v);
      append_debug_quoted(out, name);
      out += ", " + series.debug() + ", " + window.debug();
      break;
    }
    default:
      out += std::get<0>(operands())->debug() + ", " + std::get<1>(operands())->debug();
  }
  // Closes the parenthesis opened before the switch, so each case appends only its payload.
  out += ')';
  return out;
}

void BoolExpr::hash_into(SipHasher13& h) const noexcept {
  h.write_usize(v.index());
  // The tests split the index range: 0 to 5 are comparisons over numeric nodes, 6 and 7 join two
  // conditions, 8 holds one, and what remains must be the literal.
  if (is_comparison()) {
    std::get<0>(comparison())->hash_into(h);
    std::get<1>(comparison())->hash_into(h);
  } else if (v.index() == kAnd || v.index() == kOr) {
    std::get<0>(logic_operands())->hash_into(h);
    std::get<1>(logic_operands())->hash_into(h);
  } else if (v.index() == kNot) {
    std::get<kNot>(v)->hash_into(h);
  } else {
    // The literal is a single byte, unlike the index: true feeds the word 9 and then the byte 1.
    h.write_u8(std::get<kLiteral>(v) ? 1 : 0);
  }
}

std::string BoolExpr::debug() const {
  std::string out = kBoolNames[v.index()];
  out += '(';
  if (is_comparison())
    out += std::get<0>(comparison())->debug() + ", " + std::get<1>(comparison())->debug();
  else if (v.index() == kAnd || v.index() == kOr)
    out += std::get<0>(logic_operands())->debug() + ", " + std::get<1>(logic_operands())->debug();
  else if (v.index() == kNot)
    out += std::get<kNot>(v)->debug();
  else
    out += std::get<kLiteral>(v) ? "true" : "false";
  out += ')';
  return out;
}

void Statement::hash_into(SipHasher13& h) const noexcept {
  h.write_usize(v.index());
  switch (v.index()) {
    case kAssign:
      h.write_str(std::get<0>(std::get<kAssign>(v)));
      std::get<1>(std::get<kAssign>(v))->hash_into(h);
      break;
    // Condition, then-list, else-list: the text in debug() keeps the same order.
    case kIfElse: {
      const auto& [cond, then_list, else_list] = std::get<kIfElse>(v);
      cond->hash_into(h);
      hash_list(h, then_list);
      hash_list(h, else_list);
      break;
    }
    default: std::get<kReturn>(v)->hash_into(h);
  }
}

std::string Statement::debug() const {
  switch (v.index()) {
    case kAssign:
      return "Assign(" + debug_quoted(std::get<0>(std::get<kAssign>(v))) + ", " +
             std::get<1>(std::get<kAssign>(v))->debug() + ")";
    case kIfElse: {
      const auto& [cond, then_list, else_list] = std::get<kIfElse>(v);
      std::string out = "IfElse(" + cond->debug() + ", ";
      append_list(out, then_list);
      out += ", ";
      // An empty else-list still prints, as [], so the text has three parts for every IfElse.
      append_list(out, else_list);
      return out + ")";
    }
    default: return "Return(" + std::get<kReturn>(v)->debug() + ")";
  }
}

}  // namespace dva::microlang
