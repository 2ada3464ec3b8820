// The condition of an agent's action and its life cycle: the text as written
// (Uninit), then, once initialised against the sealed parameters, the checked
// tree bound to their signature with the fields it reads (Init, shared by
// copies). Evaluation needs Init and parameters of the same signature.
//
// Stored forms, the same in every format:
//   {"Uninit": "<text>"}
//   {"Init": {"condition": {"tree": ..., "parameter_signature": <u64>},
//             "fields": [{"Instant": <field>}, {"Timeseries": <field>}]}}
#pragma once

#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "base/error.hpp"
#include "base/result.hpp"
#include "core/arc_str.hpp"
#include "microlang/check.hpp"
#include "microlang/eval.hpp"
#include "serial/record.hpp"

namespace dva::microlang {

// A condition's text exactly as written.
struct RawCondition {
  ArcStr text;
  std::string debug() const;
  friend bool operator==(const RawCondition&, const RawCondition&) = default;
};

// A field a condition reads: its value at the evaluated block, or its history.
struct RequiredMetric {
  enum : std::size_t { kInstant = 0, kTimeseries = 1 };
  using Variant = std::variant<Newtype<SimulationField>, Newtype<SimulationField>>;
  Variant v;

  const SimulationField& field() const noexcept {
    return v.index() == kInstant ? std::get<kInstant>(v).value : std::get<kTimeseries>(v).value;
  }
  std::string debug() const;
  friend bool operator==(const RequiredMetric&, const RequiredMetric&) = default;
};

struct InitializedCondition {
  ConditionRecord condition;
  std::vector<RequiredMetric> fields;
  std::string debug() const;
  friend bool operator==(const InitializedCondition&, const InitializedCondition&) = default;
};

// The shared, immutable initialised condition of the Init state.
struct SharedInitialized {
  std::shared_ptr<const InitializedCondition> p;
  friend bool operator==(const SharedInitialized& a, const SharedInitialized& b) {
    return a.p == b.p || (a.p && b.p && *a.p == *b.p);
  }
};

struct ConditionState {
  enum : std::size_t { kUninit = 0, kInit = 1 };
  using Variant = std::variant<RawCondition, SharedInitialized>;
  Variant v;

  static ConditionState uninit(std::string_view text) { return {Variant(std::in_place_index<kUninit>, RawCondition{ArcStr(text)})}; }
  bool is_init() const noexcept { return v.index() == kInit; }
  // Present in the Init state.
  const InitializedCondition* initialized() const noexcept {
    return v.index() == kInit ? std::get<kInit>(v).p.get() : nullptr;
  }
  // Uninit(RawCondition("...")) or Init(InitializedCondition { ... }).
  std::string debug() const;
  friend bool operator==(const ConditionState&, const ConditionState&) = default;
};

// Uninit to Init: parses and checks the text, collects the fields it reads.
// "Condition is already initialized" on an Init state; any error leaves the
// state as it was.
Result<void, ChainedError> initialize_condition(ConditionState& state, const SealedParameters& p);

// An Init state as a saved state holds it, checked as its text was at the
// build (check_stored_tree, whose errors are these) and its fields made
// again from its tree, whatever was stored for them: the tree is the one
// fact, and the fields it reads are derived from it. An Uninit state is
// left as it is; any error leaves the state as it was.
Result<void, ChainedError> recheck_initialized_condition(ConditionState& state, const SealedParameters& p);

// The condition's truth at the context's block: "Condition is uninitialized",
// "Invalid parameter signature; parameters could be corrupted", or the
// evaluation's error.
Result<bool, ChainedError> evaluate_condition(const ConditionState& state, const SealedParameters& p,
                                              const EvalContext& ctx);

}  // namespace dva::microlang

template <>
struct dva::serial::Codec<dva::microlang::RawCondition> {
  static Status read(const Decoder& d, dva::microlang::RawCondition& out);
  static void write(Encoder& e, const dva::microlang::RawCondition& v);
  static const TypeInfo& type();
};

template <>
struct dva::serial::Codec<dva::microlang::SharedInitialized> {
  static Status read(const Decoder& d, dva::microlang::SharedInitialized& out);
  static void write(Encoder& e, const dva::microlang::SharedInitialized& v);
  static const TypeInfo& type();
};

DVA_SERIAL_RECORD(dva::microlang::ConditionRecord);
DVA_SERIAL_RECORD(dva::microlang::InitializedCondition);
DVA_SERIAL_ENUM(dva::microlang::RequiredMetric::Variant);
DVA_SERIAL_ENUM(dva::microlang::ConditionState::Variant);

template <>
struct dva::serial::Codec<dva::microlang::RequiredMetric> {
  static Status read(const Decoder& d, dva::microlang::RequiredMetric& out) { return Codec<dva::microlang::RequiredMetric::Variant>::read(d, out.v); }
  static void write(Encoder& e, const dva::microlang::RequiredMetric& v) { Codec<dva::microlang::RequiredMetric::Variant>::write(e, v.v); }
  static const TypeInfo& type() { return Codec<dva::microlang::RequiredMetric::Variant>::type(); }
};

template <>
struct dva::serial::Codec<dva::microlang::ConditionState> {
  static Status read(const Decoder& d, dva::microlang::ConditionState& out) { return Codec<dva::microlang::ConditionState::Variant>::read(d, out.v); }
  static void write(Encoder& e, const dva::microlang::ConditionState& v) { Codec<dva::microlang::ConditionState::Variant>::write(e, v.v); }
  static const TypeInfo& type() { return Codec<dva::microlang::ConditionState::Variant>::type(); }
};
