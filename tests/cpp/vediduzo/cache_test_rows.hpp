// A small row for the cache tests: a block number and its time, described
// once like the data sets' rows.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

#include "base/time.hpp"
#include "serial/common_codecs.hpp"
#include "serial/record.hpp"

namespace dva::vediduzo::test_rows {

struct Block {
  std::uint64_t number = 0;
  UtcTime timestamp;
  friend bool operator==(const Block&, const Block&) = default;
};

inline Block block(std::uint64_t n, std::int64_t unix_seconds) {
  return Block{n, UtcTime::from_unix(unix_seconds).value()};
}

// A fresh, empty directory under the system's temporary directory.
inline std::filesystem::path fresh_dir(const std::string& name) {
  auto dir = std::filesystem::temp_directory_path() / ("dva_cache_" + name + "_" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

}  // namespace dva::vediduzo::test_rows

DVA_SERIAL_RECORD(dva::vediduzo::test_rows::Block);

inline const dva::serial::Record<dva::vediduzo::test_rows::Block>&
dva::serial::Codec<dva::vediduzo::test_rows::Block>::describe() {
  using dva::vediduzo::test_rows::Block;
  static const Record<Block> r =
      Record<Block>("BlockInfo").field("number", &Block::number).field("timestamp", &Block::timestamp);
  return r;
}
