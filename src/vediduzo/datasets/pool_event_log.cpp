/*
 * Turns one raw log into named text values by walking a table of fields for its event. Topic 0 is
 * matched against the interface's signature hashes, and the name found there selects the table.
 * Two cursors then run side by side, one over the topics and one over the data words, and each
 * field takes the next item from its own source. A log passes only if both cursors end exactly at
 * the end of their input, so a layout that does not fit is refused rather than partly decoded.
 */
#include "vediduzo/datasets/pool_event_log.hpp"

#include <algorithm>
#include <optional>

#include "base/wide_int.hpp"
#include "vediduzo/datasets/pool_abi.hpp"

namespace dva::vediduzo {

namespace {

// Indexed event parameters arrive as topics, the others as 32-byte words of the data.
enum class Source : std::uint8_t { Topic, Word };
enum class Kind : std::uint8_t { Address, Uint160, Uint128, Uint256, Int256, Int24 };

// A field holds no position of its own: its place among the table's entries of the same source
// decides which topic or word it reads, so the order of entries matters.
struct Field {
  std::string_view name;
  Source source;
  Kind kind;
};

// With no topic fields, this event takes topic 0 alone and 64 bytes of data.
constexpr Field kInitializeFields[] = {{"sqrtPriceX96", Source::Word, Kind::Uint160}, {"tick", Source::Word, Kind::Int24}};
constexpr Field kSwapFields[] = {
    {"sender", Source::Topic, Kind::Address},       {"recipient", Source::Topic, Kind::Address},
    {"amount0", Source::Word, Kind::Int256},        {"amount1", Source::Word, Kind::Int256},
    {"sqrtPriceX96", Source::Word, Kind::Uint160},  {"liquidity", Source::Word, Kind::Uint128},
    {"tick", Source::Word, Kind::Int24},
};
// Mint's sender is a data word while its owner is a topic.
constexpr Field kMintFields[] = {
    {"sender", Source::Word, Kind::Address},   {"owner", Source::Topic, Kind::Address},
    {"tickLower", Source::Topic, Kind::Int24}, {"tickUpper", Source::Topic, Kind::Int24},
    {"amount", Source::Word, Kind::Uint128},   {"amount0", Source::Word, Kind::Uint256},
    {"amount1", Source::Word, Kind::Uint256},
};
// Three topic fields and three words: a log needs four topics, counting topic 0, and 96 bytes of
// data.
constexpr Field kBurnFields[] = {
    {"owner", Source::Topic, Kind::Address},  {"tickLower", Source::Topic, Kind::Int24},
    {"tickUpper", Source::Topic, Kind::Int24}, {"amount", Source::Word, Kind::Uint128},
    {"amount0", Source::Word, Kind::Uint256}, {"amount1", Source::Word, Kind::Uint256},
};
// Collect's recipient is a data word while its owner is a topic.
constexpr Field kCollectFields[] = {
    {"owner", Source::Topic, Kind::Address},   {"recipient", Source::Word, Kind::Address},
    {"tickLower", Source::Topic, Kind::Int24}, {"tickUpper", Source::Topic, Kind::Int24},
    {"amount0", Source::Word, Kind::Uint128},  {"amount1", Source::Word, Kind::Uint128},
};

// An empty result stands for an event the interface knows but that has no table here; the caller
// turns it into the "not supported" failure.
std::optional<std::span<const Field>> layout(std::string_view event) {
  if (event == "Initialize") return kInitializeFields;
  if (event == "Swap") return kSwapFields;
  if (event == "Mint") return kMintFields;
  if (event == "Burn") return kBurnFields;
  if (event == "Collect") return kCollectFields;
  return std::nullopt;
}

std::string_view type_name(Kind k) {
  switch (k) {
    case Kind::Address: return "address";
    case Kind::Uint160: return "uint160";
    case Kind::Uint128: return "uint128";
    case Kind::Uint256: return "uint256";
    case Kind::Int256: return "int256";
    case Kind::Int24: return "int24";
  }
  return "";
}

std::string hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

// `count` must not exceed 32, the length of the word.
bool all_equal(const Word32& w, std::size_t count, std::uint8_t value) {
  return std::all_of(w.begin(), w.begin() + static_cast<std::ptrdiff_t>(count), [&](std::uint8_t b) { return b == value; });
}

// The word with its high `zeros` bytes cleared.
U256 low_bytes(Word32 w, std::size_t zeros) {
  std::fill(w.begin(), w.begin() + static_cast<std::ptrdiff_t>(zeros), std::uint8_t{0});
  return U256::from_be_bytes(w);
}

// The text is made from the low bytes even when the high bytes do not fit; `fits` decides the
// outcome only under `validate`. The two 256-bit kinds use the whole word, so they have nothing to
// check.
Result<std::string, std::string> decode_value(Kind kind, const Word32& w, bool validate) {
  bool fits = true;
  std::string text;
  switch (kind) {
    case Kind::Address:
      // A 20-byte address sits at the end of its word, behind 12 bytes of padding.
      fits = all_equal(w, 12, 0);
      text = "0x" + hex(std::span<const std::uint8_t>(w).subspan(12));
      break;
    case Kind::Uint160:
      fits = all_equal(w, 12, 0);
      text = low_bytes(w, 12).to_dec();
      break;
    case Kind::Uint128:
      fits = all_equal(w, 16, 0);
      text = low_bytes(w, 16).to_dec();
      break;
    case Kind::Uint256:
      text = U256::from_be_bytes(w).to_dec();
      break;
    case Kind::Int256:
      text = I256::from_be_bytes(w).to_dec();
      break;
    case Kind::Int24: {
      // Byte 29 is the highest of the three value bytes, so its top bit is the sign, and the 29
      // bytes before it must repeat that sign.
      const bool negative = (w[29] & 0x80) != 0;
      fits = all_equal(w, 29, negative ? 0xFF : 0x00);
      std::int32_t v = (static_cast<std::int32_t>(w[29]) << 16) | (w[30] << 8) | w[31];
      // Bytes FF FF F6 read as 16777206; taking away 2^24 (16777216) gives -10.
      if (negative) v -= 1 << 24;
      text = std::to_string(v);
      break;
    }
  }
  if (validate && !fits) {
    return err("type check failed for \"" + std::string(type_name(kind)) + "\" with data: " + hex(w));
  }
  return text;
}

}  // namespace

Result<DecodedPoolEvent, std::string> decode_pool_event_log(std::span<const Word32> topics,
                                                            std::span<const std::uint8_t> data, bool validate) {
  if (topics.empty()) return err(std::string("Missing topic 0"));
  const PoolAbiEntry* matched = nullptr;
  for (const PoolAbiEntry& e : uniswap_v3_pool_events()) {
    if (signature_hash(e) == topics[0]) {
      matched = &e;
      break;
    }
  }
  if (!matched) return err("Cannot match event topic0 0x" + hex(topics[0]));
  const auto fields = layout(matched->name);
  if (!fields) return err("Event " + std::string(matched->name) + " not supported");

  // The name is a view, not a copy, so the interface entry's text must outlive the result.
  DecodedPoolEvent out{matched->name, {}};
  // Topic 0 is already used up by the event's signature, so fields start at topic 1.
  std::size_t topic = 1, word = 0;
  for (const Field& f : *fields) {
    Word32 w{};
    if (f.source == Source::Topic) {
      if (topic >= topics.size()) return err("Missing topics[" + std::to_string(topic) + "] as " + std::string(f.name));
      w = topics[topic++];
    } else {
      // The test is on the word's last byte: with 64 bytes of data, word 1 ends at byte 63 and is
      // read, while word 2 would end at 95 and is missing. A word that is only partly there counts
      // as missing too.
      if (32 * word + 31 >= data.size()) return err("Missing word[" + std::to_string(word) + "] as " + std::string(f.name));
      std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(32 * word), 32, w.begin());
      ++word;
    }
    DVA_TRY(std::string text, decode_value(f.kind, w, validate));
    out.fields.emplace(std::string(f.name), std::move(text));
  }
  const std::string name(matched->name);
  if (topic != topics.size()) {
    return err("While decoding event " + name + ", topics[" + std::to_string(topic) + ".." +
               std::to_string(topics.size()) + "] has not been consumed");
  }
  // 32 * word is the number of bytes read. A Swap reads five words, so 161 bytes of data fail with
  // data[160..161].
  if (32 * word != data.size()) {
    return err("While decoding event " + name + ", data[" + std::to_string(32 * word) + ".." +
               std::to_string(data.size()) + "] has not been consumed");
  }
  return out;
}

}  // namespace dva::vediduzo
