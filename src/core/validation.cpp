/*
 * Turns paths and failures into owned data and readable text. Adding a failure copies the path's
 * chain of frames through components(), so an entry stays valid after the caller's stack frames
 * are gone. The text forms then work from those stored components alone, and all paths are written
 * by append_components.
 */
#include "core/validation.hpp"

#include "core/debug_text.hpp"

namespace dva {
namespace {

// A dot goes only before a key that is not first: key a, index 0, key b gives "a[0].b", and a lone
// index 0 gives "[0]".
void append_components(std::string& out, const std::vector<ValidationPath::Component>& cs) {
  bool first = true;
  for (const auto& c : cs) {
    if (const auto* k = std::get_if<std::string>(&c)) {
      if (!first) out += '.';
      out += *k;
    } else {
      out += '[';
      out += std::to_string(std::get<std::size_t>(c));
      out += ']';
    }
    first = false;
  }
}

}  // namespace

std::vector<ValidationPath::Component> ValidationPath::components() const {
  std::size_t n = 0;
  for (const auto* p = this; p != nullptr && p->kind_ != Kind::Root; p = p->parent_) ++n;
  std::vector<Component> out(n);
  const auto* p = this;
  // The frames link from child to parent, so the slots are filled from the back. With n = 0 the
  // loop body never runs, which leaves the root path empty.
  for (std::size_t i = n; i-- > 0; p = p->parent_) {
    if (p->kind_ == Kind::Key)
      out[i] = std::string(p->key_);
    else
      out[i] = p->index_;
  }
  return out;
}

std::string ValidationPath::text() const {
  std::string out;
  append_components(out, components());
  return out;
}

std::string ValidationEntry::path_text() const {
  std::string out;
  append_components(out, path);
  return out;
}

bool operator==(const ValidationEntry& a, const ValidationEntry& b) {
  return a.path == b.path && a.message == b.message && a.within == b.within;
}

void ValidationReport::add_combined(const ValidationPath& path, ValidationReport inner) {
  if (inner.empty()) return;
  // The text must be rendered before the entries are moved out of inner, since it is built from
  // them.
  std::string text = inner.text();
  entries_.push_back(ValidationEntry{path.components(), std::move(text), std::move(inner.entries_)});
}

void ValidationReport::add(const ValidationPath& path, std::string message) {
  entries_.push_back(ValidationEntry{path.components(), std::move(message), {}});
}

void ValidationReport::add_pattern_mismatch(const ValidationPath& path, std::string_view pattern) {
  std::string msg = "does not match pattern /";
  msg += pattern;
  msg += '/';
  add(path, std::move(msg));
}

std::string ValidationReport::text() const {
  std::string out;
  for (const auto& e : entries_) {
    if (!e.path.empty()) {
      append_components(out, e.path);
      out += ": ";
    }
    out += e.message;
    // A combined entry's message already ends with a line break, so this one leaves an empty line
    // after it.
    out += '\n';
  }
  return out;
}

std::string ValidationReport::debug() const {
  std::string out = "Report { errors: [";
  bool first = true;
  for (const auto& e : entries_) {
    if (!first) out += ", ";
    first = false;
    out += "ValidationError { path: ";
    append_debug_quoted(out, e.path_text());
    out += ", message: ";
    append_debug_quoted(out, e.message);
    out += " }";
  }
  out += "] }";
  return out;
}

}  // namespace dva
