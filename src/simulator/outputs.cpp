#include "simulator/outputs.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "base/fault.hpp"
#include "clock/errors.hpp"
#include "serial/json.hpp"
#include "serial/value.hpp"
#include "simulator/run_loop.hpp"

namespace dva::simulator {

namespace {

const microlang::SealedParameters& parameters_of(const Simulator& sim) {
  if (!sim.shared_state.parameters) dva::stop("the shared state holds no parameter set");
  return *sim.shared_state.parameters;
}

Result<std::int64_t, ChainedError> unix_time(const clock::SimulationTime& time, std::uint64_t block) {
  auto t = time.try_timestamp_at_block(block);
  if (!t) return err(std::move(t).error().into_error());
  return t.value().unix_seconds();
}

void sort_by_name(std::vector<NamedSeries>& series) {
  std::stable_sort(series.begin(), series.end(),
                   [](const NamedSeries& a, const NamedSeries& b) { return a.name < b.name; });
}

double as_double(const engine::ObservationValue& v) {
  return v ? v->to_f64() : std::numeric_limits<double>::quiet_NaN();
}

}  // namespace

Result<ObserverOutputs, ChainedError> collect_run_outputs(Simulator& sim) {
  ObserverOutputs outputs;
  while (true) {
    DVA_TRY(std::optional<SingleStepObservables> record, simulation_run_loop(sim));
    if (!record) return outputs;
    outputs.merge(*record);
  }
}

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
      if (c == '"') out += '"';
      out += c;
    }
    out += '"';
  }
  out += '\n';
}

Result<std::string, ChainedError> csv_text(std::vector<NamedSeries> series, const clock::SimulationTime& time) {
  sort_by_name(series);
  std::vector<std::uint64_t> blocks;
  for (const auto& s : series) {
    for (const auto& p : *s.points) blocks.push_back(p.block);
  }
  std::sort(blocks.begin(), blocks.end());
  blocks.erase(std::unique(blocks.begin(), blocks.end()), blocks.end());

  std::string out;
  std::vector<std::string_view> record{"block_number", "block_timestamp"};
  for (const auto& s : series) record.push_back(s.name);
  append_csv_record(out, record);

  std::vector<std::string> cells(series.size() + 2);
  for (std::uint64_t block : blocks) {
    DVA_TRY(std::int64_t seconds, unix_time(time, block));
    cells[0] = std::to_string(block);
    cells[1] = std::to_string(seconds);
    for (std::size_t i = 0; i < series.size(); ++i) {
      const auto& points = *series[i].points;
      auto it = std::lower_bound(points.begin(), points.end(), block,
                                 [](const engine::SeriesPoint& p, std::uint64_t b) { return p.block < b; });
      if (it == points.end() || it->block != block) {
        cells[i + 2] = "<missing>";
      } else {
        cells[i + 2] = it->value ? it->value->to_string() : "NaN";
      }
    }
    record.assign(cells.begin(), cells.end());
    append_csv_record(out, record);
  }
  return out;
}

Result<std::string, ChainedError> json_text(std::vector<NamedSeries> series, const clock::SimulationTime& time) {
  sort_by_name(series);
  serial::Value root = serial::Value::object();
  for (const auto& s : series) {
    std::vector<serial::Value> times, values;
    times.reserve(s.points->size());
    values.reserve(s.points->size());
    for (const auto& p : *s.points) {
      DVA_TRY(std::int64_t seconds, unix_time(time, p.block));
      times.push_back(serial::Value::json_integer(seconds));
      values.push_back(serial::Value::floating(as_double(p.value)));
    }
    serial::Value inner = serial::Value::object();
    inner.insert(serial::Value::string("block_timestamps"), serial::Value::array(std::move(times)));
    inner.insert(serial::Value::string("values"), serial::Value::array(std::move(values)));
    root.insert(serial::Value::string(s.name), std::move(inner));
  }
  return serial::to_json(root, serial::Layout::Pretty);
}

std::vector<FieldRows> dictionary_rows(const std::vector<NamedSeries>& series, const clock::SimulationTime& time) {
  std::vector<FieldRows> out;
  out.reserve(series.size());
  for (const auto& s : series) {
    FieldRows rows{s.name, {}, {}};
    for (const auto& p : *s.points) {
      auto seconds = unix_time(time, p.block);
      if (!seconds) continue;  // a point the clock cannot place is left out
      rows.block_timestamps.push_back(seconds.value());
      rows.values.push_back(as_double(p.value));
    }
    out.push_back(std::move(rows));
  }
  return out;
}

Result<std::string, ChainedError> write_outputs_csv(Simulator& sim) {
  DVA_TRY(ObserverOutputs outputs, collect_run_outputs(sim));
  DVA_TRY(std::vector<NamedSeries> series, named_series(outputs, parameters_of(sim)));
  return csv_text(std::move(series), sim.time);
}

Result<std::string, ChainedError> outputs_to_json(Simulator& sim) {
  DVA_TRY(ObserverOutputs outputs, collect_run_outputs(sim));
  DVA_TRY(std::vector<NamedSeries> series, named_series(outputs, parameters_of(sim)));
  return json_text(std::move(series), sim.time);
}

}  // namespace dva::simulator
