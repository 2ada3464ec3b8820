/*
 * Steps a simulator to its end, gathers its observation records and renders them as CSV text,
 * indented JSON text or rows per field. write_outputs_csv and outputs_to_json run the whole chain:
 * collect_run_columns drains the run loop, column_names asks the parameters for names, and
 * csv_text or json_text does the writing. The overloads taking NamedSeries first build columns
 * through columns_of and then share the same writers. Columns and names are parallel lists tied by
 * index; the text writers sort positions through by_name and leave both lists as they are.
 */
#include "simulator/outputs.hpp"

#include <algorithm>
#include <charconv>
#include <utility>

#include "base/fault.hpp"
#include "base/float_text.hpp"
#include "clock/errors.hpp"
#include "serial/json.hpp"
#include "simulator/run_loop.hpp"

namespace dva::simulator {

namespace {

// The reference points into the simulator's shared state, so it holds only while that state keeps
// its parameter set. A missing set goes to dva::stop and not into a Result.
const microlang::SealedParameters& parameters_of(const Simulator& sim) {
  if (!sim.shared_state.parameters) dva::stop("the shared state holds no parameter set");
  return *sim.shared_state.parameters;
}

Result<std::int64_t, ChainedError> unix_time(const clock::SimulationTime& time, std::uint64_t block) {
  auto t = time.try_timestamp_at_block(block);
  if (!t) return err(std::move(t).error().into_error());
  return t.value().unix_seconds();
}

// Positions of the names in ascending byte order, equal names in their order.
std::vector<std::size_t> by_name(const std::vector<std::string>& names) {
  // Sorting positions instead of names gives one order that indexes both names and columns: {"b",
  // "a", "b"} yields {1, 0, 2}, and the stable sort is what keeps 0 before 2.
  std::vector<std::size_t> order(names.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return names[a] < names[b]; });
  return order;
}

template <class I>
void append_integer(std::string& out, I v) {
  // A 64-bit integer takes at most 20 characters, sign included, so 24 are enough and the error
  // code of to_chars is left unread.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

}  // namespace

Result<ObserverOutputs, ChainedError> collect_run_outputs(Simulator& sim) {
  ObserverOutputs outputs;
  // An empty record marks the end of the run and is the only successful way out; an error from the
  // loop returns at once and drops what was merged so far.
  while (true) {
    DVA_TRY(std::optional<SingleStepObservables> record, simulation_run_loop(sim));
    if (!record) return outputs;
    outputs.merge(*record);
  }
}

template <class V>
Result<OutputColumns<V>, ChainedError> collect_run_columns(Simulator& sim) {
  OutputColumns<V> columns;
  while (true) {
    DVA_TRY(std::optional<SingleStepObservables> record, simulation_run_loop(sim));
    if (!record) {
      // Called once, after the last merge and before the columns leave this function; a failing
      // run returns earlier and never gets here.
      columns.finish();
      return columns;
    }
    columns.merge(*record);
  }
}
// The template's body lives in this source file, so other files can link only against the value
// types instantiated here; a new one needs its own line.
template Result<OutputColumns<double>, ChainedError> collect_run_columns(Simulator&);
template Result<OutputColumns<Decimal>, ChainedError> collect_run_columns(Simulator&);

// Each result points at a series inside `outputs`, so `outputs` must outlive the returned list and
// stay unchanged while it is used.
Result<std::vector<NamedSeries>, ChainedError> named_series(const ObserverOutputs& outputs,
                                                            const microlang::SealedParameters& parameters) {
  std::vector<NamedSeries> out;
  out.reserve(outputs.series.size());
  for (const auto& entry : outputs.series) {
    DVA_TRY(std::string name, parameters.metric_to_str(entry.key));
    out.push_back(NamedSeries{std::move(name), &entry.value});
  }
  return out;
}

// Names come out in column order, so that names[i] belongs to columns()[i], which the writers rely
// on. The first name the parameters refuse ends the call with that error.
template <class V>
Result<std::vector<std::string>, ChainedError> column_names(const OutputColumns<V>& columns,
                                                           const microlang::SealedParameters& parameters) {
  std::vector<std::string> out;
  out.reserve(columns.columns().size());
  for (const auto& c : columns.columns()) {
    DVA_TRY(std::string name, parameters.metric_to_str(c.field));
    out.push_back(std::move(name));
  }
  return out;
}
template Result<std::vector<std::string>, ChainedError> column_names(const OutputColumns<double>&,
                                                                     const microlang::SealedParameters&);
template Result<std::vector<std::string>, ChainedError> column_names(const OutputColumns<Decimal>&,
                                                                     const microlang::SealedParameters&);

// Keeps one entry per block, even for a block without a time, so that a point's row number can
// index the result directly.
std::vector<std::optional<std::int64_t>> row_times(const std::vector<std::uint64_t>& blocks,
                                                   const clock::SimulationTime& time) {
  std::vector<std::optional<std::int64_t>> out;
  out.reserve(blocks.size());
  for (std::uint64_t b : blocks) {
    auto t = time.try_timestamp_at_block(b);
    out.push_back(t ? std::optional<std::int64_t>(t.value().unix_seconds()) : std::nullopt);
  }
  return out;
}

void append_csv_record(std::string& out, const std::vector<std::string_view>& fields) {
  bool first = true;
  for (std::string_view f : fields) {
    if (!first) out += ',';
    first = false;
    if (f.find_first_of(",\"\r\n") == std::string_view::npos) {
      out += f;
      continue;
    }
    out += '"';
    for (char c : f) {
      // A quote inside the field is written twice: a"b comes out as "a""b".
      if (c == '"') out += '"';
      out += c;
    }
    out += '"';
  }
  out += '\n';
}

Result<std::string, ChainedError> csv_text(const OutputColumns<Decimal>& columns, const std::vector<std::string>& names,
                                           const clock::SimulationTime& time) {
  const auto order = by_name(names);
  const auto& all = columns.columns();
  // The distinct blocks of all points, ascending: the rows themselves while
  // they arrived in block order (every row then holds a point).
  std::vector<std::uint64_t> blocks;
  if (columns.in_block_order()) {
    blocks = columns.row_blocks();
  } else {
    for (const auto& c : all) {
      for (std::size_t i = 0; i < c.size(); ++i) blocks.push_back(columns.block_of(c, i));
    }
    // Columns share blocks, and unique drops only neighbouring duplicates, so the sort must come
    // first: points at 5, 7 and 3, 5 give the rows 3, 5, 7.
    std::sort(blocks.begin(), blocks.end());
    blocks.erase(std::unique(blocks.begin(), blocks.end()), blocks.end());
  }

  std::string out;
  std::vector<std::string_view> header{"block_number", "block_timestamp"};
  for (std::size_t i : order) header.push_back(names[i]);
  append_csv_record(out, header);

  // Every block's time first: the first block without one fails the text.
  std::vector<std::int64_t> seconds(blocks.size());
  for (std::size_t r = 0; r < blocks.size(); ++r) {
    DVA_TRY(seconds[r], unix_time(time, blocks[r]));
  }

  // Records are written kTileRows at a time, column after column into one
  // buffer per record, so that a column is visited once per tile and its
  // values are read in order, not once per record at scattered places. No
  // cell needs quoting: digits, ".", "-", "NaN" and "<missing>".
  constexpr std::size_t kTileRows = 16;
  std::vector<std::string> records(kTileRows);
  std::vector<std::size_t> next(all.size(), 0);  // per column, its first point not yet written
  std::vector<std::size_t> run(all.size(), 0);   // per column, the run of that point
  char text[Decimal::kMaxTextSize];
  for (std::size_t r0 = 0; r0 < blocks.size(); r0 += kTileRows) {
    // The last tile may be short: 40 blocks are written as 16, 16 and 8 records.
    const std::size_t rows = std::min(kTileRows, blocks.size() - r0);
    for (std::size_t k = 0; k < rows; ++k) {
      std::string& record = records[k];
      record.clear();
      append_integer(record, blocks[r0 + k]);
      record += ',';
      append_integer(record, seconds[r0 + k]);
    }
    for (std::size_t i : order) {
      const auto& c = all[i];
      std::size_t& at = next[i];
      std::size_t& j = run[i];
      // A run's text is written once a tile and copied for its points.
      std::size_t size = 0;
      for (std::size_t k = 0; k < rows; ++k) {
        std::string& record = records[k];
        record += ',';
        // The column's cursor moves only on a match, so its points must come in ascending block
        // order, one per block, for all of them to be written.
        if (at < c.size() && columns.block_of(c, at) == blocks[r0 + k]) {
          // run_end is exclusive: with runs ending at 3 and 5, point 3 moves j from run 0 to run
          // 1. Zeroing the size marks the buffered text as stale.
          while (c.run_end(j) <= at) {
            ++j;
            size = 0;
          }
          // The buffer is shared by all columns, so the size starts at 0 for each column in each
          // tile, and the run's text is written again even when the run began in an earlier tile.
          if (size == 0) size = c.values[j].write(text);
          record.append(text, size);
          ++at;
        } else {
          record += "<missing>";
        }
      }
    }
    for (std::size_t k = 0; k < rows; ++k) {
      out += records[k];
      out += '\n';
    }
  }
  return out;
}

Result<std::string, ChainedError> json_text(const OutputColumns<double>& columns, const std::vector<std::string>& names,
                                            const clock::SimulationTime& time) {
  const auto order = by_name(names);
  const auto& all = columns.columns();
  // The indented layout of the JSON writer: one member or element a line,
  // two blanks a level, "[]" for an empty array, no final line feed.
  constexpr std::string_view kElement = ",\n      ";
  // Every row's timestamp element, written once for all the series.
  const auto& blocks = columns.row_blocks();
  std::string stamps;
  std::vector<std::size_t> stamp_at(blocks.size(), 0);
  // A byte is enough: the separator has 8 characters and the number at most 20. For the same
  // reason a stored stamp never has size 0, which leaves 0 free as the mark.
  std::vector<std::uint8_t> stamp_size(blocks.size(), 0);  // 0: the block has no time
  for (std::size_t r = 0; r < blocks.size(); ++r) {
    auto t = time.try_timestamp_at_block(blocks[r]);
    // No failure yet: a row without a time matters only if some series has a point in it, which is
    // checked when that point is written.
    if (!t) continue;
    stamp_at[r] = stamps.size();
    stamps += kElement;
    append_integer(stamps, t.value().unix_seconds());
    stamp_size[r] = static_cast<std::uint8_t>(stamps.size() - stamp_at[r]);
  }
  std::size_t estimate = 2;
  // Only a reservation, since the string grows if it falls short. A 4-letter name with 10 points
  // counts 4 + 64 + 10 * (16 + 30) = 528.
  for (std::size_t i : order) estimate += names[i].size() + 64 + all[i].size() * (kElement.size() * 2 + 30);
  std::string out;
  out.reserve(estimate);

  // Without this return, the general path would give "{" and "}" on separate lines.
  if (order.empty()) return std::string("{}");
  out += '{';
  bool first = true;
  for (std::size_t i : order) {
    const auto& c = all[i];
    if (!first) out += ',';
    first = false;
    out += "\n  ";
    serial::append_json_string(out, names[i]);
    out += ": {\n    \"block_timestamps\": [";
    for (std::size_t k = 0; k < c.size(); ++k) {
      const std::uint32_t r = c.row(k);
      if (stamp_size[r] == 0) {
        // The first pass kept no error, so the clock is asked again to obtain it and DVA_TRY
        // returns it. The stop below is reached only if the two answers differ.
        DVA_TRY(std::int64_t unused, unix_time(time, blocks[r]));
        (void)unused;
        dva::stop("a block's time was missing, then found");
      }
      const std::size_t skip = k == 0 ? 1 : 0;  // no "," before the first element
      out.append(stamps, stamp_at[r] + skip, stamp_size[r] - skip);
    }
    // An array without elements closes on its own line, giving "[]"; otherwise the bracket goes on
    // a new line.
    out += c.size() == 0 ? "],\n    \"values\": [" : "\n    ],\n    \"values\": [";
    // A run's text is written once and copied for its points.
    std::string text;
    for (std::size_t j = 0; j < c.runs(); ++j) {
      text.assign(kElement);
      if (!append_float_json(text, c.values[j])) text += "null";
      const std::size_t end = c.run_end(j);
      std::size_t k = c.starts[j];
      if (k == 0) {  // no "," before the first element
        // Copies from index 1 to the end, not one character. A first run covering points 0 to 2 is
        // thus written once without its comma and twice with it.
        out.append(text, 1);
        ++k;
      }
      for (; k < end; ++k) out += text;
    }
    out += c.size() == 0 ? "]\n  }" : "\n    ]\n  }";
  }
  out += "\n}";
  return out;
}

std::vector<FieldRows> dictionary_rows(const OutputColumns<double>& columns, const std::vector<std::string>& names,
                                       const clock::SimulationTime& time) {
  const auto times = row_times(columns.row_blocks(), time);
  std::vector<FieldRows> out;
  out.reserve(names.size());
  // Fields keep the order of `names`, with no sorting, and there must be a column for every name.
  for (std::size_t i = 0; i < names.size(); ++i) {
    const auto& c = columns.columns()[i];
    FieldRows rows{names[i], {}, {}};
    std::size_t j = 0;  // the run of point k
    for (std::size_t k = 0; k < c.size(); ++k) {
      while (c.run_end(j) <= k) ++j;
      const auto& t = times[c.row(k)];
      if (!t) continue;  // a point the clock cannot place is left out
      // Both lists grow together, after the check for a time, so that equal indexes always mean
      // the same point.
      rows.block_timestamps.push_back(*t);
      rows.values.push_back(c.values[j]);
    }
    out.push_back(std::move(rows));
  }
  return out;
}

namespace {
// Appends one name for each series added, in the same order, so `names` should start empty. The
// `points` of every series is dereferenced and must not be null.
template <class V>
OutputColumns<V> columns_of(const std::vector<NamedSeries>& series, std::vector<std::string>& names) {
  OutputColumns<V> columns;
  for (const auto& s : series) {
    columns.add_series(*s.points);
    names.push_back(s.name);
  }
  return columns;
}
}  // namespace

Result<std::string, ChainedError> csv_text(std::vector<NamedSeries> series, const clock::SimulationTime& time) {
  std::vector<std::string> names;
  const auto columns = columns_of<Decimal>(series, names);
  return csv_text(columns, names, time);
}

Result<std::string, ChainedError> json_text(std::vector<NamedSeries> series, const clock::SimulationTime& time) {
  std::vector<std::string> names;
  const auto columns = columns_of<double>(series, names);
  return json_text(columns, names, time);
}

std::vector<FieldRows> dictionary_rows(const std::vector<NamedSeries>& series, const clock::SimulationTime& time) {
  std::vector<std::string> names;
  const auto columns = columns_of<double>(series, names);
  return dictionary_rows(columns, names, time);
}

// The run advances `sim` itself, so the call uses the simulator up. Names and clock are read only
// after the run has ended, from the state it left behind.
Result<std::string, ChainedError> write_outputs_csv(Simulator& sim) {
  DVA_TRY(OutputColumns<Decimal> columns, collect_run_columns<Decimal>(sim));
  DVA_TRY(std::vector<std::string> names, column_names(columns, parameters_of(sim)));
  return csv_text(columns, names, sim.time);
}

// Same order of steps as the CSV form, but collecting doubles, the value type json_text takes.
Result<std::string, ChainedError> outputs_to_json(Simulator& sim) {
  DVA_TRY(OutputColumns<double> columns, collect_run_columns<double>(sim));
  DVA_TRY(std::vector<std::string> names, column_names(columns, parameters_of(sim)));
  return json_text(columns, names, sim.time);
}

}  // namespace dva::simulator
