/*
 * Decides when a container can be checked and skipped instead of built, builds the small canonical
 * tree that a codec reads, and bounds what an array reserves ahead.
 */
#include "serial/json_read.hpp"

#include <algorithm>

#include "serial/record.hpp"

namespace dva::serial {

bool reads_scalars_only(const TypeInfo& t) {
  switch (t.kind) {
    case TypeKind::Unit:
    case TypeKind::Bool:
    case TypeKind::Unsigned:
    case TypeKind::Signed:
    case TypeKind::Float:
    case TypeKind::String:
      return true;
    case TypeKind::Enum: {
      if (t.enumeration == nullptr || t.enumeration->tagging != Tagging::Untagged) return false;
      // One variant that may read inside a container makes the whole choice answer false; a unit
      // variant has nothing to read.
      for (const VariantInfo& v : t.enumeration->variants) {
        if (v.shape == VariantShape::Unit) continue;
        if (v.shape != VariantShape::Newtype || v.type == nullptr || !reads_scalars_only(v.type())) return false;
      }
      return true;
    }
    default:
      return false;
  }
}

Result<Value, Error> json_value_tree(JsonReader& r, bool container_blind) {
  const JsonCursor::Token t = r.cursor.peek();
  if (t == JsonCursor::Token::Fault) return r.fault();
  if (container_blind && (t == JsonCursor::Token::Array || t == JsonCursor::Token::Object)) {
    if (!r.cursor.skip()) return r.fault();
    return t == JsonCursor::Token::Array ? Value::array() : Value::object();
  }
  Value v;
  if (!r.cursor.value(v)) return r.fault();
  canonicalize_object(v, true);
  return v;
}

namespace json_read_detail {

std::size_t elements_to_reserve(std::size_t count, std::size_t bytes, std::size_t element_size) {
  // The division comes first and rounds down: 1000 bytes of text and 24-byte elements give 41 * 8
  // = 328 at most, and an element larger than the remaining text reserves none.
  constexpr std::size_t kBytesPerTextByte = 8;
  return std::min(count, bytes / element_size * kBytesPerTextByte);
}

}  // namespace json_read_detail

}  // namespace dva::serial
