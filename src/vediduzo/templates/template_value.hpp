// TemplateValue: what a SQL template sees. Text, numbers, flags, none,
// lists and records (members in insertion order), and the undefined value a
// missing name or member gives, which fails wherever it is used except in
// an `is defined` test. Lists and records are shared, so copying a value
// copies no elements.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace dva::vediduzo {

class TemplateValue {
 public:
  using List = std::vector<TemplateValue>;
  using Members = std::vector<std::pair<std::string, TemplateValue>>;
  enum class Kind : std::uint8_t { Undefined, None, Bool, Int, Float, String, List, Record };

  TemplateValue() = default;  // none
  static TemplateValue none() { return {}; }
  // `why` is the whole failure text of using it ("'x' is undefined").
  static TemplateValue undefined(std::string why);
  static TemplateValue boolean(bool b);
  static TemplateValue integer(std::int64_t i);
  static TemplateValue unsigned_integer(std::uint64_t u);
  static TemplateValue integer_wide(__int128 i);
  static TemplateValue floating(double f);
  static TemplateValue text(std::string s);
  // Text written into the SQL as it is, never escaped: the output of
  // functions that build SQL themselves.
  static TemplateValue safe_text(std::string s);
  static TemplateValue list(List items);
  static TemplateValue record(Members members);

  Kind kind() const noexcept { return kind_; }
  bool is_undefined() const noexcept { return kind_ == Kind::Undefined; }
  bool is_safe() const noexcept { return safe_; }
  bool as_bool() const noexcept { return std::get<bool>(v_); }
  __int128 as_int() const noexcept { return std::get<__int128>(v_); }
  double as_float() const noexcept { return std::get<double>(v_); }
  // Text, or the failure text of an undefined value.
  const std::string& as_text() const noexcept { return std::get<std::string>(v_); }
  const List& as_list() const noexcept { return *std::get<std::shared_ptr<const List>>(v_); }
  const Members& as_record() const noexcept { return *std::get<std::shared_ptr<const Members>>(v_); }
  // A record's member, or nullptr.
  const TemplateValue* member(std::string_view name) const noexcept;

  // Python's truth: none, false, 0, 0.0, "" and empty lists and records are
  // false.
  bool truthy() const noexcept;
  // The type name the engine's messages use ("str", "int", "list", ...).
  std::string_view type_name() const noexcept;

 private:
  template <class T>
  static TemplateValue make(Kind kind, T&& v) {
    TemplateValue out;
    out.kind_ = kind;
    out.v_ = std::forward<T>(v);
    return out;
  }

  Kind kind_ = Kind::None;
  bool safe_ = false;
  std::variant<std::monostate, bool, __int128, double, std::string, std::shared_ptr<const List>,
               std::shared_ptr<const Members>>
      v_;
};

// Python's ==: numbers (flags included) by value, texts by bytes, lists by
// elements, records by members whatever their order; different kinds differ.
bool template_equal(const TemplateValue& a, const TemplateValue& b);

}  // namespace dva::vediduzo
