// No process ever sees a half-written cache file: a writer killed at random
// moments leaves the file absent or complete, and its hidden file goes with
// the next process's first write into the directory; writers racing on one path
// while another process reads leave one complete file and no partial read;
// a write cut off by the file-size limit leaves its event and no file.
#include <chrono>
#include <csignal>
#include <fstream>
#include <iostream>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "cache_test_rows.hpp"
#include "log_recorder.hpp"
#include "test_support.hpp"
#include "vediduzo/cache/cached_result.hpp"

namespace dva::vediduzo {
namespace cache_crash_safety_test {

using test_rows::Block;
namespace fs = std::filesystem;

const std::string kCall = "blocks_from_interval(large)";

std::vector<Block> large_rows(std::size_t n) {
  std::vector<Block> rows;
  rows.reserve(n);
  for (std::size_t i = 0; i < n; ++i) rows.push_back(test_rows::block(i, static_cast<std::int64_t>(i)));
  return rows;
}

int wait_child(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

TEST(CacheCrashSafety, AWriterKilledAtAnyMomentLeavesTheFileAbsentOrComplete) {
  const fs::path dir = test_rows::fresh_dir("kill");
  const auto rows = large_rows(200000);
  // Kill moments spread over the whole time one write takes.
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(write_cached_result(kCall, (dir / "timing").string(), 0, rows, CacheFormat::JSON));
  const auto took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count();
  std::mt19937 rng(20261213);
  int complete = 0, absent = 0;
  for (int round = 0; round < 30; ++round) {
    const std::string path = (dir / ("f-" + std::to_string(round))).string();
    pid_t pid = ::fork();
    if (pid == 0) {
      (void)write_cached_result(kCall, path, 0, rows, round % 2 ? CacheFormat::JSON : CacheFormat::MessagePack);
      ::_exit(0);
    }
    ::usleep(std::uniform_int_distribution<long>(0, took * 3 / 2 + 1000)(rng));
    ::kill(pid, SIGKILL);
    wait_child(pid);
    if (!fs::exists(path)) {
      ++absent;
      continue;
    }
    auto back = read_cached_result<std::vector<Block>>(kCall, path);
    ASSERT_TRUE(back) << "round " << round << ": " << back.error().message();
    EXPECT_EQ(back.value().size(), rows.size());
    ++complete;
  }
  std::cout << "killed writers: " << absent << " absent, " << complete << " complete\n";
  // The killed writers' hidden files go with the next process's first write
  // into the directory; only the published files stay.
  pid_t next = ::fork();
  if (next == 0) {
    bool ok = write_cached_result(kCall, (dir / "next").string(), 0, large_rows(1), CacheFormat::JSON).ok();
    ::_exit(ok ? 0 : 1);
  }
  EXPECT_EQ(wait_child(next), 0);
  for (const auto& entry : fs::directory_iterator(dir))
    EXPECT_FALSE(entry.path().filename().string().starts_with(".cache-write-")) << entry.path();
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), complete + 2);
}

TEST(CacheCrashSafety, RacingWritersLeaveOneCompleteFileAndReadersNeverSeeAPartOfIt) {
  const fs::path dir = test_rows::fresh_dir("race");
  const auto rows = large_rows(20000);
  for (int round = 0; round < 20; ++round) {
    const std::string path = (dir / ("f-" + std::to_string(round))).string();
    std::vector<pid_t> writers;
    for (int w = 0; w < 2; ++w) {
      pid_t pid = ::fork();
      if (pid == 0) {
        (void)write_cached_result(kCall, path, 0, rows, w ? CacheFormat::JSON : CacheFormat::MessagePack);
        ::_exit(0);
      }
      writers.push_back(pid);
    }
    pid_t reader = ::fork();
    if (reader == 0) {
      // Reads until the file is there: a missing file is the only failure allowed.
      for (int i = 0; i < 200000; ++i) {
        auto r = read_cached_result<std::vector<Block>>(kCall, path);
        if (r) ::_exit(r.value().size() == rows.size() ? 0 : 3);
        if (r.error().message().rfind("Error reading cache file", 0) != 0) ::_exit(2);
      }
      ::_exit(4);
    }
    for (pid_t w : writers) EXPECT_EQ(wait_child(w), 0);
    int rs = wait_child(reader);
    ASSERT_TRUE(WIFEXITED(rs)) << round;
    EXPECT_EQ(WEXITSTATUS(rs), 0) << "round " << round << " (2: a partial read, 3: wrong rows, 4: never there)";
    auto back = read_cached_result<std::vector<Block>>(kCall, path);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(back.value(), rows);
  }
  // Only the published files are left: no hidden file survives a finished write.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 20);
}

TEST(CacheCrashSafety, AWriteCutOffByTheFileSizeLimitLeavesItsEventAndNoFile) {
  const fs::path dir = test_rows::fresh_dir("fsize");
  const std::string path = (dir / "f").string();
  const fs::path out = dir / "events";
  pid_t pid = ::fork();
  if (pid == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &lim);
    std::string events;
    {
      test_support::LogRecorder rec;
      (void)write_cached_result(kCall, path, 0, large_rows(5000), CacheFormat::JSON);
      for (const auto& l : rec.lines) events += l.text + "\n";
    }
    lim = {RLIM_INFINITY, RLIM_INFINITY};
    ::setrlimit(RLIMIT_FSIZE, &lim);
    std::ofstream(out) << events;
    ::_exit(0);
  }
  EXPECT_EQ(wait_child(pid), 0);
  EXPECT_EQ(test_support::read_file(out),
            "Error serializing data for " + kCall + " in '" + path + "': File too large (os error 27)\n");
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

}  // namespace cache_crash_safety_test
}  // namespace dva::vediduzo
