/*
 * Gives transaction requests and their payloads their copies, comparison, debug text and stored
 * forms. A payload is stored as a map of one key, its kind name; reading looks that name up in a
 * process-wide registry, guarded by a mutex, and lets the reader found there build the object, so
 * a kind must be registered before a request holding it is read. Generic payloads need more care:
 * numbers whose digits a double would lose are also written as text beside the arguments, each
 * with its path, and reading puts those digits back once the arguments themselves have been read.
 */
#include "engine/tx_request.hpp"

#include <algorithm>
#include <charconv>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/cut_short.hpp"
#include "core/debug_text.hpp"
#include "engine/stored_forms.hpp"
#include "serial/error.hpp"
#include "serial/json.hpp"
#include "serial/json_read.hpp"
#include "serial/serial.hpp"

namespace dva::engine {

// Specialised so that a generic payload goes through its own codec, which adds exact_numbers where
// needed. The cast relies on the object being a GenericPayload, the class that derives from this
// base.
template <>
void PayloadKind<GenericPayload>::serialize(serial::Encoder& e) const {
  serial::Codec<GenericPayload>::write(e, static_cast<const GenericPayload&>(*this));
}

serial::Value payload_json_value(const TxRequestPayload& p) {
  // Like every JSON object value of the system, its objects hold their
  // members in ascending byte order of the names (the stored form keeps the
  // declared and inserted order instead).
  serial::TreeEncoder e;
  p.serialize(e);
  serial::Value v = e.take();
  serial::canonicalize_object(v, true);
  return v;
}

// ---- payload registry -------------------------------------------------------

namespace {

// Names in kinds are unique, which register_payload_kind ensures. The lock is held for the whole
// of each search or insertion, since an insertion may move the vector's elements.
struct PayloadRegistry {
  std::mutex lock;
  std::vector<std::pair<std::string, PayloadReader>> kinds;  // in registration order
};

PayloadRegistry& payload_registry() {
  // Built on the first call, so a registration made during static initialisation works whatever
  // the order of the source files. The object is never deleted, so it can still be used while
  // other statics are being destroyed. The generic kind is put in here and needs no registration
  // call.
  static PayloadRegistry* r = [] {
    auto* reg = new PayloadRegistry;
    reg->kinds.emplace_back(std::string(GenericPayload::kKindName), &read_payload_as<GenericPayload>);
    return reg;
  }();
  return *r;
}

}  // namespace

void register_payload_kind(std::string_view name, PayloadReader reader) {
  PayloadRegistry& r = payload_registry();
  std::lock_guard<std::mutex> guard(r.lock);
  for (const auto& [n, existing] : r.kinds) {
    if (n == name) {
      // Registering the same reader again under its name is harmless; a different reader would
      // change what stored payloads of that name mean, so it stops.
      if (existing == reader) return;
      dva::stop("payload kind " + std::string(name) + " registered twice");
    }
  }
  r.kinds.emplace_back(std::string(name), reader);
}

// Returns nullptr for an unknown name. The lock is released before the caller runs the reader, so
// a reader may itself look up another kind without a deadlock.
PayloadReader find_payload_kind(std::string_view name) {
  PayloadRegistry& r = payload_registry();
  std::lock_guard<std::mutex> guard(r.lock);
  for (const auto& [n, reader] : r.kinds) {
    if (n == name) return reader;
  }
  return nullptr;
}

// The names are copied under the lock, so the list stays valid when further kinds are registered.
std::vector<std::string> payload_kind_names() {
  PayloadRegistry& r = payload_registry();
  std::lock_guard<std::mutex> guard(r.lock);
  std::vector<std::string> out;
  for (const auto& k : r.kinds) out.push_back(k.first);
  return out;
}

// ---- text forms -------------------------------------------------------------

std::string protocol_debug(const IdentifierOrAddress& p) {
  return (p.is_identifier() ? "Identifier(" : "Address(") + debug_quoted(p.as_str()) + ")";
}

// The payload is owned by the request, so the copy gets its own through clone_box; a request
// without a payload gives a copy without one.
TxRequest clone_request(const TxRequest& r) {
  return TxRequest{r.protocol, r.source, r.sender, r.order, r.payload ? r.payload->clone_box() : nullptr};
}

std::string request_debug(const TxRequest& r) { return serial::debug_text(r); }

std::string GenericPayload::debug_text() const { return serial::debug_text(*this); }

// The comparison goes by position, so the same arguments inserted in another order make unequal
// payloads, unlike observation maps, which compare whatever their order.
bool operator==(const GenericPayload& a, const GenericPayload& b) {
  if (!(a.name == b.name) || a.args.size() != b.args.size()) return false;
  // Same arguments in the same order.
  for (std::size_t i = 0; i < a.args.size(); ++i) {
    const auto& x = a.args.entries()[i];
    const auto& y = b.args.entries()[i];
    if (!(x.key == y.key) || x.value != y.value) return false;
  }
  return true;
}

}  // namespace dva::engine

// ---- stored forms -------------------------------------------------------------

namespace dva::serial {

using engine::GenericPayload;
using engine::LegacySimulatorMemPool;
using engine::PayloadBox;
using engine::TxRequest;

namespace {
constexpr std::string_view kExactNumbers = "exact_numbers";

// A payload's names show as Identifier("...").
void append_identifier(std::string& out, const Identifier& id) {
  out += "Identifier(";
  append_quoted(out, id.as_str());
  out += ')';
}
}  // namespace

// Each debug_with belongs to the field declared just before it. exact_numbers is named as read
// apart because it is no member of the struct: read_exact_numbers handles it after the record.
const Record<GenericPayload>& Codec<GenericPayload>::describe() {
  static const Record<GenericPayload> r =
      Record<GenericPayload>("GenericPayload")
          .field("name", &GenericPayload::name)
          .debug_with([](std::string& out, const GenericPayload& p) { append_identifier(out, p.name); })
          .field("args", &GenericPayload::args)
          .debug_with([](std::string& out, const GenericPayload& p) {
            out += '{';
            bool first = true;
            for (const auto& [key, value] : p.args) {
              if (!first) out += ", ";
              first = false;
              append_identifier(out, key);
              out += ": ";
              append_debug(out, value);
            }
            out += '}';
          })
          .read_apart(std::string(kExactNumbers));
  return r;
}

namespace {

// The double a JSON reader takes decimal digits for, and whether they lie
// beyond a double's range, which no JSON reader takes: such digits are
// written in their place as the largest double of their sign. Digits too
// small for a double read as a zero of their sign, as the reader takes them.
struct DigitsDouble {
  double value = 0;
  bool beyond = false;
};
// Expects text that decimal_number_text accepts: from_chars stops at the first character it cannot
// use, so trailing text would go unnoticed here.
DigitsDouble digits_double(std::string_view s) {
  double f = 0;
  // from_chars reports too large and too small with the same error and gives no double for either,
  // so the rest of the function works out which of the two it was.
  if (std::from_chars(s.data(), s.data() + s.size(), f, std::chars_format::general).ec !=
      std::errc::result_out_of_range)
    return {f, false};
  // Out of range: above the largest double or below the least, told by the
  // power of ten of the first significant digit.
  const bool negative = !s.empty() && s[0] == '-';
  std::size_t i = negative ? 1 : 0;
  const auto digit = [&] { return i < s.size() && s[i] >= '0' && s[i] <= '9'; };
  // Ends as the power of ten just above the first significant digit, before the exponent is
  // applied: 2 for 12.5, 0 for 0.5 and -2 for 0.001.
  long long decade = 0;
  bool significant = false;
  for (; digit(); ++i) {
    // Leading zeros do not count, so 0012 gives 2 like 12.
    if (significant || s[i] != '0') {
      significant = true;
      ++decade;
    }
  }
  if (i < s.size() && s[i] == '.') {
    for (++i; digit(); ++i) {
      // Only zeros directly after the point lower the decade; once a significant digit has been
      // seen, further fraction digits leave the magnitude alone.
      if (significant) continue;
      if (s[i] != '0') significant = true;
      else --decade;
    }
  }
  long long exponent = 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    const bool below = i < s.size() && s[i] == '-';
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    // Capped at every step so that a very long exponent cannot overflow the integer; the cap is
    // still far beyond a double's range.
    for (; digit(); ++i) exponent = std::min<long long>(exponent * 10 + (s[i] - '0'), 1'000'000'000'000LL);
    if (below) exponent = -exponent;
  }
  // The text is already known to be out of range, so the sign of the sum is enough. 12.5e400 gives
  // 2 + 400 = 402 and the largest double; 0.001e-400 gives -2 - 400 = -402 and a zero.
  if (decade + exponent > 0) return {negative ? -std::numeric_limits<double>::max() : std::numeric_limits<double>::max(), true};
  return {negative ? -0.0 : 0.0, false};
}

// Whether a number's digits hold a fraction or an exponent, or lie beyond a
// double's range: a JSON reader keeps an integer's digits, but takes these
// through a double, or refuses them.
bool digits_beyond_a_double(const Value& v) {
  // Only a Float flagged as kept text has digits of its own to preserve.
  if (v.kind() != Kind::Float || (v.flags() & Value::kNumberText) == 0) return false;
  // 1.50 and 1e3 qualify by their characters, a 400-digit integer by its size; 123 does not
  // qualify.
  return v.text().find_first_of(".eE") != std::string_view::npos || digits_double(v.text()).beyond;
}

// The numbers of `v` kept as such digits, each with its path from `path`.
void collect_exact_numbers(const Value& v, std::vector<Value>& path, std::vector<std::pair<Value, std::string>>& out) {
  if (digits_beyond_a_double(v)) {
    out.emplace_back(Value::array(path), std::string(v.text()));
    return;
  }
  if (v.kind() == Kind::Array) {
    for (std::size_t i = 0; i < v.children().size(); ++i) {
      path.push_back(Value::uinteger(i));
      collect_exact_numbers(v.children()[i], path, out);
      path.pop_back();
    }
  } else if (v.kind() == Kind::Object) {
    // An object's children alternate between name and value, hence half as many members as
    // children.
    for (std::size_t i = 0; i < v.children().size() / 2; ++i) {
      path.push_back(Value::string(std::string(v.key(i).text())));
      collect_exact_numbers(v.member(i), path, out);
      path.pop_back();
    }
  }
}

std::vector<std::pair<Value, std::string>> exact_numbers(const GenericPayload& p) {
  std::vector<std::pair<Value, std::string>> out;
  std::vector<Value> path;
  for (const auto& [key, value] : p.args) {
    // Starts each argument's path afresh with its name, which is the first step number_at expects.
    path.assign(1, Value::string(std::string(key.as_str())));
    collect_exact_numbers(value, path, out);
  }
  return out;
}

// A decimal number as JSON writes one: -?digits[.digits][(e|E)[+-]digits].
bool decimal_number_text(std::string_view s) {
  std::size_t i = 0;
  const auto digits = [&] {
    const std::size_t from = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    return i > from;
  };
  if (i < s.size() && s[i] == '-') ++i;
  if (!digits()) return false;
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (!digits()) return false;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (!digits()) return false;
  }
  // Anything left after the number, even a space, makes the text invalid.
  return i == s.size();
}

// The number a path names in the arguments, or nullptr.
Value* number_at(GenericPayload& p, const Value& path) {
  const std::vector<Value>& steps = path.children();
  if (path.kind() != Kind::Array || steps.empty() || steps[0].kind() != Kind::String) return nullptr;
  Value* at = nullptr;
  for (const auto& entry : p.args) {
    if (entry.key.as_str() != steps[0].text()) continue;
    // Iteration gives the entries read-only, so the value is fetched again through the map's
    // mutable lookup.
    at = &p.args.find_entry_unrecorded(entry.key)->value;
    break;
  }
  if (at == nullptr) return nullptr;
  for (std::size_t s = 1; s < steps.size(); ++s) {
    const Value& step = steps[s];
    std::vector<Value>& children = at->children();
    // An array step must be an unsigned integer below the array's length; a negative or textual
    // index falls through to nullptr.
    if (at->kind() == Kind::Array && step.kind() == Kind::UInt && step.as_uint() < children.size()) {
      at = &children[step.as_uint()];
    } else if (at->kind() == Kind::Object && step.kind() == Kind::String) {
      Value* found = nullptr;
      // The last member of a name is the one read.
      for (std::size_t i = 0; i < children.size() / 2; ++i) {
        if (children[2 * i].text() == step.text()) found = &children[2 * i + 1];
      }
      if (found == nullptr) return nullptr;
      at = found;
    } else {
      return nullptr;
    }
  }
  // A path that ends at a text, a container or any other value that is no number is refused, so
  // digits can only replace a number.
  const Kind k = at->kind();
  return k == Kind::Float || k == Kind::UInt || k == Kind::Int ? at : nullptr;
}

// Needs out to hold the arguments already. It returns at the first bad entry, by which time
// earlier entries have been put in place.
Status read_exact_numbers(const Decoder& d, GenericPayload& out) {
  const Value& v = d.value();
  const Value* numbers = v.kind() == Kind::Object ? v.find(kExactNumbers) : nullptr;
  if (numbers == nullptr) return {};
  if (numbers->kind() != Kind::Array) return err(d.at(*numbers).invalid_type(expect::kSequence));
  for (std::size_t e = 0; e < numbers->children().size(); ++e) {
    const Value& entry = numbers->children()[e];
    // Entries are numbered from 1 in the messages.
    const std::string place = std::string(kExactNumbers) + " entry " + std::to_string(e + 1);
    if (entry.kind() != Kind::Array || entry.children().size() != 2 || entry.children()[1].kind() != Kind::String)
      return err(d.at(entry).custom(place + " is not a pair of a path and the number's digits"));
    const Value& path = entry.children()[0];
    const std::string_view digits = entry.children()[1].text();
    // Checked before digits_double, which would take 12abc for 12.
    if (!decimal_number_text(digits))
      return err(d.at(entry).custom(place + ": \"" + cut_short(digits) + "\" is not a decimal number"));
    Value* number = number_at(out, path);
    if (number == nullptr)
      return err(d.at(entry).custom(place + ": " + cut_short(to_json_text(path)) + " is not a number of the payload's arguments"));
    // The number in its place is what a reader without the digits takes:
    // digits of another number contradict it.
    const double in_place = number->kind() == Kind::Float  ? number->as_float()
                            : number->kind() == Kind::UInt ? static_cast<double>(number->as_uint())
                                                           : static_cast<double>(number->as_int());
    // Digits 0.10 match a 0.1 in place, as both give the same double; 0.2 would be refused. Digits
    // beyond a double's range compare as the largest double of their sign, which is what write
    // puts in their place, so 1e400 reads back.
    if (digits_double(digits).value != in_place)
      return err(d.at(entry).custom(place + ": \"" + cut_short(digits) + "\" is not the number " +
                                    to_json_text(*number) + " at " + cut_short(to_json_text(path))));
    *number = Value::number_text(std::string(digits));
  }
  return {};
}

}  // namespace

Status Codec<GenericPayload>::read(const Decoder& d, GenericPayload& out) {
  // The record comes first because the paths of exact_numbers are looked up in the arguments it
  // fills.
  DVA_CHECK(RecordCodec<GenericPayload>::read(d, out));
  return read_exact_numbers(d, out);
}

Status Codec<GenericPayload>::read_json(JsonReader& reader, GenericPayload& out) {
  // The whole value is read into a tree first, since exact_numbers can only be applied to
  // arguments that have been read, wherever it stands in the text.
  DVA_TRY(Value tree, json_value_tree(reader, false));
  return read(Decoder(tree, reader.context), out);
}

void Codec<GenericPayload>::write(Encoder& e, const GenericPayload& v) {
  const auto& r = describe();
  const std::vector<std::pair<Value, std::string>> numbers = exact_numbers(v);
  // Without such numbers the form is the plain record. An encoder that writes records as arrays
  // has no member names, so exact_numbers is left out there too.
  if (numbers.empty() || e.records_as_arrays()) return write_record(r, e, &v);
  // The count is announced before the entries, so it includes the extra exact_numbers member
  // written last.
  e.begin_map(record_entry_count(r, &v) + 1);
  std::optional<GenericPayload> readable;
  for (const auto& [path, digits] : numbers) {
    const DigitsDouble in_place = digits_double(digits);
    if (!in_place.beyond) continue;
    if (!readable) readable.emplace(v.name, v.args);
    *number_at(*readable, path) = Value::floating(in_place.value);
  }
  // Uses the entries alone, as the enclosing map is opened and closed here to make room for the
  // extra member.
  write_record_entries(r, e, readable ? &*readable : &v);
  e.key(kExactNumbers);
  e.begin_array(numbers.size());
  for (const auto& [path, digits] : numbers) {
    e.begin_array(2);
    Codec<Value>::write(e, path);
    e.string(digits);
    e.end_array();
  }
  e.end_array();
  e.end_map();
}

const Record<TxRequest>& Codec<TxRequest>::describe() {
  static const Record<TxRequest> r =
      Record<TxRequest>("TxRequest")
          .field("protocol", &TxRequest::protocol)
          .debug_with([](std::string& out, const TxRequest& t) { out += engine::protocol_debug(t.protocol); })
          .field("source", &TxRequest::source)
          .field("sender", &TxRequest::sender)
          .field("order", &TxRequest::order)
          .field("payload", &TxRequest::payload);
  return r;
}

const Record<LegacySimulatorMemPool>& Codec<LegacySimulatorMemPool>::describe() {
  static const Record<LegacySimulatorMemPool> r =
      Record<LegacySimulatorMemPool>("LegacySimulatorMemPool").field("tx", &LegacySimulatorMemPool::tx);
  return r;
}

Status Codec<PayloadBox>::read(const Decoder& d, PayloadBox& out) {
  DVA_CHECK(d.pending());
  const Value& v = d.value();
  // The single key is the kind's name and its value the payload's content, so an object with no
  // key or with several is refused.
  if (v.kind() != Kind::Object || v.size() != 1) return err(d.invalid_type(expect::kSingleKeyMap));
  // A decoder placed on the key makes an unknown or wrongly typed name an error at the key, not at
  // the whole payload.
  const Decoder kd = d.at(v.key(0));
  std::string_view name;
  DVA_CHECK(kd.read_str(name));
  const engine::PayloadReader reader = engine::find_payload_kind(name);
  if (reader == nullptr) {
    // The error lists the kinds registered at this moment, in registration order; views borrows
    // from names, which therefore has to outlive the message.
    const std::vector<std::string> names = engine::payload_kind_names();
    std::vector<std::string_view> views(names.begin(), names.end());
    return err(kd.custom(msg_unknown_variant(name, views)));
  }
  DVA_TRY(out, reader(d.at(v.member(0))));
  return {};
}

void Codec<PayloadBox>::write(Encoder& e, const PayloadBox& v) {
  if (v == nullptr) {
    e.null();
    return;
  }
  e.begin_map(1);
  // The name written here must be the one the kind is registered under, as reading finds the
  // reader by it.
  e.key(v->kind_name());
  v->serialize(e);
  e.end_map();
}

const TypeInfo& Codec<PayloadBox>::type() {
  static const TypeInfo t = [] {
    TypeInfo i;
    i.kind = TypeKind::Custom;
    i.name = "TxRequestPayload";
    return i;
  }();
  return t;
}

// A missing payload shows as None, so a request without one can still be printed.
void Debug<PayloadBox>::append(std::string& out, const PayloadBox& v) { out += v ? v->debug() : "None"; }

}  // namespace dva::serial

namespace dva::engine {

Result<TxRequest, serial::Error> request_from_json(std::string_view text) { return serial::from_json<TxRequest>(text); }

std::string request_to_json(const TxRequest& r) { return serial::to_json_text(r); }

Result<LegacySimulatorMemPool, serial::Error> mem_pool_from_json(std::string_view text) {
  return serial::from_json<LegacySimulatorMemPool>(text);
}

std::string mem_pool_to_json(const LegacySimulatorMemPool& pool) { return serial::to_json_text(pool); }

}  // namespace dva::engine
