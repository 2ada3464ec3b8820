// Checking a parsed condition against the sealed parameters: every
// identifier resolved to a simulator field, every call matched to a built-in
// scalar function or a custom function, every aggregation's function known.
// Then the fields a checked condition reads, each once, marked as a value
// read or a series over a window.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/result.hpp"
#include "microlang/field_errors.hpp"
#include "microlang/parameters.hpp"
#include "microlang/tree.hpp"

namespace dva::microlang {

// A checked tree and the signature of the parameters it was checked against
// (stored as "Condition" {"tree", "parameter_signature"}).
struct ConditionRecord {
  BoolExpr tree;
  Signature parameter_signature;
  friend bool operator==(const ConditionRecord&, const ConditionRecord&) = default;
};

// The name and options as "name" or "name:{\"v\", k=\"w\"}".
std::string identifier_text(const RawIdentifier& r);

// Resolves every identifier in place, depth first, left before right.
// Errors: a field error in its context (carried whole as
// ContextualFieldParseError), "Undefined function <name> (with <n> arguments)",
// "Undefined metric function '<name>'". The tree is half-promoted after an
// error: drop it.
Result<void, ChainedError> check_and_promote(BoolExpr& tree, const SealedParameters& p);

// A stored tree (a saved condition's) run through the checks its text met
// at the build, without changing it: each field it reads is one the
// parameters name and read back as that field ("a field it reads has no
// name in the parameters" and "the field <name> is not one the parameters
// read", each with the refusal as its cause, "the field it reads named
// <name> is another field by that name in the parameters"), each call and metric function is
// defined (as check_and_promote), and no identifier is left unresolved
// ("Unchecked identifier '<name>' cannot be evaluated") or local ("Local
// variable '<name>' is read outside a custom function"). Names are cut
// short. "Invalid parameter signature; parameters could be corrupted"
// before anything is walked.
Result<void, ChainedError> check_stored_tree(const ConditionRecord& c, const SealedParameters& p);

// Parses (the parser's errors), checks, and records the parameters' signature.
Result<ConditionRecord, ChainedError> parse_and_check_condition(std::string_view text, const SealedParameters& p);

struct CollectedField {
  SimulationField field;
  std::optional<Window> window;  // none: read as a value only
};

// The fields the condition reads (the clock's fields left out), each once, in
// the order first met; custom functions' bodies are walked once per call of
// this function. Errors: "Invalid parameter signature; parameters could be
// corrupted" before anything is walked; in bodies,
// "Undefined custom scalar function '<name>' (with <n> arguments)"; in stored
// trees, "Unchecked identifier '<name>' cannot be evaluated" and
// "Local variable '<name>' cannot be aggregated". A field aggregated over two
// or more windows logs "Naive implementation of CollectSimulatorFields::into_vec
// may need update" at error level (unless `log_windows` is false: the
// build has logged it) and keeps its first window.
Result<std::vector<CollectedField>, ChainedError> collect_required_metrics(const ConditionRecord& c,
                                                                           const SealedParameters& p,
                                                                           bool log_windows = true);

// How far before the evaluated block's time the aggregations of one field
// can look: the longest delay of any bound of any of its windows, in
// milliseconds (a bound at `t`, or one after it, reaches back 0), or no
// limit (nullopt) once a window starts at an exact time, which stays put
// while `t` moves on (but for the windows below).
//
// A window from an exact time at or before the run's start to a bound
// relative to `t`, read by a plain function of the field itself, reads from
// the first record; it counts with its end's reach and sets
// `from_first_record`: records out of reach may then be dropped once folded
// (microlang/history.hpp). Likewise a window from an exact time after the
// run's start, read so, counts with its end's reach and lists its start in
// `fixed_starts` (years after the run's start, each once): its records
// out of reach may be dropped once folded from that time on. A window from
// an exact time to an exact time, read so, reaches back nothing (it is a
// window to `t` until its end) and lists its two times in `fixed_ends`
// (each pair once): its records may be dropped once folded. Any of them
// read by a daily function of the field itself sets `daily_series` and
// `from_first_record`: the daily values of records out of reach are folded
// with them. Read otherwise, any of them keeps no limit.
//
// A window from a bound relative to `t` to an exact time, read by any
// function, needs no record before its start, as a window to `t` does, and
// once `t` less that reach is past its end it holds nothing at all: it does
// not count in `milliseconds` but lists its start's reach and its end (years
// after the run's start, NaN as 0) in `ending` (each pair once), for the
// engine to count the reach until then.
struct SeriesReach {
  SimulationField field;
  std::optional<std::int64_t> milliseconds;
  bool from_first_record = false;
  std::vector<double> fixed_starts;
  std::vector<std::pair<double, double>> fixed_ends;
  bool daily_series = false;
  std::vector<std::pair<std::int64_t, double>> ending;
};

// The reach of one window, as above; a delay too long for 64-bit
// milliseconds reaches back without limit.
std::optional<std::int64_t> window_reach(const Window& w);

// The fields the condition aggregates, each once, in the order first met,
// with their reach over every window (custom functions' bodies included).
// Errors as collect_required_metrics.
Result<std::vector<SeriesReach>, ChainedError> collect_series_reach(const ConditionRecord& c, const SealedParameters& p);

}  // namespace dva::microlang
