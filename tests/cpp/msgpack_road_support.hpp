// Both roads of serial::from_msgpack on the same bytes: the direct one
// (serial/msgpack_cursor.hpp), where it takes the document, must read what the
// value tree reads, and from_msgpack must answer exactly as the tree alone
// (the same value, or the same message).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <random>
#include <string>
#include <string_view>
#include <utility>

#include <gtest/gtest.h>

#include "serial/serial.hpp"
#include "test_support.hpp"

namespace dva::test_support {

struct MsgpackRoads {
  bool direct = false;  // the direct road took the document
  std::string outcome;  // "ok <the value written back as MessagePack, in hex>" or the message
};

template <class T>
MsgpackRoads compare_msgpack_roads(std::string_view bytes,
                                   std::size_t budget = serial::kMsgpackDepthBudget) {
  const auto text = [](const Result<T, serial::Error>& r) {
    return r ? "ok " + hex(serial::to_msgpack(r.value())) : r.error().message;
  };
  const auto tree = serial::from_msgpack_tree<T>(bytes, budget);
  const std::optional<T> direct = serial::from_msgpack_direct<T>(bytes, budget);
  const std::string tree_text = text(tree);
  EXPECT_EQ(text(serial::from_msgpack<T>(bytes, budget)), tree_text) << hex(bytes);
  if (direct) {
    EXPECT_EQ("ok " + hex(serial::to_msgpack(*direct)), tree_text) << hex(bytes);
  }
  return {direct.has_value(), tree_text};
}

// The bytes spoilt in one of the ways a hostile or broken file is: cut
// short, one byte changed (often to a marker of another kind), one byte
// inserted or dropped; or left whole.
inline std::string spoil_msgpack(std::string bytes, std::mt19937_64& rng) {
  static constexpr std::uint8_t kMarkers[] = {0x00, 0x7f, 0x80, 0x81, 0x90, 0x91, 0xa0, 0xa1, 0xc0, 0xc1, 0xc2,
                                              0xc3, 0xc4, 0xca, 0xcb, 0xcc, 0xcd, 0xce, 0xcf, 0xd0, 0xd3, 0xd4,
                                              0xd9, 0xdc, 0xdd, 0xde, 0xdf, 0xe0, 0xff};
  if (bytes.empty()) return bytes;
  const auto at = [&] { return static_cast<std::size_t>(rng() % bytes.size()); };
  switch (rng() % 6) {
    case 0: bytes.resize(at()); break;
    case 1: bytes[at()] = static_cast<char>(rng()); break;
    case 2: bytes[at()] = static_cast<char>(kMarkers[rng() % std::size(kMarkers)]); break;
    case 3: bytes.insert(at(), 1, static_cast<char>(kMarkers[rng() % std::size(kMarkers)])); break;
    case 4: bytes.erase(at(), 1); break;
    default: break;
  }
  return bytes;
}

// MessagePack values written by hand, in the forms a writer may choose.
namespace mp {
inline std::string be(std::uint64_t v, int width) {
  std::string out;
  for (int i = width - 1; i >= 0; --i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  return out;
}
inline std::string str(const std::string& s) {
  if (s.size() < 32) return std::string(1, static_cast<char>(0xa0 | s.size())) + s;
  if (s.size() < 256) return "\xd9" + be(s.size(), 1) + s;
  return "\xda" + be(s.size(), 2) + s;
}
// The narrowest unsigned form.
inline std::string uint(std::uint64_t v) {
  if (v < 128) return be(v, 1);
  if (v < 256) return "\xcc" + be(v, 1);
  if (v < 65536) return "\xcd" + be(v, 2);
  if (v <= 0xffffffffu) return "\xce" + be(v, 4);
  return "\xcf" + be(v, 8);
}
// Always the eight-byte signed form, whatever the sign.
inline std::string int64(std::int64_t v) { return "\xd3" + be(static_cast<std::uint64_t>(v), 8); }
inline const std::string nil = "\xc0";
inline const std::string no = "\xc2";
inline const std::string yes = "\xc3";
inline std::string f64(double v) {
  std::uint64_t u = 0;
  std::memcpy(&u, &v, sizeof u);
  return "\xcb" + be(u, 8);
}
inline std::string map(std::initializer_list<std::pair<std::string, std::string>> members) {
  std::string out(1, static_cast<char>(0x80 | members.size()));
  for (const auto& [key, value] : members) out += str(key) + value;
  return out;
}
}  // namespace mp

}  // namespace dva::test_support
