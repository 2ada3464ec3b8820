// Helpers shared by the condition-language tests: a compact shape of a tree
// (operators with their operands in parentheses, identifiers by name,
// literals by their text) for tables of expected parses.
#pragma once

#include <string>
#include <vector>

#include "clock/simulation_time.hpp"
#include "microlang/history.hpp"
#include "microlang/parameters.hpp"
#include "microlang/tree.hpp"

namespace dva::microlang::test {

// Parameters starting at `start` whose registry knows the protocol fields
// named (two-part names such as "p.a") besides the clock's fields.
inline Parameters parameters_knowing(const std::vector<std::string>& names, UtcTime start) {
  Parameters p = new_default_field_registry(start);
  for (const auto& n : names) p.registry.known.insert(n);
  return p;
}

// A run on the 12-second chain starting at block `start_block`, with a
// history of recorded metrics.
struct Run {
  clock::SimulationTime time;
  SealedParameters params;
  MetricHistory history;

  Run(std::uint64_t start_block, const std::vector<std::string>& names, CustomFunctions functions = {})
      : time{clock::BlockNumber(start_block), std::nullopt, clock::SimulationBlockProvider{}},
        params([&] {
          Parameters p = parameters_knowing(names, time.timestamp_at_block(start_block));
          p.custom_functions = std::move(functions);
          return seal_parameters(std::move(p));
        }()) {}

  SimulationField field(const std::string& name) const { return params.parse_simulation_field(name).value(); }
  void record(const std::string& name, std::uint64_t block, Decimal value) {
    history[field(name)].push_back(MetricRecord{block, value});
  }
  EvalContext at(std::uint64_t block) const { return EvalContext{time, block, params, history}; }
};

inline std::string shape(const NumExpr& e);

inline std::string shape(const Identifier& id) {
  switch (id.v.index()) {
    case Identifier::kUnchecked: {
      const RawIdentifier& r = std::get<Identifier::kUnchecked>(id.v).value;
      std::string out = r.name;
      if (!r.options.empty()) {
        out += "{";
        for (std::size_t i = 0; i < r.options.size(); ++i) {
          if (i) out += ",";
          if (!r.options[i].first.is_positional()) out += std::get<1>(r.options[i].first.v) + "=";
          out += r.options[i].second.text();
        }
        out += "}";
      }
      return out;
    }
    case Identifier::kField: return std::get<Identifier::kField>(id.v).name;
    default: return "local " + std::get<Identifier::kLocal>(id.v);
  }
}

inline std::string shape(const BoundExpr& b) {
  switch (b.v.index()) {
    case BoundExpr::kLastUpdate: return "last_update";
    case BoundExpr::kCurrentTime: return "t";
    case BoundExpr::kDelayedCurrentTime: return "t-" + std::get<BoundExpr::kDelayedCurrentTime>(b.v).debug();
    default: return "t=" + std::get<BoundExpr::kExactTime>(b.v).to_string();
  }
}

inline std::string shape(const NumExpr& e) {
  static const char* kNames[] = {"", "", "Add", "Sub", "Mul", "Div", "Pow"};
  switch (e.v.index()) {
    case NumExpr::kLiteral: return std::get<NumExpr::kLiteral>(e.v).to_string();
    case NumExpr::kIdentifier: return shape(std::get<NumExpr::kIdentifier>(e.v));
    case NumExpr::kCall: {
      const auto& [name, args] = std::get<NumExpr::kCall>(e.v);
      std::string out = "Call " + name + "(";
      for (std::size_t i = 0; i < args.size(); ++i) out += (i ? ", " : "") + shape(args[i]);
      return out + ")";
    }
    case NumExpr::kAggregation: {
      const auto& [name, series, window] = std::get<NumExpr::kAggregation>(e.v);
      return name + " of " + shape(series.identifier()) + " [" + shape(window.begin) + ", " + shape(window.end) + "]";
    }
    default:
      return std::string(kNames[e.v.index()]) + "(" + shape(*std::get<0>(e.operands())) + ", " +
             shape(*std::get<1>(e.operands())) + ")";
  }
}

inline std::string shape(const BoolExpr& e) {
  static const char* kNames[] = {"Eq", "Ne", "Lt", "Le", "Gt", "Ge", "And", "Or"};
  if (e.is_comparison())
    return std::string(kNames[e.v.index()]) + "(" + shape(*std::get<0>(e.comparison())) + ", " +
           shape(*std::get<1>(e.comparison())) + ")";
  if (e.v.index() == BoolExpr::kAnd || e.v.index() == BoolExpr::kOr)
    return std::string(kNames[e.v.index()]) + "(" + shape(*std::get<0>(e.logic_operands())) + ", " +
           shape(*std::get<1>(e.logic_operands())) + ")";
  if (e.v.index() == BoolExpr::kNot) return "Not(" + shape(*std::get<BoolExpr::kNot>(e.v)) + ")";
  return std::get<BoolExpr::kLiteral>(e.v) ? "true" : "false";
}

}  // namespace dva::microlang::test
