/*
 * Defines how the condition language's values are laid out when serialized. Most types are only
 * described, by a chain of names tied to members or to the positions of a variant's alternatives.
 * TimeExpr and MetricHistory are stored in another shape than they have in memory, so their codecs
 * convert through an intermediate form, and they report that form's type as their own.
 * Descriptions are function-local statics, built on first use and then shared by reference.
 */
#include "microlang/stored_forms.hpp"

#include <algorithm>
#include <utility>
#include <vector>

namespace dva::microlang {
namespace {
using TimeExprForm = std::variant<std::int64_t, std::int64_t, std::int64_t, std::int64_t>;
}  // namespace
}  // namespace dva::microlang

// The form is an alias local to this source, so it is registered here, ahead of the codec members
// defined below. An alias makes no new type: the codec belongs to the variant of four 64-bit
// integers itself, and a second form of that same shape would collide with it.
DVA_SERIAL_ENUM(dva::microlang::TimeExprForm);

namespace dva::serial {
using namespace dva::microlang;
using MlIdentifier = dva::microlang::Identifier;

// All four alternatives hold the same integer type, so the position alone tells the units apart.
// This order must match both TimeExpr::Unit and the indices used in Codec<TimeExpr>::write.
const Enum<TimeExprForm>& Codec<TimeExprForm>::describe() {
  static const Enum<TimeExprForm> e =
      Enum<TimeExprForm>("TimeExpr").variant("Weeks").variant("Days").variant("Hours").variant("Minutes");
  return e;
}

Status Codec<TimeExpr>::read(const Decoder& d, TimeExpr& out) {
  TimeExprForm f;
  DVA_CHECK(Codec<TimeExprForm>::read(d, f));
  // The cast relies on Unit being numbered from 0 in the order Weeks, Days, Hours, Minutes: a
  // stored Days of 7 has index 1 and must become Unit::Days.
  out.unit = static_cast<TimeExpr::Unit>(f.index());
  // A visit is needed because std::get by type does not compile when the variant repeats that
  // type.
  out.count = std::visit([](std::int64_t c) { return c; }, f);
  return {};
}

void Codec<TimeExpr>::write(Encoder& e, const TimeExpr& v) {
  TimeExprForm f;
  // Alternatives are chosen by index, since their common type cannot select one. A new unit needs
  // a case here, an alternative in TimeExprForm and a name in its description, all at the same
  // position.
  switch (v.unit) {
    case TimeExpr::Unit::Weeks: f.emplace<0>(v.count); break;
    case TimeExpr::Unit::Days: f.emplace<1>(v.count); break;
    case TimeExpr::Unit::Hours: f.emplace<2>(v.count); break;
    case TimeExpr::Unit::Minutes: f.emplace<3>(v.count); break;
  }
  Codec<TimeExprForm>::write(e, f);
}

const TypeInfo& Codec<TimeExpr>::type() { return Codec<TimeExprForm>::type(); }

const Record<MetricRecord>& Codec<MetricRecord>::describe() {
  static const Record<MetricRecord> r =
      Record<MetricRecord>("MetricRecord").tuple_struct().field("block", &MetricRecord::block).field("value", &MetricRecord::value);
  return r;
}

// The stored names differ from the member names in places, such as sum_bits for sum and until_ms
// for until, so a member can be renamed without touching stored data, but a change to the quoted
// name alters the format. The modifiers apply to the field just before them, here from, until_ms
// and daily_bits.
const Record<FoldedRecords>& Codec<FoldedRecords>::describe() {
  static const Record<FoldedRecords> r = Record<FoldedRecords>("FoldedRecords")
                                             .field("field", &FoldedRecords::field)
                                             .field("through", &FoldedRecords::through)
                                             .field("count", &FoldedRecords::count)
                                             .field("sum_bits", &FoldedRecords::sum)
                                             .field("min_bits", &FoldedRecords::min)
                                             .field("max_bits", &FoldedRecords::max)
                                             .field("first_bits", &FoldedRecords::first)
                                             .field("last_bits", &FoldedRecords::last)
                                             .field("from", &FoldedRecords::from)
                                             .defaults()
                                             .skip_if_none()
                                             .field("until_ms", &FoldedRecords::until)
                                             .defaults()
                                             .skip_if_none()
                                             .field("daily_bits", &FoldedRecords::daily)
                                             .defaults()
                                             .skip_if_none();
  return r;
}

namespace {
using HistoryList = std::vector<std::pair<SimulationField, std::vector<MetricRecord>>>;
}  // namespace

// Reads a plain list of pairs rather than a map, so that a repeated field is still visible and can
// be refused. The old content of out is dropped only after the list has parsed, but a failure in
// the checks below leaves out with the lists accepted so far.
Status Codec<MetricHistory>::read(const Decoder& d, MetricHistory& out) {
  DVA_TRY(HistoryList list, parse_value<HistoryList>(d));
  out.clear();
  out.reserve(list.size());
  for (auto& [field, records] : list) {
    // Starting at 1 lets empty and single-record lists pass.
    for (std::size_t i = 1; i < records.size(); ++i) {
      // Blocks must rise strictly, so equal neighbours fail too: 5, 7, 7 is refused at i = 2 with
      // "block 7 follows block 7".
      if (records[i].block <= records[i - 1].block)
        return fail("the history of " + field.debug() + " does not rise block by block: block " +
                    std::to_string(records[i].block) + " follows block " + std::to_string(records[i - 1].block));
    }
    // Tested before the insertion because emplace would keep the first list and drop the second
    // without an error, and because the message needs the field before it is moved from.
    if (out.contains(field)) return fail("the history holds two lists for " + field.debug());
    out.emplace(std::move(field), MetricRecords(records.begin(), records.end()));
  }
  return {};
}

// Entries are written in the order of their fields' debug text, so the output does not depend on
// the map's iteration order. The text is computed once per entry and serves only for sorting; the
// pointers stay valid because the map is not changed meanwhile.
void Codec<MetricHistory>::write(Encoder& e, const MetricHistory& v) {
  std::vector<std::pair<std::string, const MetricHistory::value_type*>> sorted;
  sorted.reserve(v.size());
  for (const auto& entry : v) sorted.emplace_back(entry.first.debug(), &entry);
  std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  // The nesting must match HistoryList, which the read parses: an outer array of pairs, each
  // holding a field and its array of records. One field with two records opens arrays of sizes 1,
  // 2 and 2.
  e.begin_array(sorted.size());
  for (const auto& [text, entry] : sorted) {
    e.begin_array(2);
    Codec<SimulationField>::write(e, entry->first);
    e.begin_array(entry->second.size());
    for (const MetricRecord& r : entry->second) Codec<MetricRecord>::write(e, r);
    e.end_array();
    e.end_array();
  }
  e.end_array();
}

const TypeInfo& Codec<MetricHistory>::type() { return Codec<HistoryList>::type(); }

const Record<Window>& Codec<Window>::describe() {
  static const Record<Window> r = Record<Window>("Window").field("begin", &Window::begin).field("end", &Window::end);
  return r;
}

// Names belong to the alternatives by position, here and in the descriptions below, so a new
// alternative needs its name inserted at the same place.
const Enum<BoundExpr::Variant>& Codec<BoundExpr::Variant>::describe() {
  static const Enum<BoundExpr::Variant> e = Enum<BoundExpr::Variant>("BoundExpr")
                                                .variant("LastUpdate")
                                                .variant("CurrentTime")
                                                .variant("DelayedCurrentTime")
                                                .variant("ExactTime");
  return e;
}

const Enum<MlIdentifier::Variant>& Codec<MlIdentifier::Variant>::describe() {
  static const Enum<MlIdentifier::Variant> e =
      Enum<MlIdentifier::Variant>("Identifier").variant("Unchecked").variant("Field").variant("Local");
  return e;
}

const Enum<VecExpr::Variant>& Codec<VecExpr::Variant>::describe() {
  static const Enum<VecExpr::Variant> e = Enum<VecExpr::Variant>("VecExpr").variant("Identifier").variant("Call1");
  return e;
}

// The order carries the meaning: exchanging "Sub" and "Div" here alone would make stored
// subtractions read back as divisions.
const Enum<NumExpr::Variant>& Codec<NumExpr::Variant>::describe() {
  static const Enum<NumExpr::Variant> e = Enum<NumExpr::Variant>("NumExpr")
                                              .variant("Literal")
                                              .variant("Identifier")
                                              .variant("Add")
                                              .variant("Sub")
                                              .variant("Mul")
                                              .variant("Div")
                                              .variant("Pow")
                                              .variant("Call")
                                              .variant("Aggregation");
  return e;
}

// The six comparisons come first, then the connectives and the literal; exchanging "Lt" and "Le"
// would change stored conditions only where both sides are equal, which is easy to miss.
const Enum<BoolExpr::Variant>& Codec<BoolExpr::Variant>::describe() {
  static const Enum<BoolExpr::Variant> e = Enum<BoolExpr::Variant>("BoolExpr")
                                               .variant("Eq")
                                               .variant("Ne")
                                               .variant("Lt")
                                               .variant("Le")
                                               .variant("Gt")
                                               .variant("Ge")
                                               .variant("And")
                                               .variant("Or")
                                               .variant("Not")
                                               .variant("Literal");
  return e;
}

const Enum<Statement::Variant>& Codec<Statement::Variant>::describe() {
  static const Enum<Statement::Variant> e =
      Enum<Statement::Variant>("Statement").variant("Assign").variant("IfElse").variant("Return");
  return e;
}

}  // namespace dva::serial
