/*
 * Turns the spot oracle into JSON saved state and back by giving its types codecs. Most types only
 * supply a table of fields or variants, built once in a local static, and the shared record and
 * enum codecs work from it; words, levels, generators, fee tiers and price paths have hand-written
 * readers. Reading starts in read_spot_oracle_json and ends in Codec<SpotOracle>::read, which
 * decodes all members first and then rebuilds the process map, the tokens and the paths. Price
 * numbers pass through check_saved_process_number, which looks at the raw JSON value because the
 * decoded float no longer shows how it was written.
 */
#include "spot/stored_forms.hpp"

#include <cmath>
#include <limits>

#include "base/cut_short.hpp"
#include "base/float_text.hpp"
#include "core/number_codecs.hpp"
#include "serial/common_codecs.hpp"
#include "spot/builder.hpp"
#include "serial/serial.hpp"
#include "wallet/stored_forms.hpp"

namespace dva::serial {

namespace {

using namespace dva::spot;

constexpr std::string_view kWordExpect = "u128";
constexpr std::string_view kLevelExpect = "a float, or \"inf\", \"-inf\" or \"NaN\"";
// All 128 bits set, which is 2^128 - 1, the bound parse_word tests against.
constexpr u128 kMaxWord = ~u128{0};

// Sets only the kind and the name; a caller that needs more, such as the bit width of u128, adds
// it to the returned copy.
TypeInfo custom_type(TypeKind kind, const char* name) {
  TypeInfo i;
  i.kind = kind;
  i.name = name;
  return i;
}

// Takes digits from the lowest up and reverses them at the end: 120 is gathered as "021" and
// returned as "120". Zero is answered first because the loop would give an empty text for it.
std::string word_digits(u128 v) {
  if (v == 0) return "0";
  std::string out;
  while (v != 0) {
    out.push_back(static_cast<char>('0' + static_cast<int>(v % 10)));
    v /= 10;
  }
  return std::string(out.rbegin(), out.rend());
}

// Digits as a 128-bit word; false beyond 2^128 - 1.
bool parse_word(std::string_view digits, u128& out) {
  u128 v = 0;
  for (char c : digits) {
    const auto digit = static_cast<unsigned>(c - '0');
    // Tested before multiplying, since unsigned arithmetic would wrap silently. The maximum ends
    // in ...455: with v at ...45, a last digit 5 gives the limit ...45 and passes, while a 6 gives
    // the limit ...44 and is refused.
    if (v > (kMaxWord - digit) / 10) return false;
    v = v * 10 + digit;
  }
  // Assigned only once the whole text has fitted, so a refused text leaves the caller's word as it
  // was.
  out = v;
  return true;
}

// An enumeration read as its one-key object, a fault inside a variant's
// payload placed under the variant's name, as the member is written.
template <class E>
Status read_placing_variant(const Decoder& d, E& out) {
  // The enum codec does the decoding; the rest only adds a place to its error, so a fault in
  // config.mean of a Gbm process is reported under Gbm as well.
  Status st = EnumCodec<E>::read(d, out);
  if (st) return st;
  const Value& v = d.value();
  // Children of an object alternate key and value, so two children are one member. The key must
  // also be a described variant: with an unknown key there is no variant to place the fault under,
  // and the error goes back unchanged.
  if (v.kind() == Kind::Object && v.children().size() == 2 && v.children()[0].kind() == Kind::String &&
      Codec<E>::describe().find(v.children()[0].text()) >= 0)
    return err(within_field(std::move(st).error(), v.children()[0].text()));
  return st;
}

// One table serves all three process kinds, which differ in name and type only. The order of the
// fields is also the order of the array form, and check_process_parameters counts on mean at index
// 2 and vol at index 3, so a field moved or inserted here must be matched there.
template <ProcessKind K>
Record<ProcessConfig<K>> config_record(const char* name) {
  using C = ProcessConfig<K>;
  return Record<C>(name)
      .field("pair", &C::pair)
      .field("s0", &C::s0)
      .field("mean", &C::mean)
      .field("vol", &C::vol);
}

}  // namespace

Status Codec<Word128>::read(const Decoder& d, Word128& out) {
  DVA_CHECK(d.pending());
  const Value& v = d.value();
  if (v.kind() == Kind::UInt) {
    out.value = v.as_uint();
    return {};
  }
  // Gets the same range message as a number text with a leading minus below, so a negative number
  // is reported alike whatever its length.
  if (v.kind() == Kind::Int) return err(d.custom("number out of range"));
  // A longer number is taken from its kept digits and not from the float, which holds 53
  // significant bits: 18446744073709551617 would otherwise come back as 18446744073709551616, a
  // different generator word.
  if (v.kind() == Kind::Float && (v.flags() & Value::kNumberText)) {
    const std::string& digits = v.text();
    if (!digits.empty() && digits.front() == '-') return err(d.custom("number out of range"));
    if (!parse_word(digits, out.value)) return err(d.custom("number out of range"));
    return {};
  }
  return err(d.invalid_type(kWordExpect));
}

void Codec<Word128>::write(Encoder& e, const Word128& v) {
  // 2^64 - 1 is the last value the integer call can hold. Anything larger goes out as its exact
  // digits, with a rounded double passed beside them.
  if (v.value <= UINT64_MAX)
    e.uinteger(static_cast<std::uint64_t>(v.value));
  else
    e.number_text(word_digits(v.value), static_cast<double>(v.value));
}

const TypeInfo& Codec<Word128>::type() {
  static const TypeInfo t = [] {
    TypeInfo i = custom_type(TypeKind::Unsigned, "u128");
    // The width has to be set before the description is stored, as the static is const from then
    // on.
    i.bits = 128;
    return i;
  }();
  return t;
}

Status Codec<ProcessLevel>::read(const Decoder& d, ProcessLevel& out) {
  DVA_CHECK(d.pending());
  Value resolved;
  // The storage handed to plain_resolved is declared outside the branches so that it lives as long
  // as v is used.
  const Value& v = d.plain_resolved(resolved);
  if (v.kind() == Kind::String) {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    // The text is compared with what float_display gives for each value, the same call write uses,
    // so the two directions cannot drift apart. NaN works here because texts are compared, not
    // floats.
    for (const double level : {kInf, -kInf, std::numeric_limits<double>::quiet_NaN()}) {
      if (v.text() == float_display(level)) {
        out.value = level;
        return {};
      }
    }
    return err(d.invalid_type(kLevelExpect));
  }
  // The check only accepts or refuses; the value itself comes from read_f64, so the level keeps
  // the float that was saved instead of one that went through a decimal. Passing true allows any
  // finite float.
  DVA_CHECK(spot::check_saved_process_number(d, true));
  return d.read_f64(out.value);
}

void Codec<ProcessLevel>::write(Encoder& e, ProcessLevel v) {
  if (std::isfinite(v.value))
    e.f64(v.value);
  else
    e.string(float_display(v.value));
}

// Shares the description of a plain stored float, so type information does not tell a level from
// one.
const TypeInfo& Codec<ProcessLevel>::type() { return Codec<wallet::StoredF64>::type(); }

// A generator is stored as the RngState record of its two words. The generator is replaced only
// after both words have been read.
Status Codec<Pcg64>::read(const Decoder& d, Pcg64& out) {
  RngState s;
  DVA_CHECK(Codec<RngState>::read(d, s));
  out = Pcg64::from_state(s.state.value, s.increment.value);
  return {};
}

void Codec<Pcg64>::write(Encoder& e, const Pcg64& v) {
  // The words are given by position, so state must come before increment here, as it does in the
  // from_state call of read.
  Codec<RngState>::write(e, RngState{Word128{v.state()}, Word128{v.increment()}});
}

const TypeInfo& Codec<Pcg64>::type() { return Codec<RngState>::type(); }

// Each accepted form is first brought to text, so FeeTier::parse is the single judge of what a fee
// tier may be; an unsigned 3 and the string "3" reach it as the same text.
Status Codec<FeeTier>::read(const Decoder& d, FeeTier& out) {
  DVA_CHECK(d.pending());
  const Value& v = d.value();
  std::string text;
  switch (v.kind()) {
    case Kind::UInt:
      text = std::to_string(v.as_uint());
      break;
    case Kind::Int:
      text = std::to_string(v.as_int());
      break;
    case Kind::Float:
      // Where the number kept its source text, that text is parsed, which avoids any rounding by
      // the float; otherwise the float's JSON text stands in.
      text = (v.flags() & Value::kNumberText) ? v.text() : float_json(v.as_float());
      break;
    default:
      // Anything that is not a number must be a string, and the expectation passed here names both
      // accepted forms.
      DVA_CHECK(d.read_string(text, "a decimal text or number"));
  }
  auto parsed = FeeTier::parse(text);
  if (!parsed) return err(d.custom(parsed.error()));
  out = std::move(parsed).value();
  return {};
}

const TypeInfo& Codec<FeeTier>::type() {
  // Described as a string because write emits text, although read takes numbers too.
  static const TypeInfo t = custom_type(TypeKind::String, "Decimal");
  return t;
}

Status Codec<SpotPoints>::read(const Decoder& d, SpotPoints& out) {
  using Rows = std::vector<std::pair<std::int64_t, wallet::StoredF64>>;
  Rows rows;
  // Decoding the rows first settles their shape: every element is a pair by the time the loop
  // below indexes children()[1].
  DVA_CHECK(Codec<Rows>::read(d, rows));
  out.rows.clear();
  out.rows.reserve(rows.size());
  for (const auto& [t, v] : rows) out.rows.emplace_back(t, v.value);
  // The path rules need the filled rows, so they run after the copy, and a refused read leaves
  // those rows in out. The fault carries the index of its point, which becomes the place of the
  // error.
  if (auto fault = custom_path_fault(out)) return err(within_element(d.custom(std::move(fault->message)), fault->point));
  // Each price is one a document could give: the rows read, each is an
  // array of its time and its price.
  const auto& points = d.value().children();
  for (std::size_t i = 0; i < points.size(); ++i) {
    // The raw value is checked because the decoded row has already turned a null price into NaN.
    // Passing false keeps prices to the strict rule, without the wider range a level has.
    Status st = spot::check_saved_process_number(d.at(points[i].children()[1]), false);
    // The inner place is the price's position in its row and the outer one is the row, so a bad
    // price in the third row is placed at element 2, then element 1.
    if (!st) return err(within_element(within_element(std::move(st).error(), 1), i));
  }
  return {};
}

void Codec<SpotPoints>::write(Encoder& e, const SpotPoints& v) {
  e.begin_array(v.rows.size());
  for (const auto& [t, x] : v.rows) {
    // Each point is a two-element array, time first, the shape read decodes as a pair.
    e.begin_array(2);
    e.integer(t);
    e.f64(x);
    e.end_array();
  }
  e.end_array();
}

const TypeInfo& Codec<SpotPoints>::type() {
  return Codec<std::vector<std::pair<std::int64_t, wallet::StoredF64>>>::type();
}

// The described order is also the order in which the words stand when the record is given as an
// array.
const Record<RngState>& Codec<RngState>::describe() {
  static const Record<RngState> r = Record<RngState>("RngState", "The state of one PCG XSL RR 128/64 generator.")
                                        .field("state", &RngState::state)
                                        .field("increment", &RngState::increment);
  return r;
}

// The header declares describe for the ProcessConfig template without a body, so each kind needs
// its own specialization; a new kind needs one here too.
template <>
const Record<WGNProcessConfigCalibrated>& Codec<WGNProcessConfigCalibrated>::describe() {
  static const auto r = config_record<ProcessKind::Wgn>("WGNProcessConfigCalibrated");
  return r;
}
template <>
const Record<GBMProcessConfigCalibrated>& Codec<GBMProcessConfigCalibrated>::describe() {
  static const auto r = config_record<ProcessKind::Gbm>("GBMProcessConfigCalibrated");
  return r;
}
template <>
const Record<OUProcessConfig>& Codec<OUProcessConfig>::describe() {
  static const auto r = config_record<ProcessKind::Ou>("OUProcessConfig");
  return r;
}

const Record<WGNProcess>& Codec<WGNProcess>::describe() {
  static const Record<WGNProcess> r = Record<WGNProcess>("WGNProcess")
                                          .field("rng", &WGNProcess::rng)
                                          .field("config", &WGNProcess::config)
                                          .field("current_timestamp", &WGNProcess::current_timestamp);
  return r;
}
const Record<GBMProcess>& Codec<GBMProcess>::describe() {
  static const Record<GBMProcess> r = Record<GBMProcess>("GBMProcess")
                                          .field("rng", &GBMProcess::rng)
                                          .field("config", &GBMProcess::config)
                                          .field("current_timestamp", &GBMProcess::current_timestamp);
  return r;
}
// Unlike the Wgn and Gbm records this one has no rng field, so its array form starts with the
// config.
const Record<OUProcess>& Codec<OUProcess>::describe() {
  static const Record<OUProcess> r = Record<OUProcess>("OUProcess")
                                         .field("config", &OUProcess::config)
                                         .field("current_timestamp", &OUProcess::current_timestamp);
  return r;
}
Status Codec<RandomProcess>::read(const Decoder& d, RandomProcess& out) { return read_placing_variant(d, out); }

// The variant names are the keys of the saved one-key objects, so renaming one makes existing
// states unreadable.
const Enum<RandomProcess>& Codec<RandomProcess>::describe() {
  static const Enum<RandomProcess> e =
      Enum<RandomProcess>("RandomProcess").variant("Wgn").newtype().variant("Gbm").newtype().variant("OU").newtype();
  return e;
}

// The table sets no range for the deviation; Codec<SpotOracle>::read refuses one that is not
// finite when it goes through the stochastic processes.
const Record<NormalProcessConfig>& Codec<NormalProcessConfig>::describe() {
  static const Record<NormalProcessConfig> r = Record<NormalProcessConfig>("NormalProcessConfig")
                                                   .field("mean", &NormalProcessConfig::mean)
                                                   .field("std", &NormalProcessConfig::std);
  return r;
}
const Record<NormalProcess>& Codec<NormalProcess>::describe() {
  static const Record<NormalProcess> r = Record<NormalProcess>("NormalProcess")
                                             .field("rng", &NormalProcess::rng)
                                             .field("config", &NormalProcess::config)
                                             .field("use_antithetic_variates", &NormalProcess::use_antithetic_variates);
  return r;
}

// The members are named by position, "0" for first and "1" for second. Swapping the two entries
// would exchange the values of every pair already saved.
const Record<spot::Pair<Address>>& Codec<spot::Pair<Address>>::describe() {
  static const Record<spot::Pair<Address>> r = Record<spot::Pair<Address>>("Pair")
                                                   .tuple_struct()
                                                   .field("0", &spot::Pair<Address>::first)
                                                   .field("1", &spot::Pair<Address>::second);
  return r;
}
const Record<spot::Pair<std::uint8_t>>& Codec<spot::Pair<std::uint8_t>>::describe() {
  static const Record<spot::Pair<std::uint8_t>> r = Record<spot::Pair<std::uint8_t>>("Pair")
                                                        .tuple_struct()
                                                        .field("0", &spot::Pair<std::uint8_t>::first)
                                                        .field("1", &spot::Pair<std::uint8_t>::second);
  return r;
}

const UnitEnum<CalibrationParam>& Codec<CalibrationParam>::describe() {
  static const UnitEnum<CalibrationParam> e = UnitEnum<CalibrationParam>("CalibrationParam").variant("MaxTvl");
  return e;
}

const Record<HistoricalPoolInfo>& Codec<HistoricalPoolInfo>::describe() {
  static const Record<HistoricalPoolInfo> r = Record<HistoricalPoolInfo>("HistoricalPoolInfo")
                                                  .field("tokens", &HistoricalPoolInfo::tokens)
                                                  .field("token_addresses", &HistoricalPoolInfo::token_addresses)
                                                  .field("token_decimals", &HistoricalPoolInfo::token_decimals)
                                                  .field("pool_address", &HistoricalPoolInfo::pool_address)
                                                  .field("fee_tier", &HistoricalPoolInfo::fee_tier)
                                                  .field("tvl", &HistoricalPoolInfo::tvl)
                                                  .field("calibration_param", &HistoricalPoolInfo::calibration_param)
                                                  .field("reversed", &HistoricalPoolInfo::reversed);
  return r;
}
// The key is tokens_decimals here but token_decimals in HistoricalPoolInfo. Saved states depend on
// both spellings, so they cannot be unified without breaking the reading of one.
const Record<CustomPoolInfo>& Codec<CustomPoolInfo>::describe() {
  static const Record<CustomPoolInfo> r = Record<CustomPoolInfo>("CustomPoolInfo")
                                              .field("tokens", &CustomPoolInfo::tokens)
                                              .field("tokens_decimals", &CustomPoolInfo::tokens_decimals);
  return r;
}
// The described name, OraclePoolInfo, differs from the C++ type's name, PoolInfo.
const Enum<PoolInfo>& Codec<PoolInfo>::describe() {
  static const Enum<PoolInfo> e =
      Enum<PoolInfo>("OraclePoolInfo").variant("Historical").newtype().variant("Custom").newtype();
  return e;
}

const Record<ExchangeRates>& Codec<ExchangeRates>::describe() {
  static const Record<ExchangeRates> r =
      Record<ExchangeRates>("ExchangeRates").newtype_struct().field("0", &ExchangeRates::entries);
  return r;
}

const Record<HistoricalSpotOracle>& Codec<HistoricalSpotOracle>::describe() {
  static const Record<HistoricalSpotOracle> r = Record<HistoricalSpotOracle>("HistoricalSpotOracle")
                                                    .field("cache", &HistoricalSpotOracle::cache)
                                                    .field("rates", &HistoricalSpotOracle::rates)
                                                    .field("info", &HistoricalSpotOracle::info)
                                                    .field("runtime", &HistoricalSpotOracle::runtime);
  return r;
}
// The order of the times and the range of the prices are checked by Codec<SpotPoints>; that there
// is at least one point is checked in Codec<SpotOracle>::read.
const Record<CustomSpotOracle>& Codec<CustomSpotOracle>::describe() {
  static const Record<CustomSpotOracle> r = Record<CustomSpotOracle>("CustomSpotOracle")
                                                .field("tokens", &CustomSpotOracle::tokens)
                                                .field("spots_data", &CustomSpotOracle::spots_data);
  return r;
}
const Record<StochasticSpotOracle>& Codec<StochasticSpotOracle>::describe() {
  static const Record<StochasticSpotOracle> r = Record<StochasticSpotOracle>("StochasticSpotOracle")
                                                    .field("info", &StochasticSpotOracle::info)
                                                    .field("runtime", &StochasticSpotOracle::runtime)
                                                    .field("process", &StochasticSpotOracle::process)
                                                    .field("normal_process", &StochasticSpotOracle::normal_process);
  return r;
}
const Enum<PairSpotOracle>& Codec<PairSpotOracle>::describe() {
  // The names carry no C++ type, so their order ties them to the alternatives of the variant, and
  // a new alternative has to be added at the same position in both.
  static const Enum<PairSpotOracle> e = Enum<PairSpotOracle>("PairSpotOracle")
                                            .variant("Custom")
                                            .newtype()
                                            .variant("Historical")
                                            .newtype()
                                            .variant("Stochastic")
                                            .newtype();
  return e;
}

Status Codec<PairSpotOracle>::read(const Decoder& d, PairSpotOracle& out) { return read_placing_variant(d, out); }

const UnitEnum<ExecutionMode>& Codec<ExecutionMode>::describe() {
  static const UnitEnum<ExecutionMode> e =
      UnitEnum<ExecutionMode>("ExecutionMode").variant("Simulation").variant("Backtest");
  return e;
}

// Tokens and paths are saved although reading derives both again. The saved tokens are compared
// with the derived ones; the saved paths are not compared.
const Record<SpotOracle>& Codec<SpotOracle>::describe() {
  static const Record<SpotOracle> r = Record<SpotOracle>("SpotOracle")
                                          .field("numeraire", &SpotOracle::numeraire)
                                          .field("execution_mode", &SpotOracle::execution_mode)
                                          .field("tokens", &SpotOracle::tokens)
                                          .field("processes", &SpotOracle::processes)
                                          .field("paths", &SpotOracle::paths);
  return r;
}

Status Codec<SpotOracle>::read(const Decoder& d, SpotOracle& out) {
  // Decodes every member by the table above; the rules that span several members follow once all
  // are there.
  DVA_CHECK(RecordCodec<SpotOracle>::read(d, out));
  PairMap<PairSpotOracle> processes;
  for (auto& entry : out.processes) {
    // The new map is keyed by the pair the process itself prices. The saved key serves only to
    // name the entry in messages, so a key that disagrees with its process is replaced.
    const TokenSymbolPair pair = pair_of(entry.value);
    const std::string place = "processes." + cut_short(entry.key.text());
    // Entries under different saved keys can still price one pair, which only shows once pairs
    // come from the processes. Both orientations are looked up, so USDC/WETH after WETH/USDC is
    // refused as well.
    if (processes.contains(pair.base, pair.quote) || processes.contains(pair.quote, pair.base))
      return fail(place + " prices " + cut_short(pair.text()) + " again: a pair is priced once, in one of its orientations");
    if (const auto* custom = std::get_if<CustomSpotOracle>(&entry.value);
        custom != nullptr && custom->spots_data.rows.empty()) {
      return fail(place + ".Custom.spots_data is empty: a custom price path holds at least one point");
    }
    // A shock is drawn with the normal process's deviation at every step.
    if (const auto* stochastic = std::get_if<StochasticSpotOracle>(&entry.value);
        stochastic != nullptr && !std::isfinite(stochastic->normal_process.config.std.value)) {
      return fail(place + ".Stochastic.normal_process.config.std " +
                  float_message(stochastic->normal_process.config.std.value) +
                  " is not finite: a price process draws its shocks with it");
    }
    // Comes last in the loop because the checks above look into entry.value, which is empty of its
    // content after the move. The assign part never applies, as a repeated pair has been refused
    // already.
    processes.insert_or_assign(pair, std::move(entry.value));
  }
  out.processes = std::move(processes);
  // The saved tokens witness the pairs: one dropped, or the numeraire
  // changed, leaves tokens the run prices without a way to price them.
  const std::vector<TokenSymbol> saved = std::move(out.tokens);
  // Must run after the rebuilt processes are in place, since it works from them, and after the
  // saved tokens are moved aside, since it fills out.tokens anew.
  if (auto derived = derive_tokens_and_paths(out); !derived) return fail("processes: " + derived.error().message());
  // Vectors are compared element by element, so order counts too. With USDC as numeraire and
  // WBTC/USDC deleted by hand, the saved list still names WBTC while the derived one does not, and
  // the state is refused.
  if (saved != out.tokens) {
    const auto list = [](const std::vector<TokenSymbol>& tokens) {
      std::string text;
      for (const TokenSymbol& t : tokens) text += (text.empty() ? "" : ", ") + std::string(t.as_str());
      return "[" + cut_short(text) + "]";
    };
    return fail("tokens " + list(saved) + " are not " + list(out.tokens) +
                ", the numeraire and the tokens of the pairs priced");
  }
  return {};
}

}  // namespace dva::serial

namespace dva::spot {

// The level flag only widens the range: a float of 1e-30 passes at once as a level, but as a
// price, mean or vol it is judged by the ProcessAmount codec.
serial::Status check_saved_process_number(const serial::Decoder& d, bool level) {
  serial::Value resolved;
  const serial::Value& v = d.plain_resolved(resolved);
  // Only floats can be let through early; whole numbers, null and all other kinds go on to the
  // codec below.
  if (v.kind() == serial::Kind::Float) {
    // Dropping the sign lets one test cover both ends, 2^96 and -2^96. NaN and the infinities
    // match neither test and are left to the codec.
    const double f = std::fabs(v.as_float());
    // The run takes a level to any float, below the 28th place as a price
    // falls toward 0 and past 2^96 as it climbs (where the outputs show no
    // price), and goes on from it, to come back within a decimal too.
    if (level && std::isfinite(f)) return {};
    // The largest decimal, 2^96 - 1, is saved as the float 2^96, whose
    // shortest digits lie past it; digits written whole are read as written.
    if (f == 0x1p96 && !(v.flags() & serial::Value::kNumberText)) return {};
  }
  // The decoded amount is thrown away and only the status returned, so callers keep the float as
  // saved.
  dva::ProcessAmount read;
  return serial::Codec<dva::ProcessAmount>::read(d, read);
}

// Works in two passes: first the raw members, then the signs of the decoded values. It is called
// after the record codec has read the config, and mean and vol are that codec's results.
serial::Status check_process_parameters(const serial::Decoder& d, ProcessKind kind, double mean, double vol) {
  // The members as saved, each a number a document could give.
  const serial::Value& record = d.value();
  // The level, which the run moves, is read by its own codec
  // (Codec<ProcessLevel>); in the array form it stands after the pair.
  const char* const members[] = {"mean", "vol"};
  for (std::size_t i = 0; i < 2; ++i) {
    // An object is searched by name and an array by position: in pair, s0, mean, vol, index i + 2
    // gives 2 for mean and 3 for vol. The size test keeps a short array from being read past its
    // end.
    const serial::Value* member = record.kind() == serial::Kind::Object ? record.find(members[i])
                                  : record.children().size() > i + 2 ? &record.children()[i + 2]
                                                                     : nullptr;
    // A member not found is passed over, because requiring the fields is the work of the record
    // codec that ran before.
    if (member == nullptr) continue;
    serial::Status st = check_saved_process_number(d.at(*member), false);
    if (!st) return err(serial::within_field(std::move(st).error(), members[i]));
  }
  // The member's name is used twice, to open the message and as the field the error is placed
  // under.
  const auto refused = [&](std::string_view member, std::string message) {
    return err(serial::within_field(d.custom(std::string(member) + " " + std::move(message)), member));
  };
  const auto below_zero = [](double v) {
    return float_message(v) + " is below 0, which no document gives a price process";
  };
  // Zero passes, and -0.0 too, as it does not compare below 0. NaN would also pass, which is why
  // the loop above has to refuse null first.
  if (vol < 0.0) return refused("vol", below_zero(vol));
  // An Ornstein-Uhlenbeck process may pull toward a level below 0.
  if (mean < 0.0 && kind != ProcessKind::Ou) return refused("mean", below_zero(mean));
  return {};
}

// The rules on pairs, paths and parameters are applied on reading, not here.
std::string write_spot_oracle_json(const SpotOracle& oracle) { return serial::to_json_text(oracle); }

// Returns an oracle whose tokens and paths were derived from its pairs, or the first error met
// with its place.
Result<SpotOracle, serial::Error> read_spot_oracle_json(std::string_view text) {
  return serial::from_json<SpotOracle>(text);
}

}  // namespace dva::spot
