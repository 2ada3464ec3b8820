// The outputs of a whole run: every observation record of the run merged
// into one set of series, then written as CSV text, indented JSON text or
// per-field rows for a dictionary. Nothing is written before the run has
// ended; a failing run gives its error and no output.
//
// Every form keys a field by its composed metric name. CSV and JSON order
// the fields by the bytes of their names (a prefix first); the rows keep the
// series' own order. Times are Unix seconds of the block's time on the
// simulation's clock.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/result.hpp"
#include "engine/observation.hpp"
#include "microlang/parameters.hpp"
#include "simulator/output_columns.hpp"
#include "simulator/simulator.hpp"

namespace dva::simulator {

// Steps the simulator to its end, merging each observation record.
Result<ObserverOutputs, ChainedError> collect_run_outputs(Simulator& sim);
// The same run collected into columns (doubles for JSON and the dictionary,
// decimals for CSV).
template <class V>
Result<OutputColumns<V>, ChainedError> collect_run_columns(Simulator& sim);
// The run as CSV: "block_number", "block_timestamp", then one column per
// field; a cell is the value's decimal text with every digit of its scale,
// "NaN" for an absent value, "<missing>" where the field has no point. A
// block without a time on the clock fails with the clock's error.
Result<std::string, ChainedError> write_outputs_csv(Simulator& sim);
// The run as indented JSON: per field {"block_timestamps": [...], "values":
// [...]}, values as doubles (null when absent). A block without a time fails.
Result<std::string, ChainedError> outputs_to_json(Simulator& sim);

// One series under its composed metric name.
struct NamedSeries {
  std::string name;
  const std::vector<engine::SeriesPoint>* points = nullptr;
};

// The series of the outputs in their map order, named by the parameters'
// registry (whose refusal is the error).
Result<std::vector<NamedSeries>, ChainedError> named_series(const ObserverOutputs& outputs,
                                                            const microlang::SealedParameters& parameters);
Result<std::string, ChainedError> csv_text(std::vector<NamedSeries> series, const clock::SimulationTime& time);
Result<std::string, ChainedError> json_text(std::vector<NamedSeries> series, const clock::SimulationTime& time);

// One field of the dictionary form: points whose block has no time on the
// clock are left out of both lists.
struct FieldRows {
  std::string name;
  std::vector<std::int64_t> block_timestamps;
  std::vector<double> values;  // NaN for an absent value
};
std::vector<FieldRows> dictionary_rows(const std::vector<NamedSeries>& series, const clock::SimulationTime& time);

// The same forms from collected columns, the i-th named names[i].
template <class V>
Result<std::vector<std::string>, ChainedError> column_names(const OutputColumns<V>& columns,
                                                           const microlang::SealedParameters& parameters);
Result<std::string, ChainedError> csv_text(const OutputColumns<Decimal>& columns, const std::vector<std::string>& names,
                                           const clock::SimulationTime& time);
Result<std::string, ChainedError> json_text(const OutputColumns<double>& columns, const std::vector<std::string>& names,
                                            const clock::SimulationTime& time);
std::vector<FieldRows> dictionary_rows(const OutputColumns<double>& columns, const std::vector<std::string>& names,
                                       const clock::SimulationTime& time);
// The Unix time of each row's block; nothing where the clock has no time.
std::vector<std::optional<std::int64_t>> row_times(const std::vector<std::uint64_t>& blocks,
                                                   const clock::SimulationTime& time);

// Appends one CSV record: fields separated by ",", ended by a line feed; a
// field holding ",", '"', CR or LF is quoted, its quotes doubled.
void append_csv_record(std::string& out, const std::vector<std::string_view>& fields);

}  // namespace dva::simulator
