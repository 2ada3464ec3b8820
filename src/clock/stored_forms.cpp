/*
 * Gives the clock's types their stored and debug forms. The plain records list their fields once,
 * and the serial layer works from that list; the block cache and the data-source handle have
 * readers of their own, because one must check its rows and the other must obtain a source. The
 * debug methods at the end hand the object to the serial layer, which comes back to the forms
 * given here. Each describe keeps its result in a function-local static, built at the first call
 * and shared by later ones.
 */
#include "clock/stored_forms.hpp"

#include <algorithm>

#include "core/codecs.hpp"
#include "serial/common_codecs.hpp"

namespace dva::serial {

using clock::BlockCache;
using clock::BlockRow;

// Reads the rows as a plain list, orders them, refuses repeats and then lets block_cache_from_rows
// build the cache. The out parameter is assigned only at the end, so a failed read leaves it as it
// was.
Status Codec<BlockCache>::read(const Decoder& d, BlockCache& out) {
  std::vector<BlockRow> rows;
  DVA_CHECK(Codec<std::vector<BlockRow>>::read(d, rows));
  // A cache holds each block once: of a block written twice, one time would
  // be kept unread (and unchecked against a saved run's block times read
  // again) and the other dropped.
  const auto by_block = [](const BlockRow& a, const BlockRow& b) { return a.first < b.first; };
  // Ordering comes before the search for repeats, since adjacent_find sees only neighbours: blocks
  // 7, 5, 7 become 5, 7, 7 and are then refused for block 7. Rows already in order, as write emits
  // them from a cache, skip the sort.
  if (!std::is_sorted(rows.begin(), rows.end(), by_block)) std::stable_sort(rows.begin(), rows.end(), by_block);
  const auto twice = std::adjacent_find(rows.begin(), rows.end(),
                                        [](const BlockRow& a, const BlockRow& b) { return a.first == b.first; });
  if (twice != rows.end()) return err(d.custom("block " + std::to_string(twice->first) + " is listed twice"));
  // The rows are moved away here, so the iterator into them must not be used after this point.
  auto cache = clock::block_cache_from_rows(std::move(rows));
  if (!cache) {
    // The refusal's own text: a stored form is no data-library call, so the
    // "Generic error: " of the fill does not belong in the reader's error.
    const auto* refusal = cache.error().get_if<clock::DataAccessError::Generic>();
    // The pointer is null when the error is of another kind than Generic, and the whole message is
    // used then.
    return err(d.custom(refusal != nullptr ? refusal->error.message() : cache.error().message()));
  }
  out = std::move(cache).value();
  return {};
}

void Codec<BlockCache>::write(Encoder& e, const BlockCache& v) {
  const auto rows = v.rows();
  e.begin_array(rows.size());
  for (const BlockRow& r : rows) Codec<BlockRow>::write(e, r);
  e.end_array();
}

// The cache is written as an array of its rows, so it shares the type information of a list of
// rows.
const TypeInfo& Codec<BlockCache>::type() { return Codec<std::vector<BlockRow>>::type(); }

void Debug<BlockCache>::append(std::string& out, const BlockCache& v) {
  detail::append_list(out, '[', ']', v.rows(), [&out](const BlockRow& r) {
    out += '(';
    out += std::to_string(r.first);
    out += ", ";
    append_rfc3339(out, r.second);
    out += ')';
  });
}

// As a newtype struct the number is stored bare, 1 and not {"0": 1}; the field name "0" only
// labels the single member.
const Record<clock::BlockNumber>& Codec<clock::BlockNumber>::describe() {
  static const Record<clock::BlockNumber> r =
      Record<clock::BlockNumber>("BlockNumber", "A block number.").field("0", &clock::BlockNumber::value).newtype_struct();
  return r;
}

// The provider has no fields to store, so it is a unit struct and appears as null under its
// variant's name.
const Record<clock::SimulationBlockProvider>& Codec<clock::SimulationBlockProvider>::describe() {
  static const Record<clock::SimulationBlockProvider> r =
      Record<clock::SimulationBlockProvider>("SimulationBlockProvider",
                                             "One block every 12 seconds from the Ethereum genesis.")
          .unit_struct();
  return r;
}

const Record<clock::VediduzoBlockProvider>& Codec<clock::VediduzoBlockProvider>::describe() {
  static const Record<clock::VediduzoBlockProvider> r =
      Record<clock::VediduzoBlockProvider>("VediduzoBlockProvider", "The real chain's block times.")
          .field("cache", &clock::VediduzoBlockProvider::cache, "Block numbers and their times, in block order.");
  return r;
}

// Each newtype call belongs to the variant named just before it, so a new variant needs its own
// call after its name.
const Enum<clock::BlockProvider>& Codec<clock::BlockProvider>::describe() {
  static const Enum<clock::BlockProvider> e = Enum<clock::BlockProvider>("BlockProvider")
                                                  .variant("Vediduzo")
                                                  .newtype()
                                                  .variant("Simulation")
                                                  .newtype();
  return e;
}

const Record<clock::SimulationTime>& Codec<clock::SimulationTime>::describe() {
  static const Record<clock::SimulationTime> r =
      Record<clock::SimulationTime>("SimulationTime", "The blocks of a run and how they map to times.")
          .field("start_block", &clock::SimulationTime::start_block)
          .field("stop_block", &clock::SimulationTime::stop_block)
          .field("block_provider", &clock::SimulationTime::block_provider);
  return r;
}

// The text must be there and be a string, or the read fails, but its content is not compared with
// anything. The handle comes from data_source_instance, so reading a document can fail because the
// source cannot be made, even when the document itself is well formed.
Status Codec<clock::DataSourceHandle>::read(const Decoder& d, clock::DataSourceHandle& out) {
  std::string_view ignored;
  DVA_CHECK(d.read_str(ignored));
  auto source = clock::data_source_instance();
  if (!source) return err(d.custom(source.error().message()));
  out = std::move(source).value();
  return {};
}

const TypeInfo& Codec<clock::DataSourceHandle>::type() {
  static const TypeInfo t = [] {
    // Starts from a copy of the string type's information, so that the handle is still described
    // as text, and replaces only the name and the description.
    TypeInfo i = Codec<std::string>::type();
    i.name = "VediduzoDataSource";
    i.description = "The data library's client, named by any text.";
    return i;
  }();
  return t;
}

// The debug text is replaced by the pool address in lower case, so the data source does not appear
// in it; the stored form still holds both fields.
const Record<clock::HistoricalFetcher>& Codec<clock::HistoricalFetcher>::describe() {
  static const Record<clock::HistoricalFetcher> r =
      Record<clock::HistoricalFetcher>("HistoricalFetcher", "Where a pool's historical data come from.")
          .field("data_source", &clock::HistoricalFetcher::data_source)
          .field("pool_address", &clock::HistoricalFetcher::pool_address)
          .debug_with([](std::string& out, const clock::HistoricalFetcher& f) { out += f.pool_address.lower_text(); });
  return r;
}

}  // namespace dva::serial

namespace dva::clock {

std::string BlockNumber::debug() const { return serial::debug_text(*this); }
std::string SimulationBlockProvider::debug() const { return serial::debug_text(*this); }
std::string VediduzoBlockProvider::debug() const { return serial::debug_text(*this); }
std::string block_provider_debug(const BlockProvider& p) { return serial::debug_text(p); }
std::string SimulationTime::debug() const { return serial::debug_text(*this); }
std::string HistoricalFetcher::debug() const { return serial::debug_text(*this); }

}  // namespace dva::clock
