// The simulator field an identifier resolves to, as the expression language
// sees it: compared, hashed, printed and stored. Until the field registry's
// own type is in, a field is held here by its printed name.
#pragma once

#include <string>

#include "base/siphash.hpp"
#include "serial/codec.hpp"

namespace dva::microlang {

struct SimulationField {
  std::string name;
  bool global = false;  // the clock's current time or last update

  bool is_global() const noexcept { return global; }
  void hash_into(SipHasher13& h) const noexcept { h.write_str(name); }
  std::string debug() const { return "BaseField { field: " + name + " }"; }
  friend bool operator==(const SimulationField&, const SimulationField&) = default;
};

struct SimulationFieldHash {
  std::size_t operator()(const SimulationField& f) const noexcept {
    SipHasher13 h;
    f.hash_into(h);
    return h.finish();
  }
};

}  // namespace dva::microlang

template <>
struct dva::serial::Codec<dva::microlang::SimulationField> {
  static Status read(const Decoder& d, dva::microlang::SimulationField& out) {
    return d.read_string(out.name);
  }
  static void write(Encoder& e, const dva::microlang::SimulationField& v) { e.string(v.name); }
  static const TypeInfo& type() { return Codec<std::string>::type(); }
};
