// What a Python-defined observable's `register` registers through its
// `Parameters` view, one record a call that succeeded: kept with the
// observable (protocol_binding.hpp) from its build, so that a restore makes
// the registry again by these records, calling no Python.
//
// Stored form, one member a call, named as the view's method:
//   {"add_uniswap_v3_protocol": {"name": "pool", "token0": "WETH", "token1": "USDC"}}
//   {"add_compound_v2_protocol": {"tokens": ["USDC"]}}
//   {"add_yaml_protocol": {"config": "<text>", "name": "pool", "params": [<values>]}}
//   {"add_json_protocol": {"config": "<text>", "name": "pool", "params": [<values>]}}
//   {"add_common": {"tokens": ["USDC"]}}
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "base/result.hpp"
#include "fields/metric_config.hpp"
#include "microlang/parameters.hpp"
#include "python/errors.hpp"
#include "serial/record.hpp"
#include "serial/value.hpp"

namespace dva::py {

struct UniswapV3Registration {
  std::string name;
  std::string token0;
  std::string token1;
};

struct CompoundV2Registration {
  std::vector<std::string> tokens;
};

enum class ConfigText : unsigned char { Yaml, Json };

// A protocol's metric configuration as written, with its name and the
// values of its components.
template <ConfigText Format>
struct ConfiguredRegistration {
  std::string config;
  std::string name;
  std::vector<serial::Value> params;
};
using YamlRegistration = ConfiguredRegistration<ConfigText::Yaml>;
using JsonRegistration = ConfiguredRegistration<ConfigText::Json>;

struct CommonRegistration {
  std::vector<std::string> tokens;
};

using Registration = std::variant<UniswapV3Registration, CompoundV2Registration, YamlRegistration,
                                  JsonRegistration, CommonRegistration>;

// The configuration text read in its format: the reader's message as the
// Yaml or Json binding error.
template <ConfigText Format>
Result<fields::ProtocolParserConfig, BindingError> read_protocol_config(const std::string& text);

// The registration made in the parameters, as the view's method of its name
// makes it: a refusal is the Parameters binding error (a configuration text
// that does not read, the Yaml or Json one); nothing is registered then.
Result<void, BindingError> apply_registration(const Registration& r, microlang::Parameters& parameters);
// The same for a configured registration whose text the caller has read
// already (the view reads it before converting the values).
template <ConfigText Format>
Result<void, BindingError> apply_configured(const ConfiguredRegistration<Format>& r,
                                            fields::ProtocolParserConfig config, microlang::Parameters& parameters);

}  // namespace dva::py

DVA_SERIAL_RECORD(dva::py::UniswapV3Registration);
DVA_SERIAL_RECORD(dva::py::CompoundV2Registration);
DVA_SERIAL_RECORD(dva::py::YamlRegistration);
DVA_SERIAL_RECORD(dva::py::JsonRegistration);
DVA_SERIAL_RECORD(dva::py::CommonRegistration);
DVA_SERIAL_ENUM(dva::py::Registration);
