#include "vediduzo/cache/cached_result.hpp"

#include <cstring>

#include <sys/random.h>

#include "base/xoshiro.hpp"
#include "vediduzo/cache/call_identity.hpp"

namespace dva::vediduzo {

namespace {

Xoshiro256pp seeded_from_system() noexcept {
  std::array<std::uint8_t, 32> seed{};
  std::size_t got = 0;
  while (got < seed.size()) {
    ssize_t n = ::getrandom(seed.data() + got, seed.size() - got, 0);
    if (n > 0) got += static_cast<std::size_t>(n);
    else if (errno != EINTR) break;
  }
  return Xoshiro256pp::from_seed(seed);
}

}  // namespace

std::uint32_t draw_mismatch_id() noexcept {
  thread_local Xoshiro256pp gen = seeded_from_system();
  return static_cast<std::uint32_t>(gen.next_u64() >> 32);
}

std::string mismatch_path(const std::string& cache_path, std::uint32_t id, std::string_view suffix) {
  std::string out = cache_path;
  out += ".mismatch_";
  out += mismatch_id_text(id);
  out += suffix;
  return out;
}

}  // namespace dva::vediduzo
