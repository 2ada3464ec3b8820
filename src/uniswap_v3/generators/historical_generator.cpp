/*
 * Replays one pool's recorded calls as engine requests, block by block. make checks the id, builds
 * the loader and has a first chunk queued before it returns. From then on next picks a runtime and
 * calls requests_at, which has update_cache append what a finished load brought to the back of the
 * queue and then takes the asked block's calls off the front. Blocks must therefore be asked for
 * in rising order, without passing one that still has queued calls. The codecs at the end define
 * the stored form, and the registered reader accepts a generator once queue_fault finds nothing
 * wrong with its queue.
 */
#include "uniswap_v3/generators/historical_generator.hpp"

#include <mutex>

#include "base/cut_short.hpp"
#include "base/fault.hpp"
#include "clock/stored_forms.hpp"
#include "core/codecs.hpp"
#include "engine/shared_state.hpp"
#include "engine/stored_forms.hpp"
#include "serial/serial.hpp"

namespace dva::uv3 {

using clock::DataAccessError;

Result<VediduzoHistoricalGenerator, DataAccessError> VediduzoHistoricalGenerator::make(
    const IdentifierOrAddress& name, const Address& pool, const clock::SimulationTime& time,
    const clock::RuntimeHandle& runtime, const clock::DataSourceHandle& client) {
  // Parsed before anything is loaded, so a name that makes no identifier is refused without
  // running the loader.
  auto id = Identifier::parse(std::string(kBacktestIdPrefix) + std::string(name.as_str()));
  if (!id) {
    ValidationReport report = std::move(id).error();
    // The text is taken while the report is still whole, because the next statement moves the
    // report into the error.
    std::string cause = report.text();
    ChainedError refusal(std::string(kBacktestIdRefusal), ChainedError::carrying(std::move(report), std::move(cause)));
    return err(DataAccessError(DataAccessError::Generic{std::move(refusal)}));
  }
  DVA_TRY(HistoricalLoader loader, runtime->block_on([&] { return new_historical_loader(name, pool, client); }));
  VediduzoHistoricalGenerator g;
  g.identifier = std::move(id).value();
  // The first chunk starts at the start block (ignore_past), so updating the
  // cache to that block waits for it and queues it.
  g.cache = CallCache::create(std::make_shared<const HistoricalLoader>(std::move(loader)), kCallChunkBlocks,
                              kCallLookAheadBlocks, true, time.start_block.value, time, runtime);
  // On failure g is dropped with the error, so a caller never receives a generator whose first
  // chunk is missing.
  DVA_CHECK(g.update_cache(time, time.start_block.value, runtime));
  return g;
}

Result<void, DataAccessError> VediduzoHistoricalGenerator::update_cache(const clock::SimulationTime& time,
                                                                         std::uint64_t block,
                                                                         const clock::RuntimeHandle& runtime) {
  DVA_TRY(std::optional<QueuedCalls> loaded, cache.fetch_up_to(time, block, runtime));
  // An empty result means there is nothing new to queue, which is no error: the calls already
  // queued stay as they are.
  if (loaded) append_loaded_entries(values, std::move(*loaded));
  return {};
}

Result<HistoricalRequests, DataAccessError> VediduzoHistoricalGenerator::requests_at(const clock::SimulationTime& time,
                                                                                      std::uint64_t block,
                                                                                      const clock::RuntimeHandle& runtime) {
  DVA_CHECK(update_cache(time, block, runtime));
  HistoricalRequests out;
  // With (100, 3), (100, 7) and (105, 1) queued, block 100 takes the first two and leaves 105 as
  // next_block. A front entry of an earlier block stops the loop at once and stays there, which is
  // the state block_fault reports.
  while (!values.empty() && std::get<0>(values.front()) == block) {
    const std::uint32_t trace_index = std::get<1>(values.front());
    out.now.push_back(std::move(std::get<2>(values.front())).take(ChainPlace{block, trace_index}));
    values.pop_front();
  }
  // With the queue empty nothing is known from cached_up_to on, so that block is the next one to
  // ask for: 1201 when the calls are loaded up to 1200.
  out.next_block = values.empty() ? cache.cached_up_to : std::get<0>(values.front());
  return out;
}

VediduzoHistoricalGenerator VediduzoHistoricalGenerator::clone() const {
  VediduzoHistoricalGenerator c;
  c.identifier = identifier;
  c.cache = cache;  // the copy has no load in flight
  // Without this step both generators would point at the same loader. A default-constructed
  // generator has none, hence the test.
  if (cache.gen) c.cache.gen = std::make_shared<const HistoricalLoader>(*cache.gen);
  for (const QueuedCall& entry : values) {
    c.values.emplace_back(std::get<0>(entry), std::get<1>(entry), std::get<2>(entry).clone());
  }
  return c;
}

std::unique_ptr<engine::TxGenerator> VediduzoHistoricalGenerator::clone_box() const {
  return std::make_unique<VediduzoHistoricalGenerator>(clone());
}

std::string VediduzoHistoricalGenerator::debug() const { return serial::debug_text(*this); }

void VediduzoHistoricalGenerator::serialize(serial::Encoder& e) const {
  serial::Codec<VediduzoHistoricalGenerator>::write(e, *this);
}

Result<engine::GeneratedRequests, ChainedError> VediduzoHistoricalGenerator::next(
    const clock::SimulationClock& clock, std::uint64_t block, engine::SharedState& state,
    engine::LegacySimulatorMemPool&, const engine::ObserverOutputs&) {
  // The state's own runtime comes first; the process-wide one is asked for, and can fail, just
  // when the state has none.
  clock::RuntimeHandle runtime = state.runtime.handle;
  if (runtime == nullptr) {
    DVA_TRY(runtime, clock::runtime_instance());
  }
  auto requests = requests_at(clock.time, block, runtime);
  if (!requests) return err(std::move(requests).error().into_error());
  HistoricalRequests got = std::move(requests).value();
  return engine::GeneratedRequests{got.next_block, std::move(got.now)};
}

namespace {
std::string call_place(const std::deque<QueuedCall>& values, std::size_t k) {
  return "values[" + std::to_string(k) + "] (block " + std::to_string(std::get<0>(values[k])) + ", trace index " +
         std::to_string(std::get<1>(values[k])) + ")";
}

// The first queued call out of (block, trace index) order or written twice,
// or at or past the block the calls are loaded to.
std::optional<std::string> queue_fault(const VediduzoHistoricalGenerator& g) {
  const std::deque<QueuedCall>& values = g.values;
  for (std::size_t k = 0; k < values.size(); ++k) {
    const auto at = [&](std::size_t i) { return std::pair(std::get<0>(values[i]), std::get<1>(values[i])); };
    // Pairs compare by block, then by trace index: (100, 7) before (101, 0) passes, while (100, 7)
    // twice fails because the comparison is strict.
    if (k > 0 && !(at(k - 1) < at(k))) {
      return call_place(values, k) + " does not follow " + call_place(values, k - 1) +
             ": the queue holds each recorded call once, in block and trace-index order";
    }
  }
  // Every call replays on the pool the generator replays.
  if (g.cache.gen) {
    for (std::size_t k = 0; k < values.size(); ++k) {
      const IdentifierOrAddress& protocol = std::get<2>(values[k]).protocol();
      if (!(protocol == g.cache.gen->name)) {
        return call_place(values, k) + " names protocol " + cut_short(protocol.as_str()) + ", where the calls replay on " +
               cut_short(g.cache.gen->name.as_str()) + " (cache.gen.name)";
      }
    }
  }
  // Looking at the last entry is enough, since the loop above has shown that no earlier entry has
  // a higher block. With cached_up_to 1201 a call at 1200 passes and one at 1201 is refused, as
  // the next load would bring it again.
  if (!values.empty() && std::get<0>(values.back()) >= g.cache.cached_up_to) {
    return call_place(values, values.size() - 1) + " is not below cache.cached_up_to " +
           std::to_string(g.cache.cached_up_to) + ", the block the calls are loaded to";
  }
  return std::nullopt;
}
}  // namespace

std::optional<std::string> VediduzoHistoricalGenerator::block_fault(std::uint64_t current_block) const {
  // The front has the lowest block, so it answers for the whole queue. A call at the current block
  // itself is still to be handed out and is no fault.
  if (values.empty() || std::get<0>(values.front()) >= current_block) return std::nullopt;
  return call_place(values, 0) + " is before the current block " + std::to_string(current_block);
}

void register_historical_generator_type() {
  static std::once_flag once;
  // Later calls of the function do nothing, so the type name is registered a single time even when
  // several threads get here together.
  std::call_once(once, [] {
    engine::register_type<engine::TxGenerator>(
        kHistoricalGeneratorTypeName,
        [](const serial::Decoder& d) -> Result<std::unique_ptr<engine::TxGenerator>, serial::Error> {
          auto g = std::make_unique<VediduzoHistoricalGenerator>();
          DVA_CHECK(serial::Codec<VediduzoHistoricalGenerator>::read(d, *g));
          // Checked after the whole record is read, because the rules compare the queue with the
          // cache's fields. The current block is not known here, so that comparison is left to
          // block_fault.
          if (auto fault = queue_fault(*g)) return err(serial::Error{std::move(*fault), false});
          return std::unique_ptr<engine::TxGenerator>(std::move(g));
        });
  });
}

}  // namespace dva::uv3

namespace dva::serial {

Status Codec<std::deque<uv3::QueuedCall>>::read(const Decoder& d, std::deque<uv3::QueuedCall>& out) {
  // Read into a separate list first, so a failed read leaves out untouched; a successful one
  // replaces its former content.
  uv3::QueuedCalls items;
  DVA_CHECK(Codec<uv3::QueuedCalls>::read(d, items));
  out.clear();
  for (uv3::QueuedCall& entry : items) out.push_back(std::move(entry));
  return {};
}

void Codec<std::deque<uv3::QueuedCall>>::write(Encoder& e, const std::deque<uv3::QueuedCall>& v) {
  e.begin_array(v.size());
  for (const uv3::QueuedCall& entry : v) Codec<uv3::QueuedCall>::write(e, entry);
  e.end_array();
}

const TypeInfo& Codec<std::deque<uv3::QueuedCall>>::type() { return Codec<uv3::QueuedCalls>::type(); }

const Record<uv3::VediduzoHistoricalGenerator>& Codec<uv3::VediduzoHistoricalGenerator>::describe() {
  using uv3::VediduzoHistoricalGenerator;
  // Built on the first call and shared afterwards. The quoted names are the keys of the stored
  // form, so renaming one changes what can be read back.
  static const Record<VediduzoHistoricalGenerator> r =
      Record<VediduzoHistoricalGenerator>("VediduzoHistoricalGenerator", "The back-test's replay of one pool.")
          .field("id", &VediduzoHistoricalGenerator::identifier)
          .field("cache", &VediduzoHistoricalGenerator::cache)
          .field("values", &VediduzoHistoricalGenerator::values);
  return r;
}

}  // namespace dva::serial
