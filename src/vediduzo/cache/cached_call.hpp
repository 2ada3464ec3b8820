// cached_call<R>: the one procedure every data-set call runs. It names the
// call, consults the cache as the settings' action says, calls the data
// source (`fresh`, run at most once) where needed, writes or verifies the
// cache, and writes the call's line to the call log. The cache and the log
// never change a result: their failures are events only, but for a cache
// directory that cannot be created (below).
//
//   action    reads  calls the source          writes             status
//   (no dir)  no     yes                       no                 None
//   Cache     yes    on a failed read          after a success    Read on a hit, else Write
//   Write     no     yes                       after a success    Write
//   Read      yes    never                     no                 Read
//   TryRead   yes    on a failed read          no                 Read on a hit, else None
//   Verify    yes    after a successful read   no (mismatch pair) Read / None (failed call) / Mismatch(id)
//
// "WILL CALL" lines: before the source with `precall`; under Verify always
// once after the read, and once more before the source with `precall`.
//
// A cache directory that is missing and cannot be created fails the call
// with the writer's error rather than dropping the fresh result unseen.
//
// A source failure that carries the answer's row it could not read
// (AnswerRow) is followed by " (row <n> of the answer to <call>)", or by
// " (field `<name>`, row <n> of the answer to <call>)" where the row names
// the member its failure's own text does not.
//
// The caller's reader (`accept`) checks every answer before it is used:
// the source's before it is written, so that an answer its reader refuses
// leaves no file to fail every later call from; a file's after it is read,
// its refusal naming the file (AnswerOrigin). A file that reads but is
// refused fails the call under every action that reads, where a file that
// does not read is passed over as the table says: asking the source anew
// could not replace it (no action replaces a file), and would pass over the
// fault unseen.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/time.hpp"
#include "vediduzo/cache/cached_result.hpp"
#include "vediduzo/cache/call_identity.hpp"
#include "vediduzo/cache/call_log.hpp"
#include "vediduzo/db/database_row.hpp"

namespace dva::vediduzo {

// The reader that takes every answer the cache and the source give.
struct AcceptEveryAnswer {
  template <class R>
  Result<void, QueryError> operator()(const R&, const AnswerOrigin&) const noexcept {
    return {};
  }
};

// `read_from`, when given, is set to the cache file's path when the result
// returned is the one read from it.
template <class R, class Fresh, class Accept = AcceptEveryAnswer>
Result<R, QueryError> cached_call(const CacheLoggerSettings& settings, std::string_view call_name,
                                  std::string_view arg_text, Fresh&& fresh, std::string* read_from = nullptr,
                                  const Accept& accept = {}) {
  PreparedCall p = prepare_cached_call(settings, call_name, arg_text);
  const UtcTime start = UtcTime::now();
  const bool precall = settings.log_options.precall;
  auto run_fresh = [&]() -> Result<R, QueryError> {
    if (precall) log_call_intent(settings, start, p.call);
    auto r = std::forward<Fresh>(fresh)();
    if (r) {
      auto taken = accept(r.value(), AnswerOrigin{p.call, {}, settings.cache_action});
      if (!taken) return err(std::move(taken).error());
      return r;
    }
    // A row of the answer that could not be read is named with the call
    // whose answer it is: the call's arguments say which market, pool or
    // bound the database answered for.
    if (const AnswerRow* at = r.error().template find<AnswerRow>()) {
      const std::string field = at->field.empty() ? std::string() : "field `" + at->field + "`, ";
      return err(QueryError(r.error().chain_text() + " (" + field + "row " + std::to_string(at->row) +
                            " of the answer to " + quoted_call(p.call) + ")"));
    }
    return r;
  };

  // A fresh result written to the cache file; the writer's failure, if any.
  auto store = [&](Result<R, QueryError> r) -> Result<R, QueryError> {
    if (!r) return r;
    auto written = write_cached_result(p.call, *p.cache_path, 0, r.value(), settings.cache_format);
    if (!written) return err(std::move(written).error());
    return r;
  };

  CacheStatus status;
  // A file read, once its reader takes it.
  auto taken_file = [&](Result<R, QueryError> r) -> Result<R, QueryError> {
    if (!r) return r;
    auto taken = accept(r.value(), AnswerOrigin{p.call, *p.cache_path, settings.cache_action});
    if (!taken) return err(std::move(taken).error());
    return r;
  };
  // ...and returned as the call's result.
  auto from_file = [&](Result<R, QueryError> r) {
    r = taken_file(std::move(r));
    if (r && read_from) *read_from = *p.cache_path;
    return r;
  };
  auto result = [&]() -> Result<R, QueryError> {
    if (!p.cache_path) return run_fresh();
    const std::string& path = *p.cache_path;
    switch (settings.cache_action) {
      case CacheAction::Cache: {
        auto cached = read_cached_result<R>(p.call, path);
        if (cached) {
          status.kind = CacheStatus::Kind::Read;
          return from_file(std::move(cached));
        }
        status.kind = CacheStatus::Kind::Write;
        return store(run_fresh());
      }
      case CacheAction::Write: {
        status.kind = CacheStatus::Kind::Write;
        return store(run_fresh());
      }
      case CacheAction::Read:
        status.kind = CacheStatus::Kind::Read;
        return from_file(read_cached_result<R>(p.call, path));
      case CacheAction::TryRead: {
        auto cached = read_cached_result<R>(p.call, path);
        if (cached) {
          status.kind = CacheStatus::Kind::Read;
          return from_file(std::move(cached));
        }
        return run_fresh();
      }
      case CacheAction::Verify: {
        auto cached = taken_file(read_cached_result<R>(p.call, path));
        log_call_intent(settings, start, p.call);
        if (!cached) {
          status.kind = CacheStatus::Kind::Read;
          return cached;
        }
        auto r = run_fresh();
        if (!r) return r;
        auto id = report_cache_mismatch(p.call, path, cached.value(), r.value());
        status = id ? CacheStatus{CacheStatus::Kind::Mismatch, *id} : CacheStatus{CacheStatus::Kind::Read, 0};
        return r;
      }
    }
    return run_fresh();
  }();

  std::optional<std::string> error_text;
  if (!result) error_text = result.error().chain_text();  // the whole chain says why
  log_call_result(settings, start, status, p.call, p.cache_path, error_text);
  return result;
}

}  // namespace dva::vediduzo
