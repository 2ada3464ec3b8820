"""Cost of the Python layer around a run, on one document-built simulation:
25 agents (100 metrics: each agent's net position, USDC holding, fees and
total holding), observed at every one of its 10,000 blocks on the 12-second
chain, no data service.

- Simulator.run: blocks per second of the whole run driven from Python (the
  engine's step plus the signal check between blocks). The C++ figure of the
  same run is BM_DocumentRun in bench/cpp/simulator_document.cpp; goal: the
  Python run under 5% slower.
- run_to_dict: points per second of building the dictionary (100 metrics x
  10,000 points), measured as run_to_dict's time less run's time on fresh
  copies; goal: at least 5 M points/s.
Best of 5 runs each, one thread; the figures are throughputs."""
import copy
import time

import dur_avivez

START = 1_700_000_000
AGENTS = ", ".join(
    '{"name": "agent%d", "wallet": {"USDC": %d}, "strategy": {}}' % (i, 100 + i) for i in range(25)
)
DOCUMENT = (
    '{"version": "1.0.0", "agents": [' + AGENTS + '], "common": {"timestamp_start": %d, '
    '"timestamp_end": %d, "numeraire": "USDC", "block_step_metrics": 1}, "simulation_environment": '
    '{"seed": 1, "tokens_info": {"USDC": {"decimals": 6}}, "protocols_to_simulate": {}}}' % (START, START + 120_000)
)


def best(make, act, rounds=5):
    times = []
    for _ in range(rounds):
        sim = make()
        t0 = time.perf_counter()
        act(sim)
        times.append(time.perf_counter() - t0)
    return min(times)


def main():
    template = dur_avivez.SimulatorBuilder.from_json(DOCUMENT).build()
    blocks = len(list(copy.deepcopy(template)))
    t_run = best(lambda: copy.deepcopy(template), lambda s: s.run())
    t_dict = best(lambda: copy.deepcopy(template), lambda s: s.run_to_dict())
    points = sum(len(v["values"]) for v in copy.deepcopy(template).run_to_dict().values())
    print(f"Simulator.run: {blocks} blocks in {t_run * 1e3:.1f} ms = {blocks / t_run:,.0f} blocks/s")
    print(f"run_to_dict: {points} points in {(t_dict - t_run) * 1e3:.1f} ms beyond the run = "
          f"{points / max(t_dict - t_run, 1e-9) / 1e6:.2f} M points/s")


if __name__ == "__main__":
    main()
