// Entries of the cache directory that are not cache files: a FIFO, a link to
// a device, a valid file padded to gigabytes (sparse) and a directory, each
// under every action that reads, beside a valid file as the control. None
// may hold the call, take memory by the file's length, or escape as
// anything but the reader's error naming the path; under Cache and TryRead
// that error is a miss, under Read and Verify the call's failure, and the
// entry is left as it was.
//
// Each case runs in a child process with an alarm and a bound on its
// address space, so that a reader that waits or reads without end fails
// the case instead of holding or exhausting the test.
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "cache_test_rows.hpp"
#include "test_support.hpp"
#include "vediduzo/cache/data_set.hpp"

namespace dva::vediduzo {
namespace {

using test_rows::Block;
using test_support::read_file;
namespace fs = std::filesystem;

const std::vector<Block> kStored = {test_rows::block(1, 100)};
const std::vector<Block> kFresh = {test_rows::block(2, 200)};
const std::string kName = "blocks_from_interval";
const std::string kArgs = "chain = Ethereum";
const std::string kCall = "blocks_from_interval(chain = Ethereum)";
constexpr std::uintmax_t kPaddedSize = 6ull << 30;

// What `body` writes, run in a child process that is stopped by an alarm
// after 20 seconds and may take 1 GiB of address space beyond what it
// starts with; a child that dies or throws says so instead.
std::string in_guarded_child(const std::function<std::string()>& body) {
  int fds[2];
  if (::pipe(fds) != 0) return "no pipe";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    ::alarm(20);
    long pages = 0;
    if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
      if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
      std::fclose(f);
    }
    const rlim_t limit = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + (1ull << 30);
    const struct rlimit lim{limit, limit};
    ::setrlimit(RLIMIT_AS, &lim);
    std::string out;
    try {
      out = body();
    } catch (const std::exception& e) {
      out = std::string("exception: ") + e.what();
    }
    const char* p = out.data();
    for (std::size_t left = out.size(); left > 0;) {
      const ssize_t n = ::write(fds[1], p, left);
      if (n <= 0) break;
      p += n;
      left -= static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
  return out;
}

// "<value or error> | <fresh runs> | <status in the call log>" of one call
// whose cache directory is `dir`.
std::string call_summary(CacheAction action, const fs::path& dir) {
  CacheLoggerSettings s;
  s.cache_dir = dir.string();
  s.cache_action = action;
  s.log_file = dir.string() + ".log";
  int runs = 0;
  auto r = cached_call<std::vector<Block>>(s, kName, kArgs, [&]() -> Result<std::vector<Block>, QueryError> {
    ++runs;
    return kFresh;
  });
  std::string value = !r ? r.error().message() : r.value() == kStored ? "stored" : r.value() == kFresh ? "fresh" : "?";
  std::smatch m;
  const std::string log = read_file(*s.log_file);
  const std::string status = std::regex_search(log, m, std::regex(R"( \[(\w+))")) ? m.str(1) : "no line: " + log;
  return value + " | " + std::to_string(runs) + " | " + status;
}

TEST(CacheSpecialEntries, NeverHoldOrExhaustACallAndReadAsAMissOrAFailureNamingThePath) {
  const fs::path root = test_rows::fresh_dir("special");
  // The lengths of the stored rows' file: its header and its data.
  const std::string probe = (root / "probe").string();
  ASSERT_TRUE(write_cached_result(kCall, probe, 0, kStored, CacheFormat::MessagePack));
  const std::string whole = read_file(probe);
  const std::size_t data = whole.size() - (whole.find(")__\n") + 4);
  const std::size_t header = whole.size() - data;

  auto unreadable = [](const std::string& why) {
    return [why](const std::string& p) { return "Error reading cache file '" + p + "': " + why + " " + kCall; };
  };
  struct Entry {
    std::string name;
    std::function<void(const std::string&)> make;
    std::function<std::string(const std::string&)> error;  // nullptr: the control, read as stored
  };
  const std::vector<Entry> entries = {
      {"valid file", [&](const std::string& p) { fs::copy_file(probe, p); }, nullptr},
      {"FIFO", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0666), 0); },
       unreadable("Is a FIFO, not a regular file")},
      {"link to /dev/zero", [](const std::string& p) { fs::create_symlink("/dev/zero", p); },
       unreadable("Is a character device, not a regular file")},
      {"valid file padded to 6 GiB, sparse",
       [&](const std::string& p) {
         fs::copy_file(probe, p);
         fs::resize_file(p, kPaddedSize);
       },
       [&](const std::string& p) {
         return "Cache file '" + p + "' is cut or padded: its header says size=" + std::to_string(data) + " but " +
                std::to_string(kPaddedSize - header) + " bytes of data follow";
       }},
      {"directory", [](const std::string& p) { fs::create_directory(p); }, unreadable("Is a directory (os error 21)")},
  };
  struct Action {
    CacheAction action;
    std::string on_failed_read;  // "<value> | <fresh runs> | <status>", the value "error" for the read's error
    std::string on_control;
  };
  const std::vector<Action> actions = {
      {CacheAction::Read, "error | 0 | Read", "stored | 0 | Read"},
      {CacheAction::Cache, "fresh | 1 | Write", "stored | 0 | Read"},
      {CacheAction::TryRead, "fresh | 1 | None", "stored | 0 | Read"},
      {CacheAction::Verify, "error | 0 | Read", "fresh | 1 | Mismatch"},
  };
  int n = 0;
  for (const auto& e : entries) {
    for (const auto& a : actions) {
      const std::string name = e.name + ", " + std::string(cache_action_text(a.action));
      const fs::path dir = root / std::to_string(n++);
      fs::create_directory(dir);
      const std::string path = join_cache_path(dir.string(), cache_file_name(kName, kArgs));
      e.make(path);
      const auto before = fs::symlink_status(path).type();
      const auto size = before == fs::file_type::regular ? fs::file_size(path) : 0;

      std::string expected = e.error ? a.on_failed_read : a.on_control;
      if (expected.starts_with("error ")) expected = e.error(path) + expected.substr(5);
      EXPECT_EQ(in_guarded_child([&] { return call_summary(a.action, dir); }), expected) << name;

      // The entry stays as it was: no call replaces or fills it.
      EXPECT_EQ(fs::symlink_status(path).type(), before) << name;
      if (before == fs::file_type::regular) {
        EXPECT_EQ(fs::file_size(path), size) << name;
      }
      fs::remove_all(dir);
    }
  }
}

}  // namespace
}  // namespace dva::vediduzo
