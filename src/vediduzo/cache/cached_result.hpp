// Reading, writing and comparing one cached result of type R (a list of
// rows, an optional row or an optional list of rows; each row a described
// record). MessagePack writes records as arrays of their fields; JSON is
// the indented layout in files and the compact one for comparisons.
#pragma once

#include <cstdint>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "serial/serial.hpp"
#include "serial/utf8.hpp"
#include "vediduzo/cache/cache_file.hpp"

namespace dva::vediduzo {

// Where byte `at` of a JSON data section starting at `start` of `text` lies,
// as a reading error's path: "[i]" for the row holding it, "[i].<field>"
// for a row's member holding it; empty outside every row, and where a row
// before the byte is not well-formed (the row holding it is not known).
std::string json_row_field_at(std::string_view text, std::size_t start, std::size_t at);

// A JSON reading error at a byte the eye does not see (a form feed between
// tokens, a byte-order mark before the data) says what stands there: the
// reader's own words ("key must be a string", "expected value") would
// leave the user looking for a fault in text that looks right.
void explain_invisible_json_byte(serial::Error& e, std::string_view text);

// A MessagePack data section that goes on after its value: a list whose
// header says fewer rows than follow it, or bytes appended to the data,
// would otherwise read as the rows before them. `rows` is the list's length
// when the value is one.
serial::Error msgpack_trailing_bytes(std::size_t consumed, std::size_t size, std::optional<std::size_t> rows);

// A refusal of a MessagePack data section says where the refused value
// stands, as JSON's say their line and column: " at byte 57 of the data
// section", counted from its first byte as 0 (not said past the 4 GiB the
// value tree counts).
serial::Error msgpack_refusal_at(const serial::Value& root, serial::Error e);

// One MessagePack value that takes the whole data section (read as
// serial::from_msgpack reads it, straight from the bytes where that road
// takes it, else through its tree, which alone words a fault).
template <class R>
Result<R, serial::Error> decode_whole_msgpack(std::string_view bytes) {
  std::optional<R> out;
  std::size_t consumed = 0;
  if constexpr (serial::MsgpackDirect<R>) {
    if (serial::msgpack_direct_ready<R>()) {
      out.emplace();
      serial::MsgpackCursor c(bytes, serial::kMsgpackDepthBudget);
      if (serial::Codec<R>::read_msgpack(c, *out))
        consumed = bytes.size() - c.left();
      else
        out.reset();
    }
  }
  if (!out) {
    serial::MsgpackDocument doc = serial::parse_msgpack_document(bytes, serial::kMsgpackDepthBudget);
    const serial::ReadContext ctx{serial::Source::MsgPack, {}, serial::NullText::UnitValue, true};
    Result<R, serial::Error> read = serial::read_document<R>(doc.root, ctx);
    if (!read) return err(msgpack_refusal_at(doc.root, std::move(read).error()));
    out.emplace(std::move(read).value());
    consumed = doc.consumed;
  }
  if (consumed != bytes.size()) {
    std::optional<std::size_t> rows;
    if constexpr (requires { out->size(); }) rows = out->size();
    return err(msgpack_trailing_bytes(consumed, bytes.size(), rows));
  }
  return std::move(*out);
}

// A data section in `format`, with a JSON section's UTF-8 already checked:
// `utf8` is utf8_check's verdict on it (read_cache_file's json_utf8). See
// decode_cached_data.
template <class R>
Result<R, serial::Error> decode_checked_cached_data(CacheFormat format, std::string_view text, std::size_t start,
                                                    const serial::Utf8Check& utf8) {
  if (format == CacheFormat::MessagePack) return decode_whole_msgpack<R>(text.substr(start));
  if (!utf8.ok)
    return err(serial::Error{serial::utf8_error_text(utf8), false,
                             json_row_field_at(text, start, start + utf8.valid_up_to)});
  auto r = serial::from_json_at<R>(text, start, serial::NullText::Null);
  if (!r) explain_invisible_json_byte(r.error(), text);
  return r;
}

// A data section in `format`: the bytes of `text` from `start` on (text may
// be the whole file, or the data section alone with start 0); no partial
// result ever. A JSON section is read as it goes, each row through a tree of
// its own (serial::from_json_at), with positions counted from the text's
// first byte; one that is not UTF-8 fails with the sequence's description
// (its index counted in the section) at the row and field that hold it.
template <class R>
Result<R, serial::Error> decode_cached_data(CacheFormat format, std::string_view text, std::size_t start = 0) {
  const serial::Utf8Check utf8 =
      format == CacheFormat::JSON ? serial::utf8_check(text.substr(start)) : serial::Utf8Check{};
  return decode_checked_cached_data<R>(format, text, start, utf8);
}

// The decoder's message said of the file, and of the row and field where
// it arose: "Cache file '<path>', row 3, field `lp_amount`: <message>".
QueryError cached_data_error(const std::string& path, const serial::Error& e);

// A data section too large to decode in the memory left.
QueryError cached_data_out_of_memory(std::string_view call, const std::string& path);

template <class R>
Result<R, QueryError> read_cached_result(std::string_view call, const std::string& path) {
  DVA_TRY(CacheFileContent file, read_cache_file(call, path));
  try {
    Result<R, serial::Error> r =
        decode_checked_cached_data<R>(file.format, file.bytes(), file.data_offset, file.json_utf8);
    if (!r) return err(cached_data_error(path, r.error()));
    return std::move(r).value();
  } catch (const std::bad_alloc&) {
    return err(cached_data_out_of_memory(call, path));
  }
}

template <class R>
void encode_cached_data(std::string& out, const R& data, CacheFormat format) {
  if (format == CacheFormat::MessagePack)
    serial::write_msgpack_bytes(out, data, true);
  else
    serial::write_json_text(out, data, serial::Layout::Pretty);
}

// Fails only when the file's missing directory cannot be created
// (write_cache_file); every other failure is an error event.
template <class R>
Result<void, QueryError> write_cached_result(std::string_view call, const std::string& path, std::uint64_t count,
                                             const R& data, CacheFormat format) {
  return write_cache_file(call, path, count, format,
                          [&](std::string& out) { encode_cached_data(out, data, format); });
}

// A uniformly drawn id from this thread's generator (seeded by the system's
// entropy source on the thread's first draw).
std::uint32_t draw_mismatch_id() noexcept;

// "<cache path>.mismatch_<ID>" + suffix (".ref.json" / ".call.json").
std::string mismatch_path(const std::string& cache_path, std::uint32_t id, std::string_view suffix);

// Compares the compact JSON texts of the two results; on a difference draws
// an id and writes the pair of mismatch files (indented JSON, the stored
// result first), whatever becomes of either write.
template <class R>
std::optional<std::uint32_t> report_cache_mismatch(std::string_view call, const std::string& cache_path,
                                                   const R& cached, const R& fresh) {
  std::string a = serial::to_json_text(cached);
  std::string b = serial::to_json_text(fresh);
  if (a == b) return std::nullopt;
  std::uint32_t id = draw_mismatch_id();
  // The pair lies beside the cache file just read, so its directory exists:
  // any failure here is an event, and the id is returned whatever happened.
  (void)write_cached_result(call, mismatch_path(cache_path, id, ".ref.json"), 0, cached, CacheFormat::JSON);
  (void)write_cached_result(call, mismatch_path(cache_path, id, ".call.json"), 0, fresh, CacheFormat::JSON);
  return id;
}

}  // namespace dva::vediduzo
