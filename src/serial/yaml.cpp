#include "serial/yaml.hpp"

#include <yaml.h>

#include <cstring>
#include <map>
#include <vector>

namespace dva::serial {

namespace {

constexpr int kYamlDepthLimit = 128;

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
  explicit Parser(std::string_view text) : text_(text) {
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
  std::string_view text_;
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

class Builder {
 public:
  explicit Builder(std::string_view text) : parser_(text) {}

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
    if (!node(ev, doc.root, 0)) return doc;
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
  bool advance(Event& ev, std::string& err) {
    ev.reset();
    if (!parser_.next(ev.e, err)) return false;
    ev.live = true;
    ++events_;
    return true;
  }

  static std::size_t node_count(const Value& v) {
    std::size_t n = 1;
    for (const auto& c : v.children()) n += node_count(c);
    return n;
  }

  void remember(const unsigned char* anchor, const Value& v) {
    if (!anchor) return;
    anchors_[reinterpret_cast<const char*>(anchor)] = Anchored{v, node_count(v)};
  }

  // Builds the node that starts with ev; false when out is (or ends in) an Error.
  bool node(Event& ev, Value& out, int depth) {
    switch (ev.e.type) {
      case YAML_ALIAS_EVENT: {
        auto it = anchors_.find(reinterpret_cast<const char*>(ev.e.data.alias.anchor));
        if (it == anchors_.end()) {
          out = Value::error("unknown anchor at " + mark_text(ev.e.start_mark));
          return false;
        }
        // Copies made for aliases may not exceed a hundred times what the
        // text has given so far (a few nested aliases could otherwise ask
        // for billions of nodes).
        copied_ += it->second.nodes;
        if (copied_ > 100 * events_ + 1000) {
          out = Value::error("repetition limit exceeded");
          return false;
        }
        out = it->second.value;
        return true;
      }
      case YAML_SCALAR_EVENT: {
        const auto& s = ev.e.data.scalar;
        out = Value::string(std::string(reinterpret_cast<const char*>(s.value), s.length));
        const char* tag = reinterpret_cast<const char*>(s.tag);
        if (tag && (std::strcmp(tag, "tag:yaml.org,2002:null") == 0)) {
          out.add_flags(Value::kNullTag);
        } else if (s.style == YAML_PLAIN_SCALAR_STYLE && !(tag && std::strcmp(tag, "tag:yaml.org,2002:str") == 0)) {
          out.add_flags(Value::kPlain);
        }
        remember(s.anchor, out);
        return true;
      }
      case YAML_SEQUENCE_START_EVENT:
        return container(ev, out, depth, ev.e.data.sequence_start.anchor, Value::array(), YAML_SEQUENCE_END_EVENT);
      case YAML_MAPPING_START_EVENT:
        return container(ev, out, depth, ev.e.data.mapping_start.anchor, Value::object(), YAML_MAPPING_END_EVENT);
      default:
        out = Value::error("EOF while parsing a value");
        return false;
    }
  }

  // A sequence or a mapping: both hold their items (a mapping its keys and
  // values in turn) in order until the end event.
  bool container(Event& ev, Value& out, int depth, const unsigned char* anchor_mark, Value empty,
                 yaml_event_type_t end) {
    if (depth >= kYamlDepthLimit) {
      out = Value::error("recursion limit exceeded at " + mark_text(ev.e.start_mark));
      return false;
    }
    // Kept aside: the event that names it is replaced by the items' events.
    std::string anchor = anchor_mark ? reinterpret_cast<const char*>(anchor_mark) : "";
    out = std::move(empty);
    std::string err;
    while (true) {
      if (!advance(ev, err)) {
        out.push(Value::error(err));
        out.add_flags(Value::kTruncated);
        return false;
      }
      if (ev.e.type == end) break;
      Value item;
      if (!node(ev, item, depth + 1)) {
        out.push(std::move(item));
        out.add_flags(Value::kTruncated);
        return false;
      }
      out.push(std::move(item));
    }
    if (!anchor.empty()) remember(reinterpret_cast<const unsigned char*>(anchor.c_str()), out);
    return true;
  }

  struct Anchored {
    Value value;
    std::size_t nodes = 0;
  };

  Parser parser_;
  std::size_t events_ = 0;
  std::size_t copied_ = 0;
  std::map<std::string, Anchored> anchors_;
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
