// Small described types shared by the serial tests, and a reading helper.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "serial/serial.hpp"

namespace st {

struct RawIdentifier {
  std::string name;
  std::vector<std::pair<std::string, std::string>> options;
  std::uint64_t position = 0;
};

enum class Strategy { Hodl, LongToken };

// Externally tagged: unit, newtype, tuple and struct variants.
struct Window {
  std::uint64_t begin = 0;
  std::uint64_t end = 0;
};
using Expr = std::variant<dva::Unit, std::string, std::tuple<std::uint64_t, std::uint64_t>, Window>;

// Internally tagged by "type".
struct Scaled {
  std::string value;
};
struct Unscaled {
  std::string value;
};
using Stored = std::variant<Scaled, Unscaled>;

// Untagged.
using UintParser = std::variant<std::uint64_t, std::string>;

// Flattened enumeration and record, unknown members refused.
struct SimEnv {
  std::uint64_t seed = 0;
};
struct BackEnv {
  std::vector<std::string> token_addresses;
};
using Env = std::variant<SimEnv, BackEnv>;
struct Common {
  std::string numeraire;
};
struct Root {
  Common common;
  std::vector<std::string> agents;
  Env env;
  std::optional<std::uint64_t> spot;
};

struct Row {
  std::uint64_t number = 0;
  std::int32_t tick = 0;
  double rate = 0;
  std::optional<std::string> symbol;
  bool verified = false;
  std::uint8_t decimals = 0;
};

struct WithDefaults {
  std::string name;
  std::uint32_t count = 0;
  std::vector<std::string> tags;
};

}  // namespace st

DVA_SERIAL_RECORD(st::RawIdentifier);
DVA_SERIAL_UNIT_ENUM(st::Strategy);
DVA_SERIAL_RECORD(st::Window);
DVA_SERIAL_ENUM(st::Expr);
DVA_SERIAL_RECORD(st::Scaled);
DVA_SERIAL_RECORD(st::Unscaled);
DVA_SERIAL_ENUM(st::Stored);
DVA_SERIAL_ENUM(st::UintParser);
DVA_SERIAL_RECORD(st::SimEnv);
DVA_SERIAL_RECORD(st::BackEnv);
DVA_SERIAL_ENUM(st::Env);
DVA_SERIAL_RECORD(st::Common);
DVA_SERIAL_RECORD(st::Root);
DVA_SERIAL_RECORD(st::Row);
DVA_SERIAL_RECORD(st::WithDefaults);

namespace st {
struct Pair {
  std::uint64_t a = 0;
  std::uint64_t b = 0;
};
struct BlockNumber {
  std::uint64_t n = 0;
};
struct EmptyState {};
}  // namespace st

DVA_SERIAL_RECORD(st::Pair);
DVA_SERIAL_RECORD(st::BlockNumber);
DVA_SERIAL_RECORD(st::EmptyState);

namespace st {
// Reading T from the value tree of a JSON text: "ok" or the reader's message.
template <class T>
std::string tree_outcome(std::string_view json, dva::serial::NullText nt = dva::serial::NullText::UnitValue) {
  auto v = dva::serial::parse_json(json);
  if (!v) return "syntax: " + v.error().message;
  auto r = dva::serial::from_value<T>(v.value(), nt);
  return r ? "ok" : r.error().message;
}
}  // namespace st
