#include "vediduzo/cache/cache_file.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <new>
#include <random>
#include <set>
#include <type_traits>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/log.hpp"
#include "serial/utf8.hpp"
#include "vediduzo/cache/call_identity.hpp"

namespace dva::vediduzo {

namespace {

constexpr std::string_view kInvalidHeader = "Invalid header from cache file";
constexpr std::string_view kCrLf = " (CR LF), where each header line ends in a line feed alone";
constexpr std::string_view kFormatsRead = ", where MessagePack or JSON is read (in this letter case)";
// How far a header may reach past its call line: lines 2 and 3 take at most
// 76 bytes, so every well-formed header ends well inside.
constexpr std::size_t kHeaderTail = kCacheHeaderTail;

class Fd {
 public:
  explicit Fd(int fd) noexcept : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const noexcept { return fd_; }
  // Closes now; the error number of a failed close, else 0.
  int close() noexcept {
    int rc = ::close(fd_);
    fd_ = -1;
    return rc == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

// Reads up to `n` bytes into `out`, fewer only at the end of the file; `got`
// says how many: 0, or the error number.
int read_up_to(int fd, char* out, std::size_t n, std::size_t& got) {
  got = 0;
  while (got < n) {
    ssize_t r = ::read(fd, out + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return r < 0 ? errno : 0;
    got += static_cast<std::size_t>(r);
  }
  return 0;
}

// Why an entry that is not a regular file is refused: the system's own text
// for a directory, the kind of anything else.
std::string not_regular_file_text(mode_t mode) {
  if (S_ISDIR(mode)) return os_error_text(EISDIR);
  if (S_ISFIFO(mode)) return "Is a FIFO, not a regular file";
  if (S_ISCHR(mode)) return "Is a character device, not a regular file";
  if (S_ISBLK(mode)) return "Is a block device, not a regular file";
  if (S_ISSOCK(mode)) return "Is a socket, not a regular file";
  return "Is not a regular file";
}

// Writes every byte; "failed to write whole buffer" when the system takes none.
Result<void, std::string> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return err(os_error_text(errno));
    }
    if (n == 0) return err(std::string("failed to write whole buffer"));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// The category of a failure to create a file, as the error events name it.
std::string_view open_error_kind(int errnum) {
  switch (errnum) {
    case ENOENT: return "entity not found";
    case EACCES:
    case EPERM: return "permission denied";
    case ENOTDIR: return "not a directory";
    case EROFS: return "read-only filesystem or storage medium";
    case ENOSPC: return "no storage space";
    case EDQUOT: return "filesystem quota exceeded";
    case ENAMETOOLONG: return "invalid filename";
    case ELOOP: return "filesystem loop or indirection limit (e.g. symlink loop)";
    case EINVAL: return "invalid input parameter";
    case ENOMEM: return "out of memory";
    default: return "uncategorized error";
  }
}

void report(const std::string& text) { DVA_ERROR("razoradive::cache_logger", {"message", text}); }

void report_open(std::string_view call, std::string_view shown, std::string_view kind) {
  report("Error opening file for " + call_line(call) + " in '" + std::string(shown) + "': " + std::string(kind));
}

void report_write(std::string_view call, std::string_view shown, const std::string& error) {
  report("Error serializing data for " + call_line(call) + " in '" + std::string(shown) + "': " + error);
}

constexpr std::string_view kHiddenPrefix = ".cache-write-";
constexpr std::size_t kHiddenHexDigits = 16;

// The directory part of `path` with its final "/" ("" for a bare name).
std::string_view directory_part(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string_view() : std::string_view(path).substr(0, slash + 1);
}

// The directory to open or create: "." for a bare name, "/" for the root.
std::string directory_to_open(std::string_view part) {
  if (part.empty()) return ".";
  while (part.size() > 1 && part.back() == '/') part.remove_suffix(1);
  return std::string(part);
}

// A hidden name in the directory of `path`: it begins with ".", which no call
// name does, so no reader or writer of cache files ever takes it. The pid in
// it lets a later writer tell whether its writer is still alive.
std::string hidden_sibling(const std::string& path) {
  thread_local std::mt19937_64 gen{std::random_device{}()};
  std::string out(directory_part(path));
  char tail[64];
  std::snprintf(tail, sizeof tail, "%s%ld-%016llX", kHiddenPrefix.data(), static_cast<long>(::getpid()),
                static_cast<unsigned long long>(gen()));
  out += tail;
  return out;
}

// The writer's pid of a hidden file's name, or 0 when the name is not
// exactly ".cache-write-<pid>-<16 upper-case hex digits>".
pid_t hidden_file_writer(std::string_view name) {
  if (!name.starts_with(kHiddenPrefix)) return 0;
  name.remove_prefix(kHiddenPrefix.size());
  std::size_t dash = name.find('-');
  if (dash == std::string_view::npos || dash == 0 || dash > 9 || name[0] == '0') return 0;
  if (name.size() - dash - 1 != kHiddenHexDigits) return 0;
  long pid = 0;
  for (char c : name.substr(0, dash)) {
    if (c < '0' || c > '9') return 0;
    pid = pid * 10 + (c - '0');
  }
  for (char c : name.substr(dash + 1)) {
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return 0;
  }
  return static_cast<pid_t>(pid);
}

// Whether this is the process's first write into `dir` (the moment it clears
// the directory of dead writers' files). A forked child starts afresh: it
// inherits the parent's memory but is a process of its own.
bool first_write_into(const std::string& dir) {
  static std::mutex mutex;
  static pid_t owner = 0;
  static std::set<std::string> seen;
  std::lock_guard lock(mutex);
  if (owner != ::getpid()) {
    owner = ::getpid();
    seen.clear();
  }
  return seen.insert(dir).second;
}

int open_hidden(const std::string& hidden) {
  int raw = ::open(hidden.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  while (raw < 0 && errno == EINTR) raw = ::open(hidden.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  return raw;
}

int sync_fd(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

// Flushes the directory's entries (a rename is on disk only then): 0 or the
// error number.
int sync_directory(const std::string& dir) {
  int raw = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (raw < 0) return errno;
  Fd fd(raw);
  return sync_fd(fd.get());
}

// Gives `from` the name `to` unless something is there: 0, or the error
// number (EEXIST when the name is taken).
int publish(const std::string& from, const std::string& to) {
#ifdef RENAME_NOREPLACE
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
#endif
  // File systems without the exclusive rename: a hard link fails on an
  // existing name just the same.
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  ::unlink(from.c_str());
  return 0;
}

}  // namespace

std::string os_error_text(int errnum) {
  char buf[256];
  const char* msg = ::strerror_r(errnum, buf, sizeof buf);
  return std::string(msg) + " (os error " + std::to_string(errnum) + ")";
}

std::optional<HeaderLine> read_cache_header_line(std::string_view rest) noexcept {
  std::size_t lf = rest.find('\n');
  if (lf == std::string_view::npos) return std::nullopt;
  std::string_view line = rest.substr(0, lf);
  if (!serial::utf8_valid(line)) return std::nullopt;
  return HeaderLine{line, lf + 1};
}

Result<CacheFormat, QueryError> parse_cache_data_line(std::string_view line) {
  constexpr std::string_view kOpen = "__DATA(";
  constexpr std::string_view kClose = ")__";
  if (line.size() < 10 || !line.starts_with(kOpen) || !line.ends_with(kClose))
    return err(QueryError("Invalid DATA delimiter"));
  auto f = parse_cache_format(line.substr(kOpen.size(), line.size() - kOpen.size() - kClose.size()));
  if (!f) return err(QueryError("Invalid DATA format: " + std::string(f.error())));
  return *f;
}

namespace {

// The storage let go of last (the largest, within bounds), one for the
// process: a spare per thread would hold up to its bound on every thread
// that ever read a file, for as long as the thread lives, and one released on
// a thread whose spare had already been destroyed (at the thread's exit)
// would be lost. Never destroyed itself (its members have no destructors),
// so storage released at any point of the process's exit still finds it.
struct SpareStorage {
  std::mutex lock;
  char* bytes = nullptr;
  std::size_t capacity = 0;
  // Set once the spare's storage was freed at the process's exit: whatever
  // is released after that is freed at once.
  bool closed = false;
};
static_assert(std::is_trivially_destructible_v<SpareStorage>);
constinit SpareStorage spare_storage;

// Frees the spare's storage when the process ends, so that none is left
// allocated behind it.
struct SpareStorageCloser {
  ~SpareStorageCloser() {
    char* bytes = nullptr;
    {
      std::lock_guard<std::mutex> hold(spare_storage.lock);
      bytes = std::exchange(spare_storage.bytes, nullptr);
      spare_storage.capacity = 0;
      spare_storage.closed = true;
    }
    delete[] bytes;
  }
};
const SpareStorageCloser spare_storage_closer;

// Room for `n` bytes, not filled: the spare when it is large enough;
// otherwise the spare goes first, so that the two are never held at once.
std::unique_ptr<char[], CacheStorageRelease> take_storage(std::size_t n) {
  char* bytes = nullptr;
  std::size_t capacity = 0;
  {
    std::lock_guard<std::mutex> hold(spare_storage.lock);
    bytes = std::exchange(spare_storage.bytes, nullptr);
    capacity = std::exchange(spare_storage.capacity, 0);
  }
  if (bytes != nullptr && capacity >= n)
    return std::unique_ptr<char[], CacheStorageRelease>(bytes, CacheStorageRelease{capacity});
  delete[] bytes;
  return std::unique_ptr<char[], CacheStorageRelease>(new char[n], CacheStorageRelease{n});
}

}  // namespace

void CacheStorageRelease::operator()(char* bytes) const noexcept {
  char* dropped = bytes;
  if (capacity <= kMaxSpareCacheStorage) {
    std::lock_guard<std::mutex> hold(spare_storage.lock);
    if (!spare_storage.closed && capacity > spare_storage.capacity) {
      dropped = std::exchange(spare_storage.bytes, bytes);
      spare_storage.capacity = capacity;
    }
  }
  delete[] dropped;
}

std::size_t spare_cache_storage_capacity() noexcept {
  std::lock_guard<std::mutex> hold(spare_storage.lock);
  return spare_storage.capacity;
}

Result<CacheFileContent, QueryError> read_cache_file(std::string_view call, const std::string& path) {
  auto unreadable = [&](std::string_view why) {
    return err(QueryError("Error reading cache file '" + serial::utf8_lossy(path) + "': " + std::string(why) + " " +
                          quoted_call(call)));
  };
  // Without blocking, so that a FIFO without a writer cannot hold the call;
  // on a regular file the flag changes nothing.
  int raw = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  while (raw < 0 && errno == EINTR) raw = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (raw < 0) return unreadable(os_error_text(errno));
  Fd fd(raw);
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) return unreadable(os_error_text(errno));
  if (!S_ISREG(st.st_mode)) return unreadable(not_regular_file_text(st.st_mode));
  const auto file_size = static_cast<std::size_t>(st.st_size);

  // The header first, and no more of the file than a header can take.
  CacheFileContent c;
  std::string head(std::min(file_size, call.size() + 1 + kHeaderTail), '\0');
  std::size_t got = 0;
  if (int e = read_up_to(fd.get(), head.data(), head.size(), got); e != 0) return unreadable(os_error_text(e));
  head.resize(got);
  std::string_view rest = head;
  auto invalid_header = [&] {
    return err(QueryError(std::string(kInvalidHeader) + " '" + serial::utf8_lossy(path) + "'"));
  };
  auto line1 = read_cache_header_line(rest);
  if (!line1) return invalid_header();
  const std::string line = call_line(call);
  if (line1->text != line) {
    // The carriage return of a line end written as CR LF is invisible in
    // the line shown: say it is there.
    if (line1->text.ends_with('\r') && line1->text.substr(0, line1->text.size() - 1) == line)
      return err(QueryError("Inconsistent function call from cache file '" + serial::utf8_lossy(path) +
                            "': its first line is the call but ends in a carriage return" + std::string(kCrLf)));
    return err(QueryError("Inconsistent function call from cache file '" + serial::utf8_lossy(path) +
                          "': it holds " + serial::utf8_lossy(line1->text)));
  }
  rest.remove_prefix(line1->consumed);
  auto line2 = read_cache_header_line(rest);
  if (!line2) return invalid_header();
  rest.remove_prefix(line2->consumed);
  auto line3 = read_cache_header_line(rest);
  if (!line3) return invalid_header();
  auto format = parse_cache_data_line(line3->text);
  if (!format) {
    const std::string& why = format.error().message();
    std::string text = why + " in cache file '" + serial::utf8_lossy(path) + "'";
    if (line3->text.ends_with('\r'))
      text += ": its third line ends in a carriage return" + std::string(kCrLf);
    else if (why.starts_with("Invalid DATA format")) {
      const std::string_view name = line3->text.substr(7, line3->text.size() - 10);
      text += ": its third line names " + (name.empty() ? std::string("no format") : serial::utf8_lossy(name)) +
              std::string(kFormatsRead);
    }
    return err(format.error().context(std::move(text)));
  }
  c.format = *format;
  rest.remove_prefix(line3->consumed);
  auto counts = parse_cache_counts_line(line2->text);
  if (!counts) {
    std::string text = "Invalid count and size line in cache file '" + serial::utf8_lossy(path) + "'";
    if (line2->text.ends_with('\r')) text += ": its second line ends in a carriage return" + std::string(kCrLf);
    return err(QueryError(std::move(text)));
  }
  c.data_offset = head.size() - rest.size();

  // The data section's length is known before a byte of it is held.
  auto cut_or_padded = [&](std::size_t follow) {
    return err(QueryError("Cache file '" + serial::utf8_lossy(path) + "' is cut or padded: its header says size=" +
                          std::to_string(counts->size) + " but " + std::to_string(follow) + " bytes of data follow"));
  };
  if (counts->size != file_size - c.data_offset) return cut_or_padded(file_size - c.data_offset);
  try {
    c.storage = take_storage(file_size);
  } catch (const std::bad_alloc&) {
    return unreadable(os_error_text(ENOMEM));
  }
  std::memcpy(c.storage.get(), head.data(), head.size());
  // A read at a time, so that a JSON section is checked while each read's
  // bytes are still in the cache rather than read back from memory later.
  const bool json = c.format == CacheFormat::JSON;
  serial::Utf8Stream utf8;
  auto data_so_far = [&] { return std::string_view(c.storage.get(), c.size).substr(c.data_offset); };
  c.size = head.size();
  while (c.size < file_size) {
    const std::size_t want = std::min(kCacheReadSize, file_size - c.size);
    if (int e = read_up_to(fd.get(), c.storage.get() + c.size, want, got); e != 0)
      return unreadable(os_error_text(e));
    c.size += got;
    if (json) utf8.arrived(data_so_far());
    if (got < want) break;
  }
  if (json) c.json_utf8 = utf8.finish(data_so_far());
  fd.close();
  // Cut while it was read.
  if (c.size != file_size) return cut_or_padded(c.size - c.data_offset);
  return c;
}

std::optional<CacheCounts> parse_cache_counts_line(std::string_view line) noexcept {
  // Decimal digits up to the next non-digit, into `out`; false for no digits
  // or a value beyond 64 bits.
  auto number = [&line](std::uint64_t& out) {
    std::size_t n = 0;
    out = 0;
    while (n < line.size() && line[n] >= '0' && line[n] <= '9') {
      if (__builtin_mul_overflow(out, 10u, &out) || __builtin_add_overflow(out, unsigned(line[n] - '0'), &out))
        return false;
      ++n;
    }
    line.remove_prefix(n);
    return n > 0;
  };
  auto literal = [&line](std::string_view text) {
    if (!line.starts_with(text)) return false;
    line.remove_prefix(text.size());
    return true;
  };
  CacheCounts c;
  if (!literal("count=") || !number(c.count) || !literal(", size=") || !number(c.size) || !line.empty())
    return std::nullopt;
  return c;
}

std::size_t remove_dead_writers_files(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return 0;
  const int dfd = ::dirfd(d);
  const pid_t self = ::getpid();
  std::size_t removed = 0;
  while (const dirent* e = ::readdir(d)) {
    const pid_t pid = hidden_file_writer(e->d_name);
    if (pid <= 0 || pid == self) continue;
    // A process that exists (or that we may not signal) may still be writing.
    if (::kill(pid, 0) == 0 || errno != ESRCH) continue;
    struct stat st{};
    if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    if (::unlinkat(dfd, e->d_name, 0) == 0) ++removed;
  }
  ::closedir(d);
  return removed;
}

Result<void, QueryError> write_cache_file(std::string_view call, const std::string& path, std::uint64_t count,
                                          CacheFormat format, const std::function<void(std::string&)>& encode) {
  const std::string shown = serial::utf8_lossy(path);
  if (path.find('\0') != std::string::npos) {
    report_open(call, shown, "invalid input parameter");
    return {};
  }
  // An existing file stands: nothing to encode or write.
  struct stat st{};
  if (::lstat(path.c_str(), &st) == 0) return {};

  const std::string dir = directory_to_open(directory_part(path));
  const std::string hidden = hidden_sibling(path);
  int raw = open_hidden(hidden);
  if (raw < 0 && (errno == ENOENT || errno == ENOTDIR)) {
    // The directory is missing, or a file stands where it or a parent
    // should be: a result is never dropped for want of it.
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec)
      return err(QueryError("Cannot create the cache directory '" + serial::utf8_lossy(dir) +
                            "': " + os_error_text(ec.value())));
    raw = open_hidden(hidden);
  }
  if (raw < 0) {
    report_open(call, shown, open_error_kind(errno));
    return {};
  }
  Fd fd(raw);
  if (first_write_into(dir)) remove_dead_writers_files(dir);

  std::string data;
  if (format == CacheFormat::JSON) data.reserve(128);
  encode(data);
  std::string header;
  header.reserve(call.size() + 64);
  header += call_line(call);
  header += "\ncount=";
  header += std::to_string(count);
  header += ", size=";
  header += std::to_string(data.size());
  header += "\n__DATA(";
  header += cache_format_text(format);
  header += ")__\n";

  auto written = write_all(fd.get(), header);
  if (written) written = write_all(fd.get(), data);
  // The data reaches the disk before the name does, so a power loss never
  // publishes a file whose bytes are missing.
  if (written) {
    if (int e = sync_fd(fd.get()); e != 0) written = err(os_error_text(e));
  }
  int close_error = fd.close();
  if (written && close_error != 0) written = err(os_error_text(close_error));
  if (!written) {
    ::unlink(hidden.c_str());
    report_write(call, shown, written.error());
    return {};
  }
  int e = publish(hidden, path);
  if (e != 0) {
    ::unlink(hidden.c_str());
    if (e != EEXIST) report_open(call, shown, open_error_kind(e));
    return {};
  }
  if (int de = sync_directory(dir); de != 0) report_write(call, shown, os_error_text(de));
  return {};
}

}  // namespace dva::vediduzo
