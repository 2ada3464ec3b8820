#include "vediduzo/datasets/pool_call_replay.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <span>
#include <utility>

#include "base/fault.hpp"
#include "serial/record_msgpack_map.hpp"
#include "serial/utf8.hpp"
#include "uniswap_v3/generators/historical_loader.hpp"
#include "uniswap_v3/generators/pool_call.hpp"
#include "vediduzo/cache/call_identity.hpp"
#include "vediduzo/datasets/engine_pool_data.hpp"
#include "vediduzo/datasets/pool_factory_data.hpp"
#include "vediduzo/datasets/route.hpp"

namespace dva::vediduzo {

namespace {

// The map's members into one object in key order, each key moved out of
// its node.
serial::Value object_of(JsonValueMap map) {
  serial::Value object = serial::Value::object();
  object.children().reserve(2 * map.size());
  while (!map.empty()) {
    auto node = map.extract(map.begin());
    object.insert(std::move(node.key()), std::move(node.mapped()));
  }
  return object;
}

// An integer a JSON text wrote beyond 64 bits, kept by its reader as the
// digits written.
bool is_written_digits(const serial::Value& v) noexcept {
  return v.kind() == serial::Kind::Float && (v.flags() & serial::Value::kNumberText) != 0;
}

// A chunk of recorded calls that cannot be had names the call (its blocks
// among its arguments) and the cache file that would answer it, as a failed
// read of that file does already: a run restored in a process whose cache
// lacks the file, and asks a source it cannot reach, says which file to bring.
QueryError naming_the_call(QueryError e, const CacheLoggerSettings& settings, const PoolCallsArgs& args) {
  const std::string arg_text = args.text();
  const std::string_view name = PoolCallsDataSet::kCallName;
  const std::string shown = quoted_call(call_text(name, arg_text));
  // The engine's context led the source's failure by its call (naming_call):
  // said here once, with the file.
  if (e.has_source() && e.message() == "Error in " + shown) e = e.source();
  std::string where;
  if (settings.cache_dir) {
    const std::string path = join_cache_path(*settings.cache_dir, cache_file_name(name, arg_text));
    if (e.chain_text().find(path) != std::string::npos) return e;
    where = "cache file '" + serial::utf8_lossy(path) + "'";
  } else {
    where = "no cache folder: VEDIDUZO_CACHE_DIR gives none";
  }
  return std::move(e).context("Cannot get the recorded calls " + shown + " (" + where + ")");
}

// The replay's reader of a chunk's rows: the calls of the blocks [start,
// end) that the replay takes (it leaves out every other) must each be there
// once and must decode, or the chunk is refused before it is cached, in the
// replay's own words, naming the rows and the file, with what to do with it,
// or the call whose answer they are: the blocks and trace indices of one
// pool's calls are another pool's too. A row decoded as it was read is taken
// as it is.
auto replayable_calls(std::uint64_t start, std::uint64_t end) {
  return [start, end](const ReplayPoolCallRows& rows, const AnswerOrigin& origin) -> Result<void, QueryError> {
    const ArcStr file(origin.file);
    const ArcStr call = origin.from_file() ? ArcStr() : ArcStr(quoted_call(origin.call));
    const auto named = [&](const ReplayPoolCallRow& row, std::size_t i, std::string call_name) {
      uv3::PoolCallRow out{row.block_number, row.trace_index, std::move(call_name), serial::Value()};
      out.cache_file = file;
      out.answer_call = call;
      out.row = static_cast<std::uint32_t>(i + 1);
      return out;
    };
    std::vector<uv3::PoolCallRow> placed;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const ReplayPoolCallRow& row = rows[i];
      if (row.block_number < start || row.block_number >= end) continue;
      placed.push_back(named(row, i, {}));
    }
    uv3::sort_pool_calls_by_block(placed);
    auto once = uv3::refuse_repeated_calls(placed);
    if (!once) return err(pool_reader_refusal(std::move(once).error(), origin));
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const ReplayPoolCallRow& row = rows[i];
      if (row.data.action || row.block_number < start || row.block_number >= end) continue;
      auto decoded = uv3::decode_pool_call_row(row.call_name, row.data.object);
      if (decoded) continue;
      uv3::PoolCallRow refused = named(row, i, row.call_name);
      refused.msgpack = row.data.msgpack;
      return err(pool_reader_refusal(uv3::call_data_error(refused, decoded.error()), origin));
    }
    return {};
  };
}

}  // namespace

namespace {

using PlainKind = PlainCallArguments::Kind;

bool is_integer(PlainKind k) noexcept { return k == PlainKind::UInt || k == PlainKind::Int; }

}  // namespace

bool PlainCallArguments::add(std::string_view key, Kind k, std::string_view text, std::uint64_t raw) noexcept {
  const std::size_t payload = k == Kind::Text ? text.size() : is_integer(k) ? sizeof raw : 0;
  const std::size_t size = key.size() + payload;
  if (n == kMost || key.size() > 255 || payload > 255 || size > kBytes - used) return false;
  std::copy(key.begin(), key.end(), bytes.begin() + used);
  if (k == Kind::Text) std::copy(text.begin(), text.end(), bytes.begin() + used + key.size());
  if (is_integer(k)) std::memcpy(bytes.data() + used + key.size(), &raw, sizeof raw);
  key_size[n] = static_cast<std::uint8_t>(key.size());
  text_size[n] = static_cast<std::uint8_t>(payload);
  kind[n] = k;
  used = static_cast<std::uint8_t>(used + size);
  ++n;
  return true;
}

serial::Value PlainCallArguments::object() const {
  serial::Value object = serial::Value::object();
  auto& members = object.children();
  members.reserve(2 * n);
  std::size_t at = 0;
  for (std::size_t i = 0; i < n; ++i) {
    members.push_back(serial::Value::string(std::string(bytes.data() + at, key_size[i])));
    at += key_size[i];
    std::uint64_t raw = 0;
    if (is_integer(kind[i])) std::memcpy(&raw, bytes.data() + at, sizeof raw);
    switch (kind[i]) {
      case Kind::Text:
        members.push_back(serial::Value::string(std::string(bytes.data() + at, text_size[i])));
        break;
      case Kind::False:
      case Kind::True:
        members.push_back(serial::Value::boolean(kind[i] == Kind::True));
        break;
      case Kind::Null:
        members.push_back(serial::Value::null());
        break;
      case Kind::UInt:
        members.push_back(serial::Value::uinteger(raw));
        break;
      case Kind::Int:
        members.push_back(serial::Value::integer(static_cast<std::int64_t>(raw)));
        break;
    }
    at += text_size[i];
  }
  return object;
}

ReplayPoolCallRows replay_form(PoolCallRows rows) {
  ReplayPoolCallRows out;
  out.reserve(rows.size());
  for (UniswapV3PoolCallsRowData& row : rows)
    out.push_back(ReplayPoolCallRow{row.timestamp, row.block_number, row.trace_index, std::move(row.call_name),
                                    row.from, CallArguments{object_of(std::move(row.data)), std::nullopt, {}}});
  return out;
}

std::vector<uv3::PoolCallRow> replay_rows(ReplayPoolCallRows rows, const std::string& cache_file) {
  std::vector<uv3::PoolCallRow> out;
  out.reserve(rows.size());
  const ArcStr file(cache_file);
  for (ReplayPoolCallRow& row : rows) {
    out.push_back(uv3::PoolCallRow{row.block_number, row.trace_index, std::move(row.call_name),
                                   std::move(row.data.object)});
    out.back().action = std::move(row.data.action);
    out.back().msgpack = row.data.msgpack;
    if (!file.empty()) {
      out.back().cache_file = file;
      out.back().row = static_cast<std::uint32_t>(out.size());
    }
  }
  return out;
}

dva::Result<ReplayPoolCallRows, QueryError> PoolCallsReplayDataSet::fetch_sql(const DirectConnectionDescriptor& d,
                                                                             const Args& args) {
  DVA_TRY(PoolCallRows rows, PoolCallsDataSet::fetch_sql(d, args));
  return replay_form(std::move(rows));
}

dva::Result<ReplayPoolCallRows, QueryError> PoolCallsReplayDataSet::from_graphql(Query::Data data) {
  // The answer's integers beyond 64 bits, found before the rows hold them
  // as floats (row i is made of each column's element i), go back in place.
  std::vector<std::vector<std::pair<std::string, serial::Value>>> digits(data.uniswapV3PoolCalls.data.size());
  for (std::size_t i = 0; i < digits.size(); ++i) {
    for (const auto& [key, value] : data.uniswapV3PoolCalls.data[i])
      if (is_written_digits(value)) digits[i].emplace_back(key, value);
  }
  DVA_TRY(PoolCallRows rows, PoolCallsDataSet::from_graphql(std::move(data)));
  for (std::size_t i = 0; i < rows.size() && i < digits.size(); ++i) {
    for (auto& [key, value] : digits[i]) rows[i].data.insert_or_assign(key, std::move(value));
  }
  return replay_form(std::move(rows));
}

Result<std::vector<uv3::PoolCallRow>, ChainedError> engine_pool_call_replay(const DataProviderContext& context,
                                                                            const Address& pool, std::uint64_t start,
                                                                            std::uint64_t end) {
  if (end <= start) return std::vector<uv3::PoolCallRow>{};
  std::string file;
  const PoolCallsArgs args = engine_pool_call_args(pool, start, end);
  auto rows = cached<PoolCallsReplayDataSet>(context, args, &file, replayable_calls(start, end));
  if (!rows) return err(naming_the_call(std::move(rows).error(), context.settings, args));
  return replay_rows(std::move(rows).value(), file);
}

}  // namespace dva::vediduzo

namespace dva::serial {

namespace {

bool is_unbounded_float(const Value& v) noexcept { return v.kind() == Kind::Float && !std::isfinite(v.as_float()); }

}  // namespace

// A NaN or infinite float of a MessagePack map is kept as the float it is,
// where the free JSON value makes it null: an argument written so is then
// refused as any other float is (a null `recipient` would act for no
// address). An integer a JSON text wrote beyond 64 bits is kept as its
// digits, where the map holds the nearest float, so that the call refused
// it names them; it is written as that float (write below).
Status Codec<vediduzo::CallArguments>::read(const Decoder& d, vediduzo::CallArguments& out) {
  // Found before the map is read: its reading changes them in the tree. A
  // key given twice is refused by the map's reading, so each key is looked
  // at once, from the last.
  const bool msgpack = d.source() == Source::MsgPack;
  const auto kept = [msgpack](const Value& v) {
    return msgpack ? is_unbounded_float(v) : vediduzo::is_written_digits(v);
  };
  const auto& raw = d.value().children();
  bool any = false;
  for (std::size_t i = 1; i < raw.size() && !any; i += 2) any = kept(raw[i]);
  std::vector<std::pair<std::string, Value>> as_written;
  if (any && d.value().kind() == Kind::Object) {
    std::set<std::string_view> seen;
    for (std::size_t i = raw.size() / 2; i-- > 0;) {
      const Value& key = raw[2 * i];
      const Value& value = raw[2 * i + 1];
      if (key.kind() != Kind::String || !seen.insert(key.text()).second || !kept(value)) continue;
      as_written.emplace_back(key.text(), msgpack ? Value::floating(value.as_float()) : value);
    }
  }
  vediduzo::JsonValueMap map;
  DVA_CHECK(Codec<vediduzo::JsonValueMap>::read(d, map));
  for (auto& [key, value] : as_written) {
    auto held = map.find(key);
    if (held != map.end()) held->second = std::move(value);
  }
  out.action.reset();
  out.object = vediduzo::object_of(std::move(map));
  out.msgpack = msgpack;
  return {};
}

// As JsonValueMap's direct road: a nil is no arguments, keys are text, a key
// given twice is left to the tree road, which refuses it (the members are
// ordered as the map orders them; fewer after that means a key came twice).
bool Codec<vediduzo::CallArguments>::read_msgpack(MsgpackCursor& c, vediduzo::CallArguments& out) {
  out.action.reset();
  out.object = Value::object();
  out.msgpack = true;
  if (c.nil()) return true;
  std::size_t n = 0;
  if (!c.enter_map(n)) return false;
  auto& members = out.object.children();
  members.reserve(2 * std::min<std::size_t>(n, c.left() / 2));
  for (std::size_t i = 0; i < n; ++i) {
    std::string_view key;
    if (!c.text(key)) return false;
    members.push_back(Value::string(std::string(key)));
    const std::uint8_t marker = c.peek();
    if (marker == 0xca || marker == 0xcb) {
      double f = 0;
      if (!c.f64(f)) return false;
      members.push_back(Value::floating(f));
      continue;
    }
    if (!Codec<Value>::read_msgpack(c, members.emplace_back())) return false;
  }
  c.leave();
  canonicalize_object(out.object, false);
  return out.object.children().size() == 2 * n;
}

void Codec<vediduzo::CallArguments>::write(Encoder& e, const vediduzo::CallArguments& v) {
  const Value whole = v.action ? v.plain.object() : Value();
  const auto& members = (v.action ? whole : v.object).children();
  e.begin_map(members.size() / 2);
  for (std::size_t i = 0; i + 1 < members.size(); i += 2) {
    e.key(members[i].text());
    // Digits kept for a refusal's sake are the float the data set holds.
    if (vediduzo::is_written_digits(members[i + 1]))
      e.f64(members[i + 1].as_float());
    else
      Codec<Value>::write(e, members[i + 1]);
  }
  e.end_map();
}

const TypeInfo& Codec<vediduzo::CallArguments>::type() { return Codec<vediduzo::JsonValueMap>::type(); }

namespace {

// The arguments' object: members sorted by key, none given twice, taken as
// spans of the text. An object of more members than a pool call takes is
// left to the general reader.
struct PlainMember {
  std::string_view key;
  std::string_view text;
  vediduzo::PlainCallArguments::Kind kind = vediduzo::PlainCallArguments::Kind::Text;
  std::uint64_t raw = 0;
};
constexpr std::size_t kMostMembers = 16;
using PlainMembers = std::array<PlainMember, kMostMembers>;

// In key order as they come (the writer's order), else into place; false
// for a key given twice, which the general reader settles.
bool place_member(PlainMembers& taken, std::size_t& n, const PlainMember& m) {
  if (n == kMostMembers) return false;
  std::size_t place = n;
  while (place > 0 && m.key <= taken[place - 1].key) {
    if (m.key == taken[place - 1].key) return false;
    --place;
  }
  std::move_backward(taken.begin() + static_cast<std::ptrdiff_t>(place),
                     taken.begin() + static_cast<std::ptrdiff_t>(n),
                     taken.begin() + static_cast<std::ptrdiff_t>(n + 1));
  taken[place] = m;
  ++n;
  return true;
}

bool read_plain_arguments(PlainJson& p, PlainMembers& taken, std::size_t& n) {
  using Kind = vediduzo::PlainCallArguments::Kind;
  n = 0;
  if (!p.punct('{')) return false;
  if (p.punct('}')) return true;
  do {
    PlainMember m;
    if (!p.key(m.key)) return false;
    bool flag = false;
    if (p.before('"')) {
      if (!p.string(m.text)) return false;
      m.kind = Kind::Text;
    } else if (p.boolean(flag)) {
      m.kind = flag ? Kind::True : Kind::False;
    } else {
      return false;
    }
    if (!place_member(taken, n, m)) return false;
  } while (p.punct(','));
  return p.punct('}');
}

// The same of a MessagePack map: str keys and values that are UTF-8 text,
// integers (non-negative ones unsigned, as the value tree classes them),
// flags or nil. Floats, bins, extensions and containers are the general
// reader's.
bool read_plain_arguments(MsgpackCursor& c, PlainMembers& taken, std::size_t& n) {
  using Kind = vediduzo::PlainCallArguments::Kind;
  n = 0;
  std::size_t count = 0;
  if (!c.enter_map(count) || count > kMostMembers) return false;
  for (std::size_t i = 0; i < count; ++i) {
    PlainMember m;
    if (!c.text(m.key)) return false;
    const std::uint8_t marker = c.peek();
    bool flag = false;
    bool is_signed = false;
    if (c.nil()) {
      m.kind = Kind::Null;
    } else if (c.boolean(flag)) {
      m.kind = flag ? Kind::True : Kind::False;
    } else if ((marker >= 0xa0 && marker <= 0xbf) || (marker >= 0xd9 && marker <= 0xdb)) {
      if (!c.text(m.text)) return false;
      m.kind = Kind::Text;
    } else if (c.integer(is_signed, m.raw)) {
      m.kind = is_signed && static_cast<std::int64_t>(m.raw) < 0 ? Kind::Int : Kind::UInt;
    } else {
      return false;
    }
    if (!place_member(taken, n, m)) return false;
  }
  c.leave();
  return true;
}

Value object_of_members(const PlainMembers& taken, std::size_t n) {
  using Kind = vediduzo::PlainCallArguments::Kind;
  Value object = Value::object();
  auto& members = object.children();
  members.reserve(2 * n);
  for (std::size_t i = 0; i < n; ++i) {
    members.push_back(Value::string(std::string(taken[i].key)));
    if (taken[i].kind == Kind::Text)
      members.push_back(Value::string(std::string(taken[i].text)));
    else
      members.push_back(Value::boolean(taken[i].kind == Kind::True));
  }
  return object;
}

// The call the members make, with their text kept in the row; false, with
// no call, for a call the plain road declines or text beyond the row's room.
bool decode_plain_arguments(const PlainMembers& taken, std::size_t n, std::string_view call_name,
                            vediduzo::CallArguments& out) {
  using Kind = vediduzo::PlainCallArguments::Kind;
  out.action.reset();
  out.object = Value::object();
  if (n > vediduzo::PlainCallArguments::kMost) return false;
  std::array<uv3::PlainArgument, vediduzo::PlainCallArguments::kMost> arguments;
  for (std::size_t i = 0; i < n; ++i) {
    uv3::PlainArgument& a = arguments[i];
    a.key = taken[i].key;
    switch (taken[i].kind) {
      case Kind::Text:
        a.kind = uv3::PlainArgument::Kind::Text;
        a.text = taken[i].text;
        break;
      case Kind::False:
      case Kind::True:
        a.kind = uv3::PlainArgument::Kind::Bool;
        a.flag = taken[i].kind == Kind::True;
        break;
      case Kind::Null:
        a.kind = uv3::PlainArgument::Kind::Null;
        break;
      case Kind::UInt:
        a.kind = uv3::PlainArgument::Kind::UInt;
        a.uint = taken[i].raw;
        break;
      case Kind::Int:
        a.kind = uv3::PlainArgument::Kind::Int;
        a.sint = static_cast<std::int64_t>(taken[i].raw);
        break;
    }
  }
  out.action = uv3::plain_call_action(call_name, std::span<const uv3::PlainArgument>(arguments.data(), n));
  if (!out.action) return false;
  out.plain.n = 0;
  out.plain.used = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (!out.plain.add(taken[i].key, taken[i].kind, taken[i].text, taken[i].raw)) {
      out.action.reset();
      return false;
    }
  }
  return true;
}

// The call the members make; else the object, as ever (a JSON row's
// members are texts and flags only).
void settle_arguments(const PlainMembers& taken, std::size_t n, std::string_view call_name,
                      vediduzo::CallArguments& out) {
  if (!decode_plain_arguments(taken, n, call_name, out)) out.object = object_of_members(taken, n);
}

}  // namespace

bool Codec<vediduzo::ReplayPoolCallRow>::read_json_plain(std::string_view text, std::size_t& at,
                                                         vediduzo::ReplayPoolCallRow& out) {
  static const std::array<std::string_view, 6> names = [] {
    const RecordInfo& row = describe();
    std::array<std::string_view, 6> n;
    for (std::size_t i = 0; i < n.size(); ++i) n[i] = row.fields[i].name;
    return n;
  }();
  PlainJson p{text, at};
  if (!p.punct('{')) return false;
  unsigned seen = 0;
  PlainMembers members;
  std::size_t n_members = 0;
  do {
    // The writer's order first, then any other.
    std::size_t field = static_cast<std::size_t>(std::popcount(seen));
    if (field >= names.size() || !p.known_key(names[field])) {
      std::string_view key;
      if (!p.key(key)) return false;
      field = 0;
      while (field < names.size() && names[field] != key) ++field;
    }
    if (field == names.size() || (seen & (1u << field)) != 0) return false;
    seen |= 1u << field;
    std::string_view s;
    std::uint64_t n = 0;
    switch (field) {
      case 0: {
        if (!p.string(s)) return false;
        auto t = parse_rfc3339(s);
        if (!t) return false;
        out.timestamp = t.value();
        break;
      }
      case 1:
        if (!p.unsigned_integer(out.block_number)) return false;
        break;
      case 2:
        if (!p.unsigned_integer(n) || n > std::numeric_limits<std::uint32_t>::max()) return false;
        out.trace_index = static_cast<std::uint32_t>(n);
        break;
      case 3:
        if (!p.string(s)) return false;
        out.call_name = std::string(s);
        break;
      case 4: {
        if (!p.string(s)) return false;
        auto a = Address::parse_hex(s);
        if (!a) return false;
        out.from = a.value();
        break;
      }
      default:
        if (!read_plain_arguments(p, members, n_members)) return false;
    }
  } while (p.punct(','));
  if (!p.punct('}') || seen != (1u << names.size()) - 1) return false;
  // The arguments once the call's name is known, wherever it stood.
  settle_arguments(members, n_members, out.call_name, out.data);
  at = p.at;
  return true;
}

namespace {

// The arguments, the call's name being known: straight into the call where
// the plain road takes them, else as ever.
bool read_row_arguments(MsgpackCursor& c, vediduzo::ReplayPoolCallRow& out) {
  const MsgpackCursor arguments_at = c;
  PlainMembers members;
  std::size_t n_members = 0;
  if (!read_plain_arguments(c, members, n_members) ||
      !decode_plain_arguments(members, n_members, out.call_name, out.data)) {
    c = arguments_at;
    if (!Codec<vediduzo::CallArguments>::read_msgpack(c, out.data)) return false;
  }
  return true;
}

// Field i before the arguments as the record reads it; the sender also as
// the hexadecimal text a general writer gives a JSON row's (the general
// reader takes a str of UTF-8 text as that text).
bool read_row_field(MsgpackCursor& c, const RecordInfo& row, std::size_t i, vediduzo::ReplayPoolCallRow& out) {
  constexpr std::size_t kFrom = 4;
  const std::uint8_t m = c.peek();
  if (i == kFrom && ((m >= 0xa0 && m <= 0xbf) || (m >= 0xd9 && m <= 0xdb))) {
    std::string_view text;
    if (!c.text(text)) return false;
    auto parsed = Address::parse_hex(text);
    if (!parsed) return false;
    out.from = parsed.value();
    return true;
  }
  return row.fields[i].ops->read_msgpack(c, &out);
}

}  // namespace

bool Codec<vediduzo::ReplayPoolCallRow>::read_msgpack(MsgpackCursor& c, vediduzo::ReplayPoolCallRow& out) {
  const RecordInfo& row = describe();
  if (msgpack_fixmap_next(c)) {
    // A row written as a map of its fields (what a general MessagePack
    // writer makes of a record): the arguments after the call's name, as
    // such writers order them. Any other map is the general reader's.
    constexpr std::size_t kCallName = 3;
    return read_record_msgpack_map(row, c, [&](std::size_t i, unsigned seen) {
      if (i + 1 < row.fields.size()) return read_row_field(c, row, i, out);
      return ((seen >> kCallName) & 1u) != 0 && read_row_arguments(c, out);
    });
  }
  std::size_t n = 0;
  if (!c.enter_array(n) || n != row.fields.size()) return false;
  // The fields before the arguments as the record reads them: the call's
  // name is known when its arguments come.
  for (std::size_t i = 0; i + 1 < n; ++i)
    if (!read_row_field(c, row, i, out)) return false;
  if (!read_row_arguments(c, out)) return false;
  c.leave();
  return true;
}

const Record<vediduzo::ReplayPoolCallRow>& Codec<vediduzo::ReplayPoolCallRow>::describe() {
  using R = vediduzo::ReplayPoolCallRow;
  // The data set's row under its own name and field names, field by field in
  // its order: the same stored form, so the same bytes and messages.
  static const Record<R> r = [] {
    const RecordInfo& row = Codec<vediduzo::UniswapV3PoolCallsRowData>::describe();
    if (row.fields.size() != 6) dva::stop("the pool-call row has another number of fields than its replay form");
    return Record<R>(row.name)
        .field(row.fields[0].name, &R::timestamp)
        .field(row.fields[1].name, &R::block_number)
        .field(row.fields[2].name, &R::trace_index)
        .field(row.fields[3].name, &R::call_name)
        .field(row.fields[4].name, &R::from)
        .field(row.fields[5].name, &R::data);
  }();
  return r;
}

}  // namespace dva::serial
