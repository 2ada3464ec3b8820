/*
 * Carries a condition from its text to a truth value and gives it its stored form. Initialising
 * parses and checks the text, collects the fields the tree reads and swaps the state from Uninit
 * to Init; evaluation then walks that tree, but only under parameters that pass the signature
 * check. A state that was loaded already initialised goes through the recheck, which tests the
 * tree again and rebuilds the field list from it. The codecs at the end read and write the states
 * and the records inside them.
 */
#include "microlang/condition.hpp"

#include <algorithm>

#include "core/codecs.hpp"
#include "core/debug_text.hpp"
#include "serial/debug.hpp"
#include "microlang/stored_forms.hpp"

namespace dva::microlang {

std::string RawCondition::debug() const { return "RawCondition(" + debug_quoted(text.as_str()) + ")"; }

// Both alternatives hold the same type, so the index alone tells a value read from a series.
std::string RequiredMetric::debug() const {
  return std::string(v.index() == kInstant ? "Instant(" : "Timeseries(") + field().debug() + ")";
}

std::string InitializedCondition::debug() const { return serial::debug_text(*this); }

std::string ConditionState::debug() const {
  if (v.index() == kUninit) return "Uninit(" + std::get<kUninit>(v).debug() + ")";
  return "Init(" + std::get<kInit>(v).p->debug() + ")";
}

namespace {

// A field with a window becomes a Timeseries and one without becomes an Instant; the window itself
// is not kept. The order of the input is preserved, which the recheck relies on when it compares
// two lists.
std::vector<RequiredMetric> required_metrics(std::vector<CollectedField> collected) {
  std::vector<RequiredMetric> out;
  out.reserve(collected.size());
  for (CollectedField& c : collected) {
    RequiredMetric m;
    if (c.window)
      m.v.emplace<RequiredMetric::kTimeseries>(Newtype<SimulationField>{std::move(c.field)});
    else
      m.v.emplace<RequiredMetric::kInstant>(Newtype<SimulationField>{std::move(c.field)});
    out.push_back(std::move(m));
  }
  return out;
}

}  // namespace

// The new condition is built wholly in locals and the state is replaced last, so a failure on the
// way leaves the text in place. `raw` points into the state and is dead once the Init alternative
// is emplaced.
Result<void, ChainedError> initialize_condition(ConditionState& state, const SealedParameters& p) {
  if (state.is_init()) return err(ChainedError("Condition is already initialized"));
  const RawCondition& raw = std::get<ConditionState::kUninit>(state.v);
  DVA_TRY(ConditionRecord record, parse_and_check_condition(raw.text.as_str(), p));
  DVA_TRY(std::vector<CollectedField> collected, collect_required_metrics(record, p));
  auto init = std::make_shared<InitializedCondition>();
  init->condition = std::move(record);
  init->fields = required_metrics(std::move(collected));
  state.v.emplace<ConditionState::kInit>(SharedInitialized{std::move(init)});
  return {};
}

Result<void, ChainedError> recheck_initialized_condition(ConditionState& state, const SealedParameters& p) {
  const InitializedCondition* init = state.initialized();
  if (init == nullptr) return {};
  DVA_CHECK(check_stored_tree(init->condition, p));
  // Passing false keeps the warning about several windows from being logged a second time.
  DVA_TRY(std::vector<CollectedField> collected, collect_required_metrics(init->condition, p, false));
  std::vector<RequiredMetric> fields = required_metrics(std::move(collected));
  // An unchanged list keeps the present object, so copies of the state go on sharing it.
  if (fields == init->fields) return {};
  // The held object is const and may be shared with other states, so a new one is made and only
  // this state moves to it. The tree is copied before the emplace, which drops this state's hold
  // on the object `init` points to.
  auto remade = std::make_shared<InitializedCondition>();
  remade->condition = init->condition;
  remade->fields = std::move(fields);
  state.v.emplace<ConditionState::kInit>(SharedInitialized{std::move(remade)});
  return {};
}

Result<bool, ChainedError> evaluate_condition(const ConditionState& state, const SealedParameters& p,
                                              const EvalContext& ctx) {
  const InitializedCondition* init = state.initialized();
  if (init == nullptr) return err(ChainedError("Condition is uninitialized"));
  DVA_CHECK(check_parameter_signature(p, init->condition.parameter_signature));
  // Starts empty for each evaluation, so no local carries over from one to the next.
  LocalVariables locals;
  return eval_bool_expr(init->condition.tree, ctx, locals);
}

}  // namespace dva::microlang

namespace dva::serial {
using namespace dva::microlang;

Status Codec<RawCondition>::read(const Decoder& d, RawCondition& out) {
  if (d.value().kind() == Kind::Array) {
    // Any length but one is the length error, from every source, once the
    // list is known to be whole: a text broken inside it is its own error.
    DVA_TRY(SeqView seq, SeqView::of(d, expect::tuple_struct("RawCondition")));
    const auto& items = d.value().children();
    // A broken item is reported ahead of a wrong length: a list of two whose second item is an
    // error gives that item's fault, while two whole items give the length error.
    const auto broken = std::find_if(items.begin(), items.end(), [](const Value& v) { return v.is_error(); });
    if (broken != items.end()) return fault(*broken);
    if (seq.size() > 1) return err(d.invalid_length(seq.size(), expect::tuple_struct_with("RawCondition", 1)));
    std::tuple<ArcStr> one;
    DVA_CHECK(TupleReader<std::tuple<ArcStr>>::read(d, one, expect::tuple_struct("RawCondition"),
                                                    expect::tuple_struct_with("RawCondition", 1)));
    out.text = std::move(std::get<0>(one));
    return {};
  }
  // Anything but an array is read as the bare text, the form that write produces.
  return Codec<ArcStr>::read(d, out.text);
}

void Codec<RawCondition>::write(Encoder& e, const RawCondition& v) { Codec<ArcStr>::write(e, v.text); }

const TypeInfo& Codec<RawCondition>::type() { return Codec<ArcStr>::type(); }

// Reads into a fresh object and hands it over only on success, so a failed read leaves `out`
// untouched.
Status Codec<SharedInitialized>::read(const Decoder& d, SharedInitialized& out) {
  auto init = std::make_shared<InitializedCondition>();
  DVA_CHECK(Codec<InitializedCondition>::read(d, *init));
  out.p = std::move(init);
  return {};
}

// Needs a non-null pointer. The content is written in full for each holder, so sharing is not kept
// in the stored form.
void Codec<SharedInitialized>::write(Encoder& e, const SharedInitialized& v) {
  Codec<InitializedCondition>::write(e, *v.p);
}

const TypeInfo& Codec<SharedInitialized>::type() { return Codec<InitializedCondition>::type(); }

const Record<ConditionRecord>& Codec<ConditionRecord>::describe() {
  static const Record<ConditionRecord> r = Record<ConditionRecord>("Condition")
                                               .field("tree", &ConditionRecord::tree)
                                               .field("parameter_signature", &ConditionRecord::parameter_signature);
  return r;
}

const Record<InitializedCondition>& Codec<InitializedCondition>::describe() {
  static const Record<InitializedCondition> r = Record<InitializedCondition>("InitializedCondition")
                                                    .field("condition", &InitializedCondition::condition)
                                                    .field("fields", &InitializedCondition::fields);
  return r;
}

// The names follow the order of the variant's indexes, Instant at 0 and Timeseries at 1; swapping
// them would exchange the two meanings, with no type error to show it.
const Enum<RequiredMetric::Variant>& Codec<RequiredMetric::Variant>::describe() {
  static const Enum<RequiredMetric::Variant> e =
      Enum<RequiredMetric::Variant>("RequiredMetric").variant("Instant").variant("Timeseries");
  return e;
}

// The order again matches the indexes, Uninit at 0 and Init at 1.
const Enum<ConditionState::Variant>& Codec<ConditionState::Variant>::describe() {
  static const Enum<ConditionState::Variant> e =
      Enum<ConditionState::Variant>("Condition").variant("Uninit").variant("Init");
  return e;
}

}  // namespace dva::serial
