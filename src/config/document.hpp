// The configuration document, version "1.0.0", from JSON or YAML text. The
// text is parsed whole into a value tree first (syntax errors and the
// "version" tag are reported with their place in JSON text, ahead of
// anything else), then the root record and its sections are read from that
// tree with the same rules and messages for both formats, taking their texts
// and free-form values out of it rather than copying them. The first failure
// rejects the whole document.
//
// Failures in the order they can occur: the text's syntax; the tag ("missing
// field `version`", "duplicate field `version`", "unknown variant `1.0`,
// expected `1.0.0`", "invalid type: integer `1`, expected variant
// identifier"); text after the root value ("trailing characters at line L
// column C"); errors inside "common", "agents" and "spot" as their keys are
// met; "missing field `common`"; the environment ("no variant of enum
// SimulationOrBacktestEnvironment found in flattened data", or an error
// inside it); the first key nobody took ("unknown field `<key>`").
#pragma once

#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.hpp"
#include "config/agents.hpp"
#include "config/common.hpp"
#include "config/environment.hpp"
#include "config/spot.hpp"
#include "serial/error.hpp"
#include "serial/debug.hpp"
#include "serial/record.hpp"

namespace dva::config {

struct ConfigVersion {
  CommonConfig common;
  std::vector<Agent> agents;
  SimulationOrBacktestEnvironment simulation_or_backtest_environment;
  std::optional<SpotList> spot;
};

// Tagged by its "version" key; "1.0.0" is the only version.
using ConfigFile = std::variant<ConfigVersion>;

Result<ConfigFile, serial::Error> read_config_json(std::string_view text);
Result<ConfigFile, serial::Error> read_config_yaml(std::string_view text);

}  // namespace dva::config

DVA_SERIAL_RECORD(dva::config::ConfigVersion);
DVA_SERIAL_ENUM(dva::config::ConfigFile);

// Version100(ConfigVersion { ... }).
template <>
struct dva::serial::Debug<dva::config::ConfigFile> {
  static void append(std::string& out, const dva::config::ConfigFile& v) {
    out += "Version100(";
    append_debug(out, std::get<0>(v));
    out += ')';
  }
};
