// Cache files: three header lines (the call text, "count=<n>, size=<bytes>",
// "__DATA(<format>)__") and the data section in the format line 3 names.
//
// Reading checks, in order: the entry opens, without blocking, and is a
// regular file ("Error reading cache file '<path>': <why> <call>", where why
// is the system's error, "Is a directory (os error 21)" for a directory, or
// "Is a FIFO, not a regular file" and the like for other kinds, so that
// nothing waits on a FIFO or reads a device), line 1 exists ("Invalid header
// from cache file '<path>'") and is the call text ("Inconsistent function
// call from cache file '<path>': it holds <line 1>", or, for the call's
// line ended by CR LF, "...: its first line is the call but ends in a
// carriage return (CR LF), where each header line ends in a line feed
// alone"), lines 2 and 3 exist (the header text again), line 3 names a
// format ("Invalid DATA delimiter in cache file '<path>'", "Invalid DATA
// format: Matching variant not found in cache file '<path>': its third line
// names <name>, where MessagePack or JSON is read (in this letter case)",
// the first part alone being the cause), line 2 reads "count=<n>,
// size=<bytes>" ("Invalid count and size line in cache file '<path>'"); a
// line 2 or 3 refused for its carriage return says so, as line 1 does. The
// file's length leaves exactly
// <bytes> bytes of data ("Cache file '<path>' is cut or padded: its header
// says size=<bytes> but <m> bytes of data follow"), so a file cut or padded
// after its header is never read as fewer or more rows. Only then is the
// data section read, into memory of the file's length (a failure there, and
// any failure to read, is "Error reading cache file '<path>': <system error>
// <call>"). The header is looked for in the first 4 KiB past the call's
// length: a longer one is "Invalid header from cache file '<path>'". The count is not
// compared with the rows: every writer records 0 there.
//
// Writing never replaces or exposes a partial file: the whole file goes to a
// hidden file ".cache-write-<pid>-<16 hex digits>" of the same directory (a
// name no cache or mismatch file takes), is flushed to stable storage, and is
// then published under its final name only if nothing exists there, after
// which the directory is flushed too. An existing file is left alone
// silently; every other failure is an error event (target
// "razoradive::cache_logger") naming the final path, and the hidden file is
// removed. A missing directory is created with its parents; one that cannot
// be created (a file stands in its place or in a parent's, say) fails the
// write ("Cannot create the cache directory '<dir>': <system error>"), the
// one failure returned rather than reported. The first
// write of a process into a directory removes the hidden files that writers
// since dead (killed mid-write) left there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "serial/utf8.hpp"
#include "vediduzo/cache/settings.hpp"
#include "vediduzo/query_error.hpp"

namespace dva::vediduzo {

// The next header line of `rest` (the bytes before the first line feed, which
// must be UTF-8) and the bytes it takes, its line feed included; nothing when
// there is no line feed or the line is not UTF-8.
struct HeaderLine {
  std::string_view text;
  std::size_t consumed = 0;
};
std::optional<HeaderLine> read_cache_header_line(std::string_view rest) noexcept;

// The format named by line 3 (without its line feed).
Result<CacheFormat, QueryError> parse_cache_data_line(std::string_view line);

// A cache file read whole and checked against the call: the format and where
// its data section starts.
// The bytes are held in storage that is never filled before the file's
// bytes are read into it (a long file is written once, not twice). The
// storage let go of last is kept, the largest and up to 64 MiB, one for the
// whole process, for the next file read on any thread: the chunks of a long
// range then write pages already mapped instead of faulting fresh ones in,
// and hold no more at their peak.
inline constexpr std::size_t kMaxSpareCacheStorage = std::size_t{64} << 20;
struct CacheStorageRelease {
  std::size_t capacity = 0;
  void operator()(char* bytes) const noexcept;
};
// The size of the storage kept for the next file read (0 when none is).
std::size_t spare_cache_storage_capacity() noexcept;
// The file is read kCacheReadSize bytes at a time after its header's
// reach (the call's length, a line feed and kCacheHeaderTail bytes), and a
// JSON data section is checked as UTF-8 a read at a time, while each read's
// bytes are still in the cache: `json_utf8` is utf8_check's verdict on the
// whole section (ok for MessagePack, which is not checked here).
inline constexpr std::size_t kCacheHeaderTail = 4096;
inline constexpr std::size_t kCacheReadSize = std::size_t{256} << 10;
struct CacheFileContent {
  std::unique_ptr<char[], CacheStorageRelease> storage;
  std::size_t size = 0;
  std::size_t data_offset = 0;
  CacheFormat format = CacheFormat::MessagePack;
  serial::Utf8Check json_utf8;
  std::string_view bytes() const noexcept { return std::string_view(storage.get(), size); }
  std::string_view data() const noexcept { return bytes().substr(data_offset); }
};
Result<CacheFileContent, QueryError> read_cache_file(std::string_view call, const std::string& path);

// "<system message> (os error <n>)".
std::string os_error_text(int errnum);

// The numbers of line 2, "count=<n>, size=<bytes>" (decimal digits only);
// nothing when the line has another form.
struct CacheCounts {
  std::uint64_t count = 0;
  std::uint64_t size = 0;
};
std::optional<CacheCounts> parse_cache_counts_line(std::string_view line) noexcept;

// Writes the file at `path` once: `encode` appends the data section to the
// buffer it is given. Fails only when the file's missing directory cannot be
// created; every other failure is an error event.
Result<void, QueryError> write_cache_file(std::string_view call, const std::string& path, std::uint64_t count,
                                          CacheFormat format, const std::function<void(std::string&)>& encode);

// Removes the hidden files of `dir` named ".cache-write-<pid>-<16 upper-case
// hex digits>" whose writer process no longer exists (a live process, ours
// included, keeps its files; so does one the system will not let us signal).
// Only regular files are removed; failures are ignored. Returns how many
// were removed.
std::size_t remove_dead_writers_files(const std::string& dir);

}  // namespace dva::vediduzo
