#include "config/document.hpp"

#include "serial/serial.hpp"

namespace cfg = dva::config;
using dva::serial::Enum;
using dva::serial::Record;
using dva::serial::UnitEnum;

const Record<cfg::ConfigVersion>& dva::serial::Codec<cfg::ConfigVersion>::describe() {
  static const Record<cfg::ConfigVersion> r =
      Record<cfg::ConfigVersion>("ConfigVersion")
          .field("common", &cfg::ConfigVersion::common)
          .field("agents", &cfg::ConfigVersion::agents)
          .defaults()
          .flatten("simulation_or_backtest_environment", &cfg::ConfigVersion::simulation_or_backtest_environment)
          .field("spot", &cfg::ConfigVersion::spot)
          .deny_unknown_fields();
  return r;
}

const Enum<cfg::ConfigFile>& dva::serial::Codec<cfg::ConfigFile>::describe() {
  static const Enum<cfg::ConfigFile> e =
      Enum<cfg::ConfigFile>("ConfigFile").variant("1.0.0").newtype().internally_tagged("version");
  return e;
}

namespace {

// The tag alone: reading it walks the root's keys for "version" and judges
// its value, without looking at the rest.
enum class VersionTag : std::uint8_t { V100 };

}  // namespace

DVA_SERIAL_UNIT_ENUM(VersionTag);

const UnitEnum<VersionTag>& dva::serial::Codec<VersionTag>::describe() {
  static const UnitEnum<VersionTag> e = UnitEnum<VersionTag>("ConfigFile").variant("1.0.0").internally_tagged("version");
  return e;
}

namespace dva::config {

namespace {

// The tree is read twice (tag, then document), so it is not handed over for
// moving out of.
Result<ConfigFile, serial::Error> read_tree(const serial::Value& root, const serial::ReadContext& ctx,
                                            const std::string& trailing) {
  serial::Decoder d(root, ctx);
  if (const serial::Value* e = root.first_error()) return serial::fail_positioned(e->text());
  VersionTag tag{};
  DVA_CHECK(serial::Codec<VersionTag>::read(d, tag));
  if (!trailing.empty()) return serial::fail_positioned(trailing);
  ConfigFile out;
  DVA_CHECK(serial::Codec<ConfigFile>::read(d, out));
  return out;
}

}  // namespace

Result<ConfigFile, serial::Error> read_config_json(std::string_view text) {
  serial::JsonDocument doc = serial::parse_json_document(text);
  serial::ReadContext ctx{serial::Source::JsonText, text, serial::NullText::UnitValue, false};
  return read_tree(doc.root, ctx, doc.trailing_error);
}

Result<ConfigFile, serial::Error> read_config_yaml(std::string_view text) {
  serial::YamlDocument doc = serial::parse_yaml_document(text);
  serial::ReadContext ctx{serial::Source::Yaml, {}, serial::NullText::UnitValue, false};
  return read_tree(doc.root, ctx, doc.after_error);
}

}  // namespace dva::config
