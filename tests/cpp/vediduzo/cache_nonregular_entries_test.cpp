// Entries of the cache directory that are not cache files: a FIFO, a link to
// a device, a valid file padded to gigabytes (sparse), a file of gigabytes
// that its header accounts for, a directory, a socket, a link to itself and
// a file the process may not read, each under every action that reads,
// beside a valid file as the control; and files whose length changes, or
// whose reading fails, while they are read. None may hold the call, take
// memory by the file's length, or escape as anything but the reader's error
// naming the path; under Cache and TryRead that error is a miss, under Read
// and Verify the call's failure, and the entry is left as it was.
//
// Each case runs in a child process with an alarm and a bound on its
// address space, so that a reader that waits or reads without end fails
// the case instead of holding or exhausting the test. The child does without
// the superuser's power to pass by file permissions, as a user's process
// would.
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/fanotify.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "cache_test_rows.hpp"
#include "servers.hpp"
#include "test_support.hpp"
#include "vediduzo/cache/data_set.hpp"

namespace dva::vediduzo {
namespace cache_nonregular_entries_test {

using test_rows::Block;
using test_support::read_file;
namespace fs = std::filesystem;

// Enough rows that the data section reaches past the header's first read.
const std::vector<Block> kStored = [] {
  std::vector<Block> rows;
  for (std::uint64_t i = 0; i < 1000; ++i) rows.push_back(test_rows::block(i, 1577836800 + static_cast<std::int64_t>(i)));
  return rows;
}();
const std::vector<Block> kFresh = {test_rows::block(2, 200)};
const std::string kName = "blocks_from_interval";
const std::string kArgs = "chain = Ethereum";
const std::string kCall = "blocks_from_interval(chain = Ethereum)";
constexpr std::uintmax_t kPaddedSize = 6ull << 30;

// Takes the powers to read and write past a file's permission bits out of
// this process's effective set (a process without them keeps it as it is).
void without_permission_override() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
  if (::syscall(SYS_capget, &header, data) != 0) return;
  data[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
  ::syscall(SYS_capset, &header, data);
}

// What `body` writes, run in a child process that is stopped by an alarm
// after 20 seconds, may take 1 GiB of address space beyond what it starts
// with and is bound by file permissions; a child that dies or throws says so
// instead.
std::string in_guarded_child(const std::function<std::string()>& body) {
  int fds[2];
  if (::pipe(fds) != 0) return "no pipe";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    ::alarm(20);
    without_permission_override();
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
// whose cache directory is `dir` and whose file holds `stored`.
std::string call_summary(CacheAction action, const fs::path& dir, const std::vector<Block>& stored = kStored) {
  CacheLoggerSettings s;
  s.cache_dir = dir.string();
  s.cache_action = action;
  s.log_file = dir.string() + ".log";
  int runs = 0;
  auto r = cached_call<std::vector<Block>>(s, kName, kArgs, [&]() -> Result<std::vector<Block>, QueryError> {
    ++runs;
    return kFresh;
  });
  std::string value = !r ? r.error().message() : r.value() == stored ? "stored" : r.value() == kFresh ? "fresh" : "?";
  std::smatch m;
  const std::string log = read_file(*s.log_file);
  const std::string status = std::regex_search(log, m, std::regex(R"( \[(\w+))")) ? m.str(1) : "no line: " + log;
  return value + " | " + std::to_string(runs) + " | " + status;
}

struct Action {
  CacheAction action;
  std::string on_failed_read;  // "<value> | <fresh runs> | <status>", the value "error" for the read's error
  std::string on_control;
};
const std::vector<Action> kActions = {
    {CacheAction::Read, "error | 0 | Read", "stored | 0 | Read"},
    {CacheAction::Cache, "fresh | 1 | Write", "stored | 0 | Read"},
    {CacheAction::TryRead, "fresh | 1 | None", "stored | 0 | Read"},
    {CacheAction::Verify, "error | 0 | Read", "fresh | 1 | Mismatch"},
};

// An action's expected summary with the read's error for the word "error".
std::string with_error(std::string expected, const std::string& error) {
  return expected.starts_with("error ") ? error + expected.substr(5) : expected;
}

// A fresh directory of its own for one case, and the call's entry in it.
fs::path case_dir(const fs::path& root, int n) {
  fs::path dir = root / std::to_string(n);
  fs::create_directory(dir);
  return dir;
}

std::string entry_path(const fs::path& dir) { return join_cache_path(dir.string(), cache_file_name(kName, kArgs)); }

TEST(CacheNonregularEntries, NeverHoldOrExhaustACallAndReadAsAMissOrAFailureNamingThePath) {
  const fs::path root = test_rows::fresh_dir("nonregular");
  // The lengths of the stored rows' file: its header and its data.
  const std::string probe = (root / "probe").string();
  ASSERT_TRUE(write_cached_result(kCall, probe, 0, kStored, CacheFormat::MessagePack));
  const std::string whole = read_file(probe);
  const std::size_t data = whole.size() - (whole.find(")__\n") + 4);
  const std::size_t header = whole.size() - data;
  // A file of kPaddedSize bytes whose header's size accounts for all of it:
  // the stored rows, then zeros (a size near 6 GiB has 10 digits).
  const std::string line3 = "__DATA(MessagePack)__\n";
  const std::size_t fixed = kCall.size() + 1 + std::string("count=0, size=").size() + 10 + 1 + line3.size();
  const std::string whole_size_header = kCall + "\ncount=0, size=" + std::to_string(kPaddedSize - fixed) + "\n" + line3;
  ASSERT_EQ(whole_size_header.size(), fixed);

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
      // The memory a file's length asks for, refused under the child's bound.
      {"file of 6 GiB, sparse, whose header gives its length",
       [&](const std::string& p) {
         std::ofstream(p, std::ios::binary) << whole_size_header << whole.substr(header);
         fs::resize_file(p, kPaddedSize);
       },
       unreadable("Cannot allocate memory (os error 12)")},
      {"directory", [](const std::string& p) { fs::create_directory(p); }, unreadable("Is a directory (os error 21)")},
      {"socket",
       [](const std::string& p) {
         sockaddr_un a{};
         a.sun_family = AF_UNIX;
         ASSERT_LT(p.size(), sizeof a.sun_path);
         p.copy(a.sun_path, p.size());
         const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
         ASSERT_EQ(::bind(s, reinterpret_cast<const sockaddr*>(&a), sizeof a), 0);
         ::close(s);
       },
       unreadable("No such device or address (os error 6)")},
      {"link to itself", [](const std::string& p) { fs::create_symlink(p, p); },
       unreadable("Too many levels of symbolic links (os error 40)")},
      {"valid file without read permission",
       [&](const std::string& p) {
         fs::copy_file(probe, p);
         fs::permissions(p, fs::perms::none);
       },
       unreadable("Permission denied (os error 13)")},
  };
  int n = 0;
  for (const auto& e : entries) {
    for (const auto& a : kActions) {
      const std::string name = e.name + ", " + std::string(cache_action_text(a.action));
      const fs::path dir = case_dir(root, n++);
      const std::string path = entry_path(dir);
      e.make(path);
      const auto before = fs::symlink_status(path).type();
      const auto size = before == fs::file_type::regular ? fs::file_size(path) : 0;

      const std::string expected = e.error ? with_error(a.on_failed_read, e.error(path)) : a.on_control;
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

// Whether this process may watch the reads of a file (the system's
// permission events for file access).
bool reads_can_be_watched() {
  const int fan = ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY);
  if (fan < 0) return false;
  ::close(fan);
  return true;
}

// Holds every read of the file at `path` until `before(n)` has run for it
// (n counts the reads from 1), in a thread of this process that lives as
// long as the process; the read is refused when `before` returns false.
void watch_reads(const std::string& path, std::function<bool(int)> before) {
  const int fan = ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY);
  if (fan < 0 || ::fanotify_mark(fan, FAN_MARK_ADD, FAN_ACCESS_PERM, AT_FDCWD, path.c_str()) != 0)
    throw std::runtime_error("no watch on " + path);
  std::thread([fan, before = std::move(before)] {
    alignas(fanotify_event_metadata) char buf[4096];
    int n = 0;
    for (ssize_t len; (len = ::read(fan, buf, sizeof buf)) > 0;) {
      for (auto* m = reinterpret_cast<const fanotify_event_metadata*>(buf); FAN_EVENT_OK(m, len);
           m = FAN_EVENT_NEXT(m, len)) {
        const fanotify_response r{m->fd, static_cast<std::uint32_t>(before(++n) ? FAN_ALLOW : FAN_DENY)};
        if (::write(fan, &r, sizeof r) != sizeof r) return;
        ::close(m->fd);
      }
    }
  }).detach();
}

// A file whose length changes between the look at its length and the read
// of its data, or whose reading fails: the reader keeps to the length it
// found, so a file that grows reads as its header says and one cut short is
// refused naming it, as is a read that fails.
TEST(CacheFileWhileRead, KeepsToTheLengthItFoundAndRefusesAFileCutOrUnreadableNamingIt) {
  if (!reads_can_be_watched()) {
    if (test::in_ci()) FAIL() << "the reads of a file cannot be watched";
    GTEST_SKIP() << "the reads of a file cannot be watched (permission events for file access)";
  }
  const fs::path root = test_rows::fresh_dir("while_read");
  // A file of `rows`: its bytes and the lengths of its header and data.
  struct Written {
    std::vector<Block> rows;
    std::string bytes;
    std::size_t header = 0, data = 0;
  };
  auto written = [&](std::vector<Block> rows) {
    const std::string probe = (root / "probe").string();
    fs::remove(probe);
    EXPECT_TRUE(write_cached_result(kCall, probe, 0, rows, CacheFormat::MessagePack));
    Written w{std::move(rows), read_file(probe)};
    w.data = w.bytes.size() - (w.bytes.find(")__\n") + 4);
    w.header = w.bytes.size() - w.data;
    return w;
  };
  const Written large = written(kStored);
  ASSERT_GT(large.data, 2 * 4096u) << "its data section must reach past the first read";
  // Read whole by the first read.
  const Written small = written({test_rows::block(1, 100)});

  auto unreadable = [](const std::string& p, const std::string& why) {
    return "Error reading cache file '" + p + "': " + why + " " + kCall;
  };
  auto grow = [](const std::string& p) { std::ofstream(p, std::ios::binary | std::ios::app) << std::string(100, 'x'); };
  struct Case {
    std::string name;
    const Written& file;
    std::function<bool(const std::string& path, int read)> before;
    std::function<std::string(const std::string&)> error;  // nullptr: read as stored
  };
  const std::vector<Case> cases = {
      {"cut to half its data as the data is read", large,
       [&](const std::string& p, int read) {
         if (read == 2) fs::resize_file(p, large.header + large.data / 2);
         return true;
       },
       [&](const std::string& p) {
         return "Cache file '" + p + "' is cut or padded: its header says size=" + std::to_string(large.data) +
                " but " + std::to_string(large.data / 2) + " bytes of data follow";
       }},
      // The header's read comes back short, past the header by a few bytes,
      // and the data's read finds the end at once.
      {"cut to ten bytes of data as the header is read", large,
       [&](const std::string& p, int read) {
         if (read == 1) fs::resize_file(p, large.header + 10);
         return true;
       },
       [&](const std::string& p) {
         return "Cache file '" + p + "' is cut or padded: its header says size=" + std::to_string(large.data) +
                " but 10 bytes of data follow";
       }},
      {"grown as the data is read", large,
       [&](const std::string& p, int read) {
         if (read == 2) grow(p);
         return true;
       },
       nullptr},
      {"grown as the whole file is read", small,
       [&](const std::string& p, int read) {
         if (read == 1) grow(p);
         return true;
       },
       nullptr},
      {"the header's read refused", large, [](const std::string&, int read) { return read != 1; },
       [&](const std::string& p) { return unreadable(p, "Operation not permitted (os error 1)"); }},
      {"the data's read refused", large, [](const std::string&, int read) { return read != 2; },
       [&](const std::string& p) { return unreadable(p, "Operation not permitted (os error 1)"); }},
  };
  int n = 0;
  for (const auto& c : cases) {
    for (const auto& a : kActions) {
      const std::string name = c.name + ", " + std::string(cache_action_text(a.action));
      const fs::path dir = case_dir(root, n++);
      const std::string path = entry_path(dir);
      std::ofstream(path, std::ios::binary) << c.file.bytes;
      const std::string expected = c.error ? with_error(a.on_failed_read, c.error(path)) : a.on_control;
      EXPECT_EQ(in_guarded_child([&] {
                  watch_reads(path, [&](int read) { return c.before(path, read); });
                  return call_summary(a.action, dir, c.file.rows);
                }),
                expected)
          << name;
      fs::remove_all(dir);
    }
  }
}

}  // namespace cache_nonregular_entries_test
}  // namespace dva::vediduzo
