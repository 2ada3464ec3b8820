/*
 * Runs each protocol section of the environment through the factory registered for its key and
 * gathers the resulting protocols and generators into one build. All calls share one JSON form of
 * the common section and the same mutable builder state, so the order of the sections can matter
 * to the factories.
 */
#include "config/dispatch.hpp"

#include "base/cut_short.hpp"

namespace dva::config {

Result<engine::ProtocolBuild, ChainedError> dispatch_protocol_sections(const SimulationOrBacktestEnvironment& env,
                                                                        const CommonConfig& common,
                                                                        const ProtocolFactories& factories,
                                                                        const clock::SimulationTime& time,
                                                                        engine::BuilderSharedState& builder,
                                                                        const engine::SharedState& state) {
  const serial::Value common_json = common_config_json(common);
  const bool backtest = is_backtest(env);
  // Binds to the map inside env without copying it. std::get throws if is_backtest disagrees with
  // the form that env holds.
  const ProtocolSections& sections = backtest ? std::get<BackTestEnv>(env).protocols_to_replay
                                              : std::get<SimulationEnv>(env).protocols_to_simulate;
  engine::ProtocolBuild out;
  for (const auto& [kind, section] : sections) {
    // Empty pointers are skipped, and where two factories share an identifier the first in the
    // list wins.
    const engine::ProtocolFactory* factory = nullptr;
    for (const auto& f : factories)
      if (f && f->id() == kind) {
        factory = f.get();
        break;
      }
    if (!factory)
      return err(ChainedError("Expected protocol kind " + cut_short(kind.as_str()) + " which does not exist"));
    auto made = factory->create_for_builder(time, builder, state, common_json, backtest, section);
    if (!made) {
      // The factory sees the gas fee as NaN; the note says what was written.
      const std::string note = gas_fee_note(common);
      // Without a note the factory's error is passed on with its chain intact; with one, the chain
      // is flattened to a single text.
      if (note.empty()) return err(std::move(made).error());
      // A schema's report ends its lines with a line break; a note follows
      // as one more of its lines.
      std::string text = made.error().chain_text();
      // "bad fee" becomes "bad fee (common.gas_fee is ...)".
      text += text.ends_with('\n') ? "  note: " + note + "\n" : " (" + note + ")";
      return err(ChainedError(std::move(text)));
    }
    engine::ProtocolBuild built = std::move(made).value();
    // Appending keeps the order of the sections, and within one that of its factory.
    for (auto& p : built.protocols) out.protocols.push_back(std::move(p));
    for (auto& g : built.generators) out.generators.push_back(std::move(g));
  }
  return out;
}

}  // namespace dva::config
