#include "serial/yaml.hpp"

#include <yaml.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

namespace dva::serial {

namespace {

constexpr std::size_t kYamlDepthLimit = 128;
// Copies made for aliases may take this much memory for each byte of text,
// and kAliasCopyFloor whatever the text's size: a few aliases of aliases could
// otherwise ask for billions of nodes, and a text of cheap nodes is no
// licence for more copies.
constexpr std::size_t kAliasCopyBytesPerByte = 8;
constexpr std::size_t kAliasCopyFloor = 256 * 1024;

std::string mark_text(const yaml_mark_t& m) {
  return "line " + std::to_string(m.line + 1) + " column " + std::to_string(m.column + 1);
}

std::string parser_error(const yaml_parser_t& p) {
  std::string s = p.problem ? p.problem : "unknown error";
  if (p.problem_mark.line != 0 || p.problem_mark.column != 0)
    s += " at " + mark_text(p.problem_mark);
  else if (p.problem_offset != 0)
    s += " at position " + std::to_string(p.problem_offset);
  if (p.context) {
    s += ", ";
    s += p.context;
    if ((p.context_mark.line != 0 || p.context_mark.column != 0) &&
        (p.context_mark.line != p.problem_mark.line || p.context_mark.column != p.problem_mark.column))
      s += " at " + mark_text(p.context_mark);
  }
  return s;
}

class Parser {
 public:
  explicit Parser(std::string_view text) {
    yaml_parser_initialize(&p_);
    yaml_parser_set_input_string(&p_, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  }
  ~Parser() { yaml_parser_delete(&p_); }
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;

  // Next event; false (with the message in err) on a parser error.
  bool next(yaml_event_t& e, std::string& err) {
    if (!yaml_parser_parse(&p_, &e)) {
      err = parser_error(p_);
      return false;
    }
    return true;
  }

 private:
  yaml_parser_t p_;
};

struct Event {
  yaml_event_t e;
  bool live = false;
  ~Event() {
    if (live) yaml_event_delete(&e);
  }
  void reset() {
    if (live) yaml_event_delete(&e);
    live = false;
  }
};

// What a finished node weighs: the memory it takes (each node's slot, and
// text too long to stay inside the slot) and the container levels it nests,
// its own included.
struct Extent {
  std::size_t bytes = 0;
  std::size_t levels = 0;
};

std::size_t scalar_bytes(const Value& v) {
  static const std::size_t inline_text = std::string().capacity();
  std::size_t n = v.text().size();
  return sizeof(Value) + (n > inline_text ? n + 1 : 0);
}

// Builds the tree in place, without recursion: the containers still open
// stand in a stack, innermost last, each the last child of the one below it,
// so that none of them moves while it is open. An anchor keeps where its node
// stands in the tree rather than a copy of it; an alias copies the node from
// there.
class Builder {
 public:
  explicit Builder(std::string_view text) : parser_(text), text_size_(text.size()) {}

  YamlDocument run() {
    YamlDocument doc;
    std::string err;
    Event ev;
    // Stream start, then a document or the end of the stream.
    if (!advance(ev, err)) {
      doc.root = Value::error(err);
      return doc;
    }
    if (ev.e.type == YAML_STREAM_START_EVENT && !advance(ev, err)) {
      doc.root = Value::error(err);
      return doc;
    }
    if (ev.e.type != YAML_DOCUMENT_START_EVENT) {
      doc.root = Value::error("EOF while parsing a value");
      return doc;
    }
    if (!advance(ev, err)) {
      doc.root = Value::error(err);
      return doc;
    }
    if (!build(ev, doc.root)) return doc;
    // Document end, then the stream must end.
    if (!advance(ev, err)) {
      doc.after_error = err;
      return doc;
    }
    if (ev.e.type == YAML_DOCUMENT_END_EVENT) {
      if (!advance(ev, err) || ev.e.type != YAML_STREAM_END_EVENT)
        doc.after_error = "deserializing from YAML containing more than one document is not supported";
    }
    return doc;
  }

 private:
  // Where a node stands: its place among the children of a container (a
  // numbered entry of places_), or the root when container is kRoot.
  struct Place {
    std::size_t container;
    std::size_t index;
  };
  static constexpr std::size_t kRoot = SIZE_MAX;
  static constexpr std::size_t kUnnumbered = SIZE_MAX - 1;

  struct Open {
    Value* node;
    std::size_t index;  // among its parent's children
    yaml_event_type_t end;
    // Kept aside: the event that names it is replaced by the items' events.
    std::string anchor;
    std::size_t bytes;  // itself and the children so far
    std::size_t child_levels = 0;
    std::size_t number = kUnnumbered;  // its entry in places_, once an anchor below it needs one
  };

  struct Anchored {
    Place place;
    Extent extent;
  };

  bool advance(Event& ev, std::string& err) {
    ev.reset();
    if (!parser_.next(ev.e, err)) return false;
    ev.live = true;
    return true;
  }

  // Builds the node that starts with ev into root; false when the tree ends
  // in an Error (every container on the way to it marked truncated).
  bool build(Event& ev, Value& root) {
    root_ = &root;
    std::string err;
    while (true) {
      if (!open_.empty() && ev.e.type == open_.back().end) {
        close();
      } else if (!start(ev)) {
        truncate();
        return false;
      }
      if (open_.empty()) return true;
      if (!advance(ev, err)) {
        open_.back().node->push(Value::error(err));
        truncate();
        return false;
      }
    }
  }

  void truncate() {
    for (Open& o : open_) o.node->add_flags(Value::kTruncated);
  }

  // The node that starts with ev, in the next place; false when it is an Error.
  bool start(Event& ev) {
    const std::size_t depth = open_.size();
    const std::size_t index = depth == 0 ? 0 : open_.back().node->children().size();
    Value& slot = depth == 0 ? *root_ : open_.back().node->children().emplace_back();
    switch (ev.e.type) {
      case YAML_ALIAS_EVENT: {
        auto it = anchors_.find(reinterpret_cast<const char*>(ev.e.data.alias.anchor));
        if (it == anchors_.end()) {
          slot = Value::error("unknown anchor at " + mark_text(ev.e.start_mark));
          return false;
        }
        const Anchored& a = it->second;
        // The copy nests as deep as a container written out in its place.
        if (depth + a.extent.levels > kYamlDepthLimit) {
          slot = Value::error("recursion limit exceeded at " + mark_text(ev.e.start_mark));
          return false;
        }
        copied_ += a.extent.bytes;
        if (copied_ > kAliasCopyBytesPerByte * text_size_ + kAliasCopyFloor) {
          slot = Value::error("repetition limit exceeded");
          return false;
        }
        slot = node_at(a.place);
        added(a.extent);
        return true;
      }
      case YAML_SCALAR_EVENT: {
        const auto& s = ev.e.data.scalar;
        slot = Value::string(std::string(reinterpret_cast<const char*>(s.value), s.length));
        const char* tag = reinterpret_cast<const char*>(s.tag);
        if (tag && (std::strcmp(tag, "tag:yaml.org,2002:null") == 0)) {
          slot.add_flags(Value::kNullTag);
        } else if (s.style == YAML_PLAIN_SCALAR_STYLE && !(tag && std::strcmp(tag, "tag:yaml.org,2002:str") == 0)) {
          slot.add_flags(Value::kPlain);
        }
        const Extent e{scalar_bytes(slot), 0};
        if (s.anchor) remember(reinterpret_cast<const char*>(s.anchor), index, e);
        added(e);
        return true;
      }
      case YAML_SEQUENCE_START_EVENT:
        return open(ev, slot, index, ev.e.data.sequence_start.anchor, Value::array(), YAML_SEQUENCE_END_EVENT);
      case YAML_MAPPING_START_EVENT:
        return open(ev, slot, index, ev.e.data.mapping_start.anchor, Value::object(), YAML_MAPPING_END_EVENT);
      default:
        slot = Value::error("EOF while parsing a value");
        return false;
    }
  }

  // A sequence or a mapping: both hold their items (a mapping its keys and
  // values in turn) in order until the end event.
  bool open(const Event& ev, Value& slot, std::size_t index, const unsigned char* anchor, Value empty,
            yaml_event_type_t end) {
    if (open_.size() >= kYamlDepthLimit) {
      slot = Value::error("recursion limit exceeded at " + mark_text(ev.e.start_mark));
      return false;
    }
    slot = std::move(empty);
    open_.push_back(Open{&slot, index, end, anchor ? reinterpret_cast<const char*>(anchor) : "", sizeof(Value)});
    return true;
  }

  void close() {
    Open o = std::move(open_.back());
    open_.pop_back();
    const Extent e{o.bytes, o.child_levels + 1};
    if (!o.anchor.empty()) remember(o.anchor, o.index, e);
    added(e);
  }

  // A finished node joins the innermost open container.
  void added(const Extent& e) {
    if (open_.empty()) return;
    Open& parent = open_.back();
    parent.bytes += e.bytes;
    parent.child_levels = std::max(parent.child_levels, e.levels);
  }

  void remember(const std::string& anchor, std::size_t index, const Extent& e) {
    anchors_[anchor] = Anchored{open_.empty() ? Place{kRoot, 0} : Place{number_open(), index}, e};
  }

  // The entry of the innermost open container in places_, numbering it and
  // the containers around it where they have no entry yet.
  std::size_t number_open() {
    std::size_t i = open_.size();
    while (i > 0 && open_[i - 1].number == kUnnumbered) --i;
    for (; i < open_.size(); ++i) {
      open_[i].number = places_.size();
      places_.push_back(i == 0 ? Place{kRoot, 0} : Place{open_[i - 1].number, open_[i].index});
    }
    return open_.back().number;
  }

  const Value& node_at(Place p) {
    path_.clear();
    while (p.container != kRoot) {
      path_.push_back(p.index);
      p = places_[p.container];
    }
    const Value* v = root_;
    for (auto i = path_.rbegin(); i != path_.rend(); ++i) v = &v->children()[*i];
    return *v;
  }

  Parser parser_;
  std::size_t text_size_;
  Value* root_ = nullptr;
  std::vector<Open> open_;
  std::vector<Place> places_;
  std::vector<std::size_t> path_;
  std::map<std::string, Anchored> anchors_;
  std::size_t copied_ = 0;
};

}  // namespace

YamlDocument parse_yaml_document(std::string_view text) { return Builder(text).run(); }

Result<Value, Error> parse_yaml(std::string_view text) {
  YamlDocument doc = parse_yaml_document(text);
  if (const Value* e = doc.root.first_error()) return fail(e->text());
  if (!doc.after_error.empty()) return fail(std::move(doc.after_error));
  return std::move(doc.root);
}

}  // namespace dva::serial
