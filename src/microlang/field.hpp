// What the condition language needs of simulator fields and of the field
// registry: a field compared, hashed, printed and stored, and a registry that
// resolves composed names to fields and prints fields back.
//
// Until the field registry's own types are in, a field is held here by its
// printed name and the registry resolves names of two or three parts that it
// knows; the rest of the library reaches fields only through the names below.
#pragma once

#include <set>
#include <string>

#include "base/error.hpp"
#include "base/result.hpp"
#include "base/siphash.hpp"
#include "core/composed_identifier.hpp"
#include "serial/codec.hpp"

namespace dva::microlang {

struct SimulationField {
  std::string name;
  bool global = false;  // the clock's current time or last update

  std::string debug() const { return "BaseField { field: " + name + " }"; }
  friend bool operator==(const SimulationField&, const SimulationField&) = default;
};

// The clock's fields (current time, last update), whose values are not
// recorded in the history.
inline bool field_is_global(const SimulationField& f) noexcept { return f.global; }
inline void hash_field_into(SipHasher13& h, const SimulationField& f) noexcept { h.write_str(f.name); }

struct SimulationFieldHash {
  std::size_t operator()(const SimulationField& f) const noexcept {
    SipHasher13 h;
    hash_field_into(h, f);
    return h.finish();
  }
};

struct RegistryFieldError {
  std::string text;
  std::string message() const { return text; }
};

struct SimulatorRegistry {
  std::set<std::string> known;  // composed names this registry resolves

  Result<SimulationField, RegistryFieldError> parse_field(const ComposedIdentifier& id) const {
    if (id.components.size() == 1) {
      std::string n(id.components[0]);
      if (n == "current_time" || n == "last_update") return SimulationField{n, true};
      return err(RegistryFieldError{"Error parsing field: Unknown field " + n});
    }
    if (id.components.size() > 3) return err(RegistryFieldError{"Invalid identifier " + id.text()});
    if (!known.count(id.text())) return err(RegistryFieldError{"Unknown protocol " + std::string(id.components[0])});
    return SimulationField{id.text(), false};
  }
  Result<std::string, ChainedError> field_to_string(const SimulationField& f) const {
    if (!f.global && !known.count(f.name)) return err(ChainedError("Parser was switched during runtime"));
    return f.name;
  }
  friend bool operator==(const SimulatorRegistry&, const SimulatorRegistry&) = default;
};

}  // namespace dva::microlang

template <>
struct dva::serial::Codec<dva::microlang::SimulationField> {
  static Status read(const Decoder& d, dva::microlang::SimulationField& out) { return d.read_string(out.name); }
  static void write(Encoder& e, const dva::microlang::SimulationField& v) { e.string(v.name); }
  static const TypeInfo& type() { return Codec<std::string>::type(); }
};

template <>
struct dva::serial::Codec<dva::microlang::SimulatorRegistry> {
  static Status read(const Decoder& d, dva::microlang::SimulatorRegistry& out) {
    std::vector<std::string> names;
    DVA_CHECK(Codec<std::vector<std::string>>::read(d, names));
    out.known = {names.begin(), names.end()};
    return {};
  }
  static void write(Encoder& e, const dva::microlang::SimulatorRegistry& v) {
    Codec<std::vector<std::string>>::write(e, {v.known.begin(), v.known.end()});
  }
  static const TypeInfo& type() { return Codec<std::vector<std::string>>::type(); }
};
