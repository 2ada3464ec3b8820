/*
 * Turns metric names into ConfigFields and back, guided by a table of declared symbols and
 * options. Parsing finds the symbol's row, takes one value per declared option through an
 * OptionMatcher and converts it with the parser's whitelist; writing finds the row again by the
 * stored index and prints the values that have text. The two directions are tied together by
 * position alone, so a ConfigField has its meaning only with a parser holding the same rows and
 * whitelist. The codecs at the end go through helper structs shaped like the stored form.
 */
#include "fields/config_parser.hpp"

#include "base/cut_short.hpp"

#include "fields/options.hpp"

namespace dva::fields {

namespace {

ChainedError swapped() { return ChainedError("Parser swapped during runtime: expected ConfigField"); }

}  // namespace

std::string ConfigFieldParserOption::debug() const {
  return "ConfigFieldParserOption { type: " + std::string(variant_name(type)) + ", name: " + name.debug() +
         ", positional: " + (positional ? "true" : "false") + " }";
}

std::string ConfigField::debug() const {
  std::string out = "ConfigField { index: " + std::to_string(index) + ", options: [";
  for (std::size_t i = 0; i < options.size(); ++i) {
    if (i > 0) out += ", ";
    out += options[i].debug();
  }
  return out + "] }";
}

std::string ConfigFieldParser::debug() const {
  std::string out = "ConfigFieldParser { components: [";
  for (std::size_t i = 0; i < components.size(); ++i) {
    if (i > 0) out += ", ";
    // Shows the component under the same tag, TokenWhitelist, that its stored form uses.
    out += "TokenWhitelist(" + components[i].token_whitelist.debug() + ")";
  }
  out += "], fields: [";
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out += ", ";
    out += "(Identifier(" + fields[i].first.debug() + "), [";
    for (std::size_t k = 0; k < fields[i].second.size(); ++k) {
      if (k > 0) out += ", ";
      out += fields[i].second[k].debug();
    }
    out += "])";
  }
  return out + "] }";
}

Result<DynField, ChainedError> ConfigFieldParser::parse_field(std::string_view name,
                                                              const ComposedIdentifier& id) const {
  // Linear search in which the first match wins: if a symbol is declared twice, parsing always
  // yields the earlier row. Without a match, or with no rows at all, index ends at fields.size().
  std::size_t index = 0;
  while (index < fields.size() && fields[index].first.as_str() != name) ++index;
  if (index == fields.size()) return err(ChainedError("Invalid field " + cut_short(name)));
  const auto& declared = fields[index].second;
  const Whitelist* w = whitelist();
  OptionMatcher m(id);
  ConfigField f;
  f.index = index;
  f.options.reserve(declared.size());
  for (std::size_t k = 0; k < declared.size(); ++k) {
    const ConfigFieldParserOption& o = declared[k];
    // k is the option's zero-based place in the declaration, so the third declared option is
    // looked for at position 2 when it may be given without its name.
    auto text = m.take(o.name.as_str(), o.positional, k);
    if (!text.ok()) return err(text.error().into_error());
    // A missing option is an error just for required types. For the others the empty text goes on
    // to parse_parameter_value, which decides the value.
    if (is_required(o.type) && !text.value()) {
      ConfigFieldParameterError e;
      e.kind = ConfigFieldParameterError::Kind::MissingNamedPosParameter;
      e.name = o.name;
      e.position = k;
      return err(e.into_error());
    }
    // Each declared option adds exactly one value, given or not, so options[k] belongs to
    // declared[k]. write_field relies on this pairing to find the names.
    DVA_TRY(auto value, parse_parameter_value(o.type, text.value(), w));
    f.options.push_back(std::move(value));
  }
  // Has to follow the last take: until every declared option has had its turn, it is not known
  // which given options are left over.
  if (auto rest = m.finish(); !rest.ok()) return err(rest.error().into_error());
  return DynField::make(std::move(f));
}

Result<std::optional<std::string>, ChainedError> option_value_text(const ConfigFieldParameterValue& v,
                                                                   const Whitelist* whitelist) {
  using R = Result<std::optional<std::string>, ChainedError>;
  // The result type is spelled out because the branches return different things, an optional or,
  // through DVA_TRY, an error.
  return std::visit(
      [whitelist](const auto& x) -> R {
        using X = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<X, Unit>) {
          return std::optional<std::string>();
        } else if constexpr (std::is_same_v<X, WhitelistIndex>) {
          // Without a whitelist the position cannot be turned into text. That counts as no text
          // rather than an error, and write_field then leaves the option out.
          if (whitelist == nullptr) return std::optional<std::string>();
          DVA_TRY(std::string_view s, index_text(*whitelist, x));
          return std::optional<std::string>(std::string(s));
        } else if constexpr (std::is_same_v<X, TokenIdPair>) {
          if (whitelist == nullptr) return std::optional<std::string>();
          DVA_TRY(std::string_view base, index_text(*whitelist, x.base));
          DVA_TRY(std::string_view quote, index_text(*whitelist, x.quote));
          // Base first: positions whose texts are WETH and USDC give "WETH/USDC".
          return std::optional<std::string>(std::string(base) + "/" + std::string(quote));
        } else if constexpr (std::is_same_v<X, TokenSymbolPair>) {
          return std::optional<std::string>(x.text());
        } else {
          // Catches the remaining alternatives, so a new one either offers as_str or needs its own
          // branch above, or this will not compile.
          return std::optional<std::string>(std::string(x.as_str()));
        }
      },
      v.value());
}

Result<void, ChainedError> ConfigFieldParser::write_field(std::string& out, const DynField& field) const {
  const ConfigField* f = field.as<ConfigField>();
  // A field of another type gives a null pointer here. The index test also guards the subscript on
  // the next line, since an index can come from a stored field and need not fit this parser.
  if (f == nullptr || f->index >= fields.size()) return err(swapped());
  const auto& [symbol, declared] = fields[f->index];
  const Whitelist* w = whitelist();
  out += symbol.as_str();
  // Starts true, so a metric without options prints as its bare symbol, just like one whose
  // options are all None.
  bool all_none = true;
  for (const auto& o : f->options) all_none = all_none && o.is_none();
  if (all_none) return {};
  out += ":{";
  bool first = true;
  // A ConfigField read from its stored form may hold more or fewer values than this row declares;
  // the smaller count keeps both subscripts in range.
  const std::size_t n = std::min(declared.size(), f->options.size());
  for (std::size_t k = 0; k < n; ++k) {
    // An error returns after the symbol, and perhaps some options, were appended, so out must not
    // be taken as unchanged on failure.
    DVA_TRY(auto text, option_value_text(f->options[k], w));
    if (!text) continue;
    // Depends on what was printed, not on k: with a, b and c declared and a None, b is the first
    // one written and must get no comma before it.
    if (!first) out += ',';
    first = false;
    out += declared[k].name.as_str();
    out += "=\"";
    out += *text;
    out += '"';
  }
  out += '}';
  return {};
}

}  // namespace dva::fields

// ---- stored forms -------------------------------------------------------------------

namespace {

using ComponentForm = std::variant<dva::fields::Whitelist>;

// The parser as stored. The optional tells "fields" left out from "fields" present, which the
// parser's plain vector cannot.
struct ConfigFieldParserForm {
  std::vector<dva::fields::ConfigFieldComponent> components;
  std::optional<std::vector<dva::fields::ConfigFieldDefinition>> fields;
};

}  // namespace

DVA_SERIAL_ENUM(ComponentForm);
DVA_SERIAL_RECORD(ConfigFieldParserForm);

const dva::serial::Enum<ComponentForm>& dva::serial::Codec<ComponentForm>::describe() {
  // Variant names are given in the order of the alternatives, so a second component kind needs its
  // name added in the same place here as in ComponentForm.
  static const Enum<ComponentForm> e = Enum<ComponentForm>("ConfigFieldComponent").variant("TokenWhitelist");
  return e;
}

const dva::serial::Record<ConfigFieldParserForm>& dva::serial::Codec<ConfigFieldParserForm>::describe() {
  static const Record<ConfigFieldParserForm> r = Record<ConfigFieldParserForm>("ConfigFieldParser")
                                                     .field("components", &ConfigFieldParserForm::components)
                                                     .field("fields", &ConfigFieldParserForm::fields)
                                                     .defaults()
                                                     .skip_if_none();
  return r;
}

const dva::serial::Record<dva::fields::ConfigFieldParserOption>&
dva::serial::Codec<dva::fields::ConfigFieldParserOption>::describe() {
  using O = fields::ConfigFieldParserOption;
  static const Record<O> r =
      Record<O>("ConfigFieldParserOption").field("type", &O::type).field("name", &O::name).field("positional", &O::positional);
  return r;
}

const dva::serial::Record<dva::fields::ConfigField>& dva::serial::Codec<dva::fields::ConfigField>::describe() {
  using F = fields::ConfigField;
  static const Record<F> r = Record<F>("ConfigField").field("index", &F::index).field("options", &F::options);
  return r;
}

namespace dva::serial {

Status Codec<fields::ConfigFieldComponent>::read(const Decoder& d, fields::ConfigFieldComponent& out) {
  ComponentForm form;
  DVA_CHECK(Codec<ComponentForm>::read(d, form));
  // get<0> cannot fail, as the variant has one alternative.
  out.token_whitelist = std::move(std::get<0>(form));
  return {};
}
void Codec<fields::ConfigFieldComponent>::write(Encoder& e, const fields::ConfigFieldComponent& v) {
  Codec<ComponentForm>::write(e, ComponentForm(v.token_whitelist));
}
const TypeInfo& Codec<fields::ConfigFieldComponent>::type() { return Codec<ComponentForm>::type(); }

Status Codec<fields::ConfigFieldParser>::read(const Decoder& d, fields::ConfigFieldParser& out) {
  ConfigFieldParserForm form;
  // Reads into a local form first, so a failed read returns with out untouched.
  DVA_CHECK(Codec<ConfigFieldParserForm>::read(d, form));
  out.components = std::move(form.components);
  // A missing "fields" becomes an empty list, the reverse of write, so a parser without metrics
  // survives a round trip.
  out.fields = form.fields ? std::move(*form.fields) : std::vector<fields::ConfigFieldDefinition>{};
  return {};
}
void Codec<fields::ConfigFieldParser>::write(Encoder& e, const fields::ConfigFieldParser& v) {
  ConfigFieldParserForm form{v.components, std::nullopt};
  // Stays nullopt for an empty list, which keeps the key out of the output.
  if (!v.fields.empty()) form.fields = v.fields;
  Codec<ConfigFieldParserForm>::write(e, form);
}
const TypeInfo& Codec<fields::ConfigFieldParser>::type() { return Codec<ConfigFieldParserForm>::type(); }

}  // namespace dva::serial
