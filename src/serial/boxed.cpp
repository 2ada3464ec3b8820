/*
 * Keeps a list of named readers per interface and picks the one that the single key of a tagged
 * object asks for. Registration fills the lists, lookups read them, and one mutex guards both.
 * open_boxed checks the object's shape before taking the lock, then returns the type-erased reader
 * with a decoder for the member's value, so the caller runs it with the lock released.
 */
#include "serial/boxed.hpp"

#include <map>

#include "serial/value.hpp"

namespace dva::serial::detail {

namespace {

struct Entry {
  std::string name;
  AnyBoxReader reader;
  bool ambiguous = false;  // registered again with another reader
};

struct Tables {
  std::mutex lock;
  std::map<std::string, std::vector<Entry>, std::less<>> by_interface;
};

// Allocated on first use and never freed, so registration during static initialisation and lookups
// during program exit still find a live table.
Tables& tables() {
  static Tables* t = new Tables;
  return *t;
}

// The result points into the vector and holds only under the lock, since a later push_back may
// move the entries.
const Entry* find_entry(const std::vector<Entry>& entries, std::string_view name) {
  for (const Entry& e : entries) {
    if (e.name == name) return &e;
  }
  return nullptr;
}

}  // namespace

void register_boxed(std::string_view interface, std::string_view name, AnyBoxReader reader) {
  Tables& t = tables();
  std::lock_guard<std::mutex> guard(t.lock);
  auto& entries = t.by_interface[std::string(interface)];
  for (Entry& e : entries) {
    if (e.name == name) {
      // The first reader stays and the mark is never cleared: after A with f, then A with g,
      // find_boxed gives nullptr for A even if f is registered again.
      if (e.reader != reader) e.ambiguous = true;
      return;
    }
  }
  entries.push_back(Entry{std::string(name), reader});
}

AnyBoxReader find_boxed(std::string_view interface, std::string_view name) {
  Tables& t = tables();
  std::lock_guard<std::mutex> guard(t.lock);
  auto it = t.by_interface.find(interface);
  if (it == t.by_interface.end()) return nullptr;
  const Entry* e = find_entry(it->second, name);
  return e != nullptr && !e->ambiguous ? e->reader : nullptr;
}

std::vector<std::string> boxed_names(std::string_view interface) {
  Tables& t = tables();
  std::lock_guard<std::mutex> guard(t.lock);
  std::vector<std::string> out;
  auto it = t.by_interface.find(interface);
  if (it == t.by_interface.end()) return out;
  for (const Entry& e : it->second) out.push_back(e.name);
  return out;
}

Result<std::pair<AnyBoxReader, Decoder>, Error> open_boxed(std::string_view interface, const Decoder& d) {
  DVA_CHECK(d.pending());
  const Value& v = d.value();
  const std::string dyn = "dyn " + std::string(interface);
  if (v.kind() != Kind::Object) return err(d.invalid_type(dyn));
  if (v.size() == 0) return err(d.custom("expected externally tagged " + dyn));
  if (v.size() != 1) return err(d.invalid_length(v.size(), expect::kSingleKeyMap));
  const Decoder kd = d.at(v.key(0));
  std::string_view name;
  DVA_CHECK(kd.read_str(name));
  Tables& t = tables();
  std::unique_lock<std::mutex> guard(t.lock);
  const std::vector<Entry>* entries = nullptr;
  if (auto it = t.by_interface.find(interface); it != t.by_interface.end()) entries = &it->second;
  const Entry* e = entries != nullptr ? find_entry(*entries, name) : nullptr;
  if (e == nullptr) {
    std::vector<std::string_view> names;
    if (entries != nullptr) {
      for (const Entry& x : *entries) names.push_back(x.name);
    }
    // names holds views of the table's own strings, so the text is built before the unlock.
    std::string message = msg_unknown_variant(name, names);
    guard.unlock();
    return err(kd.custom(std::move(message)));
  }
  if (e->ambiguous) {
    std::string message = "non-unique tag of " + std::string(interface) + ": " + std::string(name);
    guard.unlock();
    return err(kd.custom(std::move(message)));
  }
  // The reader is copied out before guard releases the lock.
  return std::pair<AnyBoxReader, Decoder>(e->reader, d.at(v.member(0)));
}

}  // namespace dva::serial::detail
