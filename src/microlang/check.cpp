#include "microlang/check.hpp"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "base/cut_short.hpp"
#include "base/log.hpp"
#include "microlang/metric_functions.hpp"
#include "microlang/parser.hpp"
#include "microlang/scalar_functions.hpp"

namespace dva::microlang {
namespace {

constexpr std::string_view kCollectTarget = "micro_language_core::simulator::visitor::collect_simulator_fields";

// Hands every numeric operand of a condition to `num`, depth first, left
// before right; the first error ends the walk.
template <class Tree, class F>
Result<void, ChainedError> for_each_operand(Tree& e, const F& num) {
  if (e.is_comparison()) {
    DVA_CHECK(num(*std::get<0>(e.comparison())));
    return num(*std::get<1>(e.comparison()));
  }
  switch (e.v.index()) {
    case BoolExpr::kAnd:
    case BoolExpr::kOr:
      DVA_CHECK(for_each_operand(*std::get<0>(e.logic_operands()), num));
      return for_each_operand(*std::get<1>(e.logic_operands()), num);
    case BoolExpr::kNot: return for_each_operand(*std::get<BoolExpr::kNot>(e.v), num);
    default: return {};
  }
}

// Checks a tree as the build does: a parsed tree's identifiers are resolved
// in place; a stored one (`stored`) holds resolved fields already, each of
// which must be a field the parameters name and read back as itself, as
// only such a field comes out of resolving a text.
class Checker {
 public:
  explicit Checker(const SealedParameters& p, bool stored = false) : p_(p), stored_(stored) {}

  Result<void, ChainedError> boolean(BoolExpr& e) {
    return for_each_operand(e, [this](NumExpr& x) { return num(x); });
  }

 private:
  Result<void, ChainedError> num(NumExpr& e) {
    switch (e.v.index()) {
      case NumExpr::kLiteral: return {};
      case NumExpr::kIdentifier: return resolve(std::get<NumExpr::kIdentifier>(e.v));
      case NumExpr::kCall: {
        auto& [name, args] = std::get<NumExpr::kCall>(e.v);
        for (NumExpr& a : args) DVA_CHECK(num(a));
        if (find_scalar_function(name, args.size()) ||
            custom_function_or_null(p_.custom_functions(), name, args.size()))
          return {};
        return err(ChainedError("Undefined function " + cut_short(name) + " (with " + std::to_string(args.size()) +
                                " arguments)"));
      }
      case NumExpr::kAggregation: {
        auto& [name, series, window] = std::get<NumExpr::kAggregation>(e.v);
        DVA_CHECK(resolve(series.identifier()));
        if (!find_metric_function(name))
          return err(ChainedError("Undefined metric function '" + cut_short(name) + "'"));
        return {};
      }
      default:
        DVA_CHECK(num(*std::get<0>(e.operands())));
        return num(*std::get<1>(e.operands()));
    }
  }

  Result<void, ChainedError> resolve(Identifier& id) {
    if (stored_) return stored_field(id);
    if (id.v.index() != Identifier::kUnchecked) return {};
    const RawIdentifier& raw = std::get<Identifier::kUnchecked>(id.v).value;
    std::string text = identifier_text(raw);
    auto field = p_.parse_simulation_field(text);
    if (!field) {
      // Built by appending: g++ 12 warns falsely of overlapping copies in a chain of +.
      std::string context = "'";
      context += cut_short(text);
      context += "' starting at position ";
      context += std::to_string(raw.position);
      const ContextualFieldParseError e{std::move(context), std::move(field).error()};
      if (const std::optional<std::string> agent = agent_named_as_protocol(e.error)) {
        // No document gives an agent a variable a metric reads, so the
        // hint names only the forms that can build.
        return err(ChainedError(e.into_error().chain_text() + " (" + *agent + " is an agent: its metrics are named " + *agent +
                                    ".all.<metric> or " + *agent + ".<protocol>.<metric>)",
                                e.into_error()));
      }
      return err(e.into_error());
    }
    id = Identifier::field(std::move(field).value());
    return {};
  }

  // The name, cut short, when the registry found no protocol of a name its
  // agents hold: a metric of the agent written without its protocol part.
  std::optional<std::string> agent_named_as_protocol(const FieldParseError& e) const {
    if (e.kind != FieldParseError::Kind::BadIdentifier || !e.registry_error) return std::nullopt;
    const fields::RegistryFieldError& r = *e.registry_error;
    if (r.kind != fields::RegistryFieldError::Kind::UnknownProtocol) return std::nullopt;
    const auto& agents = p_.registry().agents();
    for (const auto& entry : agents) {
      if (entry.key.as_str() == r.name.as_str()) return cut_short(r.name.as_str());
    }
    return std::nullopt;
  }

  // A stored tree's identifier: a field whose composed name the parameters
  // read back as the same field. Nothing is left to resolve in a stored
  // tree, and a condition has no local variables.
  Result<void, ChainedError> stored_field(const Identifier& id) const {
    if (id.v.index() == Identifier::kUnchecked) {
      return err(ChainedError("Unchecked identifier '" + cut_short(std::get<Identifier::kUnchecked>(id.v).value.name) +
                              "' cannot be evaluated"));
    }
    if (id.v.index() == Identifier::kLocal) {
      return err(ChainedError("Local variable '" + cut_short(std::get<Identifier::kLocal>(id.v)) +
                              "' is read outside a custom function"));
    }
    const SimulationField& field = std::get<Identifier::kField>(id.v);
    auto name = p_.metric_to_str(field);
    if (!name) {
      return err(ChainedError("a field it reads has no name in the parameters", std::move(name).error()));
    }
    auto read = p_.parse_simulation_field(name.value());
    if (!read) {
      ChainedError cause = ContextualFieldParseError{"'" + cut_short(name.value()) + "'", std::move(read).error()}.into_error();
      return err(ChainedError("the field " + cut_short(name.value()) + " is not one the parameters read",
                              std::move(cause)));
    }
    if (!(read.value() == field)) {
      return err(ChainedError("the field it reads named " + cut_short(name.value()) +
                              " is another field by that name in the parameters"));
    }
    return {};
  }

  const SealedParameters& p_;
  bool stored_ = false;
};

std::optional<std::int64_t> bound_reach(const BoundExpr& b);

// A window from an exact time at or before the run's start, to a bound
// relative to `t`: it reads from the first record on.
bool reads_from_first_record(const Window& w) {
  if (w.begin.v.index() != BoundExpr::kExactTime || !bound_reach(w.end)) return false;
  const Decimal& years = std::get<BoundExpr::kExactTime>(w.begin.v);
  return years.is_nan() || years.to_f64() <= 0.0;
}

// The years after the run's start of both bounds of a window from an exact
// time to an exact time (NaN as 0, as evaluation reads it).
std::optional<std::pair<double, double>> fixed_times(const Window& w) {
  if (w.begin.v.index() != BoundExpr::kExactTime || w.end.v.index() != BoundExpr::kExactTime) return std::nullopt;
  const auto years = [](const BoundExpr& b) {
    const Decimal& y = std::get<BoundExpr::kExactTime>(b.v);
    return y.is_nan() ? 0.0 : y.to_f64();
  };
  return std::pair(years(w.begin), years(w.end));
}

// The years after the run's start at which a window from an exact time after
// it starts, when its end is relative to `t`.
std::optional<double> fixed_start_after_start(const Window& w) {
  if (w.begin.v.index() != BoundExpr::kExactTime || !bound_reach(w.end)) return std::nullopt;
  const Decimal& years = std::get<BoundExpr::kExactTime>(w.begin.v);
  if (years.is_nan() || !(years.to_f64() > 0.0)) return std::nullopt;
  return years.to_f64();
}

// The collection state of one call: fields in the order first met, each with
// its distinct windows.
class Collector {
 public:
  explicit Collector(const SealedParameters& p) : p_(p) {}

  Result<void, ChainedError> boolean(const BoolExpr& e) {
    return for_each_operand(e, [this](const NumExpr& x) { return num(x); });
  }

  std::vector<CollectedField> into_vec(bool log_windows) && {
    std::vector<CollectedField> out;
    out.reserve(entries_.size());
    for (Entry& e : entries_) {
      if (log_windows && e.windows.size() >= 2)
        DVA_ERROR(kCollectTarget, {"message", "Naive implementation of CollectSimulatorFields::into_vec may need update"});
      std::optional<Window> w;
      if (!e.windows.empty()) w = std::move(e.windows.front());
      out.push_back(CollectedField{std::move(e.field), std::move(w)});
    }
    return out;
  }

  std::vector<SeriesReach> into_reach() && {
    std::vector<SeriesReach> out;
    for (Entry& e : entries_) {
      if (e.windows.empty()) continue;
      std::optional<std::int64_t> longest = 0;
      bool from_start = false;
      std::vector<double> starts;
      std::vector<std::pair<double, double>> ends;
      std::vector<std::pair<std::int64_t, double>> ending;
      for (const Window& w : e.windows) {
        if (w.begin.v.index() != BoundExpr::kExactTime && w.end.v.index() == BoundExpr::kExactTime) {
          const std::optional<std::int64_t> r = bound_reach(w.begin);
          if (!r) {
            longest.reset();
            break;
          }
          const Decimal& years = std::get<BoundExpr::kExactTime>(w.end.v);
          const std::pair<std::int64_t, double> reach_to(*r, years.is_nan() ? 0.0 : years.to_f64());
          if (std::find(ending.begin(), ending.end(), reach_to) == ending.end()) ending.push_back(reach_to);
          continue;
        }
        const bool folds = !e.whole && reads_from_first_record(w);
        const std::optional<double> later = e.whole ? std::nullopt : fixed_start_after_start(w);
        const std::optional<std::pair<double, double>> closed = e.whole ? std::nullopt : fixed_times(w);
        if (closed && std::find(ends.begin(), ends.end(), *closed) == ends.end()) ends.push_back(*closed);
        const std::optional<std::int64_t> r = closed ? 0 : folds || later ? bound_reach(w.end) : window_reach(w);
        if (!r) {
          longest.reset();
          break;
        }
        from_start = from_start || folds;
        if (later && std::find(starts.begin(), starts.end(), *later) == starts.end()) starts.push_back(*later);
        longest = std::max(*longest, *r);
      }
      if (!longest) {
        starts.clear();
        ends.clear();
        ending.clear();
      }
      const bool daily = longest && e.daily;
      out.push_back(SeriesReach{std::move(e.field), longest, longest && (from_start || daily), std::move(starts),
                                std::move(ends), daily, std::move(ending)});
    }
    return out;
  }

 private:
  struct Entry {
    SimulationField field;
    std::vector<Window> windows;
    // An exact-time window is read otherwise than as a fold of the field.
    bool whole = false;
    // An exact-time window is read by a daily function of the field.
    bool daily = false;
  };

  Result<void, ChainedError> num(const NumExpr& e) {
    switch (e.v.index()) {
      case NumExpr::kLiteral: return {};
      case NumExpr::kIdentifier: {
        const Identifier& id = std::get<NumExpr::kIdentifier>(e.v);
        if (id.v.index() == Identifier::kUnchecked) return err(unchecked(id));
        if (id.v.index() == Identifier::kField) entry(std::get<Identifier::kField>(id.v));
        return {};
      }
      case NumExpr::kCall: {
        const auto& [name, args] = std::get<NumExpr::kCall>(e.v);
        for (const NumExpr& a : args) DVA_CHECK(num(a));
        if (find_scalar_function(name, args.size())) return {};
        auto f = find_custom_function(p_.custom_functions(), name, args.size());
        if (!f) return err(ChainedError(std::move(f).error()));
        // Each body once: recursive functions end the walk.
        if (!walked_.insert(f.value()).second) return {};
        for (const Statement& s : f.value()->statements) DVA_CHECK(statement(s));
        return {};
      }
      case NumExpr::kAggregation: {
        const auto& [name, series, window] = std::get<NumExpr::kAggregation>(e.v);
        const Identifier& id = series.identifier();
        if (id.v.index() == Identifier::kUnchecked) return err(unchecked(id));
        if (id.v.index() == Identifier::kLocal)
          return err(ChainedError("Local variable '" + std::get<Identifier::kLocal>(id.v) + "' cannot be aggregated"));
        Entry* en = entry(std::get<Identifier::kField>(id.v));
        if (en == nullptr) return {};
        // Only a plain function of the field itself reads its window as a
        // fold, which folded records can stand in for.
        const MetricFunction* fn = find_metric_function(name);
        // A window from a bound relative to `t` reads only held records,
        // whatever its end.
        const bool exact = window.begin.v.index() == BoundExpr::kExactTime;
        // A daily function of the field itself reads the daily series, whose
        // values the dropped records gave are folded with them.
        if (series.v.index() == VecExpr::kIdentifier && fn != nullptr &&
            fn->kind == MetricFunction::Kind::DailySeries) {
          en->daily = en->daily || exact;
        } else if (series.v.index() != VecExpr::kIdentifier || fn == nullptr) {
          en->whole = en->whole || exact;
        }
        for (const Window& w : en->windows)
          if (w == window) return {};
        en->windows.push_back(window);
        return {};
      }
      default:
        DVA_CHECK(num(*std::get<0>(e.operands())));
        return num(*std::get<1>(e.operands()));
    }
  }

  Result<void, ChainedError> statement(const Statement& s) {
    switch (s.v.index()) {
      case Statement::kAssign: return num(*std::get<1>(std::get<Statement::kAssign>(s.v)));
      case Statement::kIfElse: {
        const auto& [cond, then_list, else_list] = std::get<Statement::kIfElse>(s.v);
        DVA_CHECK(boolean(*cond));
        for (const Statement& x : then_list) DVA_CHECK(statement(x));
        for (const Statement& x : else_list) DVA_CHECK(statement(x));
        return {};
      }
      default: return num(*std::get<Statement::kReturn>(s.v));
    }
  }

  static ChainedError unchecked(const Identifier& id) {
    return ChainedError("Unchecked identifier '" + std::get<Identifier::kUnchecked>(id.v).value.name +
                        "' cannot be evaluated");
  }

  // The field's entry (made on first sight); nullptr for the clock's fields.
  Entry* entry(const SimulationField& f) {
    if (field_is_global(f)) return nullptr;
    auto [it, fresh] = index_.try_emplace(f, entries_.size());
    if (fresh) entries_.push_back(Entry{f, {}, false});
    return &entries_[it->second];
  }

  const SealedParameters& p_;
  std::vector<Entry> entries_;
  std::unordered_map<SimulationField, std::size_t, SimulationFieldHash> index_;
  std::unordered_set<const CustomFunction*> walked_;
};

}  // namespace

std::string identifier_text(const RawIdentifier& r) {
  if (r.options.empty()) return r.name;
  std::string out = r.name + ":{";
  for (std::size_t i = 0; i < r.options.size(); ++i) {
    if (i) out += ", ";
    const auto& [name, value] = r.options[i];
    if (!name.is_positional()) out += std::get<1>(name.v) + "=";
    out += "\"" + value.text() + "\"";
  }
  return out + "}";
}

Result<void, ChainedError> check_and_promote(BoolExpr& tree, const SealedParameters& p) {
  return Checker(p).boolean(tree);
}

Result<void, ChainedError> check_stored_tree(const ConditionRecord& c, const SealedParameters& p) {
  DVA_CHECK(check_parameter_signature(p, c.parameter_signature));
  // The checker walks a tree it may change: a copy of the stored one is
  // walked, which it leaves as it was.
  BoolExpr tree = c.tree;
  return Checker(p, true).boolean(tree);
}

Result<ConditionRecord, ChainedError> parse_and_check_condition(std::string_view text, const SealedParameters& p) {
  DVA_TRY(BoolExpr tree, parse_bool_expr(text));
  DVA_CHECK(check_and_promote(tree, p));
  return ConditionRecord{std::move(tree), p.signature};
}

Result<std::vector<CollectedField>, ChainedError> collect_required_metrics(const ConditionRecord& c,
                                                                           const SealedParameters& p,
                                                                           bool log_windows) {
  DVA_CHECK(check_parameter_signature(p, c.parameter_signature));
  Collector collector(p);
  DVA_CHECK(collector.boolean(c.tree));
  return std::move(collector).into_vec(log_windows);
}

namespace {

// Milliseconds of one bound before `t`: 0 for `t` itself and for a bound
// after it, nothing for an exact time or a delay beyond 64 bits.
std::optional<std::int64_t> bound_reach(const BoundExpr& b) {
  switch (b.v.index()) {
    case BoundExpr::kLastUpdate:
    case BoundExpr::kCurrentTime: return 0;
    case BoundExpr::kDelayedCurrentTime: {
      const TimeExpr& delay = std::get<BoundExpr::kDelayedCurrentTime>(b.v);
      if (delay.count <= 0) return 0;
      return delay.millis();
    }
    default: return std::nullopt;
  }
}

}  // namespace

std::optional<std::int64_t> window_reach(const Window& w) {
  const std::optional<std::int64_t> begin = bound_reach(w.begin);
  const std::optional<std::int64_t> end = bound_reach(w.end);
  if (!begin || !end) return std::nullopt;
  return std::max(*begin, *end);
}

Result<std::vector<SeriesReach>, ChainedError> collect_series_reach(const ConditionRecord& c, const SealedParameters& p) {
  DVA_CHECK(check_parameter_signature(p, c.parameter_signature));
  Collector collector(p);
  DVA_CHECK(collector.boolean(c.tree));
  return std::move(collector).into_reach();
}

}  // namespace dva::microlang
