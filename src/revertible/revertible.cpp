/*
 * Out-of-line parts of the revertible machinery: extending a recorder path by one link, the stops
 * that end a broken operation with a message, and a cache of readable type names. The stops only
 * format their arguments; the bounds and type checks belong to their callers. The name cache is
 * the only state shared between calls, and a mutex guards it.
 */
#include "revertible/revertible.hpp"

#include <cxxabi.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <unordered_map>

#include "base/fault.hpp"

namespace dva::rev {

RecorderPath::RecorderPath(const RecorderPath& parent, Link link) : RecorderPath(parent) {
  // The delegated copy has already set depth_ to the parent's, so a parent at depth 13 fills
  // links_[13], while one at 14 stops here before writing past the array.
  if (depth_ == kMaxDepth) stop("revertible values nested deeper than " + std::to_string(kMaxDepth) + " levels");
  links_[depth_++] = link;
}

namespace detail {

void stop_poisoned_log() { stop("change log is poisoned: a record could not be appended"); }

void stop_missing_key() { stop("the key of a recorded map change is missing"); }

void stop_change_type_mismatch(std::string_view prefix, std::string_view expected) {
  stop(std::string(prefix) + "failed to revert, expected change of type " + std::string(expected) +
       ", this should be unreachable, there is a big problem somewhere");
}

// Position equal to len is legal here, since it appends; for removal it is not.
void stop_insertion_index(std::size_t position, std::size_t len) {
  stop("insertion index (is " + std::to_string(position) + ") should be <= len (is " + std::to_string(len) + ")");
}

void stop_removal_index(std::size_t position, std::size_t len) {
  stop("removal index (is " + std::to_string(position) + ") should be < len (is " + std::to_string(len) + ")");
}

void stop_index_out_of_bounds(std::size_t position, std::size_t len) {
  stop("index out of bounds: the len is " + std::to_string(len) + " but the index is " + std::to_string(position));
}

// The returned view stays valid after unlocking: entries are never erased, and unordered_map keeps
// elements in place when it rehashes.
std::string_view demangled_name(const std::type_info& type) {
  static std::mutex mutex;
  static std::unordered_map<const std::type_info*, std::string> names;
  std::lock_guard<std::mutex> lock(mutex);
  auto it = names.find(&type);
  if (it != names.end()) return it->second;
  int status = 0;
  char* text = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  // Falls back to the mangled name if demangling fails. The text is copied before the malloc'ed
  // buffer is freed.
  std::string name = status == 0 && text != nullptr ? std::string(text) : std::string(type.name());
  std::free(text);
  return names.emplace(&type, std::move(name)).first->second;
}

}  // namespace detail
}  // namespace dva::rev
