#include "config/document.hpp"

#include "core/refused_text.hpp"
#include "serial/repeated_keys.hpp"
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

// The number of "version" keys of the document's root.
std::size_t version_keys(const serial::Value& root) {
  if (root.kind() != serial::Kind::Object) return 0;
  std::size_t n = 0;
  for (std::size_t i = 0; i < root.size(); ++i) {
    const serial::Value& k = root.key(i);
    if (k.kind() == serial::Kind::String && k.text() == "version") ++n;
  }
  return n;
}

// The tree is read twice: the tag looks without taking anything, then the
// document, read once, takes its texts and free-form values out of the tree
// instead of copying them.
Result<ConfigFile, serial::Error> read_tree(serial::Value& root, serial::Source source, std::string_view text,
                                            const std::string& trailing) {
  const auto refused = [&](serial::Error e) -> Result<ConfigFile, serial::Error> {
    e = serial::with_fault_place(root, std::move(e));
    // The reading took texts out of the tree: the place is looked up in a
    // fresh one.
    if (source == serial::Source::JsonText && !e.positioned && !e.path.empty())
      e = serial::with_json_position(serial::parse_json_document(text).root, text, std::move(e));
    e.message = message_with_refused_place(e);
    // libyaml hands a merge key over as the key "<<"; nothing reads it.
    if (source == serial::Source::Yaml && e.path.find("[\"<<\"]") != std::string::npos)
      e.message += ": YAML merge keys (<<) are not read; write the keys themselves";
    return err(std::move(e));
  };
  if (const serial::Value* e = root.first_error()) return refused(serial::Error{e->text(), true});
  // A key written twice would read as its later value, whatever map holds it.
  if (serial::Status once = serial::refuse_repeated_keys(root, source == serial::Source::JsonText ? text : "");
      !once)
    return refused(std::move(once).error());
  const serial::ReadContext look{source, text, serial::NullText::UnitValue, false};
  VersionTag tag{};
  if (serial::Status read = serial::Codec<VersionTag>::read(serial::Decoder(root, look), tag); !read) {
    serial::Error e = std::move(read).error();
    // Written once, the key's value is what was refused: placed under it.
    if (e.path.empty() && version_keys(root) == 1) e = serial::within_field(std::move(e), "version");
    return refused(std::move(e));
  }
  if (!trailing.empty()) return serial::fail_positioned(trailing);
  const serial::ReadContext take{source, text, serial::NullText::UnitValue, true};
  ConfigFile out;
  serial::Status read = serial::Codec<ConfigFile>::read(serial::Decoder(root, take), out);
  if (!read) return refused(std::move(read).error());
  return out;
}

}  // namespace

Result<ConfigFile, serial::Error> read_config_json(std::string_view text) {
  serial::JsonDocument doc = serial::parse_json_document(text);
  return read_tree(doc.root, serial::Source::JsonText, text, doc.trailing_error);
}

Result<ConfigFile, serial::Error> read_config_yaml(std::string_view text) {
  serial::YamlDocument doc = serial::parse_yaml_document(text);
  return read_tree(doc.root, serial::Source::Yaml, {}, doc.after_error);
}

}  // namespace dva::config
