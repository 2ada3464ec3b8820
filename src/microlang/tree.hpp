// Expression trees of the condition language: numeric expressions, boolean
// conditions, the series an aggregation runs over, the statements of custom
// functions, and the identifiers inside them at their three stages (as
// written, resolved to a simulator field, or a local name).
//
// Every tree is a plain value: each operand is a separately allocated node
// owned by its parent (Box), lists are contiguous, nothing is shared. Copying
// copies every node; hashing feeds the variant index as a 64-bit word and then
// the payload in declaration order. Variants are told by their index, which is
// also their number in the stored form and in hashes (the k* constants).
//
// Copy, hashing, printing and destruction recurse: trees built by the parser
// are bounded in depth (kMaxTreeDepth), stored ones by the JSON reader's
// nesting limit.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "base/result.hpp"
#include "base/siphash.hpp"
#include "core/decimal.hpp"
#include "core/raw_identifier.hpp"
#include "microlang/field.hpp"

namespace dva::microlang {

// The deepest tree the parser builds, counted in nodes from the root to the
// deepest leaf, a call counting twice. A binary node costs two JSON levels in
// the stored form (a call three), a leaf at most about ten, and a condition
// sits about 15 levels deep in the saved state, whose reader stops at 128
// levels: 48 keeps every parsed condition saveable. Parentheses and operands
// entered by the parser count against the same bound.
inline constexpr std::size_t kMaxTreeDepth = 48;

// An owned, never-null child node; copying copies the node.
template <class T>
class Box {
 public:
  Box() = default;
  explicit Box(T v) : p_(std::make_unique<T>(std::move(v))) {}
  Box(const Box& o) : p_(o.p_ ? std::make_unique<T>(*o.p_) : nullptr) {}
  Box(Box&&) noexcept = default;
  Box& operator=(const Box& o) {
    if (this != &o) p_ = o.p_ ? std::make_unique<T>(*o.p_) : nullptr;
    return *this;
  }
  Box& operator=(Box&&) noexcept = default;

  T& operator*() { return *p_; }
  const T& operator*() const { return *p_; }
  T* operator->() { return p_.get(); }
  const T* operator->() const { return p_.get(); }
  bool empty() const noexcept { return !p_; }
  // Makes the box hold a default T (used by readers before they fill it).
  T& emplace() {
    p_ = std::make_unique<T>();
    return *p_;
  }
  friend bool operator==(const Box& a, const Box& b) {
    if (!a.p_ || !b.p_) return a.p_ == b.p_;
    return *a.p_ == *b.p_;
  }

 private:
  std::unique_ptr<T> p_;
};

// A variant payload stored as its one value (a newtype variant), even when
// that value is a record.
template <class T>
struct Newtype {
  T value;
  friend bool operator==(const Newtype&, const Newtype&) = default;
};

// A delay before the current time: weeks, days, hours or minutes.
struct TimeExpr {
  enum class Unit : std::uint8_t { Weeks = 0, Days = 1, Hours = 2, Minutes = 3 };
  Unit unit = Unit::Days;
  std::int64_t count = 0;

  // The delay in whole milliseconds (a week of 7 days of 24 hours), exact;
  // nothing when it leaves the 64-bit range.
  std::optional<std::int64_t> millis() const noexcept;
  void hash_into(SipHasher13& h) const noexcept;
  std::string debug() const;
  friend bool operator==(const TimeExpr&, const TimeExpr&) = default;
};

// One bound of a window.
struct BoundExpr {
  enum : std::size_t { kLastUpdate = 0, kCurrentTime = 1, kDelayedCurrentTime = 2, kExactTime = 3 };
  using Variant = std::variant<Unit, Unit, TimeExpr, Decimal>;
  Variant v;

  static BoundExpr last_update() { return {Variant(std::in_place_index<kLastUpdate>)}; }
  static BoundExpr current_time() { return {Variant(std::in_place_index<kCurrentTime>)}; }
  static BoundExpr delayed(TimeExpr t) { return {Variant(std::in_place_index<kDelayedCurrentTime>, t)}; }
  static BoundExpr exact(Decimal years) { return {Variant(std::in_place_index<kExactTime>, years)}; }

  void hash_into(SipHasher13& h) const noexcept;
  std::string debug() const;
  // Same variant and payload; an exact time holding NaN equals no bound, itself
  // included, and exact times compare by value (2.0 equals 2).
  friend bool operator==(const BoundExpr& a, const BoundExpr& b) noexcept;
};

struct Window {
  BoundExpr begin;
  BoundExpr end;

  void hash_into(SipHasher13& h) const noexcept;
  std::string debug() const;
  friend bool operator==(const Window&, const Window&) = default;
};

// An identifier: as written, resolved to a field, or a local name.
struct Identifier {
  enum : std::size_t { kUnchecked = 0, kField = 1, kLocal = 2 };
  using Variant = std::variant<Newtype<RawIdentifier>, SimulationField, std::string>;
  Variant v;

  static Identifier unchecked(RawIdentifier r) { return {Variant(std::in_place_index<kUnchecked>, Newtype<RawIdentifier>{std::move(r)})}; }
  static Identifier field(SimulationField f) { return {Variant(std::in_place_index<kField>, std::move(f))}; }
  static Identifier local(std::string name) { return {Variant(std::in_place_index<kLocal>, std::move(name))}; }

  void hash_into(SipHasher13& h) const noexcept;
  std::string debug() const;
  friend bool operator==(const Identifier&, const Identifier&) = default;
};

// The series of an aggregation: an identifier's, or a one-argument function
// applied to it element by element.
struct VecExpr {
  enum : std::size_t { kIdentifier = 0, kCall1 = 1 };
  using Call1 = std::tuple<std::string, Identifier>;
  using Variant = std::variant<Identifier, Call1>;
  Variant v;

  const Identifier& identifier() const noexcept {
    return v.index() == kIdentifier ? std::get<kIdentifier>(v) : std::get<1>(std::get<kCall1>(v));
  }
  Identifier& identifier() noexcept {
    return v.index() == kIdentifier ? std::get<kIdentifier>(v) : std::get<1>(std::get<kCall1>(v));
  }

  void hash_into(SipHasher13& h) const noexcept;
  std::string debug() const;
  friend bool operator==(const VecExpr&, const VecExpr&) = default;
};

struct NumExpr {
  enum : std::size_t {
    kLiteral = 0,
    kIdentifier = 1,
    kAdd = 2,
    kSub = 3,
    kMul = 4,
    kDiv = 5,
    kPow = 6,
    kCall = 7,
    kAggregation = 8,
  };
  using Binary = std::tuple<Box<NumExpr>, Box<NumExpr>>;
  using Call = std::tuple<std::string, std::vector<NumExpr>>;
  using Aggregation = std::tuple<std::string, VecExpr, Window>;
  using Variant = std::variant<Decimal, Identifier, Binary, Binary, Binary, Binary, Binary, Call, Aggregation>;
  Variant v;

  static NumExpr literal(Decimal d) { return {Variant(std::in_place_index<kLiteral>, d)}; }
  static NumExpr identifier(Identifier id) { return {Variant(std::in_place_index<kIdentifier>, std::move(id))}; }
  template <std::size_t Op>
  static NumExpr binary(NumExpr l, NumExpr r) {
    static_assert(Op >= kAdd && Op <= kPow);
    return {Variant(std::in_place_index<Op>, Box<NumExpr>(std::move(l)), Box<NumExpr>(std::move(r)))};
  }
  static NumExpr call(std::string name, std::vector<NumExpr> args) {
    return {Variant(std::in_place_index<kCall>, std::move(name), std::move(args))};
  }
  static NumExpr aggregation(std::string name, VecExpr series, Window w) {
    return {Variant(std::in_place_index<kAggregation>, std::move(name), std::move(series), std::move(w))};
  }

  bool is_binary() const noexcept { return v.index() >= kAdd && v.index() <= kPow; }
  // The operands of Add, Sub, Mul, Div or Pow (is_binary() must hold).
  const Binary& operands() const noexcept { return const_cast<NumExpr*>(this)->operands(); }
  Binary& operands() noexcept {
    switch (v.index()) {
      case kAdd: return std::get<kAdd>(v);
      case kSub: return std::get<kSub>(v);
      case kMul: return std::get<kMul>(v);
      case kDiv: return std::get<kDiv>(v);
      default: return std::get<kPow>(v);
    }
  }

  void hash_into(SipHasher13& h) const noexcept;
  std::string debug() const;
  friend bool operator==(const NumExpr&, const NumExpr&) = default;
};

struct BoolExpr {
  enum : std::size_t {
    kEq = 0,
    kNe = 1,
    kLt = 2,
    kLe = 3,
    kGt = 4,
    kGe = 5,
    kAnd = 6,
    kOr = 7,
    kNot = 8,
    kLiteral = 9,
  };
  using Compare = std::tuple<Box<NumExpr>, Box<NumExpr>>;
  using Logic = std::tuple<Box<BoolExpr>, Box<BoolExpr>>;
  using Variant = std::variant<Compare, Compare, Compare, Compare, Compare, Compare, Logic, Logic, Box<BoolExpr>, bool>;
  Variant v;

  template <std::size_t Op>
  static BoolExpr compare(NumExpr l, NumExpr r) {
    static_assert(Op <= kGe);
    return {Variant(std::in_place_index<Op>, Box<NumExpr>(std::move(l)), Box<NumExpr>(std::move(r)))};
  }
  template <std::size_t Op>
  static BoolExpr logic(BoolExpr l, BoolExpr r) {
    static_assert(Op == kAnd || Op == kOr);
    return {Variant(std::in_place_index<Op>, Box<BoolExpr>(std::move(l)), Box<BoolExpr>(std::move(r)))};
  }
  static BoolExpr negation(BoolExpr e) { return {Variant(std::in_place_index<kNot>, Box<BoolExpr>(std::move(e)))}; }
  static BoolExpr literal(bool b) { return {Variant(std::in_place_index<kLiteral>, b)}; }

  bool is_comparison() const noexcept { return v.index() <= kGe; }
  // The operands of a comparison (is_comparison() must hold).
  const Compare& comparison() const noexcept { return const_cast<BoolExpr*>(this)->comparison(); }
  Compare& comparison() noexcept {
    switch (v.index()) {
      case kEq: return std::get<kEq>(v);
      case kNe: return std::get<kNe>(v);
      case kLt: return std::get<kLt>(v);
      case kLe: return std::get<kLe>(v);
      case kGt: return std::get<kGt>(v);
      default: return std::get<kGe>(v);
    }
  }
  // The operands of And or Or.
  const Logic& logic_operands() const noexcept { return const_cast<BoolExpr*>(this)->logic_operands(); }
  Logic& logic_operands() noexcept { return v.index() == kAnd ? std::get<kAnd>(v) : std::get<kOr>(v); }

  void hash_into(SipHasher13& h) const noexcept;
  std::string debug() const;
  friend bool operator==(const BoolExpr&, const BoolExpr&) = default;
};

// One step of a custom function's body.
struct Statement {
  enum : std::size_t { kAssign = 0, kIfElse = 1, kReturn = 2 };
  using Assign = std::tuple<std::string, Box<NumExpr>>;
  using IfElse = std::tuple<Box<BoolExpr>, std::vector<Statement>, std::vector<Statement>>;
  using Variant = std::variant<Assign, IfElse, Box<NumExpr>>;
  Variant v;

  static Statement assign(std::string name, NumExpr e) {
    return {Variant(std::in_place_index<kAssign>, std::move(name), Box<NumExpr>(std::move(e)))};
  }
  static Statement if_else(BoolExpr c, std::vector<Statement> then_list, std::vector<Statement> else_list) {
    return {Variant(std::in_place_index<kIfElse>, Box<BoolExpr>(std::move(c)), std::move(then_list),
                    std::move(else_list))};
  }
  static Statement ret(NumExpr e) { return {Variant(std::in_place_index<kReturn>, Box<NumExpr>(std::move(e)))}; }

  void hash_into(SipHasher13& h) const noexcept;
  std::string debug() const;
  friend bool operator==(const Statement&, const Statement&) = default;
};

// The hash input of a raw identifier: name, options, position.
void hash_raw_identifier(SipHasher13& h, const RawIdentifier& r) noexcept;
// The digest of a tree's hash input under the key (0, 0).
template <class T>
std::uint64_t structural_hash(const T& tree) noexcept {
  SipHasher13 h;
  tree.hash_into(h);
  return h.finish();
}

}  // namespace dva::microlang
