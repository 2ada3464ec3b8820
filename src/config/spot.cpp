/*
 * Describes the price entries of a spot list and reads each entry with messages that name the
 * mistake in it. An entry has no tag, and its records skip keys they do not know, so a misspelt
 * kind could pass unnoticed. The reader for Spot therefore sorts the entry's keys first with
 * named_by(), refuses contradictory or misplaced ones, and only then reads the single kind that is
 * left. What it cannot judge goes to the general untagged reader. The order of kinds is shared by
 * Spot, kPriceKinds, own_keys() and read_kind(), and must stay the same in all four.
 */
#include "config/spot.hpp"

#include <array>
#include <cctype>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/cut_short.hpp"

namespace cfg = dva::config;
using dva::serial::Decoder;
using dva::serial::Enum;
using dva::serial::Error;
using dva::serial::Record;
using dva::serial::Status;

const Record<cfg::SpotMuProps>& dva::serial::Codec<cfg::SpotMuProps>::describe() {
  using T = cfg::SpotMuProps;
  static const Record<T> r = Record<T>("SpotMuProps")
                                 .field("s0", &T::s0)
                                 .defaults()
                                 .field("mu", &T::mu)
                                 .defaults()
                                 .field("vol", &T::vol)
                                 .defaults()
                                 .deny_unknown_fields();
  return r;
}

const Record<cfg::SpotMeanProps>& dva::serial::Codec<cfg::SpotMeanProps>::describe() {
  using T = cfg::SpotMeanProps;
  // Serves two kinds: "ou", and "wgn" in its plain form.
  static const Record<T> r = Record<T>("SpotMeanProps")
                                 .field("s0", &T::s0)
                                 .defaults()
                                 .field("mean", &T::mean)
                                 .defaults()
                                 .field("vol", &T::vol)
                                 .defaults()
                                 .deny_unknown_fields();
  return r;
}

const Record<cfg::Calibrated>& dva::serial::Codec<cfg::Calibrated>::describe() {
  static const Record<cfg::Calibrated> r =
      Record<cfg::Calibrated>("Calibrated").field("calibrate", &cfg::Calibrated::calibrate).deny_unknown_fields().map_only();
  return r;
}

const Enum<cfg::WhiteGaussianNoise>& dva::serial::Codec<cfg::WhiteGaussianNoise>::describe() {
  // No key names the form, so the content decides: {"calibrate": ...} fits Calibrated and {"mean":
  // ...} fits Props, as each record refuses the other's keys.
  static const Enum<cfg::WhiteGaussianNoise> e =
      Enum<cfg::WhiteGaussianNoise>("WhiteGaussianNoise").variant("Calibrated").variant("Props").newtype().untagged();
  return e;
}

const Record<cfg::CustomSpot>& dva::serial::Codec<cfg::CustomSpot>::describe() {
  static const Record<cfg::CustomSpot> r = Record<cfg::CustomSpot>("CustomSpot")
                                               .field("timestamps", &cfg::CustomSpot::timestamps)
                                               .field("path", &cfg::CustomSpot::path)
                                               .deny_unknown_fields();
  return r;
}

const Record<cfg::HistoricalSpot>& dva::serial::Codec<cfg::HistoricalSpot>::describe() {
  static const Record<cfg::HistoricalSpot> r =
      Record<cfg::HistoricalSpot>("HistoricalSpot")
          .field("process_start_timestamp", &cfg::HistoricalSpot::process_start_timestamp)
          .defaults()  // an empty list is a historical entry without a start, as {} is
          .deny_unknown_fields();
  return r;
}

// Spot entries skip every key that is not theirs, the other kinds' included.
const Record<cfg::WgnSpot>& dva::serial::Codec<cfg::WgnSpot>::describe() {
  static const Record<cfg::WgnSpot> r =
      Record<cfg::WgnSpot>("Wgn").field("name", &cfg::WgnSpot::name).field("wgn", &cfg::WgnSpot::wgn).alias("WGN");
  return r;
}

const Record<cfg::GbmSpot>& dva::serial::Codec<cfg::GbmSpot>::describe() {
  // The key and its alias have to match the forms in kPriceKinds. If "GBM" were accepted here but
  // missing there, named_by() would take it for a near miss and the entry would be refused.
  static const Record<cfg::GbmSpot> r =
      Record<cfg::GbmSpot>("Gbm").field("name", &cfg::GbmSpot::name).field("gbm", &cfg::GbmSpot::gbm).alias("GBM");
  return r;
}

const Record<cfg::OuSpot>& dva::serial::Codec<cfg::OuSpot>::describe() {
  static const Record<cfg::OuSpot> r =
      Record<cfg::OuSpot>("Ou").field("name", &cfg::OuSpot::name).field("ou", &cfg::OuSpot::ou).alias("OU");
  return r;
}

const Record<cfg::CustomSpotEntry>& dva::serial::Codec<cfg::CustomSpotEntry>::describe() {
  static const Record<cfg::CustomSpotEntry> r = Record<cfg::CustomSpotEntry>("Custom")
                                                    .field("name", &cfg::CustomSpotEntry::name)
                                                    .field("custom", &cfg::CustomSpotEntry::custom);
  return r;
}

const Record<cfg::HistoricalSpotEntry>& dva::serial::Codec<cfg::HistoricalSpotEntry>::describe() {
  static const Record<cfg::HistoricalSpotEntry> r = Record<cfg::HistoricalSpotEntry>("Historical")
                                                        .field("name", &cfg::HistoricalSpotEntry::name)
                                                        .field("historical", &cfg::HistoricalSpotEntry::historical);
  return r;
}

const Enum<cfg::Spot>& dva::serial::Codec<cfg::Spot>::describe() {
  // The position of each variant is its index in Spot and the kind number used throughout the code
  // below.
  static const Enum<cfg::Spot> e = Enum<cfg::Spot>("Spot")
                                       .variant("Wgn")
                                       .variant("Gbm")
                                       .variant("Ou")
                                       .variant("Custom")
                                       .variant("Historical")
                                       .untagged();
  return e;
}

const Record<cfg::SpotList>& dva::serial::Codec<cfg::SpotList>::describe() {
  static const Record<cfg::SpotList> r = Record<cfg::SpotList>("SpotList")
                                             .field("spot_list", &cfg::SpotList::spot_list)
                                             .field("correlation", &cfg::SpotList::correlation)
                                             .defaults();
  return r;
}

namespace {

// A price kind as an entry names it: its accepted keys.
struct PriceKind {
  std::string_view kind;                  // its key in lower case, as messages name it
  std::array<std::string_view, 2> forms;  // the keys that hold it ("" for none)
};
// In the order of the variants of Spot.
constexpr std::array<PriceKind, 5> kPriceKinds{{
    {"wgn", {"wgn", "WGN"}},
    {"gbm", {"gbm", "GBM"}},
    {"ou", {"ou", "OU"}},
    {"custom", {"custom", ""}},
    {"historical", {"historical", ""}},
}};

// The keys of each kind's records, in the order of kPriceKinds, as their
// descriptions name them (wgn's two forms: its plain one, then the
// calibrated one).
const std::array<std::vector<std::string_view>, 5>& own_keys() {
  // Taken from the descriptions so that a field added to a record is known here without further
  // change. The views point into those descriptions, which are statics themselves and outlive the
  // calls.
  static const std::array<std::vector<std::string_view>, 5> keys = [] {
    std::array<std::vector<std::string_view>, 5> out;
    // Appends, because kind 0 is filled from two records: it ends up with s0, mean, vol and
    // calibrate.
    const auto add = [&](std::size_t kind, const dva::serial::RecordInfo& record) {
      for (const auto& field : record.fields) out[kind].push_back(field.name);
    };
    using dva::serial::Codec;
    add(0, Codec<cfg::SpotMeanProps>::describe());
    add(0, Codec<cfg::Calibrated>::describe());
    add(1, Codec<cfg::SpotMuProps>::describe());
    add(2, Codec<cfg::SpotMeanProps>::describe());
    add(3, Codec<cfg::CustomSpot>::describe());
    add(4, Codec<cfg::HistoricalSpot>::describe());
    return out;
  }();
  return keys;
}

// The same key but for case or a plural "s" (Gbm, paths, timestamp).
bool near(std::string_view key, std::string_view target) {
  // Only the key is lowered, so target has to be in lower case already. "Paths" becomes "paths",
  // one longer than "path" and ending in "s", and matches; "timestamp" matches "timestamps" by the
  // last test. Swapped letters, as in "gmb", do not match.
  std::string k(key);
  // The cast to unsigned char is needed because std::tolower is undefined for negative values
  // other than EOF, which a char outside ASCII may have.
  for (char& c : k) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (k == target) return true;
  if (k.size() == target.size() + 1 && k.back() == 's' && k.starts_with(target)) return true;
  return k.size() + 1 == target.size() && target.back() == 's' && target.starts_with(k);
}

// What one key of an entry names.
struct Named {
  enum class How : std::uint8_t { Kind, NearKind, OwnKey } how = How::Kind;
  // A view into the document's key, valid only as long as the value it was taken from.
  std::string_view key;     // as written
  // Stays 0 for OwnKey, where it means nothing; check how before using it.
  std::size_t kind = 0;     // Kind, NearKind
  std::string_view target;  // OwnKey: the records' key it stands for
};

// Tries the strictest reading first. "GBM" is an accepted form but also near "gbm", so the pass
// over exact forms has to be finished before near() is asked, or a correct key would be reported
// as misspelt. Keys of the records come last, and a key matching nothing gives nullopt.
std::optional<Named> named_by(std::string_view key) {
  for (std::size_t k = 0; k < kPriceKinds.size(); ++k) {
    for (std::string_view form : kPriceKinds[k].forms) {
      // Without the test for an empty form, an empty key would equal the unused second slot of
      // "custom" and be taken for that kind.
      if (!form.empty() && key == form) return Named{Named::How::Kind, key, k, {}};
    }
  }
  for (std::size_t k = 0; k < kPriceKinds.size(); ++k) {
    if (near(key, kPriceKinds[k].kind)) return Named{Named::How::NearKind, key, k, {}};
  }
  // Exact matches are sought in all kinds before near ones. The kind is left at 0, since a key
  // such as "vol" belongs to several; kinds_holding() works them out from the target.
  for (bool exact : {true, false}) {
    for (const auto& keys : own_keys()) {
      for (std::string_view own : keys) {
        if (exact ? key == own : near(key, own)) return Named{Named::How::OwnKey, key, 0, own};
      }
    }
  }
  return std::nullopt;
}

// "gbm", "gbm and ou", "wgn, gbm and ou".
std::string kinds_holding(std::string_view own, std::size_t& count) {
  // own has to be a key as the records spell it, so callers pass the target and not the key as
  // written. "vol" gives "wgn, gbm and ou" with a count of 3, "mean" gives "wgn and ou" with 2,
  // and "mu" gives "gbm" with 1.
  std::string out;
  std::vector<std::string_view> kinds;
  for (std::size_t k = 0; k < kPriceKinds.size(); ++k) {
    for (std::string_view key : own_keys()[k]) {
      // A kind is listed once because the two records of wgn share no key.
      if (key == own) kinds.push_back(kPriceKinds[k].kind);
    }
  }
  count = kinds.size();
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    if (i > 0) out += i + 1 == kinds.size() ? " and " : ", ";
    out += kinds[i];
  }
  return out;
}

std::string forms_of(const PriceKind& kind) {
  // Gives "gbm or GBM", but just "custom" where the second slot is empty.
  return kind.forms[1].empty() ? std::string(kind.forms[0])
                               : std::string(kind.forms[0]) + " or " + std::string(kind.forms[1]);
}

// The offending key, as written, becomes the error's path.
Error refusal(std::string message, std::string_view key) {
  return Error{std::move(message), false, std::string(key)};
}

template <std::size_t I>
Status read_kind(const Decoder& d, cfg::Spot& out) {
  using Entry = std::variant_alternative_t<I, cfg::Spot>;
  // Read into a local first, so out keeps its old value when the reading fails.
  Entry entry;
  DVA_CHECK(dva::serial::Codec<Entry>::read(d, entry));
  out.emplace<I>(std::move(entry));
  return {};
}

// Turns the run-time kind into the compile-time index the template needs. The default stands for
// kind 4, so a sixth kind needs a case of its own or it would be read as Historical.
Status read_kind(std::size_t kind, const Decoder& d, cfg::Spot& out) {
  switch (kind) {
    case 0: return read_kind<0>(d, out);
    case 1: return read_kind<1>(d, out);
    case 2: return read_kind<2>(d, out);
    case 3: return read_kind<3>(d, out);
    default: return read_kind<4>(d, out);
  }
}

}  // namespace

// Checks in a fixed order: an unknown key holding a map or list, two different kinds, a misspelt
// kind, then a record's key outside its kind. The first that applies ends the reading with its own
// message. A value that is not a map, or an entry without a readable name or any recognised key,
// is left to the general reader.
Status dva::serial::Codec<cfg::Spot>::read(const Decoder& d, cfg::Spot& out) {
  DVA_CHECK(d.pending());
  // Declared out here because v may refer to it, and the views kept in named refer to v.
  Value storage;
  const Value& v = d.plain_resolved(storage);
  if (v.kind() != Kind::Object) return EnumCodec<cfg::Spot>::read(d, out);
  std::vector<Named> named;
  for (std::size_t i = 0; i < v.size(); ++i) {
    const Value& key = v.key(i);
    if (key.kind() != Kind::String) continue;
    if (auto n = named_by(key.text())) named.push_back(*n);
  }
  // Without a name that reads, every kind fails as it always has.
  const Value* name = v.find("name");
  if (name == nullptr) return EnumCodec<cfg::Spot>::read(d, out);
  // The name is only looked at here and is read again with its kind, so the lookup uses a copy of
  // the context marked as not consumable.
  ReadContext look = d.context();
  look.consumable = false;
  auto pair = Codec<TokenSymbolPair>::parse(Decoder(*name, look));
  if (!pair) return EnumCodec<cfg::Spot>::read(d, out);
  const std::string entry = "the entry of " + cut_short(pair.value().text());
  // A key that names nothing is a note when it holds a plain value; holding
  // a map or a list, the forms a price kind takes, it is a misspelt kind,
  // which would otherwise leave a historical entry.
  for (std::size_t i = 0; i < v.size(); ++i) {
    const Value& key = v.key(i);
    const Kind held = v.member(i).kind();
    // For {"name": ..., "gmb": {...}} the key "gmb" gets past this line and is refused below,
    // while "note": "text" is skipped here.
    if (key.kind() != Kind::String || key.text() == "name" || (held != Kind::Object && held != Kind::Array)) continue;
    if (named_by(key.text())) continue;
    // A plain YAML key the kinds' readers take as a number (1 for the kind's
    // key) or null is theirs to read or refuse.
    if ((key.flags() & (Value::kPlain | Value::kNullTag)) &&
        ((key.flags() & Value::kNullTag) || resolve_yaml_plain(key.text()).kind() != Kind::String))
      continue;
    // Builds "wgn, gbm, ou, custom or historical" from the table.
    std::string kinds;
    for (std::size_t k = 0; k < kPriceKinds.size(); ++k) {
      if (k > 0) kinds += k + 1 == kPriceKinds.size() ? " or " : ", ";
      kinds += kPriceKinds[k].kind;
    }
    return err(refusal(entry + " holds a " + (held == Kind::Object ? "map" : "list") + " under " +
                           cut_short(key.text()) + ", which names no price kind: write " + kinds +
                           " for a price kind; only a note holding a plain value is skipped",
                       key.text()));
  }
  if (named.empty()) return EnumCodec<cfg::Spot>::read(d, out);

  // The first key that names a kind, well spelt or not. "gbm" beside "GBM" is one kind and passes
  // this loop; "gbm" beside "Ou" is two kinds and is refused here, before the spelling is
  // considered.
  const Named* first = nullptr;
  for (const Named& n : named) {
    if (n.how == Named::How::OwnKey) continue;
    if (first == nullptr) {
      first = &n;
    } else if (n.kind != first->kind) {
      return err(refusal(entry + " names two price kinds, " + std::string(kPriceKinds[first->kind].kind) + " and " +
                             std::string(kPriceKinds[n.kind].kind) + ": give it one",
                         n.key));
    }
  }
  // "Gbm" is refused with the advice to write "gbm or GBM".
  for (const Named& n : named) {
    if (n.how != Named::How::NearKind) continue;
    const PriceKind& kind = kPriceKinds[n.kind];
    return err(refusal(entry + " names the price kind " + std::string(kind.kind) + " as " + std::string(n.key) +
                           ", which is not its key: write " + forms_of(kind),
                       n.key));
  }
  // A "vol" written beside "gbm" instead of inside it would be skipped by the entry's record and
  // its value lost, so it is refused with the kinds that hold it.
  for (const Named& n : named) {
    if (n.how != Named::How::OwnKey) continue;
    std::size_t count = 0;
    const std::string kinds = kinds_holding(n.target, count);
    return err(refusal(entry + " holds " + std::string(n.key) + " outside of its price kind: " +
                           std::string(n.target) + " is a key of " + kinds + ", written under " +
                           (count > 1 ? "one of them" : kinds),
                       n.key));
  }
  // first is not null here: named is not empty, and the loops above returned for anything but
  // exact kind keys, all of the same kind.
  const std::size_t kind = first->kind;
  Status read = read_kind(kind, d, out);
  if (!read) {
    Error e = std::move(read).error();
    e.message = entry + " names the price kind " + std::string(kPriceKinds[kind].kind) + " but does not read as it: " +
                e.message;
    // A path already set by the kind's reader is kept; the kind's key stands in only when there is
    // none.
    if (e.path.empty()) e.path = std::string(first->key);
    return err(std::move(e));
  }
  return {};
}
