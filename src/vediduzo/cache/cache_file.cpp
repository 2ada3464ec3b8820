#include "vediduzo/cache/cache_file.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/log.hpp"
#include "serial/utf8.hpp"

namespace dva::vediduzo {

namespace {

constexpr std::string_view kInvalidHeader = "Invalid header from cache file";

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

// The whole descriptor's content; the error number on failure.
int read_all(int fd, std::string& out) {
  struct stat st{};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
    out.reserve(static_cast<std::size_t>(st.st_size) + 1);
  char chunk[65536];
  for (;;) {
    std::size_t room = out.capacity() - out.size();
    if (room >= sizeof chunk) {
      // Read straight into the string's spare capacity.
      std::size_t old = out.size();
      out.resize(out.capacity());
      ssize_t n = ::read(fd, out.data() + old, room);
      if (n < 0) {
        out.resize(old);
        if (errno == EINTR) continue;
        return errno;
      }
      out.resize(old + static_cast<std::size_t>(n));
      if (n == 0) return 0;
      continue;
    }
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return 0;
    out.append(chunk, static_cast<std::size_t>(n));
  }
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
  report("Error opening file for " + std::string(call) + " in '" + std::string(shown) + "': " + std::string(kind));
}

void report_write(std::string_view call, std::string_view shown, const std::string& error) {
  report("Error serializing data for " + std::string(call) + " in '" + std::string(shown) + "': " + error);
}

// A hidden name in the directory of `path`: it begins with ".", which no call
// name does, so no reader or writer of cache files ever takes it.
std::string hidden_sibling(const std::string& path) {
  thread_local std::mt19937_64 gen{std::random_device{}()};
  std::size_t slash = path.rfind('/');
  std::string out = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  char tail[64];
  std::snprintf(tail, sizeof tail, ".cache-write-%ld-%016llX", static_cast<long>(::getpid()),
                static_cast<unsigned long long>(gen()));
  out += tail;
  return out;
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

Result<CacheFileContent, QueryError> read_cache_file(std::string_view call, const std::string& path) {
  int raw = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  while (raw < 0 && errno == EINTR) raw = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (raw < 0)
    return err(QueryError("Error reading cache file '" + serial::utf8_lossy(path) + "': " + os_error_text(errno) +
                          " " + std::string(call)));
  Fd fd(raw);
  CacheFileContent c;
  if (int e = read_all(fd.get(), c.bytes); e != 0) return err(QueryError(os_error_text(e)));
  fd.close();

  std::string_view rest = c.bytes;
  auto line1 = read_cache_header_line(rest);
  if (!line1) return err(QueryError(std::string(kInvalidHeader)));
  if (line1->text != call) return err(QueryError("Inconsistent function call from cache file"));
  rest.remove_prefix(line1->consumed);
  auto line2 = read_cache_header_line(rest);
  if (!line2) return err(QueryError(std::string(kInvalidHeader)));
  rest.remove_prefix(line2->consumed);
  auto line3 = read_cache_header_line(rest);
  if (!line3) return err(QueryError(std::string(kInvalidHeader)));
  DVA_TRY(c.format, parse_cache_data_line(line3->text));
  rest.remove_prefix(line3->consumed);
  c.data_offset = c.bytes.size() - rest.size();
  return c;
}

void write_cache_file(std::string_view call, const std::string& path, std::uint64_t count, CacheFormat format,
                      const std::function<void(std::string&)>& encode) {
  const std::string shown = serial::utf8_lossy(path);
  if (path.find('\0') != std::string::npos) return report_open(call, shown, "invalid input parameter");
  // An existing file stands: nothing to encode or write.
  struct stat st{};
  if (::lstat(path.c_str(), &st) == 0) return;

  const std::string hidden = hidden_sibling(path);
  int raw = ::open(hidden.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  while (raw < 0 && errno == EINTR) raw = ::open(hidden.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (raw < 0) return report_open(call, shown, open_error_kind(errno));
  Fd fd(raw);

  std::string data;
  if (format == CacheFormat::JSON) data.reserve(128);
  encode(data);
  std::string header;
  header.reserve(call.size() + 64);
  header += call;
  header += "\ncount=";
  header += std::to_string(count);
  header += ", size=";
  header += std::to_string(data.size());
  header += "\n__DATA(";
  header += cache_format_text(format);
  header += ")__\n";

  auto written = write_all(fd.get(), header);
  if (written) written = write_all(fd.get(), data);
  int close_error = fd.close();
  if (written && close_error != 0) written = err(os_error_text(close_error));
  if (!written) {
    ::unlink(hidden.c_str());
    return report_write(call, shown, written.error());
  }
  int e = publish(hidden, path);
  if (e == 0) return;
  ::unlink(hidden.c_str());
  if (e != EEXIST) report_open(call, shown, open_error_kind(e));
}

}  // namespace dva::vediduzo
