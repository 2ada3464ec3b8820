/*
 * Hashes one contiguous buffer in a single pass with Crypto++ and returns the digest.
 */
#include "base/keccak.hpp"

#include <cryptopp/keccak.h>

namespace dva {

Keccak256Digest keccak256(const void* data, std::size_t len) {
  Keccak256Digest out;
  CryptoPP::Keccak_256 hash;
  hash.Update(static_cast<const CryptoPP::byte*>(data), len);
  hash.Final(out.data());
  return out;
}

}  // namespace dva
