// The field-parser interface: a parser turns the field part of a composed
// metric name (with the name's options) into a field object of its own type,
// and prints such an object back. Parsers are stored as
// {"<registered name>": <own form>} and read back through the table of
// registered FieldParser types.
//
// A parser prints only field objects of its own making; a key read back
// against another registry may hand it a foreign object or an index past its
// whitelist, which write_field refuses with an error ("Parser was switched
// during runtime", "whitelist index <i> out of range", ...).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>

#include "base/error.hpp"
#include "base/result.hpp"
#include "core/composed_identifier.hpp"
#include "fields/field.hpp"
#include "serial/boxed.hpp"
#include "serial/codec.hpp"

namespace dva::fields {

class FieldParser {
 public:
  virtual ~FieldParser() = default;
  const std::type_info& type_id() const noexcept { return typeid(*this); }
  virtual std::unique_ptr<FieldParser> clone_box() const = 0;
  virtual std::string debug() const = 0;
  virtual void serialize_content(serial::Encoder& e) const = 0;
  // The field named by `name` (the last part of the composed name `id`,
  // whose options the parser reads itself).
  virtual Result<DynField, ChainedError> parse_field(std::string_view name, const ComposedIdentifier& id) const = 0;
  // Appends the field's text: its name, then its options.
  virtual Result<void, ChainedError> write_field(std::string& out, const DynField& field) const = 0;
  Result<std::string, ChainedError> field_to_string(const DynField& field) const;
  virtual std::string_view registered_name() const = 0;

  // The parser as T, or nullptr.
  template <class T>
  T* as() noexcept {
    return type_id() == typeid(T) ? static_cast<T*>(this) : nullptr;
  }
  template <class T>
  const T* as() const noexcept {
    return type_id() == typeid(T) ? static_cast<const T*>(this) : nullptr;
  }
};

using ParserBox = std::unique_ptr<FieldParser>;

// The common part of a concrete parser T with a serial::Codec and
// kRegisteredName.
template <class T>
class ParserBase : public FieldParser {
 public:
  std::unique_ptr<FieldParser> clone_box() const override {
    return std::make_unique<T>(static_cast<const T&>(*this));
  }
  void serialize_content(serial::Encoder& e) const override { serial::Codec<T>::write(e, static_cast<const T&>(*this)); }
  std::string_view registered_name() const override { return T::kRegisteredName; }
};

// "Unknown field <name>"
ChainedError unknown_field(std::string_view name);
// What a parser answers when asked to print a field object it cannot have
// made: "Parser was switched during runtime".
ChainedError parser_switched();

// Knows no fields: every name fails with "Unknown field <name>". Stored as
// null.
class EmptyFieldParser final : public ParserBase<EmptyFieldParser> {
 public:
  static constexpr std::string_view kRegisteredName = "EmptyFieldParser";
  std::string debug() const override { return "EmptyFieldParser"; }
  Result<DynField, ChainedError> parse_field(std::string_view name, const ComposedIdentifier& id) const override;
  Result<void, ChainedError> write_field(std::string& out, const DynField& field) const override;
};

template <class T>
Result<std::unique_ptr<FieldParser>, serial::Error> read_parser_object(const serial::Decoder& d) {
  auto parser = std::make_unique<T>();
  DVA_CHECK(serial::Codec<T>::read(d, *parser));
  return std::unique_ptr<FieldParser>(std::move(parser));
}

}  // namespace dva::fields

template <>
struct dva::serial::BoxedInterface<dva::fields::FieldParser> {
  static constexpr std::string_view name = "FieldParser";
  static void register_builtin();
};

namespace dva::fields {
template <class T>
void register_parser_type() {
  serial::register_type<FieldParser>(T::kRegisteredName, &read_parser_object<T>);
}
}  // namespace dva::fields

template <>
struct dva::serial::Codec<dva::fields::ParserBox> {
  static Status read(const Decoder& d, dva::fields::ParserBox& out);
  static void write(Encoder& e, const dva::fields::ParserBox& v);
  static const TypeInfo& type();
};

// null; anything else "invalid type: ..., expected unit struct EmptyFieldParser".
template <>
struct dva::serial::Codec<dva::fields::EmptyFieldParser> {
  static Status read(const Decoder& d, dva::fields::EmptyFieldParser& out);
  static void write(Encoder& e, const dva::fields::EmptyFieldParser&) { e.null(); }
  static const TypeInfo& type();
};
