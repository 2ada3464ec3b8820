// Fixed-seed key hashes of the engine's maps (iteration order of the maps is
// insertion order; the hashes only place keys in the index).
#pragma once

#include <cstdint>

#include "core/identifier.hpp"
#include "core/address.hpp"
#include "revertible/hash.hpp"

namespace dva::engine {

struct IdentifierKeyHash {
  std::uint64_t operator()(const Identifier& id) const noexcept {
    rev::FoldHasher h;
    h.write_str(id.as_str());
    return h.finish();
  }
};

// The variant number, then the identifier's bytes or the address's 20 bytes.
struct IdOrAddrKeyHash {
  std::uint64_t operator()(const IdentifierOrAddress& key) const {
    rev::FoldHasher h;
    if (const Identifier* id = key.identifier()) {
      h.write_u64(1);
      h.write_str(id->as_str());
    } else {
      h.write_u64(0);
      const Address20 bytes = key.address()->bytes();
      h.write(bytes.data(), bytes.size());
    }
    return h.finish();
  }
};

// The address's own key hash, the one the pool's positions use too.
struct AddressKeyHash {
  std::uint64_t operator()(const Address& a) const noexcept {
    rev::FoldHasher h;
    hash_append(h, a);
    return h.finish();
  }
};

}  // namespace dva::engine
