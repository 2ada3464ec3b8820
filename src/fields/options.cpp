/*
 * Matches the options written in a composed name to those a parser declares, and writes names back
 * with their options. A parser builds one OptionMatcher per name, calls take or a required form of
 * it for each declared option, and calls finish last. The takes mark what they consume in named_
 * and in the claimed positions, and finish reports what is still unmarked, so calling it early
 * would reject options that are yet to be taken. The matcher keeps a reference to the identifier
 * and hands out views, so the identifier must outlive both the matcher and the texts it returns.
 */
#include "fields/options.hpp"

#include <algorithm>

namespace dva::fields {

std::string ConfigFieldParameterError::message() const {
  switch (kind) {
    case Kind::UnknownPositionalParameter:
      return "Unknown positional parameter " + std::to_string(position) + ": " + std::string(text.as_str());
    case Kind::UnknownNamedParameter:
      return "Unknown named parameter " + std::string(name.as_str()) + ": " + std::string(text.as_str());
    case Kind::MissingNamedPosParameter:
      return "Missing named positional parameter " + std::string(name.as_str()) + "(" + std::to_string(position) + ")";
    case Kind::DuplicateParameter:
      return "Duplicate parameter " + std::string(name.as_str()) + ": " + std::string(text.as_str()) + " and " +
             std::string(positional.as_str()) + " at position " + std::to_string(position);
    case Kind::MissingNamedParameter:
      return "Missing named parameter " + std::string(name.as_str());
  }
  // Reached only when kind holds a value outside the five enumerators, as each of them returns
  // from the switch.
  return {};
}

std::string ConfigFieldParameterError::debug() const {
  const std::string pos = std::to_string(position);
  switch (kind) {
    case Kind::UnknownPositionalParameter:
      return "UnknownPositionalParameter(" + pos + ", " + text.debug() + ")";
    case Kind::UnknownNamedParameter:
      return "UnknownNamedParameter(" + name.debug() + ", " + text.debug() + ")";
    case Kind::MissingNamedPosParameter:
      return "MissingNamedPosParameter(" + name.debug() + ", " + pos + ")";
    case Kind::DuplicateParameter:
      return "DuplicateParameter(" + name.debug() + ", " + text.debug() + ", " + positional.debug() + ", " + pos + ")";
    case Kind::MissingNamedParameter:
      return "MissingNamedParameter(" + name.debug() + ")";
  }
  return {};
}

OptionMatcher::OptionMatcher(const ComposedIdentifier& id) : id_(id) {
  // Sorted by name, so that a name written again costs no search however
  // many options are written: the last text given under a name holds.
  named_.reserve(id.named_options.size());
  for (const auto& [name, text] : id.named_options) named_.push_back(Named{name, text});
  // Stability keeps repeated names in their listed order, which the collapse below relies on: a=1,
  // b=2, a=3 sorts to a=1, a=3, b=2 and ends as a=3, b=2.
  std::stable_sort(named_.begin(), named_.end(), [](const Named& a, const Named& b) { return a.name < b.name; });
  // Counts the distinct names so far. It never exceeds i, so the compaction in place overwrites no
  // entry that is still to be read.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < named_.size(); ++i) {
    if (kept > 0 && named_[kept - 1].name == named_[i].name)
      named_[kept - 1].text = named_[i].text;
    else
      named_[kept++] = named_[i];
  }
  named_.resize(kept);
}

Result<std::optional<std::string_view>, ConfigFieldParameterError> OptionMatcher::take(std::string_view name,
                                                                                       bool positional,
                                                                                       std::size_t k) {
  std::optional<std::string_view> by_name;
  const auto n = std::lower_bound(named_.begin(), named_.end(), name,
                                  [](const Named& a, std::string_view b) { return a.name < b; });
  // An entry taken before is treated as not written, so a second take of the same name does not
  // return its text again.
  if (n != named_.end() && n->name == name && !n->taken) {
    n->taken = true;
    by_name = n->text;
  }
  if (!positional) return by_name;
  // The claim is made before looking whether a text exists at k; finish only asks about positions
  // that were written, so a surplus claim has no effect. Position 3 sets bit 0x8, while positions
  // from 64 up need the list because a 64-bit value cannot be shifted that far.
  if (k < 64)
    claimed_ |= std::uint64_t{1} << k;
  else
    claimed_far_.push_back(k);
  // Nothing was written at k, so the result is the named text, or an empty optional that leaves
  // the caller to decide whether absence is an error.
  if (k >= id_.positional_options.size()) return by_name;
  const std::string_view by_position = id_.positional_options[k];
  // Giving both forms fails even when the two texts are equal.
  if (by_name) {
    ConfigFieldParameterError e;
    e.kind = ConfigFieldParameterError::Kind::DuplicateParameter;
    e.name = ArcStr(name);
    e.text = ArcStr(*by_name);
    e.positional = ArcStr(by_position);
    e.position = k;
    return err(std::move(e));
  }
  return std::optional<std::string_view>(by_position);
}

Result<std::string_view, ConfigFieldParameterError> OptionMatcher::take_required(std::string_view name,
                                                                                bool positional, std::size_t k) {
  DVA_TRY(auto text, take(name, positional, k));
  // Presence is tested, not content: an option written with an empty text counts as given.
  if (text) return *text;
  ConfigFieldParameterError e;
  e.kind = ConfigFieldParameterError::Kind::MissingNamedPosParameter;
  e.name = ArcStr(name);
  e.position = k;
  return err(std::move(e));
}

Result<std::string_view, ConfigFieldParameterError> OptionMatcher::take_required_named(std::string_view name) {
  // With positional false, take returns before it looks at k, so the 0 claims no position.
  DVA_TRY(auto text, take(name, false, 0));
  if (text) return *text;
  ConfigFieldParameterError e;
  e.kind = ConfigFieldParameterError::Kind::MissingNamedParameter;
  e.name = ArcStr(name);
  return err(std::move(e));
}

Result<void, ConfigFieldParameterError> OptionMatcher::finish() const {
  const Named* first = nullptr;
  for (const Named& n : named_) {
    if (!n.taken) {
      first = &n;  // the least name nobody took: named_ is sorted
      break;
    }
  }
  if (first != nullptr) {
    ConfigFieldParameterError e;
    e.kind = ConfigFieldParameterError::Kind::UnknownNamedParameter;
    e.name = ArcStr(first->name);
    e.text = ArcStr(first->text);
    return err(std::move(e));
  }
  for (std::size_t j = 0; j < id_.positional_options.size(); ++j) {
    // Uses the same split at 64 as take, which also keeps the shift within the width of claimed_.
    const bool claimed = j < 64 ? (claimed_ >> j) & 1
                                : std::find(claimed_far_.begin(), claimed_far_.end(), j) != claimed_far_.end();
    if (!claimed) {
      ConfigFieldParameterError e;
      e.kind = ConfigFieldParameterError::Kind::UnknownPositionalParameter;
      e.text = ArcStr(id_.positional_options[j]);
      e.position = j;
      return err(std::move(e));
    }
  }
  return {};
}

Result<void, ChainedError> expect_no_options(const ComposedIdentifier& id) {
  if (id.named_options.empty() && id.positional_options.empty()) return {};
  // Nothing is taken from this matcher, so finish fails on the least name or, without named
  // options, on the text at position 0.
  const OptionMatcher m(id);
  auto r = m.finish();
  if (!r.ok()) return err(r.error().into_error());
  return {};
}

ChainedError option_error(std::string_view name, ChainedError cause) {
  return ChainedError("Error in option " + std::string(name) + ":", std::move(cause));
}

// Appends to out without clearing it. Parts "a" and "b" with options y=2, x=1 and a z without
// value append a.b:{x="1", y="2"}.
void write_composed_name(std::string& out, std::initializer_list<std::string_view> parts,
                         std::initializer_list<ComposedNameOption> options) {
  bool first = true;
  for (std::string_view p : parts) {
    if (!first) out += '.';
    out += p;
    first = false;
  }
  std::size_t set = 0;
  // Counted ahead so that a name without set options gets no empty braces, and so that the buffer
  // can be chosen before it is filled.
  for (const auto& o : options) set += o.value.has_value();
  if (set == 0) return;
  // Few options: sorted in place on the stack.
  const ComposedNameOption* sorted[16];
  std::vector<const ComposedNameOption*> spill;
  const ComposedNameOption** begin = sorted;
  // Up to 16 pointers fit the array on the stack. From 17 on, spill is sized to exactly set
  // entries, which is also how many the loop below stores.
  if (set > 16) {
    spill.resize(set);
    begin = spill.data();
  }
  std::size_t n = 0;
  for (const auto& o : options) {
    if (o.value) begin[n++] = &o;
  }
  // Pointers are sorted because the elements of an initializer_list are const and cannot be moved
  // about.
  std::stable_sort(begin, begin + n, [](const ComposedNameOption* a, const ComposedNameOption* b) { return a->key < b->key; });
  out += ":{";
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0) out += ", ";
    out += begin[i]->key;
    out += "=\"";
    out += *begin[i]->value;
    out += '"';
  }
  out += '}';
}

}  // namespace dva::fields
