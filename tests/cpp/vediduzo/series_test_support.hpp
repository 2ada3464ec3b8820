// What the tests of the exchange-rate, slot0 and liquidity-position data
// sets share: the pools of the MariaDB fixture uniswap_v3_series (the id
// byte, zeros, the id byte), times, a MariaDB-only connection, a cache
// directory of a test's own, and a failure's text with the member of the
// service's answer it carries.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "base/time.hpp"
#include "core/address.hpp"
#include "graphql/graphql_server.hpp"
#include "servers.hpp"
#include "test_support.hpp"
#include "vediduzo/cache/context.hpp"
#include "vediduzo/db/database_row.hpp"

namespace dva::vediduzo::test {

inline Address fixture_pool(std::uint8_t id) {
  Address20 b{};
  b[0] = b[19] = id;
  return Address(b);
}

inline UtcTime utc(std::string_view rfc3339) { return parse_rfc3339(rfc3339).value(); }

// The reader's own words and the member they were said of (AnswerField),
// which the cached call names with the row: "invalid digit found in string
// (field `cash`)".
inline std::string with_member(const QueryError& e) {
  const AnswerField* member = e.find<AnswerField>();
  if (member == nullptr) return e.message();
  return e.message() + " (field `" + member->name + "`)";
}

inline DirectConnectionDescriptor mariadb_only(std::uint16_t port) { return {std::nullopt, mariadb(port)}; }

// An empty directory under the system's temporary one, removed with the
// guard; contexts over it cache and log calls there.
class ScratchCache {
 public:
  explicit ScratchCache(const std::string& name)
      : dir_(std::filesystem::temp_directory_path() / ("dva_" + name + "_" + std::to_string(::getpid()))) {
    reset();
  }
  ~ScratchCache() { std::filesystem::remove_all(dir_); }
  ScratchCache(const ScratchCache&) = delete;
  ScratchCache& operator=(const ScratchCache&) = delete;

  void reset() const {
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  const std::filesystem::path& dir() const noexcept { return dir_; }
  DataProviderContext context(ConnectionDescriptor connection, CacheAction action,
                              CacheFormat format = CacheFormat::MessagePack) const {
    DataProviderContext ctx{std::move(connection), CacheLoggerSettings{}};
    ctx.settings.cache_dir = dir_.string();
    ctx.settings.cache_action = action;
    ctx.settings.cache_format = format;
    return ctx;
  }

 private:
  std::filesystem::path dir_;
};

// The service at /t/<id> answering `body` (JSON, status 200) to every request.
inline ConnectionDescriptor scripted_service(const GraphqlServer& server, const std::string& id, const std::string& body) {
  server.forget(id);
  server.script("/t/" + id, {ScriptedAnswer{200, {{"content-type", "application/json"}}, body}});
  EndpointDescriptor e;
  e.url = server.https_url("/t/" + id);
  return ConnectionDescriptor(std::move(e));
}

// The service at /t/<id> answering the `bodies` (JSON, status 200) in turn.
inline ConnectionDescriptor scripted_service(const GraphqlServer& server, const std::string& id,
                                             const std::vector<std::string>& bodies) {
  server.forget(id);
  std::vector<ScriptedAnswer> answers;
  for (const auto& b : bodies) answers.push_back(ScriptedAnswer{200, {{"content-type", "application/json"}}, b});
  server.script("/t/" + id, std::move(answers));
  EndpointDescriptor e;
  e.url = server.https_url("/t/" + id);
  return ConnectionDescriptor(std::move(e));
}

// The mismatch files in `dir`: a pair (the fresh answer and the stored one)
// for each disagreement Verify found.
inline int mismatch_files(const std::filesystem::path& dir) {
  int n = 0;
  for (const auto& f : std::filesystem::directory_iterator(dir)) {
    n += f.path().filename().string().find("mismatch_") != std::string::npos;
  }
  return n;
}

// Caches `call`'s answer (over `ctx`, whose files go to `dir`), then calls it
// twice under Verify: the first fresh answer agrees with the file and leaves
// no mismatch file; after `change` (of the file or of the service's answer)
// the second disagrees and leaves the pair. Gives the second call's result.
template <class Call, class Change>
auto verify_before_and_after(DataProviderContext ctx, const std::filesystem::path& dir, Call&& call, Change&& change) {
  auto cached = call(ctx);
  EXPECT_TRUE(cached) << cached.error().message();
  ctx.settings.cache_action = CacheAction::Verify;
  auto same = call(ctx);
  EXPECT_TRUE(same) << same.error().message();
  EXPECT_EQ(mismatch_files(dir), 0);
  change();
  auto changed = call(ctx);
  EXPECT_EQ(mismatch_files(dir), 2);
  return changed;
}

// Rewrites the first `from` in the data section of the cache file at `path`
// as `to`, and its header's size with it, so the file stays whole.
inline void rewrite_in_file(const std::filesystem::path& path, const std::string& from, const std::string& to) {
  const std::string text = test_support::read_file(path);
  const auto line2 = text.find('\n') + 1;
  const auto line3 = text.find('\n', line2) + 1;
  const auto data_at = text.find('\n', line3) + 1;
  ASSERT_GT(data_at, line3) << text;
  std::string data = text.substr(data_at);
  const auto at = data.find(from);
  ASSERT_NE(at, std::string::npos) << from << " not in " << text;
  data.replace(at, from.size(), to);
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      << text.substr(0, line2) << "count=0, size=" << data.size() << "\n" << text.substr(line3, data_at - line3) << data;
}

// The body of the one request that `call` (given the service) sent.
template <class Call>
std::string sent_body(const GraphqlServer& server, const std::string& id, const std::string& answer, Call&& call) {
  EXPECT_TRUE(call(scripted_service(server, id, answer)));
  const auto seen = server.requests(id);
  EXPECT_EQ(seen.size(), 1u);
  return seen.empty() ? std::string() : seen[0].body;
}

}  // namespace dva::vediduzo::test
