// The cache half of a data set: what a data set declares so that its calls,
// from Python and from the engine alike, share one cache file per argument
// set. A declaration names the call, the arguments (with their text, built by
// ArgText) and the result shape over its described row:
//
//   struct BlocksFromInterval {
//     static constexpr std::string_view kCallName = "blocks_from_interval";
//     struct Args { ...; std::string text() const; };   // ArgText().arg(...).text()
//     using Row = BlockInfo;                             // DVA_SERIAL_RECORD(BlockInfo)
//     using Result = std::vector<Row>;                   // or std::optional<Row>, std::optional<std::vector<Row>>
//   };
//   auto rows = cached_data_set_call<BlocksFromInterval>(ctx->settings, args, [&] { return fetch(args); });
//
// A data set whose rows hold what not every reader can take (a time Python's
// datetime cannot hold) declares its own reader of every answer, which every
// call runs before the caller's (cached_call's `accept`), on the source's
// answer and on a file's alike, whoever asks:
//
//     static Result<void, QueryError> read_answer(const Result&, const AnswerOrigin&);
#pragma once

#include <concepts>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vediduzo/cache/cached_call.hpp"

namespace dva::vediduzo {


template <class S>
concept CachedDataSet = requires(const typename S::Args& a) {
  { S::kCallName } -> std::convertible_to<std::string_view>;
  { a.text() } -> std::convertible_to<std::string>;
  typename S::Row;
  typename S::Result;
} && (std::same_as<typename S::Result, std::vector<typename S::Row>> ||
      std::same_as<typename S::Result, std::optional<typename S::Row>> ||
      std::same_as<typename S::Result, std::optional<std::vector<typename S::Row>>>);

// `read_from` and `accept` as cached_call takes them.
template <CachedDataSet S, class Fresh, class Accept = AcceptEveryAnswer>
Result<typename S::Result, QueryError> cached_data_set_call(const CacheLoggerSettings& settings,
                                                            const typename S::Args& args, Fresh&& fresh,
                                                            std::string* read_from = nullptr,
                                                            const Accept& accept = {}) {
  if constexpr (requires(const typename S::Result& r, const AnswerOrigin& o) { S::read_answer(r, o); }) {
    const auto both = [&accept](const typename S::Result& r, const AnswerOrigin& o) -> Result<void, QueryError> {
      DVA_CHECK(S::read_answer(r, o));
      return accept(r, o);
    };
    return cached_call<typename S::Result>(settings, S::kCallName, args.text(), std::forward<Fresh>(fresh),
                                           read_from, both);
  } else {
    return cached_call<typename S::Result>(settings, S::kCallName, args.text(), std::forward<Fresh>(fresh),
                                           read_from, accept);
  }
}

}  // namespace dva::vediduzo
