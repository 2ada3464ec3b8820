// The built-in field and parser types, registered before the first read.
#include "fields/builtin_parsers.hpp"
#include "fields/config_parser.hpp"
#include "fields/field.hpp"
#include "fields/field_parser.hpp"

// Registers the built-in field types and parser types, one register_builtin for each of the two
// boxed interfaces, so a new built-in type has to be added to the matching list.
void dva::serial::BoxedInterface<dva::fields::Field>::register_builtin() {
  using namespace dva::fields;
  register_field_type<GlobalField>();
  register_field_type<CommonField>();
  register_field_type<AgentAnyProtocolField>();
  register_field_type<AgentVariable>();
  register_field_type<ConfigField>();
}

// Six parser types stand against five field types, so the two lists need not grow in step.
void dva::serial::BoxedInterface<dva::fields::FieldParser>::register_builtin() {
  using namespace dva::fields;
  register_parser_type<GlobalFieldParser>();
  register_parser_type<CommonFieldParser>();
  register_parser_type<AgentAnyProtocolFieldParser>();
  register_parser_type<AgentVariableParser>();
  register_parser_type<ConfigFieldParser>();
  register_parser_type<EmptyFieldParser>();
}
