// What the condition language uses of simulator fields and of the field
// registry, under the names its trees and passes use.
#pragma once

#include <cstddef>

#include "base/siphash.hpp"
#include "fields/builtin_parsers.hpp"
#include "fields/field.hpp"
#include "fields/registry.hpp"
#include "revertible/hash.hpp"

namespace dva::microlang {

using SimulationField = fields::SimulationField;
using SimulatorRegistry = fields::SimulatorRegistry;
using RegistryFieldError = fields::RegistryFieldError;

// The clock's fields (current time, last update), whose values come from the
// clock instead of the history.
inline bool field_is_global(const SimulationField& f) noexcept {
  return f.kind() == SimulationField::Kind::BaseField && f.field().as<fields::GlobalField>() != nullptr;
}

// The field's own hash feed, written into a structural hash.
void hash_field_into(SipHasher13& h, const SimulationField& f) noexcept;

// The history's key hash: the fields' fold of their feed.
struct SimulationFieldHash {
  std::size_t operator()(const SimulationField& f) const noexcept {
    rev::FoldHasher h;
    hash_append(h, f);
    return h.finish();
  }
};

}  // namespace dva::microlang
