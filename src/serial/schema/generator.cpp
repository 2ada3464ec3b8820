/*
 * Builds JSON Schema draft-07 documents from the type descriptions of the record layer. root
 * builds the body of the requested type and, through subschema, whatever it refers to: named types
 * go once into defs_ and are used by "$ref", others are written in place. body prefers a type's
 * own schema function to the derived one, and such a function receives the generator, so it can
 * call back into it. defs_, id_to_name_, used_names_ and pending_ carry the state across these
 * nested calls. References with sibling members are rewritten last, once the whole document is
 * assembled.
 */
#include "serial/schema/generator.hpp"

#include <algorithm>

#include "serial/record.hpp"

namespace dva::serial {

// ---- object helpers -------------------------------------------------------------

Value* object_get(Value& obj, std::string_view key) {
  // Children alternate key and value, so key i - 2 goes with value i - 1. The search runs from the
  // end, which makes the last of several equal keys count. The result points into obj, so do not
  // hold it while members are added or removed.
  if (obj.kind() != Kind::Object) return nullptr;
  auto& c = obj.children();
  for (std::size_t i = c.size(); i >= 2; i -= 2)
    if (c[i - 2].kind() == Kind::String && c[i - 2].text() == key) return &c[i - 1];
  return nullptr;
}

// An existing member keeps its place and only its value changes; otherwise the member is added.
void object_set(Value& obj, std::string_view key, Value v) {
  if (Value* slot = object_get(obj, key)) {
    *slot = std::move(v);
    return;
  }
  obj.insert(std::string(key), std::move(v));
}

bool object_erase(Value& obj, std::string_view key) {
  if (obj.kind() != Kind::Object) return false;
  auto& c = obj.children();
  bool found = false;
  // Removes duplicates of the key too. After an erase the next pair has slid to i, so i advances
  // only past a pair that is kept.
  for (std::size_t i = 0; i + 1 < c.size();) {
    if (c[i].kind() == Kind::String && c[i].text() == key) {
      c.erase(c.begin() + static_cast<std::ptrdiff_t>(i), c.begin() + static_cast<std::ptrdiff_t>(i) + 2);
      found = true;
    } else {
      i += 2;
    }
  }
  return found;
}

namespace {

Value str(std::string_view s) { return Value::string(std::string(s)); }

Value typed(std::string_view type) {
  Value o = Value::object();
  o.insert("type", str(type));
  return o;
}

// Annotations (description, default, ...) may sit on any schema: a boolean
// one becomes its object form first.
void set_annotation(Value& s, std::string_view key, Value v) {
  if (s.kind() == Kind::Bool) {
    bool accept = s.as_bool();
    s = Value::object();
    // "not" of the empty schema rejects every value, as false did; true becomes the empty object,
    // which accepts every value.
    if (!accept) s.insert("not", Value::object());
  }
  object_set(s, key, std::move(v));
}

bool is_annotation(std::string_view key) {
  return key == "description" || key == "default" || key == "title" || key == "examples" ||
         key == "deprecated" || key == "readOnly" || key == "writeOnly" || key == "$comment";
}

// The instance type a validation keyword applies to ("" for any).
std::string_view keyword_instance_type(std::string_view key) {
  if (key == "pattern" || key == "minLength" || key == "maxLength") return "string";
  if (key == "minimum" || key == "maximum" || key == "exclusiveMinimum" || key == "exclusiveMaximum" ||
      key == "multipleOf")
    return "number";
  if (key == "minItems" || key == "maxItems" || key == "uniqueItems" || key == "contains" ||
      key == "additionalItems")
    return "array";
  if (key == "minProperties" || key == "maxProperties" || key == "propertyNames" ||
      key == "patternProperties")
    return "object";
  return {};
}

// An integer schema also takes number keywords, so "minimum" fits "integer".
bool type_name_fits(const Value& t, std::string_view want) {
  if (t.kind() != Kind::String) return false;
  if (t.text() == want) return true;
  return want == "number" && t.text() == "integer";
}

// A schema without "type" does not rule out the keyword, and in a list one fitting name is enough:
// "minLength" fits ["string", "null"].
bool schema_type_fits(const Value& s, std::string_view want) {
  const Value* t = s.find("type");
  if (!t) return true;
  if (t->kind() == Kind::Array) {
    for (const Value& x : t->children())
      if (type_name_fits(x, want)) return true;
    return false;
  }
  return type_name_fits(*t, want);
}

Value integer_schema(const TypeInfo& t) {
  bool is_signed = t.kind == TypeKind::Signed;
  // A width of 0 is written as 64, so an unsigned type without a width gets the format "uint64".
  unsigned bits = t.bits ? t.bits : 64;
  Value o = typed("integer");
  std::string format = is_signed ? "int" : "uint";
  format += std::to_string(bits);
  o.insert("format", Value::string(std::move(format)));
  if (!is_signed) o.insert("minimum", Value::floating(0.0));
  return o;
}

// Merges a flattened member's body into a record's: properties and required
// names are united; "additionalProperties" is taken; the first "anyOf" met
// becomes the record's own (any_of, null until then) and a later one is
// dropped, its values being judged when the record is read.
void merge_object_body(Value& props, std::set<std::string>& required, Value& additional, bool& has_additional,
                       Value& any_of, Value& all_of, Value fb) {
  if (fb.kind() == Kind::Bool) {
    // A false body must still reject everything, so it is kept in all_of; a true one adds no
    // constraint.
    if (!fb.as_bool()) all_of.push(std::move(fb));
    return;
  }
  if (fb.kind() != Kind::Object) return;
  bool merged = false;
  if (Value* p = object_get(fb, "properties"); p && p->kind() == Kind::Object) {
    // A property that is already present is replaced, so the body merged last decides its schema.
    for (std::size_t i = 0; i < p->size(); ++i) object_set(props, p->key(i).text(), p->member(i));
    merged = true;
  }
  if (const Value* r = fb.find("required"); r && r->kind() == Kind::Array) {
    for (const Value& n : r->children())
      if (n.kind() == Kind::String) required.insert(n.text());
    merged = true;
  }
  if (const Value* a = fb.find("additionalProperties")) {
    additional = *a;
    has_additional = true;
    merged = true;
  }
  if (Value* a = object_get(fb, "anyOf")) {
    // A null any_of means that none has been taken yet. The member leaves fb in either case, so
    // that it is not repeated if fb is kept whole below.
    if (any_of.kind() == Kind::Null) any_of = std::move(*a);
    object_erase(fb, "anyOf");
    merged = true;
  }
  // What else cannot be merged member by member (a choice, a reference)
  // must still hold, so it is kept whole.
  for (const char* k : {"oneOf", "allOf", "$ref", "not"})
    if (fb.find(k)) {
      all_of.push(std::move(fb));
      return;
    }
  // Nothing was taken over: a bare object schema adds nothing to a record, but another type, or
  // none at all, is a constraint that would otherwise be lost.
  if (!merged) {
    const Value* t = fb.find("type");
    if (!t || !type_name_fits(*t, "object")) all_of.push(std::move(fb));
  }
}

// An empty list is allowed: enum_body starts with one and adds names to its "enum" as it meets
// them.
Value string_enum(std::vector<std::string_view> names) {
  Value o = typed("string");
  Value e = Value::array();
  for (auto n : names) e.push(str(n));
  o.insert("enum", std::move(e));
  return o;
}

// An object whose required tag property admits just the variant's name, which is what tells the
// choices of a tagged enum apart.
Value tag_object(std::string_view tag, std::string_view variant) {
  Value o = typed("object");
  Value props = Value::object();
  props.insert(std::string(tag), string_enum({variant}));
  o.insert("properties", std::move(props));
  Value req = Value::array();
  req.push(str(tag));
  o.insert("required", std::move(req));
  return o;
}

// Calls fn on the direct subschemas only; fn recurses if it wants to go deeper. Members that hold
// plain data, such as "default", "enum" or "examples", are not entered, so a "$ref" key within
// them stays as it is.
void walk_schema_children(Value& s, void (*fn)(Value&)) {
  if (s.kind() != Kind::Object) return;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const Value& k = s.key(i);
    if (k.kind() != Kind::String) continue;
    const std::string& key = k.text();
    Value& m = s.children()[2 * i + 1];
    // These members map names to schemas. "dependencies" may also map a name to an array of names,
    // so fn must cope with a value that is not a schema.
    if (key == "properties" || key == "patternProperties" || key == "definitions" || key == "dependencies") {
      if (m.kind() == Kind::Object)
        for (std::size_t j = 0; j < m.size(); ++j) fn(m.children()[2 * j + 1]);
    } else if (key == "allOf" || key == "anyOf" || key == "oneOf") {
      if (m.kind() == Kind::Array)
        for (Value& x : m.children()) fn(x);
    } else if (key == "items") {
      if (m.kind() == Kind::Array)
        for (Value& x : m.children()) fn(x);
      else
        fn(m);
    } else if (key == "additionalItems" || key == "additionalProperties" || key == "contains" ||
               key == "propertyNames" || key == "not" || key == "if" || key == "then" || key == "else") {
      fn(m);
    }
  }
}

}  // namespace

// ---- helpers ----------------------------------------------------------------------

bool schema_is_named(const TypeInfo& t) {
  return t.kind == TypeKind::Record || t.kind == TypeKind::Enum ||
         (t.kind == TypeKind::Custom && t.schema != nullptr);
}

// The key by which the generator tells types apart. An explicit schema_id wins; containers are
// spelled from their elements, so an optional sequence of T reads "Option<[T]>". A map is known by
// its value type alone.
std::string schema_identifier(const TypeInfo& t) {
  if (!t.schema_id.empty()) return t.schema_id;
  switch (t.kind) {
    case TypeKind::Optional:
      return std::string("Option<").append(schema_identifier(t.elements[0]())).append(">");
    case TypeKind::Map:
      return std::string("Map<").append(schema_identifier(t.elements[1]())).append(">");
    case TypeKind::Sequence:
      return std::string("[").append(schema_identifier(t.elements[0]())).append("]");
    case TypeKind::Tuple: {
      std::string s = "(";
      for (std::size_t i = 0; i < t.elements.size(); ++i) {
        if (i) s += ",";
        s += schema_identifier(t.elements[i]());
      }
      return s + ")";
    }
    default:
      return t.name;
  }
}

// For base "Page" and arguments "A" and "B" this gives "Page_for_A_and_B".
std::string generic_schema_name(std::string_view base, std::initializer_list<std::string_view> args) {
  std::string s(base);
  s += "_for_";
  bool first = true;
  for (auto a : args) {
    if (!first) s += "_and_";
    s += a;
    first = false;
  }
  return s;
}

// Widens a schema by null. {"type": "string"} gets the type list ["string", "null"], and a list
// that already has "null" is left alone. A schema without "type", such as a reference, is wrapped
// in an "anyOf" instead. True already admits null, and false leaves null as the only value.
Value nullable_schema(Value s) {
  if (s.kind() == Kind::Bool) return s.as_bool() ? s : typed("null");
  if (Value* t = object_get(s, "type")) {
    if (t->kind() == Kind::Array) {
      bool has = false;
      for (const Value& x : t->children()) has = has || (x.kind() == Kind::String && x.text() == "null");
      if (!has) t->push(str("null"));
    } else if (!(t->kind() == Kind::String && t->text() == "null")) {
      Value list = Value::array();
      // The old type is moved into the list before the slot it came from is overwritten with that
      // list.
      list.push(std::move(*t));
      list.push(str("null"));
      *t = std::move(list);
    }
    return s;
  }
  Value o = Value::object();
  Value any = Value::array();
  any.push(std::move(s));
  any.push(typed("null"));
  o.insert("anyOf", std::move(any));
  return o;
}

// Drops a validation keyword that cannot apply to the schema's type, for example "pattern" on an
// integer. A reference has no "type" of its own, so it takes any keyword. Boolean schemas are left
// unchanged.
void add_keyword(Value& schema, std::string_view key, Value v) {
  if (schema.kind() != Kind::Object) return;
  if (!is_annotation(key)) {
    std::string_view want = keyword_instance_type(key);
    if (!want.empty() && !schema_type_fits(schema, want)) return;
  }
  object_set(schema, key, std::move(v));
}

// Draft-07 ignores the siblings of "$ref", so a description or limit beside one would have no
// effect. {"$ref": R, "description": D} becomes {"description": D, "allOf": [{"$ref": R}]}; a
// reference that stands alone stays as it is.
void move_refs_into_all_of(Value& s) {
  if (s.kind() != Kind::Object) return;
  if (s.size() > 1) {
    if (const Value* r = s.find("$ref")) {
      Value ref = Value::object();
      // The reference is copied before the erase, which invalidates r.
      ref.insert("$ref", *r);
      object_erase(s, "$ref");
      Value* all = object_get(s, "allOf");
      if (!all || all->kind() != Kind::Array) {
        object_set(s, "allOf", Value::array());
        // Looked up again, because the member has only just been added.
        all = object_get(s, "allOf");
      }
      all->push(std::move(ref));
    }
  }
  // Runs after the move, so the new "allOf" is walked too; its reference has no siblings and is
  // left alone.
  walk_schema_children(s, &move_refs_into_all_of);
}

// ---- the generator -------------------------------------------------------------

Value SchemaGenerator::subschema(const TypeInfo& t) {
  std::string id = schema_identifier(t);
  if (!schema_is_named(t)) {
    // Only the call that added the id removes it again, so a nested build of the same type does
    // not clear the mark of the outer one.
    bool inserted = pending_.insert(id).second;
    Value b = body(t);
    if (inserted) pending_.erase(id);
    return b;
  }
  std::string name;
  if (auto it = id_to_name_.find(id); it != id_to_name_.end()) {
    name = it->second;
  } else {
    name = t.name;
    // Different types may share a name: the second "Item" becomes "Item2" and the third "Item3".
    // id_to_name_ keeps the choice, so later requests for the same type get the same name.
    for (unsigned n = 2; used_names_.count(name); ++n) name = t.name + std::to_string(n);
    used_names_.insert(name);
    id_to_name_.emplace(id, name);
  }
  if (!defs_.count(name)) {
    // The placeholder makes a request for t during its own build find the
    // name taken and stop at the reference.
    defs_.emplace(name, Value::boolean(false));
    bool inserted = pending_.insert(id).second;
    Value b = body(t);
    if (inserted) pending_.erase(id);
    // Replaces the placeholder. References made during the build hold only the name, so they now
    // lead to the finished body.
    defs_[name] = std::move(b);
  }
  Value ref = Value::object();
  ref.insert("$ref", Value::string(std::string(kDefinitionsPath) + name));
  return ref;
}

// Returns the schema itself, never a reference to t, and does not register t. Flattened fields,
// inline variants and the root call it directly for that reason; other uses go through subschema.
Value SchemaGenerator::body(const TypeInfo& t) {
  if (t.schema) return t.schema(*this);
  return derived_body(t);
}

Value SchemaGenerator::derived_body(const TypeInfo& t) {
  switch (t.kind) {
    case TypeKind::Unit:
      return typed("null");
    case TypeKind::Bool:
      return typed("boolean");
    case TypeKind::Unsigned:
    case TypeKind::Signed:
      return integer_schema(t);
    case TypeKind::Float: {
      Value o = typed("number");
      o.insert("format", str(t.bits == 32 ? "float" : "double"));
      return o;
    }
    case TypeKind::String:
      return typed("string");
    // Bytes are described as an array of integers, not as a string.
    case TypeKind::Bytes: {
      Value o = typed("array");
      Value item = typed("integer");
      item.insert("format", str("uint8"));
      item.insert("minimum", Value::floating(0.0));
      o.insert("items", std::move(item));
      return o;
    }
    case TypeKind::Optional:
      return nullable_schema(subschema(t.elements[0]()));
    case TypeKind::Sequence: {
      Value o = typed("array");
      o.insert("items", subschema(t.elements[0]()));
      return o;
    }
    case TypeKind::Map: {
      Value o = typed("object");
      o.insert("additionalProperties", subschema(t.elements[1]()));
      return o;
    }
    // "items" as an array gives each position its own schema, and equal bounds fix the length.
    case TypeKind::Tuple: {
      Value o = typed("array");
      Value items = Value::array();
      for (TypeRef e : t.elements) items.push(subschema(e()));
      o.insert("items", std::move(items));
      o.insert("maxItems", Value::uinteger(t.elements.size()));
      o.insert("minItems", Value::uinteger(t.elements.size()));
      return o;
    }
    case TypeKind::Record:
      return record_body(t);
    case TypeKind::Enum:
      return enum_body(t);
    // Nothing is known about the values, so any is accepted.
    case TypeKind::Any:
    case TypeKind::Custom:
      break;
  }
  return Value::boolean(true);
}

// Collects the fields into separate parts first and writes the object afterwards, because
// flattened members can add to the properties, the required names and the choices at any point.
Value SchemaGenerator::record_body(const TypeInfo& t) {
  const RecordInfo& r = *t.record;
  Value props = Value::object();
  std::set<std::string> required;
  Value additional;
  bool has_additional = false;
  Value any_of;
  Value all_of = Value::array();
  for (const FieldInfo& f : r.fields) {
    if (f.flatten) {
      // body rather than subschema, since a reference could not be merged member by member.
      merge_object_body(props, required, additional, has_additional, any_of, all_of, body(f.type()));
      continue;
    }
    Value s = subschema(f.type());
    // On a field of a named type this puts the description beside "$ref"; root later separates the
    // two.
    if (!f.description.empty()) set_annotation(s, "description", Value::string(f.description));
    for (const auto& [k, v] : f.schema_keywords) {
      if (is_annotation(k))
        set_annotation(s, k, v);
      else
        add_keyword(s, k, v);
    }
    object_set(props, f.name, std::move(s));
    // A field that may be absent or has a default is not required. The set drops repeated names
    // and lists them in order.
    if (!f.optional && !f.has_default) required.insert(f.name);
  }
  // Properties are written in name order.
  std::vector<std::size_t> order(props.size());
  // Positions are sorted instead of members, so each key stays paired with its value.
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(),
            [&](std::size_t a, std::size_t b) { return props.key(a).text() < props.key(b).text(); });
  Value sorted = Value::object();
  for (std::size_t i : order) sorted.insert(props.key(i), props.member(i));

  Value o = typed("object");
  if (!r.description.empty()) o.insert("description", Value::string(r.description));
  o.insert("properties", std::move(sorted));
  if (!required.empty()) {
    Value req = Value::array();
    for (const auto& n : required) req.push(Value::string(n));
    o.insert("required", std::move(req));
  }
  // Denying unknown members takes precedence over an "additionalProperties" brought in by a
  // flattened member, unless the record lets its schema be more lenient.
  if (r.deny_unknown && !r.schema_allows_unknown)
    o.insert("additionalProperties", Value::boolean(false));
  else if (has_additional)
    o.insert("additionalProperties", std::move(additional));
  if (any_of.kind() != Kind::Null) o.insert("anyOf", std::move(any_of));
  if (all_of.size()) o.insert("allOf", std::move(all_of));
  return o;
}

Value SchemaGenerator::enum_body(const TypeInfo& t) {
  const EnumInfo& e = *t.enumeration;
  Value choices = Value::array();
  std::size_t unit_group = static_cast<std::size_t>(-1);
  // With external tagging a unit variant is just its name, so an enum made only of undescribed
  // units fits in one string schema. A single description needs a choice of its own to sit on.
  bool all_plain_units = e.tagging == Tagging::External;
  for (const VariantInfo& v : e.variants)
    all_plain_units = all_plain_units && v.shape == VariantShape::Unit && v.description.empty();

  if (all_plain_units) {
    Value o = string_enum(e.names());
    if (!e.description.empty()) o.insert("description", Value::string(e.description));
    return o;
  }

  for (const VariantInfo& v : e.variants) {
    // Called only where a variant has data, so unit variants request no type.
    auto payload = [&] { return v.schema_inline ? body(v.type()) : subschema(v.type()); };
    Value s;
    switch (e.tagging) {
      case Tagging::External:
        if (v.shape == VariantShape::Unit) {
          if (v.description.empty()) {
            // Plain unit variants share one string schema.
            if (unit_group == static_cast<std::size_t>(-1)) {
              // An index, not a pointer, is remembered, as choices grows while the loop goes on.
              unit_group = choices.size();
              choices.push(string_enum({}));
            }
            object_get(choices.children()[unit_group], "enum")->push(Value::string(v.name));
            continue;
          }
          s = string_enum({v.name});
        } else {
          // Data variants are an object with the variant's name as its single member: {"Name":
          // payload}.
          s = typed("object");
          Value props = Value::object();
          props.insert(v.name, payload());
          s.insert("properties", std::move(props));
          Value req = Value::array();
          req.push(Value::string(v.name));
          s.insert("required", std::move(req));
          s.insert("additionalProperties", Value::boolean(false));
        }
        break;
      case Tagging::Internal:
        s = tag_object(e.tag, v.name);
        if (v.shape != VariantShape::Unit) {
          const TypeInfo& pt = v.type();
          // A plain record shares one object with the tag, so its members are merged into the
          // tag's schema. If the record refuses unknown members, that rule then sees the tag among
          // the known properties.
          if (pt.kind == TypeKind::Record && !pt.schema) {
            Value props = *object_get(s, "properties");
            std::set<std::string> required{e.tag};
            Value additional;
            bool has_additional = false;
            Value any_of;
            Value all_of = Value::array();
            merge_object_body(props, required, additional, has_additional, any_of, all_of, body(pt));
            object_set(s, "properties", std::move(props));
            Value req = Value::array();
            for (const auto& n : required) req.push(Value::string(n));
            object_set(s, "required", std::move(req));
            if (has_additional)
              object_set(s, "additionalProperties", std::move(additional));
            if (any_of.kind() != Kind::Null) object_set(s, "anyOf", std::move(any_of));
            if (all_of.size()) object_set(s, "allOf", std::move(all_of));
          } else {
            // Other payloads cannot be taken apart here, so the value has to satisfy both the tag
            // object and the payload's schema.
            Value all_of = Value::array();
            all_of.push(subschema(pt));
            s.insert("allOf", std::move(all_of));
          }
        }
        break;
      case Tagging::Adjacent:
        s = tag_object(e.tag, v.name);
        if (v.shape != VariantShape::Unit) {
          object_get(s, "properties")->insert(e.content, payload());
          Value req = Value::array();
          // Replaces the tag-only list from tag_object; the set puts the names in order, so tag
          // "t" and content "c" give ["c", "t"].
          std::set<std::string> names{e.tag, e.content};
          for (const auto& n : names) req.push(Value::string(n));
          object_set(s, "required", std::move(req));
        }
        break;
      case Tagging::Untagged:
        s = v.shape == VariantShape::Unit ? typed("null") : payload();
        break;
    }
    if (!v.description.empty()) set_annotation(s, "description", Value::string(v.description));
    choices.push(std::move(s));
  }
  Value o = Value::object();
  if (!e.description.empty()) o.insert("description", Value::string(e.description));
  // Tags or names keep tagged choices apart, so exactly one has to match. Untagged payloads may
  // overlap, and "anyOf" lets a value fit several of them.
  o.insert(e.tagging == Tagging::Untagged ? "anyOf" : "oneOf", std::move(choices));
  return o;
}

// Writes t's body straight into the document instead of a reference. If t refers to itself, that
// nested request also enters it in the definitions, where the reference leads.
Value SchemaGenerator::root(const TypeInfo& t) {
  std::string id = schema_identifier(t);
  bool inserted = pending_.insert(id).second;
  Value b = body(t);
  if (inserted) pending_.erase(id);
  // The document needs members of its own, so a boolean body is turned into an equivalent object
  // first.
  if (b.kind() != Kind::Object) {
    bool accept = b.kind() == Kind::Bool && b.as_bool();
    b = Value::object();
    if (!accept) b.insert("not", Value::object());
  }
  Value doc = Value::object();
  doc.insert("$schema", str(kDraft07MetaSchema));
  // A title set by the type's own schema function takes the place of the type name.
  if (!b.find("title")) doc.insert("title", Value::string(t.name));
  for (std::size_t i = 0; i < b.size(); ++i) doc.insert(std::move(b.children()[2 * i]), std::move(b.children()[2 * i + 1]));
  // Read only after the body is built, since building it is what fills defs_. The entries are
  // copied and stay in the generator, so a later root call on it writes them again.
  if (!defs_.empty()) {
    Value defs = Value::object();
    for (auto& [name, s] : defs_) defs.insert(name, s);
    doc.insert("definitions", std::move(defs));
  }
  // Has to come last, so that the definitions are rewritten along with the body.
  move_refs_into_all_of(doc);
  return doc;
}

}  // namespace dva::serial
