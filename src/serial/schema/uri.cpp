/*
 * Splits URI references into their parts, combines a reference with a base, and writes the result
 * back as text. resolve parses both sides, picks each part from the reference or the base, cleans
 * the path of dot segments and composes the outcome. The other functions work on the text directly
 * and cut at the first "#". Everything is a pure function of its arguments; the ones that return a
 * view point into the caller's text, which must outlive the result.
 */
#include "serial/schema/uri.hpp"

#include <cctype>
#include <optional>

namespace dva::serial::uri {

namespace {

// An absent part differs from an empty one: "a?" has an empty query and "a" has none, and compose
// writes the "?" only for the former.
struct Parts {
  std::optional<std::string> scheme, authority, query, fragment;
  std::string path;
};

Parts parse(std::string_view u) {
  Parts p;
  // The fragment is cut off before the query is looked for, because a "?" after "#" belongs to the
  // fragment: "a#b?c" has the fragment "b?c" and no query.
  if (auto h = u.find('#'); h != std::string_view::npos) {
    p.fragment = std::string(u.substr(h + 1));
    u = u.substr(0, h);
  }
  if (auto q = u.find('?'); q != std::string_view::npos) {
    p.query = std::string(u.substr(q + 1));
    u = u.substr(0, q);
  }
  // A scheme: letters first, then letters, digits, "+", "-", "." up to ":".
  std::size_t i = 0;
  while (i < u.size() && (std::isalnum(static_cast<unsigned char>(u[i])) || u[i] == '+' || u[i] == '-' ||
                          u[i] == '.'))
    ++i;
  // Without a leading letter the text before ":" is no scheme, so "1a:b" stays a path as a whole.
  if (i > 0 && i < u.size() && u[i] == ':' && std::isalpha(static_cast<unsigned char>(u[0]))) {
    p.scheme = std::string(u.substr(0, i));
    u = u.substr(i + 1);
  }
  if (u.size() >= 2 && u[0] == '/' && u[1] == '/') {
    u = u.substr(2);
    auto s = u.find('/');
    p.authority = std::string(u.substr(0, s));
    u = s == std::string_view::npos ? std::string_view{} : u.substr(s);
  }
  p.path = std::string(u);
  return p;
}

// Moves segments from in to out and drops the last one of out at each "..". For "/a/b/../c", out
// grows to "/a/b", shrinks to "/a" at "/../", and ends as "/a/c". A ".." with nothing left to drop
// is ignored.
std::string remove_dot_segments(std::string in) {
  std::string out;
  while (!in.empty()) {
    if (in.rfind("../", 0) == 0) {
      in.erase(0, 3);
    } else if (in.rfind("./", 0) == 0) {
      in.erase(0, 2);
    } else if (in.rfind("/./", 0) == 0) {
      in.erase(0, 2);
    } else if (in == "/.") {
      in = "/";
    } else if (in.rfind("/../", 0) == 0 || in == "/..") {
      in = in == "/.." ? "/" : in.substr(3);
      auto s = out.rfind('/');
      out.erase(s == std::string::npos ? 0 : s);
    } else if (in == "." || in == "..") {
      in.clear();
    } else {
      // A leading slash travels with its segment, so the search for the next slash starts behind
      // it; otherwise an empty piece would be moved and the loop would never advance.
      std::size_t start = in[0] == '/' ? 1 : 0;
      auto s = in.find('/', start);
      out += in.substr(0, s);
      in.erase(0, s == std::string::npos ? in.size() : s);
    }
  }
  return out;
}

// Replaces what follows the last slash of the base path: "/s/root.json" with "types.json" gives
// "/s/types.json".
std::string merge(const Parts& base, const std::string& path) {
  if (base.authority && base.path.empty()) return "/" + path;
  auto s = base.path.rfind('/');
  if (s == std::string::npos) return path;
  return base.path.substr(0, s + 1) + path;
}

std::string compose(const Parts& p) {
  std::string s;
  if (p.scheme) s += *p.scheme + ":";
  if (p.authority) s += "//" + *p.authority;
  s += p.path;
  if (p.query) s += "?" + *p.query;
  if (p.fragment) s += "#" + *p.fragment;
  return s;
}

}  // namespace

std::string resolve(std::string_view base_text, std::string_view ref_text) {
  Parts r = parse(ref_text), b = parse(base_text), t;
  if (r.scheme) {
    t = r;
    t.path = remove_dot_segments(r.path);
  } else {
    if (r.authority) {
      t.authority = r.authority;
      t.path = remove_dot_segments(r.path);
      t.query = r.query;
    } else {
      // A reference without a path stays in the base document and keeps its query unless it brings
      // its own: "/s/a.json?v" with "#/b" gives "/s/a.json?v#/b".
      if (r.path.empty()) {
        t.path = b.path;
        t.query = r.query ? r.query : b.query;
      } else {
        t.path = r.path[0] == '/' ? remove_dot_segments(r.path) : remove_dot_segments(merge(b, r.path));
        t.query = r.query;
      }
      t.authority = b.authority;
    }
    t.scheme = b.scheme;
  }
  // The fragment comes from the reference alone; that of the base is never inherited.
  t.fragment = r.fragment;
  return compose(t);
}

std::string_view without_fragment(std::string_view u) {
  auto h = u.find('#');
  return h == std::string_view::npos ? u : u.substr(0, h);
}

std::string_view fragment(std::string_view u) {
  auto h = u.find('#');
  return h == std::string_view::npos ? std::string_view{} : u.substr(h + 1);
}

bool has_fragment(std::string_view u) { return u.find('#') != std::string_view::npos; }

std::string percent_decode(std::string_view s) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Decoding is a single pass, so "%2541" becomes "%41" and not "A". A sequence cut off at the
    // end, such as "%4", is copied as it stands.
    if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      out += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace dva::serial::uri
