/*
 * Renders data-set arguments into the forms their users need and checks the answers that come
 * back. A ContractInterval becomes an argument text, a set of template variables or a set of
 * GraphQL variables, each built from the small helpers for addresses, bounds and pages. On the way
 * back, column_length, decimal_from_answer and check_python_datetime refuse answers that cannot
 * become rows.
 */
#include "vediduzo/datasets/kit.hpp"

#include <limits>
#include <string>

#include "base/time.hpp"
#include "vediduzo/cache/call_identity.hpp"
#include "vediduzo/cache/value_kinds.hpp"

namespace dva::vediduzo {

std::string Asset::debug() const { return "Asset { address: " + address.lower_text() + " }"; }

// A point is either a block or a time, so once as_block gives null the timestamp is dereferenced
// without a further test.
std::string query_text(const clock::BlockNumberOrTimestamp& at) {
  if (const auto* b = at.as_block()) return std::to_string(b->value);
  return format_utc_display(*at.as_timestamp());
}

// The block wins when both are given: block 5 with any time gives block 5, and the time is
// ignored.
std::optional<clock::BlockNumberOrTimestamp> block_or_time(std::optional<std::uint64_t> block,
                                                           std::optional<UtcTime> time) {
  if (block) return clock::BlockNumberOrTimestamp::block(*block);
  if (time) return clock::BlockNumberOrTimestamp::timestamp(*time);
  return std::nullopt;
}

std::optional<std::string> optional_query_text(const std::optional<clock::BlockNumberOrTimestamp>& at) {
  return at ? std::optional<std::string>(query_text(*at)) : std::nullopt;
}

// The templates write the "0x" themselves, so leaving it in the variable would produce "0x0x..."
// and match no contract.
void insert_address(TemplateContext& variables, std::string name, const Address& address) {
  variables.insert(std::move(name), TemplateValue::text(address.lower_text().substr(2)));
}

// At most one of the two names is inserted. The other stays undefined, not null, which is what
// makes a template's "is defined" test skip its condition.
void insert_point(TemplateContext& context, const std::optional<clock::BlockNumberOrTimestamp>& at,
                  std::string_view block_name, std::string_view time_name) {
  if (!at) return;
  if (const auto* b = at->as_block()) {
    context.insert(std::string(block_name), TemplateValue::unsigned_integer(b->value));
  } else {
    context.insert(std::string(time_name), TemplateValue::text(query_text(*at)));
  }
}

Result<BigDecimal, QueryError> decimal_from_answer(std::string_view text, std::string_view field) {
  auto d = read_decimal(text);
  if (!d) return err(in_answer_field(QueryError(std::move(d).error()), field));
  return std::move(d).value();
}

void insert_bound(TemplateContext& variables, std::string_view side, const clock::BlockNumberOrTimestamp& at) {
  insert_point(variables, at, std::string(side) + "_block_number", std::string(side) + "_timestamp");
}

void insert_page(TemplateContext& variables, std::optional<std::uint32_t> limit, std::optional<std::uint32_t> offset) {
  // Presence is tested, not value: an offset of 0 still inserts both variables. Without either
  // argument nothing is inserted and the template writes no page clause.
  if (offset) {
    variables.insert("offset", TemplateValue::unsigned_integer(*offset));
    variables.insert("limit", TemplateValue::unsigned_integer(limit.value_or(std::numeric_limits<std::uint32_t>::max())));
  } else if (limit) {
    variables.insert("limit", TemplateValue::unsigned_integer(*limit));
  }
}

std::optional<std::string> bound_display(const std::optional<clock::BlockNumberOrTimestamp>& at) {
  if (!at) return std::nullopt;
  return at->display();
}

std::optional<std::string> count_display(std::optional<std::uint32_t> n) {
  if (!n) return std::nullopt;
  return std::to_string(*n);
}

// This text names the cache file, so changing a name, the order or a display form here makes
// existing files unreachable.
std::string ContractInterval::text() const {
  return ArgText()
      .arg("contract", contract.debug())
      .arg("begin", begin.display())
      .optional("end", bound_display(end))
      .optional("limit", count_display(limit))
      .optional("offset", count_display(offset))
      .text();
}

void ContractInterval::insert_template_variables(TemplateContext& variables) const {
  insert_address(variables, "contract_address", contract.address);
  insert_bound(variables, "begin", begin);
  if (end) insert_bound(variables, "end", *end);
  insert_page(variables, limit, offset);
}

graphql::ContractIntervalVariables ContractInterval::graphql_variables() const {
  return graphql::ContractIntervalVariables{contract.address.lower_text(), query_text(begin), optional_query_text(end),
                                            limit, offset};
}

Result<void, QueryError> check_python_datetime(UtcTime t, const AnswerOrigin& origin, std::string_view field,
                                               std::size_t row) {
  // 0001-01-01T00:00:00Z and 9999-12-31T23:59:59Z (its fraction, even a
  // leap second's, is held or dropped), compared as seconds: a year of block
  // times is read row by row.
  constexpr std::int64_t kFirst = -62'135'596'800;
  // Both ends are accepted. One second more, 253402300800, is 10000-01-01T00:00:00Z and is
  // refused.
  constexpr std::int64_t kLast = 253'402'300'799;
  if (t.unix_seconds() >= kFirst && t.unix_seconds() <= kLast) return {};
  std::string text = origin.place();
  if (row != 0) text += ", row " + std::to_string(row);
  text += ", field `" + std::string(field) + "`: " + format_rfc3339(t) +
          " is outside the years 1 to 9999 that Python's datetime holds";
  text += origin.remedy();
  return err(QueryError(std::move(text)));
}

Result<std::size_t, QueryError> column_length(std::span<const std::pair<std::string_view, std::size_t>> columns) {
  // Calling front() on an empty span is undefined, so no columns must be answered first, as zero
  // rows.
  if (columns.empty()) return std::size_t{0};
  const std::size_t n = columns.front().second;
  bool one = true;
  for (const auto& [name, size] : columns) one = one && size == n;
  if (one) return n;
  // Every column's length is listed, not just the first mismatch, because any of them, the first
  // included, may be the odd one.
  std::string text = "its columns differ in length (";
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (i > 0) text += ", ";
    text += columns[i].first;
    text += ": ";
    text += std::to_string(columns[i].second);
  }
  text += "), where each holds one entry per row";
  return err(QueryError::carrying(UnequalColumns{}, std::move(text)));
}

}  // namespace dva::vediduzo
