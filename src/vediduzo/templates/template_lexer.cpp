/*
 * Cuts a template's source into items in one pass from left to right. The outer loop finds the
 * next opening delimiter, emits the text before it, then either skips a comment or has the tag
 * read token by token up to its closing delimiter. Both levels share one cursor and one line
 * counter, which have to advance together for the line in an error message to be right. A "-" in a
 * closing delimiter is carried in a flag until the text after it is cut. The first error ends the
 * pass.
 */
#include "vediduzo/templates/template_lexer.hpp"

#include <cctype>
#include <utility>

namespace dva::vediduzo::template_syntax {

namespace {

// One set of blanks serves both uses: what a "-" strips from text and what may stand between
// tokens.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Works on a view, so the source must outlive run(); the items hold copies of their text. An
// object is good for one run, since the cursor and line counter are not reset.
class Lexer {
 public:
  explicit Lexer(std::string_view src) : s_(src) {}

  Result<std::vector<Item>, TemplateError> run() {
    std::vector<Item> items;
    // Used up by the text directly after the tag, even when that text is empty: in "{{ a -}}{{ b
    // }}  c" the blanks before c stay.
    bool strip_next = false;
    while (pos_ < s_.size()) {
      const std::size_t open = find_open(pos_);
      std::string data(s_.substr(pos_, open - pos_));
      if (strip_next) {
        std::size_t k = 0;
        while (k < data.size() && is_blank(data[k])) ++k;
        data.erase(0, k);
        strip_next = false;
      }
      // The size of the source means no tag is left. Past this test s_[open + 1] exists.
      if (open == s_.size()) {
        push_data(items, std::move(data));
        count_lines(pos_, open);
        pos_ = open;
        break;
      }
      const char kind = s_[open + 1];
      std::size_t p = open + 2;
      // Stripping comes before the push, so text made only of blanks leaves no item.
      if (p < s_.size() && s_[p] == '-') {
        while (!data.empty() && is_blank(data.back())) data.pop_back();
        ++p;
      }
      push_data(items, std::move(data));
      count_lines(pos_, open);
      // Taken after the preceding text is counted, so it is the line the tag opens on even if the
      // tag spans several.
      const std::size_t tag_line = line_;
      if (kind == '#') {
        const std::size_t close = s_.find("#}", p);
        if (close == std::string_view::npos) return syntax("missing end of comment tag", tag_line);
        // The test close > p keeps one dash from counting twice: in "{#-#}" it belongs to the
        // opening delimiter and strips only the text before.
        strip_next = close > p && s_[close - 1] == '-';
        count_lines(open, close + 2);
        pos_ = close + 2;
        continue;
      }
      Item item{kind == '{' ? ItemKind::Output : ItemKind::Statement, {}, {}, tag_line};
      count_lines(open, p);
      pos_ = p;
      // tokens() only ever sets the flag to true and relies on the loop above having cleared it.
      DVA_CHECK(tokens(kind == '{' ? '}' : '%', item.tokens, strip_next));
      items.push_back(std::move(item));
    }
    return items;
  }

 private:
  std::size_t find_open(std::size_t from) const {
    // A "{" as the very last character has no partner and stays text.
    for (std::size_t i = from; i + 1 < s_.size(); ++i)
      if (s_[i] == '{' && (s_[i + 1] == '{' || s_[i + 1] == '%' || s_[i + 1] == '#')) return i;
    return s_.size();
  }
  void count_lines(std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to && i < s_.size(); ++i)
      if (s_[i] == '\n') ++line_;
  }
  static void push_data(std::vector<Item>& items, std::string data) {
    if (!data.empty()) items.push_back(Item{ItemKind::Data, std::move(data), {}, 0});
  }

  // Tokens up to the closing delimiter ("}}" or "%}", "-" before it strips
  // the blanks that follow).
  SyntaxResult tokens(char close, std::vector<Token>& out, bool& strip_next) {
    while (true) {
      while (pos_ < s_.size() && is_blank(s_[pos_])) {
        if (s_[pos_] == '\n') ++line_;
        ++pos_;
      }
      if (pos_ >= s_.size()) return syntax(close == '}' ? "unexpected end of template, expected '}}'" : "unexpected end of template, expected '%}'", line_);
      const std::string_view rest = s_.substr(pos_);
      // Tested before the operators, or the dash of "-}}" would be read as a minus.
      if (rest.size() >= 3 && rest[0] == '-' && rest[1] == close && rest[2] == '}') {
        strip_next = true;
        pos_ += 3;
        break;
      }
      if (rest.size() >= 2 && rest[0] == close && rest[1] == '}') {
        pos_ += 2;
        break;
      }
      const char c = rest[0];
      if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
        std::size_t n = 1;
        while (n < rest.size() && (std::isalnum(static_cast<unsigned char>(rest[n])) || rest[n] == '_')) ++n;
        out.push_back(Token{Tok::Name, std::string(rest.substr(0, n)), line_});
        pos_ += n;
      } else if (std::isdigit(static_cast<unsigned char>(c))) {
        std::size_t n = 1;
        while (n < rest.size() && (std::isdigit(static_cast<unsigned char>(rest[n])) || rest[n] == '_')) ++n;
        bool is_float = false;
        // The point needs a digit after it to belong to the number: "1.5" is one Float, while
        // "1.x" gives Int, "." and Name.
        if (n + 1 < rest.size() && rest[n] == '.' && std::isdigit(static_cast<unsigned char>(rest[n + 1]))) {
          is_float = true;
          ++n;
          while (n < rest.size() && std::isdigit(static_cast<unsigned char>(rest[n]))) ++n;
        }
        // Underscores only group digits: "1_000" becomes "1000", so the parser can convert the
        // characters directly.
        std::string digits;
        for (char d : rest.substr(0, n))
          if (d != '_') digits += d;
        out.push_back(Token{is_float ? Tok::Float : Tok::Int, std::move(digits), line_});
        pos_ += n;
      } else if (c == '\'' || c == '"') {
        std::string body;
        std::size_t n = 1;
        // The string is consumed whole, so a "}}" or "%}" inside quotes does not close the tag.
        for (;; ++n) {
          if (n >= rest.size()) return syntax("unexpected end of string", line_);
          if (rest[n] == c) break;
          if (rest[n] == '\\' && n + 1 < rest.size()) {
            const char e = rest[++n];
            switch (e) {
              case 'n': body += '\n'; break;
              case 't': body += '\t'; break;
              case 'r': body += '\r'; break;
              case '\\': body += '\\'; break;
              case '\'': body += '\''; break;
              case '"': body += '"'; break;
              // An unknown escape keeps its backslash: \d stays two characters.
              default: body += '\\'; body += e; break;
            }
            continue;
          }
          if (rest[n] == '\n') ++line_;
          body += rest[n];
        }
        out.push_back(Token{Tok::String, std::move(body), line_});
        pos_ += n + 1;
      } else {
        static constexpr std::string_view kTwo[] = {"==", "!=", "<=", ">="};
        std::string op(1, c);
        // A two-character operator wins over its first character, so "<=" is not split into "<"
        // and "=".
        for (std::string_view t : kTwo)
          if (rest.substr(0, 2) == t) op = std::string(t);
        // "!" is missing from this list because it is valid only as part of "!=", which skips this
        // test by its length.
        if (op.size() == 1 && std::string_view("()[],.|=~<>:+-*/%").find(c) == std::string_view::npos)
          return syntax(std::string("unexpected char '") + c + "'", line_);
        out.push_back(Token{Tok::Op, op, line_});
        pos_ += op.size();
      }
    }
    // End is a sentinel: the parser can peek at the last position and look one past any other
    // token without a bounds check.
    out.push_back(Token{Tok::End, "", line_});
    return {};
  }

  std::string_view s_;
  std::size_t pos_ = 0;
  std::size_t line_ = 1;
};

}  // namespace

Result<std::vector<Item>, TemplateError> lex_template(std::string_view source) { return Lexer(source).run(); }

}  // namespace dva::vediduzo::template_syntax
