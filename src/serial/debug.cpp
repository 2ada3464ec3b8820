/*
 * Appends a JSON value to a string in a form that names each value's kind, recursing into arrays
 * and objects on the same string. An array of 1 and null gives Array [Number(1), Null].
 */
#include "serial/debug.hpp"

namespace dva::serial {

void Debug<Value>::append(std::string& out, const Value& v) {
  switch (v.kind()) {
    case Kind::Null: out += "Null"; return;
    case Kind::Bool: out += v.as_bool() ? "Bool(true)" : "Bool(false)"; return;
    case Kind::UInt: out += "Number(" + std::to_string(v.as_uint()) + ")"; return;
    case Kind::Int: out += "Number(" + std::to_string(v.as_int()) + ")"; return;
    case Kind::Float:
      out += "Number(";
      // A number that carries its own text shows it as it stands, not digits rebuilt from the
      // double.
      if (v.flags() & Value::kNumberText)
        out += v.text();
      else
        out += float_json(v.as_float());
      out += ')';
      return;
    case Kind::String:
      out += "String(";
      append_quoted(out, v.text());
      out += ')';
      return;
    case Kind::Array: {
      out += "Array [";
      for (std::size_t i = 0; i < v.children().size(); ++i) {
        if (i > 0) out += ", ";
        append(out, v.children()[i]);
      }
      out += ']';
      return;
    }
    case Kind::Object: {
      out += "Object {";
      for (std::size_t i = 0; i < v.size(); ++i) {
        if (i > 0) out += ", ";
        const Value& k = v.key(i);
        // Text keys are quoted without the String(...) wrapper; a key of another kind takes its
        // full form, as in Number(1).
        if (k.kind() == Kind::String)
          append_quoted(out, k.text());
        else
          append(out, k);
        out += ": ";
        append(out, v.member(i));
      }
      out += '}';
      return;
    }
    // Kinds without a case above, Bytes among them, also show as Null.
    default: out += "Null"; return;
  }
}

}  // namespace dva::serial
