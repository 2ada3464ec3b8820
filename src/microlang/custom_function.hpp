// Custom functions (user-defined scalar functions kept in the parameter set)
// and the parameter signature that binds checked conditions to the start
// date and custom functions they were checked against.
//
// The signature is SipHash-1-3 under the key (0, 0) of: the start date as
// three 32-bit little-endian words (UtcTime::hash_words: the date packed as
// year * 2^13 + day of the year * 2^4 + the year's kind, the seconds within
// the day, the nanoseconds), then, for each custom function in byte order of
// its key: the key and the name (bytes then 0xFF), the number of arguments
// (64-bit) and each argument (bytes then 0xFF), the number of statements
// (64-bit) and each statement's structural hash input. It is stored with the
// state: this layout must not change.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "base/time.hpp"
#include "microlang/tree.hpp"
#include "serial/record.hpp"

namespace dva::microlang {

struct CustomFunction {
  std::string name;
  std::vector<std::string> args;
  std::vector<Statement> statements;

  std::string debug() const;
  friend bool operator==(const CustomFunction&, const CustomFunction&) = default;
};

// By key; the stored object keeps the later of two members of one name.
using CustomFunctions = std::map<std::string, CustomFunction>;

// The function under that key with exactly `arity` arguments, or
// "Undefined custom scalar function '<name>' (with <n> arguments)".
Result<const CustomFunction*, std::string> find_custom_function(const CustomFunctions& functions,
                                                                std::string_view name, std::size_t arity);
// The same lookup without the message.
const CustomFunction* custom_function_or_null(const CustomFunctions& functions, std::string_view name,
                                              std::size_t arity) noexcept;

struct Signature {
  std::uint64_t value = 0;
  // Signature(<value>)
  std::string debug() const { return "Signature(" + std::to_string(value) + ")"; }
  friend bool operator==(const Signature&, const Signature&) = default;
};

Signature compute_signature(UtcTime start_date, const CustomFunctions& functions) noexcept;

}  // namespace dva::microlang

DVA_SERIAL_RECORD(dva::microlang::CustomFunction);

// A signature is stored as the bare integer.
template <>
struct dva::serial::Codec<dva::microlang::Signature> {
  static Status read(const Decoder& d, dva::microlang::Signature& out);
  static void write(Encoder& e, const dva::microlang::Signature& v) { e.uinteger(v.value); }
  static const TypeInfo& type();
};
