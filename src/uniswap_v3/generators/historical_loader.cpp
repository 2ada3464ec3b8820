#include "uniswap_v3/generators/historical_loader.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "base/cut_short.hpp"
#include "clock/stored_forms.hpp"
#include "core/codecs.hpp"
#include "engine/stored_forms.hpp"
#include "spot/error.hpp"
#include "uniswap_v3/actions/payload.hpp"
#include "uniswap_v3/generators/pool_call.hpp"

namespace dva::uv3 {

using clock::DataAccessError;

namespace {

DataAccessError generic(std::string text) { return DataAccessError(DataAccessError::Generic{ChainedError(std::move(text))}); }

// Two rows of one block and trace index are one call written twice (or two
// calls of which one is misnumbered): replaying both would run a call the
// chain ran once.
}  // namespace

Result<void, DataAccessError> refuse_repeated_calls(const std::vector<PoolCallRow>& rows) {
  for (std::size_t i = 1; i < rows.size(); ++i) {
    const PoolCallRow& a = rows[i - 1];
    const PoolCallRow& b = rows[i];
    if (a.block_number != b.block_number || a.trace_index != b.trace_index) continue;
    std::string text = "two recorded calls of block " + std::to_string(b.block_number) + " have trace index " +
                       std::to_string(b.trace_index);
    const std::string rows_text =
        ", rows " + std::to_string(std::min(a.row, b.row)) + " and " + std::to_string(std::max(a.row, b.row)) + ": ";
    if (!b.cache_file.empty()) {
      text = "Cache file '" + std::string(b.cache_file.as_str()) + "'" + rows_text + text;
    } else if (!b.answer_call.empty()) {
      text = "The answer of " + std::string(b.answer_call.as_str()) + rows_text + text;
    } else {
      text = "The recorded calls asked for: " + text;
    }
    return err(generic(std::move(text)));
  }
  return {};
}

namespace {

Result<PoolDataSourceHandle, DataAccessError> pool_side(const clock::DataSourceHandle& client) {
  std::optional<PoolDataSourceHandle> pools = client ? pool_data_source_of(client) : std::nullopt;
  if (!pools) return err(generic(std::string(clock::kDataSourceUnavailable)));
  return std::move(*pools);
}

}  // namespace

DataAccessError call_data_error(const PoolCallRow& row, const serial::Error& e) {
  std::string_view field = e.path;
  if (field.starts_with("data")) field.remove_prefix(4);
  if (field.starts_with('.')) field.remove_prefix(1);
  std::string text = e.message + " (the recorded " + cut_short(row.call_name) + " call at block " +
                     std::to_string(row.block_number) + ", trace index " + std::to_string(row.trace_index);
  if (!field.empty()) text += ", argument `" + std::string(field) + "`";
  if (!row.cache_file.empty())
    text += ", row " + std::to_string(row.row) + " of cache file '" + std::string(row.cache_file.as_str()) + "'";
  else if (!row.answer_call.empty())
    text += ", row " + std::to_string(row.row) + " of the answer to " + std::string(row.answer_call.as_str());
  return DataAccessError(DataAccessError::JsonCodec{text + ")", row.msgpack});
}

struct QueuedRequest::Held {
  IdentifierOrAddress protocol;
  ArcStr source;
  // Set only in a hold of its own, for a request kept whole.
  std::optional<engine::TxRequest> whole;
};

QueuedRequest::QueuedRequest(engine::TxRequest whole)
    : held_(std::make_shared<Held>(
          Held{Identifier::literal("_"), ArcStr(), std::optional<engine::TxRequest>(std::move(whole))})) {}

QueuedRequest::QueuedRequest(RawUniswapV3Action action, IdentifierOrAddress protocol, ArcStr source)
    : QueuedRequest(std::move(action), shared_origin(std::move(protocol), std::move(source))) {}

std::shared_ptr<QueuedRequest::Held> QueuedRequest::shared_origin(IdentifierOrAddress protocol, ArcStr source) {
  return std::make_shared<Held>(Held{std::move(protocol), std::move(source), std::nullopt});
}

engine::TxRequest QueuedRequest::take(std::optional<ChainPlace> recorded_at) && {
  // A whole request's hold is this request's alone: its request is moved out.
  if (held_ && held_->whole) {
    engine::TxRequest whole = std::move(*held_->whole);
    if (recorded_at && whole.payload != nullptr && whole.payload->kind() == typeid(RawPoolAction))
      static_cast<RawPoolAction&>(*whole.payload).recorded_at = recorded_at;
    return whole;
  }
  engine::TxRequest request;
  if (held_) {
    request.protocol = held_->protocol;
    request.source = held_->source;
  } else {
    request.protocol = Identifier::literal("_");
  }
  request.sender = std::visit([](const auto& a) { return a.from.value_or(unknown_recipient()); }, action_);
  request.order = 0.0;
  request.payload = std::make_unique<RawPoolAction>(std::move(action_), recorded_at);
  held_.reset();
  return request;
}

engine::TxRequest QueuedRequest::request() const { return clone().take(); }

const IdentifierOrAddress& QueuedRequest::protocol() const {
  static const IdentifierOrAddress none = Identifier::literal("_");
  if (!held_) return none;
  return held_->whole ? held_->whole->protocol : held_->protocol;
}

QueuedRequest QueuedRequest::clone() const {
  if (held_ && held_->whole) return QueuedRequest(engine::clone_request(*held_->whole));
  QueuedRequest copy;
  copy.action_ = action_;
  copy.held_ = held_;
  return copy;
}

DecimalFactor DecimalFactor::power_of_ten(unsigned exponent) {
  std::string digits = "1";
  digits.append(exponent, '0');
  return DecimalFactor{BigDecimal{false, BigUint::parse(digits).value(), 0}};
}

Result<HistoricalLoader, DataAccessError> new_historical_loader(const IdentifierOrAddress& name, const Address& pool,
                                                                const clock::DataSourceHandle& client) {
  DVA_TRY(const PoolDataSourceHandle pools, pool_side(client));
  // Only the decimals are read here; the pool built before its replay has
  // asked with the factory's reader.
  DVA_TRY(const std::optional<UniswapV3PoolInfo> info, pools->pool_info(pool, {}));
  if (!info) return err(DataAccessError(DataAccessError::PoolNotFound{spot::asset_debug(pool)}));
  const unsigned d0 = info->token0_decimals;
  const unsigned d1 = info->token1_decimals;
  return HistoricalLoader{client, name, pool, DecimalFactor::power_of_ten((d0 + d1) / 2),
                          DecimalFactor::power_of_ten(d0), DecimalFactor::power_of_ten(d1)};
}

Result<QueuedCalls, DataAccessError> pool_call_rows_to_entries(std::vector<PoolCallRow> rows,
                                                               const HistoricalLoader& loader) {
  QueuedCalls out;
  out.reserve(rows.size());
  // One shared protocol and source for every request of the chunk.
  const auto origin = QueuedRequest::shared_origin(loader.name, ArcStr(loader.pool_address.lower_text()));
  for (PoolCallRow& row : rows) {
    // A call decoded as it was read cannot fail; any other keeps its row
    // for the message.
    if (row.action) {
      out.emplace_back(row.block_number, row.trace_index, QueuedRequest(std::move(*row.action), origin));
      continue;
    }
    auto action = decode_pool_call_row(row.call_name, std::move(row.data));
    if (!action) return err(call_data_error(row, action.error()));
    out.emplace_back(row.block_number, row.trace_index, QueuedRequest(std::move(action).value(), origin));
  }
  return out;
}

Result<QueuedCalls, DataAccessError> load_pool_calls_chunk(const HistoricalLoader& loader, std::uint64_t start,
                                                           std::uint64_t stop) {
  DVA_TRY(const PoolDataSourceHandle pools, pool_side(loader.source));
  DVA_TRY(std::vector<PoolCallRow> rows, pools->pool_calls(loader.pool_address, start, stop));
  // The run asks each block once, going up, and takes a block's calls from
  // the queue's front: a call queued behind a later block would never be
  // handed out. So a row outside the range, none of the chunk's, is left out
  // (one below it would stay at the front, behind the blocks the run has
  // passed, and hold back every call after it), and rows a source gives out
  // of block order (a GraphQL service need not keep it) are put in it. The
  // calls of a block ran on the chain in trace-index order, so they replay
  // in it whatever order a file lists them in. Whether they are in order is
  // found in the pass that keeps the range, so rows in order cost nothing
  // more.
  bool in_order = true;
  bool repeated = false;
  std::uint64_t last_block = 0;
  std::uint32_t last_index = 0;
  bool first = true;
  std::erase_if(rows, [&](const PoolCallRow& r) {
    if (r.block_number < start || r.block_number >= stop) return true;
    if (!first && r.block_number == last_block) {
      in_order = in_order && r.trace_index >= last_index;
      repeated = repeated || r.trace_index == last_index;
    } else {
      in_order = in_order && (first || r.block_number > last_block);
    }
    first = false;
    last_block = r.block_number;
    last_index = r.trace_index;
    return false;
  });
  if (!in_order) {
    sort_pool_calls_by_block(rows);
    repeated = true;
  }
  if (repeated) DVA_CHECK(refuse_repeated_calls(rows));
  return pool_call_rows_to_entries(std::move(rows), loader);
}

void append_loaded_entries(std::deque<QueuedCall>& queue, QueuedCalls entries) {
  auto it = entries.begin();
  if (!queue.empty()) {
    const std::uint64_t last = std::get<0>(queue.back());
    while (it != entries.end() && std::get<0>(*it) <= last) ++it;
  }
  for (; it != entries.end(); ++it) queue.push_back(std::move(*it));
}

}  // namespace dva::uv3

namespace dva::serial {

namespace {

// The member `name` of a record written as an object, or its element
// `index` in the array form.
const Value* member_of(const Value& record, std::string_view name, std::size_t index) {
  if (record.kind() == Kind::Object) return record.find(name);
  if (record.kind() == Kind::Array && index < record.children().size()) return &record.children()[index];
  return nullptr;
}

template <class T>
Status read_recorded(const Decoder& d) {
  T value;
  return Codec<T>::read(d, value);
}

// A queued request's payload as a recorded call's is: a raw pool action
// whose arguments read by the rules of the cache's reader of the call
// (pool_call.hpp), which refuses what the reader of a request's arguments
// takes otherwise (an empty text, read there as 0). Looked at before the
// request is read, which may take values out of the tree.
Status check_recorded_call(const Decoder& request) {
  ReadContext looking = request.context();
  looking.consumable = false;
  const Decoder d(request.value(), looking);
  const Value* payload = member_of(d.value(), "payload", 4);
  if (payload == nullptr || payload->kind() != Kind::Object || payload->size() != 1) return {};
  const std::string_view kind = payload->key(0).text();
  if (kind != uv3::RawPoolAction::kKindName) {
    return err(within_field(d.at(*payload).custom("a recorded call is a " + std::string(uv3::RawPoolAction::kKindName) +
                                                  ", not a " + cut_short(kind)),
                            "payload"));
  }
  const Value* args = member_of(payload->member(0), "args", 1);
  if (args == nullptr || args->kind() != Kind::Object) return {};
  using Reader = Status (*)(const Decoder&);
  static constexpr std::pair<std::string_view, Reader> kReaders[] = {
      {"amount_specified", &read_recorded<uv3::RecordedInt256>},
      {"zero_for_one", &read_recorded<uv3::RecordedZeroForOne>},
      {"sqrt_price_limit_x96", &read_recorded<uv3::RecordedPriceLimit>},
      {"amount", &read_recorded<uv3::RecordedUint<128>>},
      {"amount_0_requested", &read_recorded<uv3::RecordedUint<128>>},
      {"amount_1_requested", &read_recorded<uv3::RecordedUint<128>>},
      {"tick_lower", &read_recorded<uv3::RecordedTick>},
      {"tick_upper", &read_recorded<uv3::RecordedTick>},
  };
  for (std::size_t i = 0; i < args->size(); ++i) {
    const std::string_view key = args->key(i).text();
    for (const auto& [name, read] : kReaders) {
      if (key != name) continue;
      if (Status st = read(d.at(args->member(i))); !st) {
        return err(within_field(
            within_field(within_field(within_field(std::move(st).error(), name), "args"), kind), "payload"));
      }
    }
  }
  return {};
}

}  // namespace

Status Codec<uv3::QueuedRequest>::read(const Decoder& d, uv3::QueuedRequest& out) {
  DVA_CHECK(check_recorded_call(d));
  engine::TxRequest request;
  DVA_CHECK(Codec<engine::TxRequest>::read(d, request));
  out = uv3::QueuedRequest(std::move(request));
  return {};
}

void Codec<uv3::QueuedRequest>::write(Encoder& e, const uv3::QueuedRequest& v) {
  Codec<engine::TxRequest>::write(e, v.request());
}

const TypeInfo& Codec<uv3::QueuedRequest>::type() { return Codec<engine::TxRequest>::type(); }

void Debug<uv3::QueuedRequest>::append(std::string& out, const uv3::QueuedRequest& v) {
  append_debug(out, v.request());
}

Status Codec<uv3::DecimalFactor>::read(const Decoder& d, uv3::DecimalFactor& out) {
  std::string_view text;
  DVA_CHECK(d.read_str(text, "a decimal text"));
  auto parsed = BigDecimal::parse(text);
  if (!parsed) return err(d.invalid_value(found_string(text), "a decimal text"));
  out.value = std::move(*parsed);
  return {};
}

void Codec<uv3::DecimalFactor>::write(Encoder& e, const uv3::DecimalFactor& v) {
  // Plain digits whatever the scale: "1E-7" is read by no reader of a
  // decimal text.
  e.string(v.value.to_string(BigDecimal::LargeExponent::Never));
}

const TypeInfo& Codec<uv3::DecimalFactor>::type() {
  static const TypeInfo t = [] {
    TypeInfo i = Codec<std::string>::type();
    i.name = "Decimal";
    return i;
  }();
  return t;
}

const Record<uv3::HistoricalLoader>& Codec<uv3::HistoricalLoader>::describe() {
  using uv3::HistoricalLoader;
  static const Record<HistoricalLoader> r =
      Record<HistoricalLoader>("HistoricalLoader", "Where a replayed pool's recorded calls come from.")
          .field("source", &HistoricalLoader::source)
          .field("name", &HistoricalLoader::name)
          .field("pool_address", &HistoricalLoader::pool_address)
          .field("factor", &HistoricalLoader::factor)
          .field("factor0", &HistoricalLoader::factor0)
          .field("factor1", &HistoricalLoader::factor1);
  return r;
}

void Debug<uv3::CallCache>::append(std::string& out, const uv3::CallCache& v) {
  out += "Cache { ignore_past: ";
  out += v.ignore_past ? "true" : "false";
  out += ", chunk_size: " + std::to_string(v.chunk_size);
  out += ", max_cache: " + std::to_string(v.max_cache);
  out += ", cached_up_to: BlockNumber(" + std::to_string(v.cached_up_to) + ")";
  out += ", current_task: ";
  if (v.current_task) {
    out += "Some(GeneratorTask { start_block: " + std::to_string(v.current_task->start_block) +
           ", stop_block: " + std::to_string(v.current_task->stop_block) + ", handle: TaskHandle })";
  } else {
    out += "None";
  }
  out += ", gen: ";
  if (v.gen) {
    append_debug(out, *v.gen);
  } else {
    out += "None";
  }
  out += " }";
}

}  // namespace dva::serial
