// canonical_json_excerpt: the canonical text of a JSON text, written
// straight from it.
#include "serial/json.hpp"

#include <algorithm>
#include <deque>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "base/fault.hpp"

namespace dva::serial {

namespace {

// The first bytes of a text (at most `limit`) and the length of all of it.
struct Excerpt {
  std::string head;
  std::size_t limit = 0;
  std::size_t size = 0;

  std::size_t room() const { return limit - head.size(); }
  void put(std::string_view s) {
    size += s.size();
    if (head.size() < limit) head.append(s.substr(0, room()));
  }
  // A part of `size` bytes whose start holds at least as much as fits.
  void put(const Excerpt& part) {
    put(part.head);
    size += part.size - part.head.size();
  }
};

// Writes the canonical form of the value at a cursor in one pass over the
// text. An object's members come in the order of their names, which is known
// only once the object has closed: the object keeps each name's size
// (written, the last of a repeat) and the start of the values of the names
// that can reach the kept bytes; every other value is only measured. The
// containers open meanwhile are kept on the heap, so that the machine stack
// is the same at any depth.
class ExcerptWriter {
 public:
  ExcerptWriter(JsonCursor& c, Layout layout) : c_(c), layout_(layout) {}

  void write(Excerpt& whole) {
    // Where the value at the cursor goes, and its level.
    Excerpt* out = &whole;
    int level = 0;
    while (true) {
      switch (c_.peek()) {
        case JsonCursor::Token::Fault:
          break;
        case JsonCursor::Token::Array:
          c_.enter();
          out->put("[");
          open(false, level, out);
          break;
        case JsonCursor::Token::Object: {
          c_.enter();
          Open& o = open(true, level, out);
          // Every member shows at least four bytes ("":1), so only the
          // first `shown` names in order can reach the kept bytes.
          o.room = out->room();
          o.shown = o.room / 4 + 1;
          break;
        }
        default: {
          Value v;
          if (!c_.value(v)) break;
          scratch_.clear();
          write_json(scratch_, v, layout_);
          out->put(scratch_);
          break;
        }
      }
      // On to the next entry of the innermost open container, closing each
      // that ends first.
      while (true) {
        if (open_.empty()) return;
        Open& top = open_.back();
        if (!top.object) {
          if (c_.next_element()) {
            if (top.any) top.out->put(",");
            top.any = true;
            if (layout_ == Layout::Pretty) newline(*top.out, top.level + 1);
            out = top.out;
            break;
          }
          if (layout_ == Layout::Pretty && top.any) newline(*top.out, top.level);
          top.out->put("]");
        } else {
          if (top.any) keep_member(top);
          if (c_.next_member(top.key)) {
            top.any = true;
            top.start = top.starts.size() < top.shown || top.starts.count(top.key) != 0 ||
                        top.key < top.starts.rbegin()->first;
            top.value = Excerpt{{}, top.start ? top.room : 0, 0};
            out = &top.value;
            break;
          }
          close_object(top);
        }
        open_.pop_back();
      }
      level = open_.back().level + 1;
    }
  }

 private:
  struct Member {
    std::string key;
    std::size_t size;  // of the value as written
  };

  // A container being written: where, and at what level. An object keeps
  // its members, the start of the smallest names' values, and the value of
  // the member being read.
  struct Open {
    bool object = false;
    int level = 0;
    Excerpt* out = nullptr;
    bool any = false;  // an entry read
    std::size_t room = 0;
    std::size_t shown = 0;
    std::map<std::string, std::string> starts;
    std::vector<Member> members;
    std::size_t compacted = 0;
    std::string key;
    bool start = false;
    Excerpt value;
  };

  Open& open(bool object, int level, Excerpt* out) {
    Open& o = open_.emplace_back();
    o.object = object;
    o.level = level;
    o.out = out;
    return o;
  }

  // Sorted by name, the last of a repeat kept.
  static void compact(std::vector<Member>& members) {
    std::stable_sort(members.begin(), members.end(), [](const Member& a, const Member& b) { return a.key < b.key; });
    std::size_t w = 0;
    for (std::size_t i = 0; i < members.size(); ++i) {
      if (i + 1 < members.size() && members[i + 1].key == members[i].key) continue;
      if (w != i) members[w] = std::move(members[i]);
      ++w;
    }
    members.resize(w);
  }

  // The member whose value has just been written.
  static void keep_member(Open& o) {
    if (o.start) {
      o.starts[o.key] = std::move(o.value.head);
      if (o.starts.size() > o.shown) o.starts.erase(std::prev(o.starts.end()));
    }
    o.members.push_back(Member{o.key, o.value.size});
    // A name repeated throughout takes the room of one.
    if (o.members.size() >= 2 * o.compacted + 1024) {
      compact(o.members);
      o.compacted = o.members.size();
    }
  }

  void close_object(Open& o) {
    std::vector<Member>& members = o.members;
    Excerpt& out = *o.out;
    compact(members);
    out.put("{");
    for (std::size_t i = 0; i < members.size(); ++i) {
      if (i != 0) out.put(",");
      if (layout_ == Layout::Pretty) newline(out, o.level + 1);
      scratch_.clear();
      append_json_string(scratch_, members[i].key);
      out.put(scratch_);
      out.put(layout_ == Layout::Pretty ? ": " : ":");
      const auto s = o.starts.find(members[i].key);
      if (s != o.starts.end())
        out.put(Excerpt{s->second, o.room, members[i].size});
      else if (out.room() == 0)
        out.size += members[i].size;
      else
        dva::stop("a JSON excerpt lost the start of a member it shows");
    }
    if (layout_ == Layout::Pretty && !members.empty()) newline(out, o.level);
    out.put("}");
  }

  void newline(Excerpt& out, int level) {
    out.put("\n");
    for (int i = 0; i < level; ++i) out.put("  ");
  }

  JsonCursor& c_;
  Layout layout_;
  std::string scratch_;
  // A deque, so that a member's value excerpt stays where it is while
  // containers inside it open and close.
  std::deque<Open> open_;
};

}  // namespace

JsonExcerpt canonical_json_excerpt(std::string_view text, Layout layout, std::size_t keep) {
  JsonCursor c(text);
  Excerpt out{{}, keep, 0};
  ExcerptWriter(c, layout).write(out);
  return JsonExcerpt{std::move(out.head), out.size};
}

}  // namespace dva::serial
