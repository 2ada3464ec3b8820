/*
 * Finds custom functions by key and argument count, condenses a start date and a whole function
 * set into one 64-bit signature, and describes how both types are stored. Both lookups share one
 * test, so they cannot disagree on what counts as found. Lookups return pointers into the caller's
 * map, which must outlive them.
 */
#include "microlang/custom_function.hpp"

#include <limits>

#include "base/cut_short.hpp"
#include "serial/debug.hpp"
#include "microlang/stored_forms.hpp"

namespace dva::microlang {

std::string CustomFunction::debug() const { return serial::debug_text(*this); }

const CustomFunction* custom_function_or_null(const CustomFunctions& functions, std::string_view name,
                                              std::size_t arity) noexcept {
  auto it = functions.find(std::string(name));
  // There is no overloading: a key holds one function, so asking for a two-argument function with
  // one argument gives null, just as an absent key does.
  return it != functions.end() && it->second.args.size() == arity ? &it->second : nullptr;
}

Result<const CustomFunction*, std::string> find_custom_function(const CustomFunctions& functions,
                                                                std::string_view name, std::size_t arity) {
  if (const CustomFunction* f = custom_function_or_null(functions, name, arity)) return f;
  return err("Undefined custom scalar function '" + cut_short(name) + "' (with " + std::to_string(arity) +
             " arguments)");
}

Signature compute_signature(UtcTime start_date, const CustomFunctions& functions) noexcept {
  SipHasher13 h(0, 0);
  for (std::uint32_t w : start_date.hash_words()) h.write_u32(w);
  // std::map keeps its keys in byte order, a proper prefix first.
  for (const auto& [key, f] : functions) {
    h.write_str(key);
    // Hashed besides the key because nothing here forces the two to be equal.
    h.write_str(f.name);
    // The count marks where the arguments end, so they cannot run into the statements that follow.
    h.write_u64(f.args.size());
    for (const auto& a : f.args) h.write_str(a);
    h.write_u64(f.statements.size());
    for (const auto& s : f.statements) s.hash_into(h);
  }
  return Signature{h.finish()};
}

}  // namespace dva::microlang

namespace dva::serial {

const Record<microlang::CustomFunction>& Codec<microlang::CustomFunction>::describe() {
  using microlang::CustomFunction;
  static const Record<CustomFunction> r = Record<CustomFunction>("CustomFunction")
                                              .field("name", &CustomFunction::name)
                                              .field("args", &CustomFunction::args)
                                              .field("statements", &CustomFunction::statements);
  return r;
}

Status Codec<microlang::Signature>::read(const Decoder& d, microlang::Signature& out) {
  // The limit is the full 64-bit range because a hash can take any value in it.
  return d.read_unsigned(out.value, std::numeric_limits<std::uint64_t>::max(), "tuple struct Signature");
}

const TypeInfo& Codec<microlang::Signature>::type() { return Codec<std::uint64_t>::type(); }

}  // namespace dva::serial
