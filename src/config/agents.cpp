/*
 * Describes how an agent's part of a configuration is read and written: wallet balances,
 * benchmarks, and a strategy of timed and continuous events with their actions. Most types only
 * list their fields for the serial layer, and larger records reach smaller ones through the codecs
 * of their field types. Wallet balances, benchmark strategies and block frequencies have a read of
 * their own, for forms or checks that a field list does not express. Descriptions are
 * function-local statics, built at the first call and returned by reference afterwards.
 */
#include "config/agents.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

namespace cfg = dva::config;
using dva::serial::Enum;
using dva::serial::Record;
using dva::serial::UnitEnum;

// A newtype struct, so a condition is stored as its bare text with no object around it.
const Record<cfg::RawCondition>& dva::serial::Codec<cfg::RawCondition>::describe() {
  static const Record<cfg::RawCondition> r =
      Record<cfg::RawCondition>("RawCondition").field("0", &cfg::RawCondition::text).newtype_struct();
  return r;
}

// This gives the bare-amount form only; the read below runs the record's reader first and then
// corrects its result from the written digits.
const Record<cfg::WalletBalance>& dva::serial::Codec<cfg::WalletBalance>::describe() {
  static const Record<cfg::WalletBalance> r =
      Record<cfg::WalletBalance>("WalletBalance").field("0", &cfg::WalletBalance::amount).newtype_struct();
  return r;
}

namespace {

// The places a decimal text writes after its point, less its exponent
// ("1.25e1": 1); the count of the text is no concern of the caller's past
// the decimal's 28.
long written_scale(std::string_view text) {
  long places = 0;
  bool after_point = false;
  std::size_t i = 0;
  // Counts digits after the point and stops at the exponent mark. The cap of 1000 bounds the count
  // for very long texts and is far above the 28 places that matter.
  for (; i < text.size() && text[i] != 'e' && text[i] != 'E'; ++i) {
    if (text[i] == '.') after_point = true;
    else if (after_point && text[i] >= '0' && text[i] <= '9' && places < 1000) ++places;
  }
  long exponent = 0;
  bool negative = false;
  // The first step moves past the exponent mark. For a text without one, i is already at the end
  // and the loop does not run, leaving the exponent 0.
  for (++i; i < text.size(); ++i) {
    // The limit is tested before the multiplication, so the exponent stops growing at 9999 at most
    // and cannot overflow a long.
    if (text[i] == '-') negative = true;
    else if (text[i] >= '0' && text[i] <= '9' && exponent < 1000) exponent = exponent * 10 + (text[i] - '0');
  }
  // A negative exponent adds places and a positive one removes them: "5e-3" gives 0 + 3 = 3, and
  // "100e2" gives 0 - 2 = -2.
  return places + (negative ? exponent : -exponent);
}

}  // namespace

// Reads the balance twice: once through the record's reader, whose status is held back, and once
// by cutting the written text. The cut wins whenever there is one, even over a failed first read.
dva::serial::Status dva::serial::Codec<cfg::WalletBalance>::read(const Decoder& d, cfg::WalletBalance& out) {
  Status read = RecordCodec<cfg::WalletBalance>::read(d, out);
  // Declared outside the call because v may point into it, so it has to live until the end of the
  // method.
  Value resolved;
  const Value* v = &d.plain_resolved(resolved);
  // Written digits beyond the decimal's are cut, not rounded, so that the
  // wallet's smallest units are the cut of the figure as written, as a saved
  // balance and a Python wallet's amount are; a figure that rounds beyond
  // the decimal's range but cuts within it is read as cut.
  const bool digits = v->kind() == Kind::String || (v->kind() == Kind::Float && (v->flags() & Value::kNumberText));
  std::optional<Decimal> cut;
  if (digits) {
    // A text that parses to NaN gives no cut, so the outcome of the first read stands for it.
    if (auto parsed = Decimal::parse_cut(v->text()); parsed && !parsed.value().is_nan()) cut = parsed.value();
  }
  // With neither reading usable, the caller gets the record reader's own error.
  if (!read.ok() && !cut) return read;
  // The sign is taken from the value as written, since the cut can lose it: a float of -1e-30 is
  // below zero although nothing of it remains within 28 places. A negative zero does not count as
  // below zero, and a string leaves the flag false.
  out.written_below_zero = (v->kind() == Kind::Float && v->as_float() < 0.0) ||
                           (v->kind() == Kind::Int && v->as_int() < 0);
  if (cut) {
    out.amount.value = *cut;
    // The written text is kept when the cut holds fewer places than were written, counted up to
    // the decimal's limit. A scale of 20 from 25 written places gives 20 < 25 and keeps the text;
    // a scale of 28 from 30 written places gives 28 < 28 and does not.
    if (cut->scale() < std::min<long>(Decimal::kMaxScale, written_scale(v->text())))
      out.cut_from = std::string(v->text());
  }
  return {};
}

// Unknown keys are refused, so a misspelt key fails the read and is not silently dropped.
const Record<cfg::CustomVariable>& dva::serial::Codec<cfg::CustomVariable>::describe() {
  static const Record<cfg::CustomVariable> r = Record<cfg::CustomVariable>("CustomVariable")
                                                   .field("name", &cfg::CustomVariable::name)
                                                   .field("value", &cfg::CustomVariable::value)
                                                   .deny_unknown_fields();
  return r;
}

// The order of these names must match the order of the enumerators, because the read below casts a
// variant's position straight to the enum: 0 is "hodl" and 1 is "long_token".
const UnitEnum<cfg::BenchmarkStrategy>& dva::serial::Codec<cfg::BenchmarkStrategy>::describe() {
  static const UnitEnum<cfg::BenchmarkStrategy> e =
      UnitEnum<cfg::BenchmarkStrategy>("BenchmarkStrategy").variant("hodl").variant("long_token");
  return e;
}

// Accepts an index as well as a name. Values that are not integers go to the general enum reader;
// integers are handled here so that an index out of range gets an error stating the allowed range.
dva::serial::Status dva::serial::Codec<cfg::BenchmarkStrategy>::read(const Decoder& d, cfg::BenchmarkStrategy& out) {
  DVA_CHECK(d.pending());
  Value resolved;
  const Value& v = d.plain_resolved(resolved);
  if (v.kind() != Kind::UInt && v.kind() != Kind::Int) return EnumCodec<cfg::BenchmarkStrategy>::read(d, out);
  // The limit comes from the description, so adding a variant there widens the accepted range and
  // the error text together. With two variants, 0 and 1 are read and 2 is refused with "variant
  // index 0 <= i < 2".
  const std::size_t count = describe().variants.size();
  if (v.kind() == Kind::UInt && v.as_uint() < count) {
    out = static_cast<cfg::BenchmarkStrategy>(v.as_uint());
    return {};
  }
  // A value of the signed kind always ends here, whatever its number; only the unsigned kind can
  // name a variant.
  const std::string found = v.kind() == Kind::UInt ? found_unsigned(v.as_uint()) : found_signed(v.as_int());
  return err(d.invalid_value(found, "variant index 0 <= i < " + std::to_string(count)));
}

const Record<cfg::BenchmarkParams>& dva::serial::Codec<cfg::BenchmarkParams>::describe() {
  static const Record<cfg::BenchmarkParams> r =
      Record<cfg::BenchmarkParams>("BenchmarkParams").field("token", &cfg::BenchmarkParams::token).deny_unknown_fields();
  return r;
}

// The defaults call applies to the field just before it, so params may be left out while
// strategy_name has no such default.
const Record<cfg::Benchmark>& dva::serial::Codec<cfg::Benchmark>::describe() {
  static const Record<cfg::Benchmark> r = Record<cfg::Benchmark>("Benchmark")
                                              .field("strategy_name", &cfg::Benchmark::strategy_name)
                                              .field("params", &cfg::Benchmark::params)
                                              .defaults()
                                              .deny_unknown_fields();
  return r;
}

// The fields of the call sit beside action_name in the same object, not under a "call" key. A new
// field here must therefore not share a name with a key that a call uses.
const Record<cfg::Action>& dva::serial::Codec<cfg::Action>::describe() {
  static const Record<cfg::Action> r = Record<cfg::Action>("Action")
                                           .field("action_name", &cfg::Action::action_name)
                                           .field("condition", &cfg::Action::condition)
                                           .field("protocol_id", &cfg::Action::protocol_id)
                                           .field("custom_variables", &cfg::Action::custom_variables)
                                           .defaults()
                                           .flatten("call", &cfg::Action::call);
  return r;
}

// Unknown keys are not refused here, because this body is flattened into an event and the event's
// own record does the refusing. The same holds for Continuous.
const Record<cfg::Timed>& dva::serial::Codec<cfg::Timed>::describe() {
  static const Record<cfg::Timed> r =
      Record<cfg::Timed>("Timed").field("name", &cfg::Timed::name).field("actions", &cfg::Timed::actions).defaults();
  return r;
}

// Reads through the shared reader of unsigned amounts and supplies the wording of what is
// expected.
dva::serial::Status dva::serial::Codec<cfg::BlockFrequency>::read(const Decoder& d, cfg::BlockFrequency& out) {
  return read_uint_amount(d, out, "a whole number of blocks, 0 or more");
}

// Only the actions have a default here; the frequency is not marked with one.
const Record<cfg::Continuous>& dva::serial::Codec<cfg::Continuous>::describe() {
  static const Record<cfg::Continuous> r = Record<cfg::Continuous>("Continuous")
                                               .field("name", &cfg::Continuous::name)
                                               .field("frequency", &cfg::Continuous::frequency)
                                               .field("actions", &cfg::Continuous::actions)
                                               .defaults();
  return r;
}

namespace {
// The two moments of an event over one body: the moment key, the body's keys
// beside it, and nothing else.
template <class Body>
Record<cfg::AtTimestamp<Body>> at_timestamp() {
  // The flattened event puts the body's keys next to the moment: {"timestamp": ..., "name": ...,
  // "actions": [...]}.
  return Record<cfg::AtTimestamp<Body>>("Timestamp")
      .field("timestamp", &cfg::AtTimestamp<Body>::timestamp)
      .flatten("event", &cfg::AtTimestamp<Body>::event)
      .deny_unknown_fields();
}
template <class Body>
Record<cfg::AtBlockNumber<Body>> at_block_number() {
  return Record<cfg::AtBlockNumber<Body>>("BlockNumber")
      .field("block_number", &cfg::AtBlockNumber<Body>::block_number)
      .flatten("event", &cfg::AtBlockNumber<Body>::event)
      .deny_unknown_fields();
}
template <class Body>
Enum<cfg::Event<Body>> event_enum() {
  // Untagged means that no variant name is stored, so the moment key alone tells the two forms
  // apart. This relies on both records refusing unknown keys: an event with both "timestamp" and
  // "block_number" fits neither.
  return Enum<cfg::Event<Body>>("Event").variant("Timestamp").variant("BlockNumber").untagged();
}
}  // namespace

// The helper returns its record by value, so the static here is what keeps it alive for the
// returned reference. Each pair of moment and body has a static of its own, as do the two event
// enums.
const Record<cfg::AtTimestamp<cfg::Timed>>& dva::serial::Codec<cfg::AtTimestamp<cfg::Timed>>::describe() {
  static const auto r = at_timestamp<cfg::Timed>();
  return r;
}
const Record<cfg::AtBlockNumber<cfg::Timed>>& dva::serial::Codec<cfg::AtBlockNumber<cfg::Timed>>::describe() {
  static const auto r = at_block_number<cfg::Timed>();
  return r;
}
const Record<cfg::AtTimestamp<cfg::Continuous>>& dva::serial::Codec<cfg::AtTimestamp<cfg::Continuous>>::describe() {
  static const auto r = at_timestamp<cfg::Continuous>();
  return r;
}
const Record<cfg::AtBlockNumber<cfg::Continuous>>&
dva::serial::Codec<cfg::AtBlockNumber<cfg::Continuous>>::describe() {
  static const auto r = at_block_number<cfg::Continuous>();
  return r;
}
const Enum<cfg::Event<cfg::Timed>>& dva::serial::Codec<cfg::Event<cfg::Timed>>::describe() {
  static const auto e = event_enum<cfg::Timed>();
  return e;
}
const Enum<cfg::Event<cfg::Continuous>>& dva::serial::Codec<cfg::Event<cfg::Continuous>>::describe() {
  static const auto e = event_enum<cfg::Continuous>();
  return e;
}

// Each of the three lists carries its own defaults call, so {} is a complete strategy, while a
// misspelt list name is refused and does not read as an empty list.
const Record<cfg::Strategy>& dva::serial::Codec<cfg::Strategy>::describe() {
  static const Record<cfg::Strategy> r = Record<cfg::Strategy>("Strategy")
                                             .field("timed_events", &cfg::Strategy::timed_events)
                                             .defaults()
                                             .field("continuous_events", &cfg::Strategy::continuous_events)
                                             .defaults()
                                             .field("custom_variables", &cfg::Strategy::custom_variables)
                                             .defaults()
                                             .deny_unknown_fields();
  return r;
}

// The name is the one field without a default, so {"name": "a"} is enough for an agent. A field
// added without a defaults call would make documents that lack it fail, unless its type allows
// absence.
const Record<cfg::Agent>& dva::serial::Codec<cfg::Agent>::describe() {
  static const Record<cfg::Agent> r = Record<cfg::Agent>("Agent")
                                          .field("name", &cfg::Agent::name)
                                          .field("wallet", &cfg::Agent::wallet)
                                          .defaults()
                                          .field("strategy", &cfg::Agent::strategy)
                                          .defaults()
                                          .field("benchmarks", &cfg::Agent::benchmarks)
                                          .defaults()
                                          .deny_unknown_fields();
  return r;
}
