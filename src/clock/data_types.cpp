/*
 * Builds display texts for block bounds, the chain and token descriptors, and parses the chain
 * name back. The functions keep no state.
 */
#include "clock/data_types.hpp"

#include "base/cut_short.hpp"

namespace dva::clock {

void BlockNumberOrTimestamp::append_display(std::string& out) const {
  if (const BlockNumber* b = as_block()) {
    out += "BlockNumber(";
    out += std::to_string(b->value);
  } else {
    out += "Timestamp(";
    // Dereferenced without a check: the variant holds one of two types, and the block case was
    // ruled out above.
    append_rfc3339(out, *as_timestamp());
  }
  out += ')';
}

std::string BlockNumberOrTimestamp::display() const {
  std::string out;
  append_display(out);
  return out;
}

std::string_view blockchain_name(Blockchain) noexcept { return "Ethereum"; }

Result<Blockchain, std::string> parse_blockchain(std::string_view text) {
  if (text == "Ethereum") return Blockchain::Ethereum;
  std::string message = "Cannot convert string '";
  message += cut_short(text);
  message += "' into Blockchain id";
  return err(std::move(message));
}

std::string TokenDescriptor::display() const {
  if (const Address* a = as_address()) return a->lower_text();
  // Not an address, so the variant holds the symbol.
  return *as_symbol();
}

}  // namespace dva::clock
