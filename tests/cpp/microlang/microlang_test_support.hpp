// Helpers shared by the condition-language tests: a compact shape of a tree
// (operators with their operands in parentheses, identifiers by name,
// literals by their text) for tables of expected parses.
#pragma once

#include <string>
#include <vector>

#include "clock/simulation_time.hpp"
#include "microlang/history.hpp"
#include "microlang/parameters.hpp"
#include "core/composed_identifier.hpp"
#include "fields/field_parser.hpp"
#include "microlang/tree.hpp"

namespace dva::microlang::test {

// A field any name makes, for registries of test protocols.
struct NamedTestField {
  static constexpr std::string_view kRegisteredName = "NamedTestField";
  std::string name;
  std::string debug() const { return "NamedTestField(" + name + ")"; }
  // Feeds the name alone, the same member that equality compares, so equal fields hash alike. A
  // new member would have to enter the feed too if it is to tell fields apart.
  void hash_feed(fields::FieldHasher& h) const { h.write_str(name); }
  friend bool operator==(const NamedTestField&, const NamedTestField&) = default;
};

// Accepts every field name (options ignored) and prints it back.
class AnyNameParser final : public fields::ParserBase<AnyNameParser> {
 public:
  static constexpr std::string_view kRegisteredName = "AnyNameParser";
  std::string debug() const override { return "AnyNameParser"; }
  Result<fields::DynField, ChainedError> parse_field(std::string_view name, const ComposedIdentifier&) const override {
    // No name is refused, so a mistyped field name in a test resolves to a field of its own and
    // shows up later, as a metric without records.
    return fields::DynField::make(NamedTestField{std::string(name)});
  }
  Result<void, ChainedError> write_field(std::string& out, const fields::DynField& field) const override {
    // The cast gives null when the field holds another type; that becomes an error instead of a
    // wrong name. On success the name is appended, so text already in `out` is kept.
    const NamedTestField* f = field.as<NamedTestField>();
    if (!f) return err(fields::parser_switched());
    out += f->name;
    return {};
  }
};

}  // namespace dva::microlang::test

// A specialisation must stand in a namespace that encloses the primary template, which the test
// namespace does not; hence it closes above and opens again after the codecs.
template <>
struct dva::serial::Codec<dva::microlang::test::NamedTestField> {
  // The stored form is the bare name as a string, with no object around it.
  static Status read(const Decoder& d, dva::microlang::test::NamedTestField& out) { return d.read_string(out.name); }
  static void write(Encoder& e, const dva::microlang::test::NamedTestField& v) { e.string(v.name); }
  static const TypeInfo& type() { return Codec<std::string>::type(); }
};

template <>
struct dva::serial::Codec<dva::microlang::test::AnyNameParser> {
  // The parser has no state, so null is its whole stored form and reading it back has nothing to
  // fill in.
  static Status read(const Decoder& d, dva::microlang::test::AnyNameParser&) { return d.read_unit(); }
  static void write(Encoder& e, const dva::microlang::test::AnyNameParser&) { e.null(); }
  static const TypeInfo& type() { return Codec<std::string>::type(); }
};

namespace dva::microlang::test {

// Parameters starting at `start` whose registry reads the names given:
// "p.a" registers protocol p (any field name), "a.p.x" also agent a.
inline Parameters parameters_knowing(const std::vector<std::string>& names, UtcTime start) {
  // The initialiser of a function-local static runs once per process, on the first call, so the
  // types are registered once however many parameter sets the tests build.
  static const bool registered = [] {
    fields::register_field_type<NamedTestField>();
    fields::register_parser_type<AnyNameParser>();
    return true;
  }();
  (void)registered;
  Parameters p = new_default_field_registry(start);
  for (const auto& n : names) {
    auto id = parse_composed_identifier(n).value();
    // The protocol is the last component but one: index 0 in "p.a", index 1 in "a.p.x", where
    // index 0 is the agent. A name of one component registers nothing.
    std::size_t k = id.components.size();
    // The result is dropped, so naming the same agent in several entries does not stop the setup.
    if (k == 3) (void)p.registry.add_agent(id.components[0]);
    if (k >= 2) {
      std::string protocol(id.components[k - 2]);
      // Names often share a protocol, as "p.a" and "p.nan" do; only the first of them adds it.
      if (!p.registry.get_protocol(protocol))
        (void)p.registry.add_protocol(protocol, std::make_unique<AnyNameParser>(), std::make_unique<AnyNameParser>());
    }
  }
  return p;
}

// The name a field of a test registry was resolved from.
inline std::string name_of(const SimulationField& f) {
  // The clock's global fields are told apart by variant and get their condition-language names,
  // without agent or protocol prefix.
  if (const fields::GlobalField* g = f.field().as<fields::GlobalField>())
    return g->variant == fields::GlobalField::Variant::CurrentTime ? "current_time" : "last_update";
  std::string out;
  if (f.agent()) out += std::string(f.agent()->as_str()) + ".";
  if (f.protocol()) out += std::string(f.protocol()->as_str()) + ".";
  const NamedTestField* n = f.field().as<NamedTestField>();
  // A field of some other type prints as "?", so a table of expected shapes shows the mismatch
  // instead of the helper failing.
  return out + (n ? n->name : "?");
}

// A run on the 12-second chain starting at block `start_block`, with a
// history of recorded metrics.
struct Run {
  // Must stay declared before `params`: members are initialised in declaration order, and the
  // initialiser of `params` asks `time` for the start block's timestamp.
  clock::SimulationTime time;
  SealedParameters params;
  MetricHistory history;

  Run(std::uint64_t start_block, const std::vector<std::string>& names, CustomFunctions functions = {})
      : time{clock::BlockNumber(start_block), std::nullopt, clock::SimulationBlockProvider{}},
        params([&] {
          Parameters p = parameters_knowing(names, time.timestamp_at_block(start_block));
          // The functions go in before sealing, as the run keeps only the sealed parameters.
          p.custom_functions = std::move(functions);
          return seal_parameters(std::move(p));
        }()) {}

  SimulationField field(const std::string& name) const { return params.parse_simulation_field(name).value(); }
  void record(const std::string& name, std::uint64_t block, Decimal value) {
    // Appends without sorting or replacing, so a series keeps the order of the calls; record
    // blocks in ascending order. The name's protocol must be among those given to the constructor,
    // otherwise it does not resolve.
    history[field(name)].push_back(MetricRecord{block, value});
  }
  // Only the block varies between contexts, so one run can be evaluated at many blocks.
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
          // A positional option prints its value alone, a named one as key=value, giving for
          // example a{1,k=2}.
          if (!r.options[i].first.is_positional()) out += std::get<1>(r.options[i].first.v) + "=";
          out += r.options[i].second.text();
        }
        out += "}";
      }
      return out;
    }
    case Identifier::kField: return name_of(std::get<Identifier::kField>(id.v));
    default: return "local " + std::get<Identifier::kLocal>(id.v);
  }
}

// The relative forms start with "t" and the exact one with "t=", so a bound at the current time
// and one at a fixed time cannot be confused in an expected shape.
inline std::string shape(const BoundExpr& b) {
  switch (b.v.index()) {
    case BoundExpr::kLastUpdate: return "last_update";
    case BoundExpr::kCurrentTime: return "t";
    case BoundExpr::kDelayedCurrentTime: return "t-" + std::get<BoundExpr::kDelayedCurrentTime>(b.v).debug();
    default: return "t=" + std::get<BoundExpr::kExactTime>(b.v).to_string();
  }
}

inline std::string shape(const NumExpr& e) {
  // Indexed by the variant's alternative, so it must follow the order in NumExpr. The first two
  // slots are blank because literals and identifiers have cases of their own below.
  static const char* kNames[] = {"", "", "Add", "Sub", "Mul", "Div", "Pow"};
  switch (e.v.index()) {
    case NumExpr::kLiteral: return std::get<NumExpr::kLiteral>(e.v).to_string();
    case NumExpr::kIdentifier: return shape(std::get<NumExpr::kIdentifier>(e.v));
    case NumExpr::kCall: {
      const auto& [name, args] = std::get<NumExpr::kCall>(e.v);
      std::string out = "Call " + name + "(";
      // The separator is empty for the first argument only, so a call without arguments prints as
      // "Call f()".
      for (std::size_t i = 0; i < args.size(); ++i) out += (i ? ", " : "") + shape(args[i]);
      return out + ")";
    }
    case NumExpr::kAggregation: {
      const auto& [name, series, window] = std::get<NumExpr::kAggregation>(e.v);
      return name + " of " + shape(series.identifier()) + " [" + shape(window.begin) + ", " + shape(window.end) + "]";
    }
    default:
      // Operands are printed recursively and always in parentheses, so the nesting shows how
      // precedence was resolved: x + 2 * 3 on a local x gives Add(local x, Mul(2, 3)).
      return std::string(kNames[e.v.index()]) + "(" + shape(*std::get<0>(e.operands())) + ", " +
             shape(*std::get<1>(e.operands())) + ")";
  }
}

inline std::string shape(const BoolExpr& e) {
  // Also indexed by alternative: the six comparisons, then And and Or, in the order BoolExpr
  // declares them. Not and the literals are handled without the table.
  static const char* kNames[] = {"Eq", "Ne", "Lt", "Le", "Gt", "Ge", "And", "Or"};
  if (e.is_comparison())
    return std::string(kNames[e.v.index()]) + "(" + shape(*std::get<0>(e.comparison())) + ", " +
           shape(*std::get<1>(e.comparison())) + ")";
  if (e.v.index() == BoolExpr::kAnd || e.v.index() == BoolExpr::kOr)
    return std::string(kNames[e.v.index()]) + "(" + shape(*std::get<0>(e.logic_operands())) + ", " +
           shape(*std::get<1>(e.logic_operands())) + ")";
  if (e.v.index() == BoolExpr::kNot) return "Not(" + shape(*std::get<BoolExpr::kNot>(e.v)) + ")";
  // Only the literal is left here; an alternative added to BoolExpr needs its own branch above, or
  // std::get would throw.
  return std::get<BoolExpr::kLiteral>(e.v) ? "true" : "false";
}

}  // namespace dva::microlang::test
