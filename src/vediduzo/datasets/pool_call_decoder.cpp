/*
 * Decodes a recorded pool call by matching its first four bytes against selectors computed from
 * the interface table, then reading the 32-byte words that follow by a fixed layout. The selector
 * table is built once and joins each interface function to its layout by name. The selection list
 * for queries comes from the same table, so what is asked for and what can be decoded stay in
 * step.
 */
#include "vediduzo/datasets/pool_call_decoder.hpp"

#include <array>
#include <cstring>

#include "base/fault.hpp"
#include "base/wide_int.hpp"
#include "vediduzo/datasets/pool_abi.hpp"

namespace dva::vediduzo {

namespace {

// How a word is read: the type sets how many of its trailing bytes count and the form of the JSON
// value.
enum class Word : std::uint8_t { Address, Int24, Uint128, Uint160, Int256, Bool };

struct Param {
  std::string_view name;
  Word word;
};

// The parameters' order is the order of the words in the input, as each offset is computed from
// the index alone.
struct CallLayout {
  std::string_view function;
  PoolCallKind kind;
  std::vector<Param> params;
};

// Function names must be spelled as in the interface table, or the join in entries() leaves that
// function without a layout. The array is static because the entries keep pointers into it.
const std::array<CallLayout, 4>& layouts() {
  static const std::array<CallLayout, 4> l{{
      {"mint",
       PoolCallKind::Mint,
       {{"recipient", Word::Address},
        {"tickLower", Word::Int24},
        {"tickUpper", Word::Int24},
        {"amount", Word::Uint128}}},
      {"burn", PoolCallKind::Burn, {{"tickLower", Word::Int24}, {"tickUpper", Word::Int24}, {"amount", Word::Uint128}}},
      {"swap",
       PoolCallKind::Swap,
       {{"recipient", Word::Address},
        {"zeroForOne", Word::Bool},
        {"amountSpecified", Word::Int256},
        {"sqrtPriceLimitX96", Word::Uint160}}},
      {"collect",
       PoolCallKind::Collect,
       {{"recipient", Word::Address},
        {"tickLower", Word::Int24},
        {"tickUpper", Word::Int24},
        {"amount0Requested", Word::Uint128},
        {"amount1Requested", Word::Uint128}}},
  }};
  return l;
}

// Each function of the interface in name order with its selector, computed
// once, and its layout (none for the functions that are not read).
struct Entry {
  std::array<std::uint8_t, 4> selector;
  const PoolAbiEntry* function;
  // Null marks a function the pool has but this decoder does not read, which gets another error
  // than an unknown selector.
  const CallLayout* layout;
};

const std::vector<Entry>& entries() {
  static const std::vector<Entry> table = [] {
    std::vector<Entry> t;
    for (const PoolAbiEntry& f : uniswap_v3_pool_functions()) {
      const Keccak256Digest h = signature_hash(f);
      const CallLayout* layout = nullptr;
      for (const CallLayout& l : layouts()) {
        if (l.function == f.name) layout = &l;
      }
      t.push_back({{h[0], h[1], h[2], h[3]}, &f, layout});
    }
    return t;
  }();
  return table;
}

constexpr char kHex[] = "0123456789abcdef";

// The last N bytes of a 32-byte big-endian word, where the ABI puts a number's low end: N = 16
// copies bytes 16 to 31. N must not exceed 32.
template <std::size_t N>
std::array<std::uint8_t, N> tail(const std::uint8_t* word) {
  std::array<std::uint8_t, N> out;
  std::memcpy(out.data(), word + 32 - N, N);
  return out;
}

// Reads up to 32 bytes from the pointer without a check, so the caller must have tested the
// input's length.
serial::Value word_value(Word kind, const std::uint8_t* word) {
  switch (kind) {
    case Word::Address: {
      std::string s = "0x";
      s.reserve(42);
      for (int i = 12; i < 32; ++i) {
        s += kHex[word[i] >> 4];
        s += kHex[word[i] & 15];
      }
      return serial::Value::string(std::move(s));
    }
    case Word::Int24: {
      std::int32_t v = (word[29] << 16) | (word[30] << 8) | word[31];
      // Bit 23 is the sign of a 24-bit value, so a set bit takes off 2^24: bytes F2 76 18 read as
      // 15889944 and become -887272.
      if (v & 0x800000) v -= 0x1000000;
      return serial::Value::string(std::to_string(v));
    }
    case Word::Uint128: return serial::Value::string(U128::from_be_bytes(tail<16>(word)).to_dec());
    case Word::Uint160: return serial::Value::string(U160::from_be_bytes(tail<20>(word)).to_dec());
    case Word::Int256: return serial::Value::string(I256::from_be_bytes(tail<32>(word)).to_dec());
    case Word::Bool: {
      bool any = false;
      for (int i = 0; i < 32; ++i) any = any || word[i] != 0;
      return serial::Value::boolean(any);
    }
  }
  stop("unknown pool-call word kind");
}

std::string selector_text(const std::uint8_t* bytes) {
  std::string s = "0x";
  for (int i = 0; i < 4; ++i) {
    s += kHex[bytes[i] >> 4];
    s += kHex[bytes[i] & 15];
  }
  return s;
}

}  // namespace

std::string_view pool_call_kind_name(PoolCallKind kind) noexcept {
  switch (kind) {
    case PoolCallKind::Mint: return "mint";
    case PoolCallKind::Burn: return "burn";
    case PoolCallKind::Swap: return "swap";
    case PoolCallKind::Collect: return "collect";
  }
  return "";
}

std::string_view pool_call_name(PoolCallKind kind) noexcept {
  switch (kind) {
    case PoolCallKind::Mint: return "Mint";
    case PoolCallKind::Burn: return "Burn";
    case PoolCallKind::Swap: return "Swap";
    case PoolCallKind::Collect: return "Collect";
  }
  return "";
}

const std::vector<std::string>& pool_call_selection() {
  static const std::vector<std::string> selection = [] {
    std::vector<std::string> out;
    for (const Entry& e : entries()) {
      if (!e.layout) continue;
      // Drops the "0x" and raises only the letters, digits being below 'a': "0xa34123a7" becomes
      // "A34123A7".
      std::string s = selector_text(e.selector.data()).substr(2);
      for (char& c : s) c = static_cast<char>(c >= 'a' ? c - 'a' + 'A' : c);
      out.push_back(std::move(s));
    }
    // Stops the program if a layout found no function of its name, rather than let the selection
    // silently omit that call.
    if (out.size() != 4) stop("the pool interface must hold mint, burn, swap and collect");
    return out;
  }();
  return selection;
}

// Checks run from the selector to the layout to the length, so an unsupported function is reported
// as such however short its input is.
Result<DecodedPoolCall, QueryError> decode_pool_call(std::span<const std::uint8_t> input) {
  if (input.size() < 4) {
    return err(QueryError("input of " + std::to_string(input.size()) + " bytes too short for a function selector"));
  }
  const Entry* match = nullptr;
  for (const Entry& e : entries()) {
    if (std::memcmp(e.selector.data(), input.data(), 4) == 0) {
      match = &e;
      break;
    }
  }
  if (!match) return err(QueryError("Cannot match function selector " + selector_text(input.data())));
  if (!match->layout) return err(QueryError("Function " + std::string(match->function->name) + " not supported"));
  const CallLayout& layout = *match->layout;
  // A lower bound only: burn needs 4 + 32 * 3 = 100 bytes, and longer input passes, as mint and
  // swap carry further data after the words read.
  if (input.size() < 4 + 32 * layout.params.size()) {
    return err(QueryError("input of " + std::to_string(input.size()) + " bytes too short for " +
                          std::string(layout.function)));
  }
  DecodedPoolCall out{layout.kind, {}};
  for (std::size_t i = 0; i < layout.params.size(); ++i) {
    // Word i starts after the selector and i whole words: swap's zeroForOne, at index 1, occupies
    // bytes 36 to 67.
    out.data.emplace(std::string(layout.params[i].name), word_value(layout.params[i].word, input.data() + 4 + 32 * i));
  }
  return out;
}

}  // namespace dva::vediduzo
