/*
 * Builds a query's text from two record descriptions. The variables are walked once, giving each
 * member a typed declaration and a matching argument, and both lists are laid out by the same
 * aligning helper. The data record supplies the root field, whose optional and list layers are
 * peeled off to reach the record to select from. A description that cannot be expressed stops the
 * program instead of giving a partial document.
 */
#include "vediduzo/graphql/query_document.hpp"

#include <string_view>
#include <vector>

#include "base/fault.hpp"

namespace dva::vediduzo::graphql {
namespace {

using serial::TypeInfo;
using serial::TypeKind;

// The type appended without its "!" (the caller adds it where the value is
// required).
void append_type(std::string& out, const TypeInfo& t, const std::string& member) {
  // An optional has no case of its own: callers unwrap one layer first, so an optional directly
  // inside another ends in the default and stops.
  switch (t.kind) {
    case TypeKind::String:
      out += "String";
      return;
    case TypeKind::Bool:
      out += "Boolean";
      return;
    case TypeKind::Unsigned:
    case TypeKind::Signed:
      out += "Number";
      return;
    case TypeKind::Sequence: {
      const TypeInfo& element = t.elements[0]();
      out += '[';
      // The element carries its own "!" inside the brackets: a list of strings is "[String!]", a
      // list of optional strings "[String]".
      if (element.kind == TypeKind::Optional) {
        append_type(out, element.elements[0](), member);
      } else {
        append_type(out, element, member);
        out += '!';
      }
      out += ']';
      return;
    }
    default:
      dva::stop("the GraphQL variable " + member + " has no GraphQL type");
  }
}

// "$<member>: <type>"
std::string declaration(const serial::FieldInfo& f) {
  std::string out = "$";
  out += f.name;
  out += ": ";
  const TypeInfo& t = f.type();
  if (t.kind == TypeKind::Optional) {
    append_type(out, t.elements[0](), f.name);
  } else {
    append_type(out, t, f.name);
    out += '!';
  }
  return out;
}

// "<argument>: $<member>"
std::string argument(std::string_view member) {
  std::string out;
  std::string_view name = member;
  while (!name.empty() && name.front() == '_') name.remove_prefix(1);
  // Compared after the underscores are dropped, so "_contract" would be renamed too.
  if (name == "contract") {
    out = "contractAddress";
  } else {
    bool upper = false;
    for (char c : name) {
      if (c == '_') {
        upper = true;
        continue;
      }
      // Only a to z are raised. "exclusive_upper_bound" gives "exclusiveUpperBound"; a digit after
      // an underscore stays as it is but uses up the pending capital.
      out += upper && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
      upper = false;
    }
  }
  out += ": $";
  // The unchanged member name, since it must match the "$" name in the declaration.
  out += member;
  return out;
}

// The record a root field selects from: its own, or the one under an optional
// or a list.
const serial::RecordInfo& selected_record(const serial::FieldInfo& root) {
  const TypeInfo* t = &root.type();
  while (t->kind == TypeKind::Optional || t->kind == TypeKind::Sequence) t = &t->elements[0]();
  // Reached once the optional and list layers are gone; a scalar root has no members to select.
  if (t->kind != TypeKind::Record || t->record == nullptr) dva::stop("the GraphQL root " + root.name + " selects no record");
  return *t->record;
}

// "<open>" then the items joined by ",\n" and the width of <open> in spaces.
void append_aligned(std::string& out, std::string_view open, const std::vector<std::string>& items) {
  out += open;
  std::string pad = ",\n";
  // "    query(" is ten characters wide, so later items start after ten spaces, under the first.
  pad.append(open.size(), ' ');
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += pad;
    out += items[i];
  }
  out += ") {\n";
}

}  // namespace

std::string make_query_document(const serial::RecordInfo& variables, const serial::RecordInfo& data) {
  if (data.fields.size() != 1) dva::stop("the GraphQL data " + data.name + " has no single root field");
  const serial::FieldInfo& root = data.fields.front();
  std::string out = "\n";
  // GraphQL does not allow empty parentheses, so without variables both pairs are left out.
  if (variables.fields.empty()) {
    out += "    query {\n        ";
    out += root.name;
    out += " {\n";
  } else {
    std::vector<std::string> declarations;
    std::vector<std::string> arguments;
    for (const serial::FieldInfo& f : variables.fields) {
      declarations.push_back(declaration(f));
      arguments.push_back(argument(f.name));
    }
    append_aligned(out, "    query(", declarations);
    std::string open = "        ";
    open += root.name;
    open += '(';
    append_aligned(out, open, arguments);
  }
  // One level deep: a member that is itself a record is written as a bare name.
  for (const serial::FieldInfo& f : selected_record(root).fields) {
    out.append(12, ' ');
    out += f.name;
    out += '\n';
  }
  out += "        }\n    }";
  return out;
}

}  // namespace dva::vediduzo::graphql
