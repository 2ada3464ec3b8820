"""A price process that extreme parameters a document takes drive past the
largest float, to an infinity of either sign and on to NaN (an infinity
times 0, an infinity less an infinity), is saved as it stands and goes on
as the unbroken run from every road a simulator is carried by:
`Simulator.from_json(sim.to_json())`, `copy.copy` and `copy.deepcopy`.

The run is the custom WBTC/USDC pool of ou_priced_custom_pool.yaml, 40
blocks observed at each, its price entry replaced. It is saved at its
start, the observation before its level leaves the floats, the one where it
does and the one after, where it turns NaN and the one after, and its end.
The oracle is the unbroken run: the rest of the restored run observes what
it observed, value for value (an absent value as absent), and ends in the
state it ended in (a level of NaN written as NaN)."""
import json

import pytest

from provider_support import run
from test_saved_state_round_trip import ROOT, environment

# The price entry, its process's kind in the saved state, and the texts its
# level is saved as once past the largest float, in the order met.
RUNS = {
    # OU's pull toward a mean of 1e27 swings the level by a factor of
    # about -4e20 a block, past the least float, then infinity less infinity.
    "an ou level reaching minus infinity, then NaN": ({"OU": {"s0": 42000, "mean": 1e27, "vol": 1}}, "OU",
                                                      ["-inf", "NaN"]),
    "an ou level reaching infinity, then NaN": ({"OU": {"s0": 42000, "mean": 1e28, "vol": 1}}, "OU", ["inf", "NaN"]),
    # A drift of 1e10 a year overflows exp() at the first block; an infinity
    # times a finite factor stays one.
    "a gbm level reaching infinity and staying there": ({"gbm": {"s0": 42000, "mu": 1e10, "vol": 0.5}}, "Gbm",
                                                        ["inf"]),
    # The drift cancelled by the vol, the shocks alone move the level: one
    # overflows exp(), a later one takes it to 0, and infinity times 0 is NaN.
    "a gbm level reaching infinity, then NaN": ({"gbm": {"s0": 42000, "mu": 5e11, "vol": 1e6}}, "Gbm",
                                                ["inf", "NaN"]),
}

CODE = """
import copy, json, sys
import yaml
import dur_avivez

path, entry, kind = sys.argv[1], json.loads(sys.argv[2]), sys.argv[3]
doc = yaml.safe_load(open(path).read())
doc["spot"]["spot_list"] = [dict({"name": "WBTC/USDC"}, **entry)]
doc["common"]["timestamp_end"] = doc["common"]["timestamp_start"] + 12 * 40
doc["common"]["block_step_metrics"] = 1
text = json.dumps(doc)

def build():
    builder = dur_avivez.SimulatorBuilder.from_json(text)
    builder.add_factory(dur_avivez.implementations.uniswap_v3_pool_factory())
    return builder.build()

def observed(records):
    return [[o.block, {str(k): str(v) for k, v in o.observables.items()}] for o in records]

def level(state):
    return state["inner"]["shared_state"]["spot_oracle"]["processes"]["WBTC/USDC"]["Stochastic"]["process"][kind][
        "config"]["s0"]

def end_state(sim):
    return json.loads(sim.to_json())["inner"]

sim = build()
levels = [level(json.loads(sim.to_json()))]
unbroken = []
for o in sim:
    unbroken.extend(observed([o]))
    levels.append(level(json.loads(sim.to_json())))
end = end_state(sim)

# The save points: around the first level saved as a text and the first NaN.
texts = [i for i, v in enumerate(levels) if isinstance(v, str)]
nans = [i for i, v in enumerate(levels) if v == "NaN"]
points = {0, len(unbroken)}
for first in texts[:1] + nans[:1]:
    points |= {first - 1, first, first + 1}
points = sorted(p for p in points if 0 <= p <= len(unbroken))

def restored(sim, road):
    if road == "json":
        saved = sim.to_json()
        back = dur_avivez.Simulator.from_json(saved)
        assert json.loads(back.to_json())["inner"] == json.loads(saved)["inner"], "a restored simulator writes another state"
        return back
    return copy.copy(sim) if road == "copy" else copy.deepcopy(sim)

out = {"levels": levels, "observations": len(unbroken), "points": {}}
for at in points:
    for road in ("json", "copy", "deepcopy"):
        sim = build()
        before = observed([next(sim) for _ in range(at)])
        try:
            back = restored(sim, road)
        except Exception as e:
            out["points"]["%s at %d" % (road, at)] = [type(e).__name__, str(e)]
            continue
        rest = observed(back)
        out["points"]["%s at %d" % (road, at)] = {"observed": before + rest == unbroken, "end": end_state(back) == end}
print(json.dumps(out))
"""


@pytest.mark.parametrize("name", RUNS)
def test_a_level_past_the_largest_float_is_saved_and_goes_on_as_the_unbroken_run(tmp_path, name):
    entry, kind, texts = RUNS[name]
    code = "import sys\nsys.argv[1:] = [%r, %r, %r]\n" % (
        str(ROOT / "tests" / "fixtures" / "simulator" / "ou_priced_custom_pool.yaml"), json.dumps(entry), kind)
    got = run(code + CODE, environment("config", tmp_path))
    levels = got["levels"]
    # The run does leave the floats, and stays out of them once out: each
    # level from the first saved as a text on is one, in the order met, and
    # none is saved as null.
    first = next(i for i, v in enumerate(levels) if isinstance(v, str))
    assert 0 < first < len(levels) - 2, levels
    assert all(isinstance(v, str) for v in levels[first:]), levels
    met = [v for i, v in enumerate(levels[first:]) if i == 0 or v != levels[first + i - 1]]
    assert met == texts, levels
    assert None not in levels, levels
    # Saved before, at and after each change, on every road.
    saved_at = {int(point.split(" at ")[1]) for point in got["points"]}
    changes = [first] + [i for i in range(first + 1, len(levels)) if levels[i] != levels[i - 1]]
    assert all({c - 1, c, c + 1} <= saved_at for c in changes), (saved_at, changes)
    assert {0, got["observations"]} <= saved_at
    for point, outcome in got["points"].items():
        assert outcome == {"observed": True, "end": True}, (point, outcome)
