/*
 * Routes composed metric names to field parsers and turns the resulting fields back into names.
 * Registration fills two maps, agents and protocols; parsing picks a parser by the number of name
 * parts and tags the field with the registry's own stored keys, and printing follows the same
 * route backwards from those keys. The whitelist and variable methods change the parsers already
 * registered, found by their type, so those parsers have to be registered first. For storage the
 * registry is copied into a plain record form and rebuilt from it, with RegistryAccess as the
 * bridge to the private members.
 */
#include "fields/registry.hpp"

#include "base/cut_short.hpp"
#include "core/codecs.hpp"
#include "core/refused_text.hpp"
#include "revertible/map_codec.hpp"
#include "fields/builtin_parsers.hpp"
#include "fields/whitelist.hpp"
#include "serial/record.hpp"

namespace dva::fields {

// Alternative 0 of the variant is a protocol key and alternative 1 an agent name, so the order of
// the variant's types decides the wording.
std::string RegistryBuildError::message() const {
  if (const auto* p = std::get_if<0>(&v)) return "Protocol already exists " + cut_short(p->as_str());
  return "Agent already exists " + cut_short(std::get<1>(v).as_str());
}

// A refusal by the registry carries its own key and words itself. The two kinds of parse failure
// hold just the broken rule, so the text is put together here from the refused name and from what
// it was meant to name.
std::string RegistryAddError::message() const {
  if (const auto* b = std::get_if<RegistryBuildError>(&v)) return b->message();
  const auto* report = std::get_if<ValidationReport>(&v);
  const std::string refused =
      report ? refused_text(*report, name) : refused_text(std::get<IdentifierOrAddressParseError>(v), name);
  return refused + " (the name of " + std::string(what) + ")";
}

std::string RegistryFieldError::message() const {
  switch (kind) {
    case Kind::UnknownProtocol: return "Unknown protocol " + cut_short(name.as_str());
    case Kind::UnknownAgent: return "Unknown agent " + cut_short(name.as_str());
    case Kind::ParseError: return "Error parsing field: " + parse_error.message();
    case Kind::InvalidIdentifier: return "Invalid identifier " + cut_short(name.as_str());
  }
  // Reached when kind holds none of the four enumerators; the result is then an empty text.
  return {};
}

// A parser's failure is handed on as the cause beside the message, so callers can still walk to
// it; the other kinds have no underlying error to attach.
ChainedError RegistryFieldError::into_error() const {
  if (kind == Kind::ParseError) return ChainedError::carrying(*this, message(), parse_error);
  return ChainedError::carrying(*this, message());
}

namespace {

RegistryFieldError named_error(RegistryFieldError::Kind kind, std::string_view name) {
  RegistryFieldError e;
  e.kind = kind;
  e.name = ArcStr(name);
  return e;
}

RegistryFieldError parse_error(ChainedError e) {
  RegistryFieldError out;
  out.kind = RegistryFieldError::Kind::ParseError;
  out.parse_error = std::move(e);
  return out;
}

// Entries own their parsers through boxes, so a copy has to clone both sides of each. Walking the
// source in its own order gives the copy the same order, on which find_parser and the stored form
// depend.
ParserTable clone_table(const ParserTable& t) {
  ParserTable out;
  out.reserve(t.size());
  for (const auto& entry : t) {
    // The entry takes the agent side first, the reverse of add_protocol's parameters. Both are a
    // ParserBox, so swapping them would still compile.
    out.insert_unrecorded(entry.key, ProtocolRegistryEntry{entry.value.agent->clone_box(), entry.value.protocol->clone_box()});
  }
  return out;
}

}  // namespace

SimulatorRegistry::SimulatorRegistry() : SimulatorRegistry(std::make_unique<GlobalFieldParser>()) {}

SimulatorRegistry::SimulatorRegistry(ParserBox base_parser) : base_parser_(std::move(base_parser)) {}

// The base parser and both parsers of each entry are dereferenced without a test, so the source
// must hold them all.
SimulatorRegistry::SimulatorRegistry(const SimulatorRegistry& o)
    : base_parser_(o.base_parser_->clone_box()), agents_(o.agents_), parsers_(clone_table(o.parsers_)) {}

// The full copy is built before this object changes, so an exception while cloning leaves it as it
// was. Assigning the temporary selects the move assignment, which is why this does not call
// itself.
SimulatorRegistry& SimulatorRegistry::operator=(const SimulatorRegistry& o) {
  if (this != &o) *this = SimulatorRegistry(o);
  return *this;
}

SimulatorRegistry SimulatorRegistry::with_defaults() {
  SimulatorRegistry r;
  // The names below are literals added to a fresh registry, so a refusal can only be a programming
  // mistake and stops the program instead of being returned.
  auto must = [](Result<void, RegistryAddError> added) {
    if (!added.ok()) dva::stop("called `Result::unwrap()` on an `Err` value");
  };
  // The protocol side comes first and the agent side second. A three-part name such as x.all.y
  // therefore reaches AgentAnyProtocolFieldParser, while the two-part common.y reaches
  // CommonFieldParser. The order of these three calls is also the entry order of the table.
  must(r.add_protocol("all", std::make_unique<EmptyFieldParser>(), std::make_unique<AgentAnyProtocolFieldParser>()));
  must(r.add_protocol("variables", std::make_unique<EmptyFieldParser>(), std::make_unique<AgentVariableParser>()));
  must(r.add_protocol("common", std::make_unique<CommonFieldParser>(), std::make_unique<EmptyFieldParser>()));
  return r;
}

// Both parsers must be non-null, since parsing, printing and copying dereference them without a
// test. The name is parsed, then looked up, and the table is touched last, so a refused call
// changes nothing.
Result<void, RegistryAddError> SimulatorRegistry::add_protocol(std::string_view name, ParserBox protocol,
                                                               ParserBox agent) {
  auto key = IdentifierOrAddress::parse(name);
  if (!key.ok()) return err(RegistryAddError{std::move(key).error(), std::string(name), "a protocol"});
  // The name and what members stay empty because message() does not read them for this
  // alternative.
  if (parsers_.contains(key.value())) return err(RegistryAddError{RegistryBuildError{std::move(key).value()}, {}, {}});
  parsers_.insert_unrecorded(std::move(key).value(), ProtocolRegistryEntry{std::move(agent), std::move(protocol)});
  return {};
}

// Agent names must read as an Identifier, while protocol names may also be addresses. The two live
// in separate maps and are not compared, so an agent and a protocol can share a name.
Result<void, RegistryAddError> SimulatorRegistry::add_agent(std::string_view name) {
  auto agent = Identifier::parse(name);
  if (!agent.ok()) return err(RegistryAddError{std::move(agent).error(), std::string(name), "an agent"});
  if (agents_.contains(agent.value())) return err(RegistryAddError{RegistryBuildError{std::move(agent).value()}, {}, {}});
  agents_.insert_unrecorded(std::move(agent).value(), Unit{});
  return {};
}

// The returned pointers lead into the parser table, so they must not be kept past a change to the
// registry or beyond its lifetime. A name that does not parse and one without an entry end in the
// same error at the bottom.
Result<std::pair<const IdentifierOrAddress*, const ProtocolRegistryEntry*>, RegistryFieldError>
SimulatorRegistry::get_protocol(std::string_view name) const {
  auto key = IdentifierOrAddress::parse(name);
  if (key.ok()) {
    // The map's entry lookup is offered on a mutable map only; nothing is changed here.
    const auto* entry = const_cast<ParserTable&>(parsers_).find_entry_unrecorded(key.value());
    if (entry != nullptr) {
      return std::pair<const IdentifierOrAddress*, const ProtocolRegistryEntry*>(&entry->key, &entry->value);
    }
  }
  return err(named_error(RegistryFieldError::Kind::UnknownProtocol, name));
}

// One part goes to the base parser, two to a protocol's protocol side, three to its agent side.
// For x.common.y, x is looked up among the agents, common among the protocols, and y is given to
// that entry's agent parser. Each parser also receives the whole identifier beside its own part.
Result<SimulationField, RegistryFieldError> SimulatorRegistry::parse_field(const ComposedIdentifier& id) const {
  const auto& parts = id.components;
  switch (parts.size()) {
    case 1: {
      auto f = base_parser_->parse_field(parts[0], id);
      if (!f.ok()) return err(parse_error(std::move(f).error()));
      return SimulationField::base(std::move(f).value());
    }
    case 2: {
      // The protocol is resolved before the field text is looked at, so an unknown protocol is
      // reported even when the field is wrong too.
      DVA_TRY(auto found, get_protocol(parts[0]));
      auto f = found.second->protocol->parse_field(parts[1], id);
      if (!f.ok()) return err(parse_error(std::move(f).error()));
      return SimulationField::protocol_field(std::move(f).value(), *found.first);
    }
    case 3: {
      // Agents are compared as text without parsing the part first, so a part that is no valid
      // identifier is reported as an unknown agent. This runs before the protocol lookup: when
      // both are unknown, the agent is the one named.
      const Identifier* agent = nullptr;
      for (const auto& entry : agents_) {
        if (entry.key.as_str() == parts[0]) {
          agent = &entry.key;
          break;
        }
      }
      if (agent == nullptr) return err(named_error(RegistryFieldError::Kind::UnknownAgent, parts[0]));
      DVA_TRY(auto found, get_protocol(parts[1]));
      auto f = found.second->agent->parse_field(parts[2], id);
      if (!f.ok()) return err(parse_error(std::move(f).error()));
      // The field is built from the registry's stored key and agent, not from the text that was
      // parsed.
      return SimulationField::agent_protocol_field(std::move(f).value(), *found.first, *agent);
    }
    // No parts at all, or four and more, such as a.b.c.d; the error carries the whole text because
    // no single part is to blame.
    default:
      return err(named_error(RegistryFieldError::Kind::InvalidIdentifier, id.text()));
  }
}

// Base fields must return first, since the code after them dereferences the field's protocol. The
// prefix is written before the parser runs; if the parser refuses, the error is returned and the
// partial text is dropped.
Result<std::string, ChainedError> SimulatorRegistry::field_to_string(const SimulationField& f) const {
  std::string out;
  if (f.kind() == SimulationField::Kind::BaseField) {
    DVA_CHECK(base_parser_->write_field(out, f.field()));
    return out;
  }
  const IdentifierOrAddress& protocol = *f.protocol();
  const ProtocolRegistryEntry* entry = parsers_.get(protocol);
  if (entry == nullptr)
    return err(ChainedError("No field parser registered for protocol " + cut_short(protocol.as_str())));
  // The agent's name is printed from the field itself and is not looked up among the registered
  // agents.
  if (const Identifier* agent = f.agent()) {
    out += agent->as_str();
    out += '.';
    out += protocol.as_str();
    out += '.';
    DVA_CHECK(entry->agent->write_field(out, f.field()));
  } else {
    out += protocol.as_str();
    out += '.';
    DVA_CHECK(entry->protocol->write_field(out, f.field()));
  }
  return out;
}

// The exact route is tried first. The fallback covers a missing protocol entry and also an entry
// whose parser refuses the field. A base field has no protocol to stand in for, so it gives
// nothing once the base parser has refused it.
std::optional<std::string> SimulatorRegistry::field_name_as_written(const SimulationField& f) const {
  if (auto known = field_to_string(f); known.ok()) return std::move(known).value();
  if (f.kind() == SimulationField::Kind::BaseField) return std::nullopt;
  const Identifier* agent = f.agent();
  for (const auto& entry : parsers_) {
    const FieldParser& parser = agent != nullptr ? *entry.value.agent : *entry.value.protocol;
    // A fresh string for each attempt, so text left by a parser that refused midway cannot leak
    // into the result.
    std::string field;
    if (!parser.write_field(field, f.field())) continue;
    std::string out;
    if (agent != nullptr) {
      out += agent->as_str();
      out += '.';
    }
    // The prefix is the field's own protocol, not the key of the entry whose parser wrote the
    // text: a field of protocol old written by the parser of common still reads old.<field>.
    out += f.protocol()->as_str();
    out += '.';
    return out + field;
  }
  return std::nullopt;
}

Result<void, ChainedError> SimulatorRegistry::extend_token_whitelists(const std::vector<std::string>& tokens) {
  // Run once per whitelist, because extend takes its list by value and the symbols are moved into
  // it.
  auto symbols = [&]() { return token_symbols(tokens); };
  auto* agent_parser = find_parser<AgentAnyProtocolFieldParser>();
  if (agent_parser == nullptr) return err(ChainedError("AgentAnyProtocolFieldParser cannot be missing, big bug happened"));
  // All tokens are validated before the first whitelist grows, so a bad token leaves both as they
  // were.
  DVA_TRY(auto for_agents, symbols());
  agent_parser->whitelist.extend(std::move(for_agents));
  auto* common_parser = find_parser<CommonFieldParser>();
  if (common_parser == nullptr) return err(ChainedError("CommonFieldParser cannot be missing, big bug happened"));
  DVA_TRY(auto for_common, symbols());
  common_parser->whitelist.extend(std::move(for_common));
  return {};
}

// Goes back through the texts so that both overloads share one path and the same errors.
Result<void, ChainedError> SimulatorRegistry::extend_token_whitelists(const std::vector<TokenSymbol>& tokens) {
  std::vector<std::string> texts;
  texts.reserve(tokens.size());
  for (const auto& t : tokens) texts.emplace_back(t.as_str());
  return extend_token_whitelists(texts);
}

// Every name is parsed into ids before the parser is touched, so one bad variable name means that
// none are added. The agent's name has to be a valid identifier but is not looked up among the
// registered agents.
Result<void, ChainedError> SimulatorRegistry::add_agent_variables(std::string_view agent,
                                                                  const std::vector<std::string>& names) {
  auto* parser = find_parser<AgentVariableParser>();
  if (parser == nullptr) return err(ChainedError("AgentVariableParser cannot be missing, big bug happened"));
  auto id = Identifier::parse(agent);
  if (!id.ok()) return err(ChainedError(refused_text(id.error(), agent) + " (the name of an agent)"));
  std::vector<Identifier> ids;
  for (const auto& n : names) {
    auto v = Identifier::parse(n);
    if (!v.ok()) return err(ChainedError(refused_text(v.error(), n) + " (the name of a variable)"));
    ids.push_back(std::move(v).value());
  }
  parser->variables.add(id.value(), ids);
  return {};
}

std::string SimulatorRegistry::debug() const {
  std::string out = "SimulatorRegistry { base_parser: " + base_parser_->debug() + ", agents: {";
  bool first = true;
  for (const auto& entry : agents_) {
    if (!first) out += ", ";
    first = false;
    out += entry.key.debug();
  }
  out += "}, parsers: {";
  // Reset for the second list, or its first entry would start with a comma.
  first = true;
  for (const auto& entry : parsers_) {
    if (!first) out += ", ";
    first = false;
    out += entry.key.debug() + ": ProtocolRegistryEntry { agent: " + entry.value.agent->debug() +
           ", protocol: " + entry.value.protocol->debug() + " }";
  }
  return out + "} }";
}

}  // namespace dva::fields

// ---- stored form -----------------------------------------------------------------

namespace {

using dva::IdentifierOrAddress;
using dva::fields::ParserBox;

// A parser in a stored record: records copy their members, so copies clone.
struct StoredParser {
  ParserBox p;
  // Leaves the box null until a decoder fills it, as reading starts from a default-constructed
  // form.
  StoredParser() = default;
  // Deliberately not explicit: form_of assigns and brace-initializes these members straight from
  // clone_box().
  StoredParser(ParserBox x) : p(std::move(x)) {}
  StoredParser(const StoredParser& o) : p(o.p ? o.p->clone_box() : nullptr) {}
  StoredParser(StoredParser&&) noexcept = default;
  StoredParser& operator=(const StoredParser& o) {
    if (this != &o) p = o.p ? o.p->clone_box() : nullptr;
    return *this;
  }
  StoredParser& operator=(StoredParser&&) noexcept = default;
};

// Mirrors ProtocolRegistryEntry with copyable members, agent side first there as here.
struct EntryForm {
  StoredParser agent;
  StoredParser protocol;
};

// The agents become a plain list of names here, since the registry's map holds nothing but a Unit
// per agent. The parsers stay a map so that they are stored under their names.
struct RegistryForm {
  StoredParser base_parser;
  std::vector<dva::Identifier> agents;
  dva::rev::HashMap<IdentifierOrAddress, EntryForm, dva::engine::IdOrAddrKeyHash> parsers;
};

}  // namespace

// Hands everything to the box's codec, so the wrapper leaves no trace in the stored form.
template <>
struct dva::serial::Codec<StoredParser> {
  static Status read(const Decoder& d, StoredParser& out) { return Codec<ParserBox>::read(d, out.p); }
  static void write(Encoder& e, const StoredParser& v) { Codec<ParserBox>::write(e, v.p); }
  static const TypeInfo& type() { return Codec<ParserBox>::type(); }
};

DVA_SERIAL_RECORD(EntryForm);
DVA_SERIAL_RECORD(RegistryForm);

// Named after the registry's type rather than the form struct. The names given here are the stored
// keys, so changing one changes the format.
const dva::serial::Record<EntryForm>& dva::serial::Codec<EntryForm>::describe() {
  static const Record<EntryForm> r =
      Record<EntryForm>("ProtocolRegistryEntry").field("agent", &EntryForm::agent).field("protocol", &EntryForm::protocol);
  return r;
}

const dva::serial::Record<RegistryForm>& dva::serial::Codec<RegistryForm>::describe() {
  static const Record<RegistryForm> r = Record<RegistryForm>("SimulatorRegistry")
                                            .field("base_parser", &RegistryForm::base_parser)
                                            .field("agents", &RegistryForm::agents)
                                            .field("parsers", &RegistryForm::parsers);
  return r;
}

namespace dva::fields {

// The registry's friend, through which the codec below reaches its private members.
struct RegistryAccess {
  // Clones every parser, because the form owns its members and the registry is read through a
  // const reference.
  static RegistryForm form_of(const SimulatorRegistry& r) {
    RegistryForm f;
    f.base_parser = r.base_parser_->clone_box();
    for (const auto& entry : r.agents_) f.agents.push_back(entry.key);
    for (const auto& entry : r.parsers_) {
      f.parsers.insert_unrecorded(entry.key, EntryForm{entry.value.agent->clone_box(), entry.value.protocol->clone_box()});
    }
    return f;
  }
  // Plain insertion: neither the names' uniqueness nor reserved words are
  // tested on a stored registry.
  static SimulatorRegistry from_form(RegistryForm f) {
    SimulatorRegistry r(std::move(f.base_parser.p));
    for (auto& a : f.agents) r.agents_.insert_unrecorded(std::move(a), Unit{});
    // The entries are iterated as const, so their parsers are cloned, whereas the agents above can
    // be moved out. Both boxes of an entry must be filled, as they are dereferenced here.
    for (const auto& entry : f.parsers) {
      r.parsers_.insert_unrecorded(entry.key, ProtocolRegistryEntry{entry.value.agent.p->clone_box(),
                                                                    entry.value.protocol.p->clone_box()});
    }
    return r;
  }
};

}  // namespace dva::fields

namespace dva::serial {

// Decodes into a local form first, so a failed read leaves the caller's registry untouched.
Status Codec<fields::SimulatorRegistry>::read(const Decoder& d, fields::SimulatorRegistry& out) {
  RegistryForm form;
  DVA_CHECK(Codec<RegistryForm>::read(d, form));
  out = fields::RegistryAccess::from_form(std::move(form));
  return {};
}

void Codec<fields::SimulatorRegistry>::write(Encoder& e, const fields::SimulatorRegistry& v) {
  Codec<RegistryForm>::write(e, fields::RegistryAccess::form_of(v));
}

const TypeInfo& Codec<fields::SimulatorRegistry>::type() { return Codec<RegistryForm>::type(); }

}  // namespace dva::serial
