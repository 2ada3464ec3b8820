/*
 * Turns a parsed JSON Schema into the flat node list that validation works from, in passes that
 * must run in this order. The first pass walks the tree and records base URIs, "$id" resources and
 * anchors; the second compiles schema objects into nodes, putting each "$ref" in a queue instead
 * of following it. Draining the queue compiles the targets, which may queue more. Only then are
 * reference chains checked for cycles and nodes with several routes marked, since the marking
 * follows chains without a limit. The first error recorded stops the work and is the one reported.
 */
#include "serial/schema/compiled.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <unordered_map>

#include "serial/schema/uri.hpp"

namespace dva::serial::compiled {

namespace {

constexpr std::string_view kRootBase = "json-schema://root";

// Gives 0 for an unknown name, which the "type" keyword takes as an error.
std::uint8_t type_bit(std::string_view n) {
  if (n == "null") return kNull;
  if (n == "boolean") return kBoolean;
  if (n == "object") return kObject;
  if (n == "array") return kArray;
  if (n == "number") return kNumber;
  if (n == "string") return kString;
  if (n == "integer") return kInteger;
  return 0;
}

// Holds the state of one compilation. Its maps are keyed by the addresses of values in im.root, so
// that tree must not be moved or changed while run() works.
class Compiler {
 public:
  explicit Compiler(CompiledSchema::Impl& im) : im_(im) {}

  Result<void, ChainedError> run() {
    const Value& root = im_.root;
    std::string base(kRootBase);
    resources_[base] = &root;
    index(root, base, 0);
    if (!error_.empty()) return err(ChainedError(error_));
    im_.root_node = compile(&root, "", base, 0);
    while (error_.empty() && !refs_.empty()) {
      // The entry is moved out and popped before it is resolved, because resolving may compile a
      // new schema and push further references onto refs_.
      auto [node, url] = std::move(refs_.back());
      refs_.pop_back();
      resolve_ref(node, url);
    }
    if (!error_.empty()) return err(ChainedError(error_));
    // Must come before mark_shared(), whose walk along references would not end on a cycle.
    DVA_CHECK(check_ref_cycles());
    mark_shared();
    return {};
  }

 private:
  // Keeps the first error and drops later ones. Callers go on with a default or partial result
  // after it, which is harmless because run() fails whenever error_ is set.
  void fail_at(const std::string& pointer, std::string_view what) {
    if (error_.empty()) error_ = "Invalid schema at \"" + pointer + "\": " + std::string(what);
  }

  // Records the base URI of every schema object and the resources and
  // anchors that "$id" names.
  void index(const Value& s, const std::string& parent_base, int depth) {
    if (depth > kSchemaDepthLimit) {
      if (error_.empty()) error_ = "Invalid schema: nested deeper than " + std::to_string(kSchemaDepthLimit) + " levels";
      return;
    }
    // Booleans end here, and so do the name lists that for_each_subschema hands over from
    // "dependencies".
    if (s.kind() != Kind::Object) return;
    std::string base = parent_base;
    const Value* id = s.find("$id");
    if (id && id->kind() == Kind::String && !s.find("$ref")) {
      std::string full = uri::resolve(parent_base, id->text());
      std::string_view frag = uri::fragment(full);
      if (!frag.empty() && frag[0] != '/') {
        anchors_[full] = &s;
      } else {
        // Any other "$id" starts a new base for this object and all below it. With emplace, the
        // outermost or first holder of a URI keeps it when the same "$id" occurs again.
        base = std::string(uri::without_fragment(full));
        resources_.emplace(base, &s);
      }
    }
    base_of_[&s] = base;
    for_each_subschema(s, [&](const Value& c) { index(c, base, depth + 1); });
  }

  // Calls f with each place where a sub-schema may stand, without checking that it is one. It
  // includes "definitions", which compile() passes over, so that an "$id" in there is known before
  // any reference is resolved.
  template <class F>
  static void for_each_subschema(const Value& s, F&& f) {
    for (std::size_t i = 0; i < s.size(); ++i) {
      const Value& k = s.key(i);
      if (k.kind() != Kind::String) continue;
      const std::string& key = k.text();
      const Value& m = s.member(i);
      if (key == "properties" || key == "patternProperties" || key == "definitions" || key == "dependencies") {
        if (m.kind() == Kind::Object)
          for (std::size_t j = 0; j < m.size(); ++j) f(m.member(j));
      } else if (key == "allOf" || key == "anyOf" || key == "oneOf" || key == "items") {
        if (m.kind() == Kind::Array)
          for (const Value& x : m.children()) f(x);
        else if (key == "items")
          f(m);
      } else if (key == "additionalItems" || key == "additionalProperties" || key == "contains" ||
                 key == "propertyNames" || key == "not" || key == "if" || key == "then" || key == "else") {
        f(m);
      }
    }
  }

  // Gives the index of the node for s, compiling it on first sight. The index is reserved and
  // remembered before anything else, so a schema reached again, by position or by reference, gets
  // the same node. After an error the node stays at its defaults.
  int compile(const Value* s, const std::string& pointer, const std::string& inherited_base, int depth) {
    if (auto it = memo_.find(s); it != memo_.end()) return it->second;
    int idx = static_cast<int>(im_.nodes.size());
    im_.nodes.emplace_back();
    memo_[s] = idx;
    if (depth > kSchemaDepthLimit) {
      fail_at(pointer, "nested deeper than " + std::to_string(kSchemaDepthLimit) + " levels");
      return idx;
    }
    // Built as a local and moved into place at the end: compiling a sub-schema appends to
    // im_.nodes and may reallocate it, which would leave a reference to the element dangling.
    Node n;
    if (s->kind() == Kind::Bool) {
      n.is_bool = true;
      n.accept = s->as_bool();
      im_.nodes[idx] = std::move(n);
      return idx;
    }
    if (s->kind() != Kind::Object) {
      fail_at(pointer, "a schema must be an object or a boolean");
      return idx;
    }
    // A JSON pointer can lead to an object under a keyword that index() does not walk. Such an
    // object has no recorded base and takes the one its caller passes.
    auto bit = base_of_.find(s);
    const std::string base = bit != base_of_.end() ? bit->second : inherited_base;

    if (const Value* r = s->find("$ref")) {
      if (r->kind() != Kind::String) {
        fail_at(pointer + "/$ref", "expected a string");
        return idx;
      }
      // Beside "$ref" every other keyword is ignored.
      refs_.emplace_back(idx, uri::resolve(base, r->text()));
      // The node has neither ref nor missing set until resolve_ref() fills one in. Queueing
      // instead of recursing is what lets a schema refer to one that is still being compiled.
      im_.nodes[idx] = std::move(n);
      return idx;
    }

    const Site site{base, depth};
    for (std::size_t i = 0; i < s->size() && error_.empty(); ++i) {
      const Value& kv = s->key(i);
      if (kv.kind() != Kind::String) continue;
      const Keyword k{kv.text(), s->member(i), pointer_to(pointer, kv.text())};
      if (k.name == "definitions") {
        // Definitions are compiled when a reference reaches them.
        if (k.value.kind() != Kind::Object) fail_at(k.pointer, "expected an object");
        continue;
      }
      // Each family takes its own keywords; every other keyword is ignored.
      (void)(any_type_keyword(n, k) || number_keyword(n, k) || string_keyword(n, k) ||
             array_keyword(n, k, site) || object_keyword(n, k, site) || combining_keyword(n, k, site));
    }
    im_.nodes[idx] = std::move(n);
    return idx;
  }

  // Where the keywords of one schema object are compiled: the base URI its
  // references resolve against, and its nesting depth.
  struct Site {
    // Refers to a local of the compile() call that made the Site, so a Site must not outlive that
    // call.
    const std::string& base;
    int depth;
  };
  struct Keyword {
    const std::string& name;
    const Value& value;
    std::string pointer;  // of the keyword, for messages
  };

  static std::string pointer_to(const std::string& pointer, std::string_view token) {
    std::string p = pointer;
    append_pointer_token(p, token);
    return p;
  }

  int sub(const Value& v, const std::string& p, const Site& site) { return compile(&v, p, site.base, site.depth + 1); }

  // Takes a float with a whole value too: 3.0 counts as 3, while 2.5 is refused. The limit of
  // 1.8e19 lies just under 2^64 (about 1.845e19), so the cast stays in range.
  std::optional<std::uint64_t> count(const Value& v, const std::string& p) {
    if (v.kind() == Kind::UInt) return v.as_uint();
    if (v.kind() == Kind::Float && v.as_float() >= 0 && std::floor(v.as_float()) == v.as_float() &&
        v.as_float() < 1.8e19)
      return static_cast<std::uint64_t>(v.as_float());
    fail_at(p, "expected a non-negative integer");
    return std::nullopt;
  }

  std::optional<long double> number(const Value& v, const std::string& p) {
    if (is_number(v)) return number_of(v);
    fail_at(p, "expected a number");
    return std::nullopt;
  }

  // Keeps the long double beside the exact decimal, and notes when the source was held as digits,
  // where the long double may be rounded.
  std::optional<Bound> bound(const Value& v, const std::string& p) {
    auto x = number(v, p);
    if (!x) return std::nullopt;
    return Bound{*x, exact_decimal(v), (v.flags() & Value::kNumberText) != 0};
  }

  // Refuses an empty array, unlike the positional form of "items", which compiles its list itself.
  void schema_list(const Value& v, const std::string& p, const Site& site, std::vector<int>& out) {
    if (v.kind() != Kind::Array || v.size() == 0) {
      fail_at(p, "expected a non-empty array of schemas");
      return;
    }
    for (std::size_t i = 0; i < v.size(); ++i) out.push_back(sub(v[i], p + "/" + std::to_string(i), site));
  }

  std::optional<Regex> regex(const std::string& src, const std::string& p) {
    auto r = Regex::compile(src);
    if (!r) {
      fail_at(p, "the pattern does not compile: " + r.error());
      return std::nullopt;
    }
    return std::move(r).value();
  }

  // Each family below compiles the keyword into n and returns true when the
  // keyword is one of its own, and returns false otherwise.

  // Keywords for values of any type: "type", "enum", "const".
  bool any_type_keyword(Node& n, const Keyword& k) {
    const Value& v = k.value;
    if (k.name == "type") {
      auto add = [&](const Value& t) {
        std::uint8_t b = t.kind() == Kind::String ? type_bit(t.text()) : 0;
        if (!b) fail_at(k.pointer, "expected a type name or an array of type names");
        // The names add up as bits: ["string", "null"] gives 32 | 1 = 33.
        n.types |= b;
      };
      // An empty array has to differ from an absent "type", which leaves types at 0. The value
      // 0x80 does this, being a bit that no TypeBit uses.
      if (v.kind() == Kind::Array) {
        for (const Value& t : v.children()) add(t);
        // No type at all: nothing matches.
        if (v.size() == 0) n.types = 0x80;
      } else {
        add(v);
      }
    } else if (k.name == "enum") {
      if (v.kind() != Kind::Array) {
        fail_at(k.pointer, "expected an array");
        return true;
      }
      // Tells an empty "enum" from an absent one, as both leave enum_values empty.
      n.has_enum = true;
      n.enum_values = v.children();
    } else if (k.name == "const") {
      n.const_value = v;
    } else {
      return false;
    }
    return true;
  }

  // Keywords for numbers: "multipleOf" and the bounds.
  bool number_keyword(Node& n, const Keyword& k) {
    const Value& v = k.value;
    if (k.name == "multipleOf") {
      // Checked first so that a value of another kind is reported as no number, and not as one
      // that is too small.
      if (!number(v, k.pointer)) return true;
      n.multiple_of = exact_decimal(v);
      const ExactDecimal* m = n.multiple_of ? &*n.multiple_of : nullptr;
      // A non-finite float has no exact decimal, and zero is caught by its empty digits.
      if (!m || m->negative || m->digits.empty()) {
        fail_at(k.pointer, "expected a number greater than 0");
      } else if (m->exponent >= 0 && m->digits.size() + static_cast<std::size_t>(m->exponent) <= 19) {
        // With at most 19 digits in all, the result is below 10^19 and so fits in 64 bits. Digits
        // "15" with exponent 2 are read as 15, then grow to 150 and 1500. A fraction such as 2.5
        // has a negative exponent and leaves whole_multiple_of unset.
        std::uint64_t w = 0;
        std::from_chars(m->digits.data(), m->digits.data() + m->digits.size(), w);
        for (std::int64_t e = 0; e < m->exponent; ++e) w *= 10;
        n.whole_multiple_of = w;
      }
    } else if (k.name == "maximum") {
      n.maximum = bound(v, k.pointer);
    } else if (k.name == "exclusiveMaximum") {
      n.exclusive_maximum = bound(v, k.pointer);
    } else if (k.name == "minimum") {
      n.minimum = bound(v, k.pointer);
    } else if (k.name == "exclusiveMinimum") {
      n.exclusive_minimum = bound(v, k.pointer);
    } else {
      return false;
    }
    return true;
  }

  // Keywords for strings: the lengths, "pattern", "format".
  bool string_keyword(Node& n, const Keyword& k) {
    const Value& v = k.value;
    if (k.name == "maxLength") {
      n.max_length = count(v, k.pointer);
    } else if (k.name == "minLength") {
      n.min_length = count(v, k.pointer);
    } else if (k.name == "pattern") {
      if (v.kind() != Kind::String) {
        fail_at(k.pointer, "expected a string");
        return true;
      }
      n.pattern = regex(v.text(), k.pointer);
    } else if (k.name == "format") {
      if (v.kind() != Kind::String) {
        fail_at(k.pointer, "expected a string");
        return true;
      }
      // No name is refused here; the text is kept beside the enum value.
      n.format = schema_format(v.text());
      n.format_name = v.text();
    } else {
      return false;
    }
    return true;
  }

  // Keywords for arrays: the item counts, "items", "additionalItems",
  // "uniqueItems", "contains".
  bool array_keyword(Node& n, const Keyword& k, const Site& site) {
    const Value& v = k.value;
    if (k.name == "maxItems") {
      n.max_items = count(v, k.pointer);
    } else if (k.name == "minItems") {
      n.min_items = count(v, k.pointer);
    } else if (k.name == "items") {
      if (v.kind() == Kind::Array) {
        // Set even for an empty array, where items_list alone would look the same as no "items" at
        // all.
        n.items_is_list = true;
        for (std::size_t j = 0; j < v.size(); ++j)
          n.items_list.push_back(sub(v[j], k.pointer + "/" + std::to_string(j), site));
      } else {
        n.items = sub(v, k.pointer, site);
      }
    } else if (k.name == "additionalItems") {
      n.additional_items = sub(v, k.pointer, site);
    } else if (k.name == "uniqueItems") {
      if (v.kind() != Kind::Bool) {
        fail_at(k.pointer, "expected a boolean");
        return true;
      }
      n.unique_items = v.as_bool();
    } else if (k.name == "contains") {
      n.contains = sub(v, k.pointer, site);
    } else {
      return false;
    }
    return true;
  }

  // Keywords for objects: the property counts, "required", the member
  // schemas, "dependencies", "propertyNames".
  bool object_keyword(Node& n, const Keyword& k, const Site& site) {
    const Value& v = k.value;
    if (k.name == "maxProperties") {
      n.max_props = count(v, k.pointer);
    } else if (k.name == "minProperties") {
      n.min_props = count(v, k.pointer);
    } else if (k.name == "required") {
      if (v.kind() != Kind::Array) {
        fail_at(k.pointer, "expected an array of strings");
        return true;
      }
      for (const Value& r : v.children()) {
        if (r.kind() != Kind::String) {
          fail_at(k.pointer, "expected an array of strings");
          break;
        }
        n.required.push_back(r.text());
      }
    } else if (k.name == "properties" || k.name == "patternProperties" || k.name == "dependencies") {
      if (v.kind() != Kind::Object) {
        fail_at(k.pointer, "expected an object");
        return true;
      }
      // Stops at the first error, since anything compiled after it would be thrown away.
      for (std::size_t j = 0; j < v.size() && error_.empty(); ++j) {
        const std::string& name = v.key(j).text();
        // The name is escaped as a pointer token: the pattern "^a/b" is reported at
        // ".../patternProperties/^a~1b".
        std::string pp = pointer_to(k.pointer, name);
        const Value& m = v.member(j);
        if (k.name == "properties") {
          n.properties.emplace_back(name, sub(m, pp, site));
        } else if (k.name == "patternProperties") {
          auto re = regex(name, pp);
          if (re) n.pattern_properties.emplace_back(std::move(*re), sub(m, pp, site));
        } else {
          n.dependencies.push_back(dependency(name, m, pp, site));
        }
      }
    } else if (k.name == "additionalProperties") {
      n.additional_properties = sub(v, k.pointer, site);
    } else if (k.name == "propertyNames") {
      n.property_names = sub(v, k.pointer, site);
    } else {
      return false;
    }
    return true;
  }

  // One member of "dependencies": a list of names, or a schema.
  Dependency dependency(const std::string& name, const Value& m, const std::string& p, const Site& site) {
    // An array fills names and leaves schema at -1; anything else goes to compile(), which refuses
    // what is neither an object nor a boolean. An empty array leaves both forms unset.
    Dependency d;
    d.key = name;
    if (m.kind() == Kind::Array) {
      for (const Value& x : m.children()) {
        if (x.kind() != Kind::String) {
          fail_at(p, "expected an array of strings or a schema");
          break;
        }
        d.names.push_back(x.text());
      }
    } else {
      d.schema = sub(m, p, site);
    }
    return d;
  }

  // Keywords that apply other schemas to the same value: "allOf", "anyOf",
  // "oneOf", "not", "if", "then", "else".
  bool combining_keyword(Node& n, const Keyword& k, const Site& site) {
    const Value& v = k.value;
    if (k.name == "allOf") {
      schema_list(v, k.pointer, site, n.all_of);
    } else if (k.name == "anyOf") {
      schema_list(v, k.pointer, site, n.any_of);
    } else if (k.name == "oneOf") {
      schema_list(v, k.pointer, site, n.one_of);
    } else if (k.name == "not") {
      n.not_ = sub(v, k.pointer, site);
    } else if (k.name == "if") {
      // "if", "then" and "else" are compiled independently, so a fault inside a "then" is reported
      // even when there is no "if".
      n.if_ = sub(v, k.pointer, site);
    } else if (k.name == "then") {
      n.then_ = sub(v, k.pointer, site);
    } else if (k.name == "else") {
      n.else_ = sub(v, k.pointer, site);
    } else {
      return false;
    }
    return true;
  }

  // Follows a JSON pointer from v and gives null where it leads nowhere. Percent escapes are
  // decoded first, then the text is split at slashes, and only then are the tilde escapes of each
  // token undone: "/definitions/a~1b" looks up "definitions" and then "a/b".
  const Value* walk_pointer(const Value* v, std::string_view ptr) {
    std::string decoded = uri::percent_decode(ptr);
    std::string_view rest = decoded;
    while (!rest.empty()) {
      if (rest[0] != '/') return nullptr;
      rest.remove_prefix(1);
      auto slash = rest.find('/');
      std::string tok(rest.substr(0, slash));
      // The rest keeps its leading slash, which the next round requires. A trailing slash thus
      // yields one more, empty token, which looks up the empty key.
      rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
      std::string t;
      for (std::size_t i = 0; i < tok.size(); ++i) {
        // One pass from left to right, so "~01" becomes "~1" and is not decoded a second time into
        // a slash. A tilde before any other character stays as it is.
        if (tok[i] == '~' && i + 1 < tok.size() && (tok[i + 1] == '0' || tok[i + 1] == '1')) {
          t += tok[i + 1] == '0' ? '~' : '/';
          ++i;
        } else {
          t += tok[i];
        }
      }
      if (v->kind() == Kind::Object) {
        v = v->find(t);
      } else if (v->kind() == Kind::Array) {
        // At most nine digits, so std::stoul cannot go out of range and throw.
        if (t.empty() || t.size() > 9 || t.find_first_not_of("0123456789") != std::string::npos) return nullptr;
        std::size_t k = std::stoul(t);
        if (k >= v->size()) return nullptr;
        v = &(*v)[k];
      } else {
        return nullptr;
      }
      if (!v) return nullptr;
    }
    return v;
  }

  // Points the node at its target, compiling the target if needed. Anchors are looked up by the
  // whole URL; otherwise the part before the fragment picks the resource, and the fragment is
  // empty for the resource itself or a pointer into it.
  void resolve_ref(int node, const std::string& url) {
    const Value* target = nullptr;
    std::string doc(uri::without_fragment(url));
    std::string_view frag = uri::fragment(url);
    if (auto a = anchors_.find(url); a != anchors_.end()) {
      target = a->second;
    } else if (auto r = resources_.find(doc); r != resources_.end()) {
      if (frag.empty())
        target = r->second;
      else if (frag[0] == '/')
        target = walk_pointer(r->second, frag);
    }
    // A reference that resolves nowhere does not fail the compilation. Its URL is listed once, and
    // every node that uses it holds the same index.
    if (!target) {
      auto it = std::find(im_.missing_urls.begin(), im_.missing_urls.end(), url);
      // Computed before push_back, which may invalidate the iterator. For a new URL the iterator
      // is at the end, so the distance is the index the URL is about to get: 2 when two are listed
      // already.
      im_.nodes[node].missing = static_cast<int>(it - im_.missing_urls.begin());
      if (it == im_.missing_urls.end()) im_.missing_urls.push_back(url);
      return;
    }
    std::string where = "(reference " + url + ")";
    // Depth starts again at 0 for a target, and messages inside it begin with the reference's URL
    // instead of a path from the root. If the target was compiled before, its node is simply
    // reused.
    int t = compile(target, where, doc, 0);
    // Indexed afresh after compile(), which may have reallocated the nodes.
    im_.nodes[node].ref = t;
    ref_urls_.emplace(node, url);
  }

  // A chain of references that leads back to itself would never reach a
  // value check.
  Result<void, ChainedError> check_ref_cycles() {
    for (std::size_t i = 0; i < im_.nodes.size(); ++i) {
      int cur = static_cast<int>(i);
      std::size_t steps = 0;
      while (im_.nodes[cur].ref >= 0) {
        cur = im_.nodes[cur].ref;
        // Without a cycle, a chain over N nodes has at most N - 1 steps, so taking more than N
        // proves one. By then cur lies on the cycle and has an entry in ref_urls_. With the single
        // node {"$ref": "#"}, the second step exceeds 1 and fails. Recursion through a keyword
        // such as "properties" is no chain and passes.
        if (++steps > im_.nodes.size())
          return err(ChainedError("Invalid schema: a \"$ref\" refers to itself through other references (" +
                                  ref_urls_[cur] + ")"));
      }
    }
    return {};
  }

  // A node that two schema locations lead to, through any chains of
  // references, may meet one value twice; every other node meets each value
  // at most once per visit of its one parent. Remembering the verdicts of
  // the shared nodes alone thus keeps validation polynomial.
  void mark_shared() {
    // Counts stop at 2, as only "more than one" matters; this also keeps the byte from wrapping.
    std::vector<std::uint8_t> routes(im_.nodes.size(), 0);
    // The route is credited to the end of the reference chain, so nodes that are resolved
    // references keep a count of 0 and are not marked.
    auto reach = [&](int i) {
      while (im_.nodes[i].ref >= 0) i = im_.nodes[i].ref;
      if (routes[i] < 2) ++routes[i];
    };
    // The start of validation is a route of its own. In {"properties": {"next": {"$ref": "#"}}}
    // the root gets one route here and a second through "next", so it is shared.
    reach(im_.root_node);
    for (const Node& n : im_.nodes) for_each_child(n, reach);
    for (std::size_t i = 0; i < im_.nodes.size(); ++i) im_.nodes[i].shared = routes[i] >= 2;
  }

  CompiledSchema::Impl& im_;
  // Schema value to node index, for every schema compiled so far.
  std::unordered_map<const Value*, int> memo_;
  std::unordered_map<const Value*, std::string> base_of_;
  // Keyed by URI without fragment, while anchors_ is keyed by the full URL with it.
  std::map<std::string, const Value*> resources_;
  std::map<std::string, const Value*> anchors_;
  // References waiting for their target, as node index and full URL; taken from the back.
  std::vector<std::pair<int, std::string>> refs_;
  std::unordered_map<int, std::string> ref_urls_;  // resolved references, for messages
  // Empty as long as nothing has failed; the loops test it to stop early.
  std::string error_;
};

}  // namespace

// On failure im may be left with a partial node list, so it is fit for use only after success.
Result<void, ChainedError> compile_into(CompiledSchema::Impl& im) { return Compiler(im).run(); }

}  // namespace dva::serial::compiled
