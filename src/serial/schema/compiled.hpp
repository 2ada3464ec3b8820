// The compiled form of a schema, shared by the compiler (compiler.cpp) and
// the validator (validator.cpp): one node per schema object, sub-schemas and
// references by node index, every keyword already checked and converted
// (patterns compiled, numbers read, references resolved).
#pragma once

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/result.hpp"
#include "serial/schema/formats.hpp"
#include "serial/schema/exact_decimal.hpp"
#include "serial/schema/regex.hpp"
#include "serial/schema/validator.hpp"
#include "serial/value.hpp"

namespace dva::serial {

namespace compiled {

enum TypeBit : std::uint8_t {
  kNull = 1,
  kBoolean = 2,
  kObject = 4,
  kArray = 8,
  kNumber = 16,
  kString = 32,
  kInteger = 64,
};

// A bound of "maximum" and the like. The long double holds every double and
// every 64-bit integer exactly; integers beyond 64 bits (kept as digits) are
// compared as exact decimals instead.
struct Bound {
  long double value = 0;
  std::optional<ExactDecimal> exact;  // nothing for a non-finite float
  bool beyond_64_bits = false;
};

struct Dependency {
  std::string key;
  std::vector<std::string> names;  // property form
  int schema = -1;                 // schema form
};

struct Node {
  bool is_bool = false;
  bool accept = true;  // boolean schemas
  int ref = -1;        // resolved "$ref" target
  int missing = -1;    // unresolved "$ref": index of its URL
  std::uint8_t types = 0;

  std::vector<Value> enum_values;
  bool has_enum = false;
  std::optional<Value> const_value;

  std::optional<ExactDecimal> multiple_of;
  std::optional<std::uint64_t> whole_multiple_of;  // the same, when a whole number below 2^64
  std::optional<Bound> maximum, exclusive_maximum, minimum, exclusive_minimum;
  std::optional<std::uint64_t> max_length, min_length, max_items, min_items, max_props, min_props;
  std::optional<Regex> pattern;
  SchemaFormat format = SchemaFormat::Unknown;
  std::string format_name;

  int items = -1;                 // one schema for all items
  std::vector<int> items_list;    // positional form
  bool items_is_list = false;
  int additional_items = -1;
  bool unique_items = false;
  int contains = -1;

  std::vector<std::string> required;
  std::vector<std::pair<std::string, int>> properties;
  std::vector<std::pair<Regex, int>> pattern_properties;
  int additional_properties = -1;
  std::vector<Dependency> dependencies;
  int property_names = -1;

  std::vector<int> all_of, any_of, one_of;
  int not_ = -1, if_ = -1, then_ = -1, else_ = -1;

  // More than one schema location leads here (directly or through
  // references), so one value may meet this node more than once in a
  // validation: its verdicts are remembered per value.
  bool shared = false;
};

// Calls f with every sub-schema a node applies (not its reference).
template <class F>
void for_each_child(const Node& n, F&& f) {
  for (int i : {n.items, n.additional_items, n.contains, n.additional_properties, n.property_names, n.not_, n.if_,
                n.then_, n.else_})
    if (i >= 0) f(i);
  for (int i : n.items_list) f(i);
  for (const auto& p : n.properties) f(p.second);
  for (const auto& p : n.pattern_properties) f(p.second);
  for (const Dependency& d : n.dependencies)
    if (d.schema >= 0) f(d.schema);
  for (const std::vector<int>* list : {&n.all_of, &n.any_of, &n.one_of})
    for (int i : *list) f(i);
}
}  // namespace compiled

struct CompiledSchema::Impl {
  Value root;
  std::vector<compiled::Node> nodes;
  std::vector<std::string> missing_urls;
  int root_node = 0;
};

namespace compiled {

// Compiles im.root into im: nodes, the root node and the URLs of references
// that resolve nowhere. A malformed schema fails with a message naming the
// keyword's location as a JSON pointer.
Result<void, ChainedError> compile_into(CompiledSchema::Impl& im);

inline void append_pointer_token(std::string& p, std::string_view t) {
  p += '/';
  for (char c : t) {
    if (c == '~')
      p += "~0";
    else if (c == '/')
      p += "~1";
    else
      p += c;
  }
}

inline bool is_number(const Value& v) { return v.kind() == Kind::UInt || v.kind() == Kind::Int || v.kind() == Kind::Float; }

inline long double number_of(const Value& v) {
  switch (v.kind()) {
    case Kind::UInt: return static_cast<long double>(v.as_uint());
    case Kind::Int: return static_cast<long double>(v.as_int());
    default:
      if (v.flags() & Value::kNumberText) return std::strtold(v.text().c_str(), nullptr);
      return static_cast<long double>(v.as_float());
  }
}

}  // namespace compiled

}  // namespace dva::serial
