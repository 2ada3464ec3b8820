#include "vediduzo/graphql/query_document.hpp"

namespace dva::vediduzo::graphql {
namespace {

// "<open>" then the items joined by ",\n" and the width of <open> in spaces.
void append_aligned(std::string& out, std::string_view open, const std::vector<std::string_view>& items) {
  out += open;
  const std::string pad = ",\n" + std::string(open.size(), ' ');
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += pad;
    out += items[i];
  }
  out += ") {\n";
}

}  // namespace

std::string make_query_document(const std::vector<std::string_view>& variables, std::string_view root,
                                const std::vector<std::string_view>& arguments, const serial::RecordInfo& row) {
  std::string out = "\n";
  if (variables.empty()) {
    out += "    query {\n        ";
    out += root;
    out += " {\n";
  } else {
    append_aligned(out, "    query(", variables);
    append_aligned(out, "        " + std::string(root) + "(", arguments);
  }
  for (const serial::FieldInfo& f : row.fields) out += std::string(12, ' ') + f.name + "\n";
  out += "        }\n    }";
  return out;
}

}  // namespace dva::vediduzo::graphql
