#include "serial/repeated_keys.hpp"

#include <string>
#include <unordered_set>
#include <vector>

#include "base/cut_short.hpp"
#include "serial/json.hpp"
#include "serial/walk_stack.hpp"

namespace dva::serial {

namespace {

// An open container and the child the walk has gone into.
struct Frame {
  const Value* container;
  std::size_t child;
};

// The index of the first key of `map` that an earlier key of it has
// written already, or map.size().
std::size_t first_repeated(const Value& map, std::unordered_set<std::string_view>& texts) {
  texts.clear();
  std::vector<const Value*> others;  // keys that are no text (YAML): rare, compared whole
  for (std::size_t i = 0; i < map.size(); ++i) {
    const Value& key = map.key(i);
    if (key.is_error()) break;
    if (key.kind() == Kind::String) {
      if (!texts.insert(std::string_view(key.text())).second) return i;
      continue;
    }
    for (const Value* seen : others)
      if (*seen == key) return i;
    others.push_back(&key);
  }
  return map.size();
}

std::string repeated_key_text(const Value& key) { return key.kind() == Kind::String ? key.text() : json_key_text(key); }

}  // namespace

Status refuse_repeated_keys(const Value& root, std::string_view json_text) {
  std::unordered_set<std::string_view> texts;
  WalkStack<Frame> open;
  const Value* at = &root;
  for (;;) {
    if (at->kind() == Kind::Object) {
      const std::size_t repeated = first_repeated(*at, texts);
      if (repeated < at->size()) {
        const Value& key = at->key(repeated);
        Error e{msg_duplicate_field(cut_short(repeated_key_text(key))), false, {}};
        if (!json_text.empty() && key.end() != 0) {
          e.message += json_position(json_text, key.end());
          e.positioned = true;
        }
        while (!open.empty()) {
          const Frame f = open.back();
          open.pop_back();
          if (f.container->kind() == Kind::Object) {
            e = within_key(std::move(e), repeated_key_text(f.container->key(f.child)));
          } else {
            e = within_element(std::move(e), f.child);
          }
        }
        return err(std::move(e));
      }
    }
    if ((at->kind() == Kind::Object || at->kind() == Kind::Array) && at->size() > 0) {
      open.push_back(Frame{at, 0});
    } else {
      // Up to the next child not yet walked.
      for (;;) {
        if (open.empty()) return {};
        Frame& f = open.back();
        if (++f.child < f.container->size()) break;
        open.pop_back();
      }
    }
    const Frame& f = open.back();
    at = f.container->kind() == Kind::Object ? &f.container->member(f.child) : &(*f.container)[f.child];
  }
}

}  // namespace dva::serial
