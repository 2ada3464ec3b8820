#include "serial/record.hpp"

#include <algorithm>
#include <array>
#include <compare>
#include <optional>

#include "serial/json.hpp"

namespace dva::serial {

namespace {

// Held-back values are read without positions, in every combination of the
// context's other settings.
const ReadContext& buffered_context(NullText null_text, bool consumable, bool trial) {
  static const auto contexts = [] {
    std::array<ReadContext, 8> out;
    for (std::size_t i = 0; i < out.size(); ++i)
      out[i] = ReadContext{Source::Buffered, {}, (i & 1) ? NullText::Null : NullText::UnitValue, (i & 2) != 0,
                           (i & 4) != 0};
    return out;
  }();
  return contexts[(null_text == NullText::Null ? 1 : 0) + (consumable ? 2 : 0) + (trial ? 4 : 0)];
}

std::vector<std::string_view> field_names(const RecordInfo& r) {
  std::vector<std::string_view> out;
  for (const auto& f : r.fields)
    if (!f.flatten) out.push_back(f.name);
  return out;
}

// A map key as its reader typed it. A buffered YAML document holds its plain
// keys typed (an unquoted 7 is an integer there); read straight from YAML
// text, every key is text.
const Value& typed_key(const Value& k, Source source, Value& scratch) {
  if (source != Source::Buffered || k.kind() != Kind::String || !(k.flags() & (Value::kPlain | Value::kNullTag)))
    return k;
  scratch = (k.flags() & Value::kNullTag) ? Value::null() : resolve_yaml_plain(k.text());
  return scratch.kind() == Kind::String ? k : scratch;
}

bool text_key(const Value& k, Source source) {
  Value scratch;
  return typed_key(k, source, scratch).kind() == Kind::String;
}

// The place in r.apart of a text key the record's codec reads apart, or
// r.apart.size().
std::size_t apart_of_key(const RecordInfo& r, const Value& k, Source source) {
  if (r.apart.empty() || !text_key(k, source)) return r.apart.size();
  std::size_t a = 0;
  while (a < r.apart.size() && r.apart[a] != k.text()) ++a;
  return a;
}

// The field a map key selects: -1 for none. Text and bytes match names;
// unsigned integers (MessagePack, buffered YAML) are field numbers, one past
// the last refused where unknown keys are; other keys are refused. A record
// with flattened members keeps every key it does not know for them.
Result<int, Error> field_of_key(const RecordInfo& r, const Decoder& kd) {
  Value scratch;
  const Value& k = typed_key(kd.value(), kd.source(), scratch);
  switch (k.kind()) {
    case Kind::String:
    case Kind::Bytes: {
      if (k.kind() == Kind::Bytes && kd.source() != Source::MsgPack) break;
      for (std::size_t i = 0; i < r.fields.size(); ++i)
        if (!r.fields[i].flatten && r.fields[i].named(k.text())) return static_cast<int>(i);
      return -1;
    }
    case Kind::UInt:
      if (kd.source() == Source::MsgPack || kd.source() == Source::Buffered) {
        if (r.has_flatten) return -1;
        std::size_t n = 0;
        for (std::size_t i = 0; i < r.fields.size(); ++i) {
          if (r.fields[i].flatten) continue;
          if (n == k.as_uint()) return static_cast<int>(i);
          ++n;
        }
        if (r.deny_unknown)
          return err(kd.invalid_value(found_unsigned(k.as_uint()), "field index 0 <= i < " + std::to_string(n)));
        return -1;
      }
      break;
    default:
      break;
  }
  if (r.has_flatten) return -1;
  return err(kd.invalid_type(expect::kFieldIdentifier));
}

// A key as text for messages.
std::string key_text(const Value& k) {
  if (k.kind() == Kind::String || k.kind() == Kind::Bytes) return k.text();
  return to_json(k);
}

bool yaml_empty_scalar(const Decoder& d) {
  const Value& v = d.value();
  return d.source() == Source::Yaml && v.kind() == Kind::String && (v.flags() & Value::kPlain) && v.text().empty();
}

// Which fields a map has given: on the stack for the usual small records.
class SeenSet {
 public:
  explicit SeenSet(std::size_t n) {
    if (n > sizeof small_) {
      big_.assign(n, 0);
      p_ = big_.data();
    } else {
      std::fill(small_, small_ + n, 0);
      p_ = small_;
    }
  }
  SeenSet(const SeenSet&) = delete;
  SeenSet& operator=(const SeenSet&) = delete;
  char& operator[](std::size_t i) { return p_[i]; }
  char operator[](std::size_t i) const { return p_[i]; }

 private:
  char small_[64];
  std::vector<char> big_;
  char* p_;
};

Status finish_missing(const RecordInfo& r, const Decoder& d, const SeenSet& seen, void* obj) {
  for (std::size_t j = 0; j < r.fields.size(); ++j) {
    const FieldInfo& f = r.fields[j];
    if (seen[j] || f.flatten) continue;
    if (f.optional || f.has_default)
      f.ops->set_absent(obj);
    else
      return err(d.custom(msg_missing_field(f.name)));
  }
  return {};
}

bool record_names_key(const RecordInfo& r, std::string_view key, int depth);

// A record that refuses unknown keys reports them after its members are
// settled; when a member is missing first, the key that may have been meant
// for it is named after the failure ("missing field `common`; unknown field
// `comon`").
Error with_unknown_key(const RecordInfo& r, const FlatEntries& flat, Error e) {
  if (!r.deny_unknown || !e.path.empty()) return e;
  for (const auto& entry : flat) {
    if (entry.key->kind() != Kind::String || record_names_key(r, entry.key->text(), 0)) continue;
    // The note goes before the place JSON text puts at the end.
    const std::string note = "; " + msg_unknown_field(entry.key->text());
    const std::size_t place = e.positioned ? e.message.rfind(" at line ") : std::string::npos;
    e.message.insert(place == std::string::npos ? e.message.size() : place, note);
    break;
  }
  return e;
}

Status finish_flatten(const RecordInfo& r, const Decoder& d, FlatEntries& flat, void* obj) {
  for (const auto& f : r.fields)
    if (f.flatten) DVA_CHECK(f.ops->read_flat(d, flat, obj));
  return {};
}

}  // namespace

Decoder buffered_decoder(const Decoder& d, const Value& v) {
  return Decoder(v, buffered_context(d.context().null_text, d.context().consumable, d.context().trial));
}

bool FieldInfo::named(std::string_view key) const {
  if (key == name) return true;
  for (const auto& a : aliases)
    if (key == a) return true;
  return false;
}

const FieldInfo* RecordInfo::find(std::string_view n) const {
  for (const auto& f : fields)
    if (f.name == n) return &f;
  return nullptr;
}

RecordExpect record_expect(const RecordInfo& r) {
  std::size_t n = 0;
  for (const auto& f : r.fields)
    if (!f.flatten) ++n;
  switch (r.shape) {
    case RecordShape::Tuple:
    case RecordShape::Newtype:
      return RecordExpect{expect::tuple_struct(r.name), expect::tuple_struct_with(r.name, n)};
    case RecordShape::Unit:
      return RecordExpect{"unit struct " + r.name, {}};
    default:
      return RecordExpect{expect::struct_(r.name), expect::struct_with(r.name, n)};
  }
}

namespace {

// The fields in declaration order from a sequence.
Status read_in_order(const RecordInfo& r, const Decoder& d, void* obj, const RecordExpect& ex) {
  DVA_TRY(SeqView seq, SeqView::of(d, ex.what));
  std::size_t n = r.fields.size();
  for (std::size_t j = 0; j < n; ++j) {
    const FieldInfo& f = r.fields[j];
    if (j >= seq.size()) {
      if (f.has_default) {
        f.ops->set_absent(obj);
        continue;
      }
      return err(d.invalid_length(j, ex.what_len));
    }
    Decoder ed = seq.at(j);
    Status st = f.ops->read(ed, obj);
    if (!st) return err(within_field(place_after(d, ed.value(), ']', std::move(st).error()), f.name));
  }
  return extra_elements(d, n, seq.size(), ex.what_len);
}

Status read_positional(const RecordInfo& r, const Decoder& d, void* obj, const RecordExpect& ex) {
  const Value& v = d.value();
  bool seq_like = v.kind() == Kind::Array || (v.kind() == Kind::Bytes && d.source() == Source::MsgPack) ||
                  (d.source() == Source::Yaml && v.kind() == Kind::String && (v.flags() & Value::kPlain) &&
                   v.text().empty());
  if (!seq_like) return err(d.invalid_type(ex.what));
  return read_in_order(r, d, obj, ex);
}

}  // namespace

Status read_record(const RecordInfo& r, const Decoder& d, void* obj, const RecordExpect& ex) {
  const Value& v = d.value();
  if (v.is_error()) return fault(v);
  switch (r.shape) {
    case RecordShape::Newtype:
      // Transparent: the one field stands for the record.
      return r.fields.at(0).ops->read(d, obj);
    case RecordShape::Unit:
      if (d.is_null()) return {};
      return err(d.invalid_type(ex.what));
    case RecordShape::Tuple:
      return read_positional(r, d, obj, ex);
    case RecordShape::Struct:
      break;
  }
  std::size_t n = r.fields.size();
  if (v.kind() == Kind::Object || yaml_empty_scalar(d)) {
    SeenSet seen(n + r.apart.size());
    FlatEntries flat;
    const auto& c = v.children();
    for (std::size_t i = 0; i < c.size(); i += 2) {
      const Value& k = c[i];
      if (k.is_error()) return fault(k);
      const Value& val = c[i + 1];
      Decoder kd = d.at(k);
      DVA_TRY(int idx, field_of_key(r, kd));
      if (idx < 0) {
        // A member the record's codec reads apart is taken once, as a field.
        const std::size_t a = apart_of_key(r, k, d.source());
        if (a < r.apart.size()) {
          if (seen[n + a]) return err(kd.custom(msg_duplicate_field(r.apart[a])));
          seen[n + a] = 1;
        } else if (!r.has_flatten && r.deny_unknown) {
          // A refused key is reported before its value is looked at; a
          // skipped or kept one must still be a whole value.
          return err(kd.custom(msg_unknown_field(key_text(k), field_names(r))));
        }
        DVA_CHECK(d.at(val).pending());
        if (r.has_flatten && a == r.apart.size()) flat.push_back(FlatEntry{&k, &val});
        continue;
      }
      const FieldInfo& f = r.fields[static_cast<std::size_t>(idx)];
      if (seen[static_cast<std::size_t>(idx)]) return err(kd.custom(msg_duplicate_field(f.name)));
      Status st = f.ops->read(d.at(val), obj);
      if (!st) return err(within_field(place_after(d, val, '}', std::move(st).error()), f.name));
      seen[static_cast<std::size_t>(idx)] = 1;
    }
    if (Status st = finish_missing(r, d, seen, obj); !st) return err(with_unknown_key(r, flat, std::move(st).error()));
    if (r.has_flatten) {
      if (Status st = finish_flatten(r, d, flat, obj); !st)
        return err(with_unknown_key(r, flat, std::move(st).error()));
      if (r.deny_unknown) {
        for (const auto& e : flat) {
          if (e.taken) continue;
          if (text_key(*e.key, d.source())) return err(d.custom(msg_unknown_field(e.key->text())));
          return err(d.custom("unexpected map key"));
        }
      }
    }
    return {};
  }
  bool seq_like = v.kind() == Kind::Array || (v.kind() == Kind::Bytes && d.source() == Source::MsgPack);
  if (seq_like && r.array_form && d.source() != Source::Yaml) return read_in_order(r, d, obj, ex);
  return err(d.invalid_type(ex.what));
}

namespace {

// A plain struct of named fields: its members can be read one by one.
bool record_json_ready(const RecordInfo& r) {
  if (r.shape != RecordShape::Struct || r.has_flatten || r.deny_unknown) return false;
  for (const auto& f : r.fields)
    if (!f.aliases.empty()) return false;
  return true;
}

// The members of an object: each field's last occurrence decides, the
// failing one first in name order wins, then the first missing field.
Status read_members_json(const RecordInfo& r, JsonReader& reader, void* obj) {
  JsonCursor& c = reader.cursor;
  struct Failed {
    std::size_t field;
    std::string key;
    Error error;
  };
  std::vector<Failed> failed;
  SeenSet seen(r.fields.size());
  std::string key;
  if (!c.enter()) return reader.fault();
  while (c.next_member(key)) {
    const FieldInfo* f = r.find(key);
    if (f == nullptr) {
      if (!c.skip()) return reader.fault();
      continue;
    }
    const auto idx = static_cast<std::size_t>(f - r.fields.data());
    Status st = f->ops->read_json(reader, obj);
    if (c.failed()) return reader.fault();
    seen[idx] = 1;
    std::erase_if(failed, [&](const Failed& x) { return x.field == idx; });
    if (!st) failed.push_back(Failed{idx, key, within_field(std::move(st).error(), f->name)});
  }
  if (c.failed()) return reader.fault();
  if (!failed.empty()) {
    auto first = std::min_element(failed.begin(), failed.end(),
                                  [](const Failed& a, const Failed& b) { return a.key < b.key; });
    return err(std::move(first->error));
  }
  const Value none;
  return finish_missing(r, Decoder(none, reader.context), seen, obj);
}

// The fields in declaration order from an array's elements.
Status read_elements_json(const RecordInfo& r, JsonReader& reader, void* obj, const RecordExpect& ex) {
  JsonCursor& c = reader.cursor;
  const std::size_t n = r.fields.size();
  std::optional<Error> failure;
  std::size_t read = 0;
  bool open = c.enter();
  if (!open) return reader.fault();
  while (read < n && !failure) {
    if (!c.next_element()) {
      open = false;
      break;
    }
    Status st = r.fields[read].ops->read_json(reader, obj);
    if (c.failed()) return reader.fault();
    ++read;
    if (!st) failure = within_field(std::move(st).error(), r.fields[read - 1].name);
  }
  std::size_t total = read;
  if (open) {
    while (c.next_element()) {
      if (!c.skip()) return reader.fault();
      ++total;
    }
  }
  if (c.failed()) return reader.fault();
  if (failure) return err(std::move(*failure));
  const Value none;
  const Decoder d(none, reader.context);
  for (std::size_t j = read; j < n; ++j) {
    const FieldInfo& f = r.fields[j];
    if (!f.has_default) return err(d.invalid_length(j, ex.what_len));
    f.ops->set_absent(obj);
  }
  return extra_elements(d, n, total, ex.what_len);
}

}  // namespace

Status read_record_json(const RecordInfo& r, JsonReader& reader, void* obj, const RecordExpect& ex) {
  const JsonCursor::Token t = reader.cursor.peek();
  if (t == JsonCursor::Token::Fault) return reader.fault();
  const bool ready = record_json_ready(r);
  if (ready && t == JsonCursor::Token::Object) return read_members_json(r, reader, obj);
  if (ready && t == JsonCursor::Token::Array && r.array_form) return read_elements_json(r, reader, obj, ex);
  // Any other value is refused whatever it holds; a record of another shape
  // reads its own tree.
  DVA_TRY(Value tree, json_value_tree(reader, ready));
  return read_record(r, Decoder(tree, reader.context), obj, ex);
}

bool record_msgpack_ready(const RecordInfo& r) {
  if (r.shape != RecordShape::Struct || !r.array_form || r.has_flatten) return false;
  for (const auto& f : r.fields)
    if (!f.ops->msgpack_ready()) return false;
  return true;
}

bool read_record_msgpack(const RecordInfo& r, MsgpackCursor& c, void* obj) {
  std::size_t n = 0;
  if (!c.enter_array(n) || n != r.fields.size()) return false;
  for (const auto& f : r.fields)
    if (!f.ops->read_msgpack(c, obj)) return false;
  c.leave();
  return true;
}

Status read_record_flat(const RecordInfo& r, const Decoder& d, FlatEntries& entries, void* obj) {
  std::size_t n = r.fields.size();
  std::vector<char> seen(n, 0);
  for (auto& e : entries) {
    if (e.taken || !text_key(*e.key, d.source())) continue;
    const FieldInfo* f = nullptr;
    std::size_t idx = 0;
    for (std::size_t i = 0; i < n; ++i)
      if (!r.fields[i].flatten && r.fields[i].named(e.key->text())) {
        f = &r.fields[i];
        idx = i;
        break;
      }
    if (!f) continue;
    Decoder bd = buffered_decoder(d, *e.value);
    if (seen[idx]) return fail(msg_duplicate_field(f->name));
    e.taken = true;
    // The key stands among the enclosing record's, so the path names it.
    if (Status st = f->ops->read(bd, obj); !st) return err(within_field(std::move(st).error(), f->name));
    seen[idx] = 1;
  }
  for (std::size_t j = 0; j < n; ++j) {
    const FieldInfo& f = r.fields[j];
    if (seen[j] || f.flatten) continue;
    if (f.optional || f.has_default)
      f.ops->set_absent(obj);
    else
      return fail(msg_missing_field(f.name));
  }
  for (const auto& f : r.fields)
    if (f.flatten) DVA_CHECK(f.ops->read_flat(d, entries, obj));
  return {};
}

std::size_t record_entry_count(const RecordInfo& r, const void* obj) {
  std::size_t count = 0;
  for (const auto& f : r.fields) {
    if (f.flatten)
      count += f.ops->flat_count(obj);
    else if (!(f.skip_if_none && f.ops->is_none(obj)))
      ++count;
  }
  return count;
}

void write_record_entries(const RecordInfo& r, Encoder& e, const void* obj) {
  for (const auto& f : r.fields) {
    if (f.flatten) {
      f.ops->write_flat(e, obj);
      continue;
    }
    if (f.skip_if_none && f.ops->is_none(obj)) continue;
    e.key(f.name);
    f.ops->write(e, obj);
  }
}

void write_record(const RecordInfo& r, Encoder& e, const void* obj) {
  if (r.shape == RecordShape::Newtype) return r.fields.at(0).ops->write(e, obj);
  if (r.shape == RecordShape::Unit) return e.null();
  if ((r.shape == RecordShape::Tuple || e.records_as_arrays()) && !r.has_flatten) {
    e.begin_array(r.fields.size());
    for (const auto& f : r.fields) f.ops->write(e, obj);
    e.end_array();
    return;
  }
  e.begin_map(record_entry_count(r, obj));
  write_record_entries(r, e, obj);
  e.end_map();
}

// ---- enumerations -------------------------------------------------------------

std::vector<std::string_view> EnumInfo::names() const {
  std::vector<std::string_view> out;
  for (const auto& v : variants) out.push_back(v.name);
  return out;
}

std::vector<std::string_view> EnumInfo::accepted_names() const {
  std::vector<std::string_view> out;
  for (const auto& v : variants) {
    out.push_back(v.name);
    for (const auto& a : v.aliases) out.push_back(a);
  }
  return out;
}

int EnumInfo::find(std::string_view n) const {
  for (std::size_t i = 0; i < variants.size(); ++i) {
    if (variants[i].name == n) return static_cast<int>(i);
    for (const auto& a : variants[i].aliases)
      if (a == n) return static_cast<int>(i);
  }
  return -1;
}

namespace {

std::string_view shape_expect(VariantShape s) {
  switch (s) {
    case VariantShape::Newtype: return expect::kNewtypeVariant;
    case VariantShape::Tuple: return expect::kTupleVariant;
    case VariantShape::Struct: return expect::kStructVariant;
    default: return expect::kUnit;
  }
}

// A variant given by name alone.
Status read_unit_named(const EnumInfo& e, const Decoder& d, std::string_view name, void* obj) {
  int i = e.find(name);
  if (i < 0) return err(d.custom(msg_unknown_variant(name, e.accepted_names())));
  const VariantInfo& vi = e.variants[static_cast<std::size_t>(i)];
  if (vi.shape != VariantShape::Unit)
    return fail(msg_invalid_type(kFoundUnitVariant, shape_expect(vi.shape)));
  return e.read_payload(static_cast<std::size_t>(i), d, obj);
}

// A variant with its payload value.
Status read_with_payload(const EnumInfo& e, std::size_t i, const Decoder& pd, void* obj) {
  if (e.variants[i].shape == VariantShape::Unit) DVA_CHECK(pd.read_unit());
  return e.read_payload(i, pd, obj);
}

Result<std::string_view, Error> variant_name(const Decoder& kd) {
  const Value& k = kd.value();
  if (k.is_error()) return fault(k);
  if (k.kind() == Kind::String || (k.kind() == Kind::Bytes && kd.source() == Source::MsgPack))
    return std::string_view(k.text());
  return err(kd.invalid_type(expect::kVariantIdentifier));
}

std::size_t next_token(std::string_view text, std::size_t i) {
  while (i < text.size() && (text[i] == ' ' || text[i] == '\n' || text[i] == '\t' || text[i] == '\r')) ++i;
  return i;
}

// The variant a MessagePack identifier names: its name as str or bin, or
// its index as an unsigned integer.
Result<std::size_t, Error> msgpack_variant(const EnumInfo& e, const Decoder& kd) {
  const Value& k = kd.value();
  if (k.is_error()) return fault(k);
  if (k.kind() == Kind::UInt) {
    if (k.as_uint() < e.variants.size()) return static_cast<std::size_t>(k.as_uint());
    return err(kd.invalid_value(found_unsigned(k.as_uint()),
                                "variant index 0 <= i < " + std::to_string(e.variants.size())));
  }
  DVA_TRY(std::string_view name, variant_name(kd));
  int i = e.find(name);
  if (i < 0) return err(kd.custom(msg_unknown_variant(name, e.accepted_names())));
  return static_cast<std::size_t>(i);
}

// MessagePack: a one-entry map (variant, payload); any other map or array
// length is refused as the codec refuses it; anything else names a unit
// variant.
Status read_external_msgpack(const EnumInfo& e, const Decoder& d, void* obj) {
  const Value& v = d.value();
  if (v.kind() == Kind::Object || v.kind() == Kind::Array) {
    if (v.size() != 1) return fail("array had incorrect length, expected " + std::to_string(v.size()));
    const Value& first = v.children()[0];
    DVA_TRY(std::size_t i, msgpack_variant(e, d.at(first)));
    if (v.kind() == Kind::Array) {
      if (e.variants[i].shape != VariantShape::Unit)
        return fail(msg_invalid_type(kFoundUnitVariant, shape_expect(e.variants[i].shape)));
      return e.read_payload(i, d, obj);
    }
    return read_with_payload(e, i, d.at(v.children()[1]), obj);
  }
  DVA_TRY(std::size_t i, msgpack_variant(e, d));
  if (e.variants[i].shape != VariantShape::Unit)
    return fail(msg_invalid_type(kFoundUnitVariant, shape_expect(e.variants[i].shape)));
  return e.read_payload(i, d, obj);
}

Status read_external(const EnumInfo& e, const Decoder& d, void* obj) {
  const Value& v = d.value();
  if (v.is_error()) return fault(v);
  if (d.source() == Source::MsgPack) return read_external_msgpack(e, d, obj);
  bool json = d.source() == Source::JsonText;
  if (v.kind() == Kind::String && text_key(v, d.source())) return read_unit_named(e, d, v.text(), obj);
  if (v.kind() == Kind::Object) {
    const auto& c = v.children();
    if (json) {
      if (c.empty()) return fail_positioned("expected value" + json_position(d.context().text, v.end()));
    } else if (d.source() == Source::Toml && c.size() != 2) {
      return err(d.custom(msg_wanted_one_element(v.size())));
    } else if (c.size() != 2) {
      return err(d.invalid_value(kFoundMap, expect::kSingleKeyMap));
    }
    Decoder kd = d.at(c[0]);
    Value scratch;
    const Value& tk = typed_key(c[0], d.source(), scratch);
    int i;
    if (tk.kind() == Kind::UInt) {
      // A buffered YAML key may name the variant by its position.
      if (tk.as_uint() >= e.variants.size())
        return err(kd.invalid_value(found_unsigned(tk.as_uint()),
                                    "variant index 0 <= i < " + std::to_string(e.variants.size())));
      i = static_cast<int>(tk.as_uint());
    } else {
      if (&tk != &c[0]) return err(kd.invalid_type(expect::kVariantIdentifier));
      DVA_TRY(std::string_view name, variant_name(kd));
      i = e.find(name);
      if (i < 0) return err(kd.custom(msg_unknown_variant(name, e.accepted_names())));
    }
    DVA_CHECK(read_with_payload(e, static_cast<std::size_t>(i), d.at(c[1]), obj));
    if (json && c.size() > 2) {
      std::size_t at = next_token(d.context().text, c[1].end());
      return fail_positioned("expected value" + json_position(d.context().text, at));
    }
    return {};
  }
  if (json) return fail_positioned("expected value" + json_position(d.context().text, v.begin() + 1));
  return err(d.invalid_type(expect::kStringOrMap));
}

// The payload is the map without its tag entry (or the array without its
// first item), read as a buffered value. A tree the reader owns hands its
// entries over to the payload; any other is copied, as it may be read again.
Status read_internal(const EnumInfo& e, const Decoder& d, void* obj) {
  DVA_CHECK(d.pending());
  const Value& v = d.value();
  auto tag_variant = [&](const Decoder& vd) -> Result<std::size_t, Error> {
    const Value& tv = vd.value();
    bool text = tv.kind() == Kind::String || (tv.kind() == Kind::Bytes && vd.source() == Source::MsgPack);
    if (!text) return err(vd.invalid_type(expect::kVariantIdentifier));
    int i = e.find(tv.text());
    if (i < 0) return err(vd.custom(msg_unknown_variant(tv.text(), e.accepted_names())));
    return static_cast<std::size_t>(i);
  };
  auto is_tag = [&](const Value& k) { return k.kind() == Kind::String && k.text() == e.tag; };
  const auto& c = v.children();
  std::size_t chosen = 0;
  if (v.kind() == Kind::Object) {
    bool have = false;
    for (std::size_t i = 0; i + 1 < c.size(); i += 2) {
      if (!is_tag(c[i])) continue;
      if (have) return err(d.at(c[i]).custom(msg_duplicate_field(e.tag)));
      DVA_TRY(chosen, tag_variant(d.at(c[i + 1])));
      have = true;
    }
    if (!have) return err(d.custom(msg_missing_field(e.tag)));
  } else if (v.kind() == Kind::Array) {
    if (c.empty()) return err(d.custom(msg_missing_field(e.tag)));
    DVA_TRY(chosen, tag_variant(d.at(c[0])));
  } else {
    return err(d.invalid_type(expect::internally_tagged(e.name)));
  }
  if (e.variants[chosen].shape == VariantShape::Unit) return e.read_payload(chosen, d, obj);
  const bool owned = d.context().consumable;
  auto take = [&](const Value& x) { return owned ? Value(std::move(const_cast<Value&>(x))) : Value(x); };
  Value rest = v.kind() == Kind::Object ? Value::object() : Value::array();
  auto& items = rest.children();
  if (v.kind() == Kind::Object) {
    items.reserve(c.size() - 2);
    for (std::size_t i = 0; i + 1 < c.size(); i += 2) {
      if (is_tag(c[i])) continue;
      items.push_back(take(c[i]));
      items.push_back(take(c[i + 1]));
    }
  } else {
    items.reserve(c.size() - 1);
    for (std::size_t i = 1; i < c.size(); ++i) items.push_back(take(c[i]));
  }
  return e.read_payload(chosen, buffered_decoder(d, rest), obj);
}

// The variant an adjacent tag names: its name, or a one-entry map whose key
// is the name and whose value is null.
Result<std::size_t, Error> adjacent_tag(const EnumInfo& e, const Decoder& vd) {
  const Value& tv = vd.value();
  if (tv.is_error()) return fault(tv);
  std::string_view name;
  if (tv.kind() == Kind::String || (tv.kind() == Kind::Bytes && vd.source() == Source::MsgPack)) {
    name = tv.text();
  } else if (tv.kind() == Kind::Object) {
    if (tv.size() != 1) return err(vd.invalid_value(kFoundMap, expect::kSingleKeyMap));
    Decoder kd = vd.at(tv.children()[0]);
    DVA_TRY(name, variant_name(kd));
    int i = e.find(name);
    if (i < 0) return err(kd.custom(msg_unknown_variant(name, e.accepted_names())));
    DVA_CHECK(vd.at(tv.children()[1]).read_unit());
    return static_cast<std::size_t>(i);
  } else {
    return err(vd.invalid_type(expect::kStringOrMap));
  }
  int i = e.find(name);
  if (i < 0) return err(vd.custom(msg_unknown_variant(name, e.accepted_names())));
  return static_cast<std::size_t>(i);
}

Status read_adjacent(const EnumInfo& e, const Decoder& d, void* obj) {
  const Value& v = d.value();
  if (v.is_error()) return fault(v);
  if (v.kind() == Kind::Array) {
    // [tag, content]
    const auto& a = v.children();
    std::string what = expect::adjacently_tagged(e.name);
    if (a.empty()) return err(d.invalid_length(0, what));
    Decoder td = d.at(a[0]);
    DVA_TRY(std::string_view name, variant_name(td));
    int i = e.find(name);
    if (i < 0) return err(td.custom(msg_unknown_variant(name, e.accepted_names())));
    if (a.size() < 2) return err(d.invalid_length(1, what));
    Status st = read_with_payload(e, static_cast<std::size_t>(i), d.at(a[1]), obj);
    if (!st) return err(place_after(d, a[1], ']', std::move(st).error()));
    return extra_elements(d, 2, a.size(), what);
  }
  if (v.kind() != Kind::Object) return err(d.invalid_type(expect::adjacently_tagged(e.name)));
  const auto& c = v.children();
  int chosen = -1;
  const Value* held = nullptr;  // content met before the tag
  bool content_seen = false;
  for (std::size_t i = 0; i < c.size(); i += 2) {
    if (c[i].is_error()) return fault(c[i]);
    Decoder kd = d.at(c[i]);
    if (c[i].kind() == Kind::String && c[i].text() == e.tag) {
      if (chosen >= 0) return err(kd.custom(msg_duplicate_field(e.tag)));
      DVA_TRY(std::size_t which, adjacent_tag(e, d.at(c[i + 1])));
      chosen = static_cast<int>(which);
      if (held != nullptr) {
        Status st = read_with_payload(e, which, d.at(*held), obj);
        if (!st) return err(place_after(d, *held, '}', std::move(st).error()));
        held = nullptr;
      }
    } else if (c[i].kind() == Kind::String && c[i].text() == e.content) {
      if (content_seen) return err(kd.custom(msg_duplicate_field(e.content)));
      content_seen = true;
      if (chosen < 0) {
        held = &c[i + 1];
        continue;
      }
      Status st = read_with_payload(e, static_cast<std::size_t>(chosen), d.at(c[i + 1]), obj);
      if (!st) return err(place_after(d, c[i + 1], '}', std::move(st).error()));
    } else {
      DVA_CHECK(d.at(c[i + 1]).pending());
    }
  }
  if (chosen < 0) return err(d.custom(msg_missing_field(e.tag)));
  std::size_t ci = static_cast<std::size_t>(chosen);
  if (!content_seen) {
    if (e.variants[ci].shape == VariantShape::Unit) return e.read_payload(ci, d, obj);
    return err(d.custom(msg_missing_field(e.content)));
  }
  return {};
}

// Whether a map key names a member of values of type t: a field (or alias)
// of a record, one of a flattened member's, a tag or content key, or a
// variant name of an externally tagged choice. Descriptions nest only a few
// levels; the bound keeps a self-referring one from looping.
bool type_names_key(const TypeInfo& t, std::string_view key, int depth);

bool record_names_key(const RecordInfo& r, std::string_view key, int depth) {
  for (const auto& f : r.fields)
    if (!f.flatten && f.named(key)) return true;
  for (const auto& f : r.fields) {
    if (!f.flatten) continue;
    // A flattened map (neither record nor choice) takes every key left over.
    const TypeInfo& t = f.type();
    if ((t.record == nullptr && t.enumeration == nullptr) || type_names_key(t, key, depth + 1)) return true;
  }
  return false;
}

bool type_names_key(const TypeInfo& t, std::string_view key, int depth) {
  if (depth > 16) return false;
  if (t.record != nullptr) return record_names_key(*t.record, key, depth);
  if (t.enumeration == nullptr) return false;
  const EnumInfo& e = *t.enumeration;
  if ((e.tagging == Tagging::Internal || e.tagging == Tagging::Adjacent) && key == e.tag) return true;
  if (e.tagging == Tagging::Adjacent && key == e.content) return true;
  for (const auto& v : e.variants) {
    if (e.tagging == Tagging::External) {
      if (key == v.name) return true;
      continue;
    }
    if (e.tagging != Tagging::Adjacent && v.type != nullptr && type_names_key(v.type(), key, depth + 1)) return true;
  }
  return false;
}

// How many of a map's keys a variant knows: the measure of how far a value
// went toward being that variant. A tag naming one of a tagged choice's
// variants counts once more.
std::size_t known_keys(const VariantInfo& v, const Value& map) {
  if (v.type == nullptr || map.kind() != Kind::Object) return 0;
  const TypeInfo& t = v.type();
  const EnumInfo* tagged = t.enumeration != nullptr && (t.enumeration->tagging == Tagging::Internal ||
                                                        t.enumeration->tagging == Tagging::Adjacent)
                               ? t.enumeration
                               : nullptr;
  std::size_t n = 0;
  const auto& c = map.children();
  for (std::size_t i = 0; i + 1 < c.size(); i += 2) {
    if (c[i].kind() != Kind::String || !type_names_key(t, c[i].text(), 0)) continue;
    ++n;
    if (tagged != nullptr && c[i].text() == tagged->tag && c[i + 1].kind() == Kind::String &&
        tagged->find(c[i + 1].text()) >= 0)
      ++n;
  }
  return n;
}
std::size_t known_keys(const VariantInfo& v, const FlatEntries& entries) {
  if (v.type == nullptr) return 0;
  std::size_t n = 0;
  for (const auto& entry : entries)
    if (!entry.taken && entry.key->kind() == Kind::String && type_names_key(v.type(), entry.key->text(), 0)) ++n;
  return n;
}

// Steps of an error's path ("actions[0].amount" has three).
std::size_t path_depth(std::string_view path) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < path.size(); ++i)
    if (i == 0 ? path[i] != '[' : (path[i] == '.' || path[i] == '['))
      ++n;
  if (!path.empty() && path[0] == '[') ++n;
  return n;
}

// The failed variant that came closest: the one that knew most of the map's
// keys, then the one whose failure lay deepest, then one that took the
// value's kind (its failure no invalid type), then the first. Its failure
// follows the choice's fixed text, so that the message names the key or
// value that did not read.
class ClosestVariant {
 public:
  explicit ClosestVariant(const EnumInfo& e) : e_(e) {}
  void offer(std::size_t variant, const Error& error, std::size_t keys) {
    const Rank rank{keys, path_depth(error.path), !error.message.starts_with("invalid type: ")};
    if (have_ && rank <= rank_) return;
    have_ = true;
    variant_ = variant;
    rank_ = rank;
    error_ = error;
  }
  // The failure of the closest variant stands where that variant failed,
  // so that its place names the value refused, not the choice around it.
  Error error() const {
    std::string m = msg_untagged(e_.name);
    if (!have_) return Error{std::move(m)};
    m += " (as ";
    m += e_.variants[variant_].name;
    m += ": ";
    m += error_.message;
    m += ')';
    return Error{std::move(m), false, error_.path};
  }

 private:
  struct Rank {
    std::size_t keys = 0;
    std::size_t depth = 0;
    bool kind_taken = false;
    friend auto operator<=>(const Rank&, const Rank&) = default;
  };
  const EnumInfo& e_;
  bool have_ = false;
  std::size_t variant_ = 0;
  Rank rank_;
  Error error_;
};

// Each variant is tried on the same value, so none may move out of it. From
// a tree read once, the variants are only tried (free-form values checked,
// not copied), and the first that reads is read again, taking its values
// out of the tree.
Status read_untagged(const EnumInfo& e, const Decoder& d, void* obj) {
  DVA_CHECK(d.pending());
  const ReadContext& ctx = d.context();
  const bool owned = ctx.consumable;
  const Decoder bd(d.value(), buffered_context(ctx.null_text, false, owned || ctx.trial));
  ClosestVariant closest(e);
  for (std::size_t i = 0; i < e.variants.size(); ++i) {
    if (e.variants[i].shape == VariantShape::Unit) {
      if (bd.is_null()) return e.read_payload(i, bd, obj);
      continue;
    }
    Status st = e.read_payload(i, bd, obj);
    if (!st) {
      closest.offer(i, st.error(), known_keys(e.variants[i], d.value()));
      continue;
    }
    if (owned) return e.read_payload(i, buffered_decoder(d, d.value()), obj);
    return {};
  }
  return err(closest.error());
}

}  // namespace

Status read_enum(const EnumInfo& e, const Decoder& d, void* obj) {
  switch (e.tagging) {
    case Tagging::External: return read_external(e, d, obj);
    case Tagging::Internal: return read_internal(e, d, obj);
    case Tagging::Adjacent: return read_adjacent(e, d, obj);
    case Tagging::Untagged: return read_untagged(e, d, obj);
  }
  return {};
}

Status read_enum_flat(const EnumInfo& e, const Decoder& d, FlatEntries& entries, void* obj) {
  if (e.tagging == Tagging::Untagged) {
    // Each struct variant tries a copy of the pending members, so none is
    // taken and the next choice of the record sees them all again; nor is
    // any value moved out of.
    ReadContext kept = d.context();
    kept.consumable = false;
    const Decoder kd(d.value(), kept);
    FlatEntries trial;
    ClosestVariant closest(e);
    for (std::size_t i = 0; i < e.variants.size(); ++i) {
      if (e.variants[i].shape != VariantShape::Struct) continue;
      trial = entries;
      Status st = e.read_payload_flat(i, kd, trial, obj);
      if (st) return {};
      closest.offer(i, st.error(), known_keys(e.variants[i], entries));
    }
    return err(closest.error());
  }
  for (auto& entry : entries) {
    if (entry.taken || entry.key->kind() != Kind::String) continue;
    int i = e.find(entry.key->text());
    if (i < 0) continue;
    // A second variant's key would be left over as an unknown key, which
    // hides that the two are one choice.
    for (const FlatEntry& other : entries) {
      if (other.taken || &other == &entry || other.key->kind() != Kind::String) continue;
      if (const int j = e.find(other.key->text()); j >= 0 && j != i)
        return err(d.custom("found both `" + entry.key->text() + "` and `" + other.key->text() +
                            "`, expected one of them"));
    }
    entry.taken = true;
    Status read = read_with_payload(e, static_cast<std::size_t>(i), buffered_decoder(d, *entry.value), obj);
    if (!read) return err(within_field(std::move(read).error(), entry.key->text()));
    return {};
  }
  // The fixed text names the type; the keys that would have been read are
  // what the document lacks.
  std::string message = msg_flattened(e.name);
  for (std::size_t i = 0; i < e.variants.size(); ++i) {
    message += i == 0 ? " (no key " : (i + 1 == e.variants.size() ? " or " : ", ");
    message += '`';
    message += e.variants[i].name;
    message += '`';
    if (i + 1 == e.variants.size()) message += ')';
  }
  return err(d.custom(std::move(message)));
}

namespace {

// Writes map entries as their values alone (keys dropped).
class ValuesOnly final : public Encoder {
 public:
  explicit ValuesOnly(Encoder& to) : to_(to) {}
  void null() override { to_.null(); }
  void boolean(bool b) override { to_.boolean(b); }
  void uinteger(std::uint64_t u) override { to_.uinteger(u); }
  void integer(std::int64_t i) override { to_.integer(i); }
  void f64(double f) override { to_.f64(f); }
  void number_text(std::string_view digits, double f) override { to_.number_text(digits, f); }
  void string(std::string_view s) override { to_.string(s); }
  void bytes(std::string_view b) override { to_.bytes(b); }
  void begin_array(std::size_t n) override {
    ++depth_;
    to_.begin_array(n);
  }
  void end_array() override {
    --depth_;
    to_.end_array();
  }
  void begin_map(std::size_t n) override {
    ++depth_;
    to_.begin_map(n);
  }
  void key(std::string_view k) override {
    // Keys inside the values are kept; only the entries' own keys go.
    if (depth_ > 0) to_.key(k);
  }
  void end_map() override {
    --depth_;
    to_.end_map();
  }
  bool records_as_arrays() const override { return to_.records_as_arrays(); }
  bool human_readable() const override { return to_.human_readable(); }

 private:
  Encoder& to_;
  int depth_ = 0;
};

std::size_t checked_index(const EnumInfo& e, const void* obj) {
  std::size_t i = e.index(obj);
  if (i >= e.variants.size()) dva::stop("enum " + e.name + " holds a variant it does not name");
  return i;
}
}  // namespace

void write_enum(const EnumInfo& e, Encoder& enc, const void* obj) {
  std::size_t i = checked_index(e, obj);
  const VariantInfo& v = e.variants[i];
  bool unit = v.shape == VariantShape::Unit;
  switch (e.tagging) {
    case Tagging::External:
      if (unit) {
        enc.string(v.name);
      } else {
        enc.begin_map(1);
        enc.key(v.name);
        e.write_payload(i, enc, obj);
        enc.end_map();
      }
      return;
    case Tagging::Internal:
      if (enc.records_as_arrays()) {
        // The tag and the payload's fields form one record: positional, it
        // is the array of the tag and the fields' values.
        enc.begin_array(1 + (unit ? 0 : e.payload_entries(i, obj)));
        enc.string(v.name);
        if (!unit) {
          ValuesOnly values(enc);
          e.write_payload_entries(i, values, obj);
        }
        enc.end_array();
        return;
      }
      enc.begin_map(1 + (unit ? 0 : e.payload_entries(i, obj)));
      enc.key(e.tag);
      enc.string(v.name);
      if (!unit) e.write_payload_entries(i, enc, obj);
      enc.end_map();
      return;
    case Tagging::Adjacent:
      enc.begin_map(unit ? 1 : 2);
      enc.key(e.tag);
      enc.string(v.name);
      if (!unit) {
        enc.key(e.content);
        e.write_payload(i, enc, obj);
      }
      enc.end_map();
      return;
    case Tagging::Untagged:
      e.write_payload(i, enc, obj);
      return;
  }
}

std::size_t enum_flat_count(const EnumInfo& e, const void* obj) {
  if (e.tagging != Tagging::Untagged) return 1;
  std::size_t i = checked_index(e, obj);
  return e.payload_entries(i, obj);
}

void write_enum_flat(const EnumInfo& e, Encoder& enc, const void* obj) {
  std::size_t i = checked_index(e, obj);
  // An untagged variant's members stand among the record's own.
  if (e.tagging == Tagging::Untagged) return e.write_payload_entries(i, enc, obj);
  enc.key(e.variants[i].name);
  e.write_payload(i, enc, obj);
}

}  // namespace dva::serial

namespace dva::serial {

namespace {
void append_described_fields(std::string& out, const RecordInfo& r, const void* obj) {
  const bool positional = r.shape != RecordShape::Struct;
  if (positional)
    out += '(';
  else
    out += r.fields.empty() ? " {" : " { ";
  bool first = true;
  for (const auto& f : r.fields) {
    if (!first) out += ", ";
    first = false;
    if (!positional) {
      out += f.name;
      out += ": ";
    }
    if (f.debug_fn)
      f.debug_fn(out, obj);
    else
      f.ops->debug(out, obj);
  }
  out += positional ? ")" : (r.fields.empty() ? "}" : " }");
}
}  // namespace

void append_described_debug(std::string& out, const RecordInfo& r, const void* obj) {
  out += r.name;
  if (r.shape == RecordShape::Unit) return;
  append_described_fields(out, r, obj);
}

void append_described_debug(std::string& out, const EnumInfo& e, const void* obj) {
  const std::size_t i = e.index(obj);
  if (i >= e.variants.size()) dva::stop("enum " + e.name + " holds a variant it does not name");
  const VariantInfo& v = e.variants[i];
  if (!v.own_name.empty() && v.shape == VariantShape::Struct && v.type().record != nullptr) {
    out += v.own_name;
    append_described_fields(out, *v.type().record, e.payload(i, obj));
    return;
  }
  out += v.name;
  e.debug_payload(i, out, obj);
}

}  // namespace dva::serial
