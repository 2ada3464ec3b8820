"""A saved state holds each fact once, and a hand-edited one either is
refused or runs as a state a run could have left. Every document of the
round-trip corpus (test_saved_state_round_trip.py), saved before its first
block, after its first observation, mid-run, interrupted inside a
transaction and at its end, is edited at random in the members that hold the pools'
records and the copies made of them, and in what the run looks up by name
or position (the agents' addresses, the registry of metric names with its
token whitelists, the spot oracle, its custom paths' points and its processes' parameters, the sums and the observables' sources),
a fixed number of seeded edits a state, and one more of each member whose
reader checks it against the rest of the state (the observation interval,
the pool's swap totals, a back-test's kept block times, the conditions'
parameter_signature, their trees and the fields saved beside them, the
events' expected_data and the flags of a Python-defined object;
saved_state_mutator.py):
each edited state is refused with one of the module's exception classes, or
loads, runs to its end, and its final state loads again."""
import json

import pytest

from provider_support import run
from reference_facts_support import flat
from test_saved_state_round_trip import DOCUMENTS, HERE, ROOT, environment

# Edits a saved state; 5 states a document.
PER_STATE = 4
# The members edited once more a state, each its own way.
CHECKED = ("observe_all_interval", "totals", "parameter_signature", "expected_data", "condition tree",
           "condition fields", "binding flags")


@pytest.mark.parametrize("path, folder, pool, pair, blocks, interval", DOCUMENTS, ids=[d[0] for d in DOCUMENTS])
def test_an_edited_saved_state_is_refused_or_runs_to_its_end_and_saves_a_state_that_loads(
        tmp_path, path, folder, pool, pair, blocks, interval):
    seed = sum(map(ord, path))
    code = ("import sys\nsys.path.insert(0, %r)\nimport saved_state_mutator\n"
            "print(__import__('json').dumps(saved_state_mutator.main(%r, %r, %r, %d, %d, %d, %d)))\n"
            % (str(HERE), str(ROOT / path), pool, pair, blocks, interval, seed, PER_STATE))
    got = run(code, environment(folder, tmp_path))
    assert got["faults"] == [], json.dumps(got["faults"], indent=1)
    assert sum(got["counts"].values()) == 5 * PER_STATE + sum(got["checked"].values())
    # Every state has an interval, a pool's totals, the probe's conditions and
    # Python-defined objects;
    # a back-test keeps its block times.
    assert {kind: got["checked"].get(kind) for kind in CHECKED} == {kind: 5 for kind in CHECKED}
    if folder == "backtest":
        assert got["checked"]["block times"] == 5


# The demo saved after two observations, when the provider's position is
# open, and each edited copy loaded in a second interpreter: refused (its
# message), or run to its end beside the unedited state's run, the oracle.
DEMO_CODE = """
import json, sys
import dur_avivez

def run_out(sim):
    got = [[o.block, {k: str(v) for k, v in o.observables.items()}] for o in sim]
    return {"observed": got, "end": json.loads(sim.to_json())["inner"]}

if sys.argv[1] == "save":
    builder = dur_avivez.SimulatorBuilder.from_yaml(open(sys.argv[2]).read())
    builder.add_factory(dur_avivez.implementations.uniswap_v3_pool_factory())
    sim = builder.build()
    next(sim)
    next(sim)
    print(json.dumps(json.loads(sim.to_json())))
else:
    out = {}
    for name, text in json.load(open(sys.argv[2])).items():
        try:
            sim = dur_avivez.Simulator.from_json(text)
        except Exception as e:
            out[name] = [type(e).__name__, str(e)]
            continue
        out[name] = run_out(sim)
    print(json.dumps(out))
"""


def demo_pool(state):
    return state["inner"]["shared_state"]["protocol_states"]["weth_usdc"]["UniswapV3State"]


def demo_record(state):
    return state["inner"]["shared_state"]["protocols"]["weth_usdc"]["UniswapV3"]


def position_of(state):
    [(owner, table)] = demo_pool(state)["positions"].items()
    [(ticks, position)] = table.items()
    return owner, ticks, position


def set_member(get, key, value):
    def change(state):
        get(state)[key] = value(get(state)[key]) if callable(value) else value
    return change


def times_hex(k):
    return lambda text: hex(int(text, 16) * k)


def upper_tick_net_tripled(state):
    tick = demo_pool(state)["ticks"]["887272"]
    tick["liquidity_net"] = str(int(tick["liquidity_net"]) * 3)


def position_doubled(state):
    position_of(state)[2]["liquidity"] = times_hex(2)(position_of(state)[2]["liquidity"])


def bitmap_word_dropped(state):
    bitmap = demo_pool(state)["tick_bitmap"]
    word = max(bitmap, key=lambda w: int(bitmap[w], 16).bit_count())
    del bitmap[word]


def collector(state):
    return demo_pool(state)["metrics_collector"]


def collector_ticks_times(k):
    def change(state):
        ticks = collector(state)["ticks_liquidity_net"]
        for tick in ticks:
            ticks[tick] = str(int(ticks[tick]) * k)
    return change


def emptied_record_at(ticks):
    """A record of an emptied position of the provider's over `ticks`, which
    the pool keeps no position for."""
    def change(state):
        owner, ranges = next(iter(collector(state)["positions"].items()))
        ranges[ticks] = dict(next(iter(ranges.values())), liquidity="0x0")
    return change


def provider_wallet(state):
    book = state["inner"]["shared_state"]["address_book"]
    return book["wallets"][book["agent_addrs"]["provider"]]


def provider_weth_decimals(state):
    provider_wallet(state)["tokens_metadata"]["WETH"]["decimals"] = 6


def shared(state):
    return state["inner"]["shared_state"]


def registry(state):
    return shared(state)["parameters"]["internal"]["registry"]


def oracle(state):
    return shared(state)["spot_oracle"]


def custom_path(state):
    return oracle(state)["processes"]["WETH/USDC"]["Custom"]


def without(key):
    return lambda table: {k: v for k, v in table.items() if k != key}


def pool_parser_whitelist_cut(state):
    registry(state)["parsers"]["weth_usdc"]["protocol"]["UniswapV3Parser"]["whitelist"] = ["WETH"]


def common_whitelist_renamed(state):
    registry(state)["parsers"]["common"]["protocol"]["CommonFieldParser"]["whitelist"][0] += "x"


# The edit, and what loading gives: "as the oracle" where the edited member
# is a copy rebuilt on load, else the refusal's text, filled in from the
# unedited state (Python's int as the oracle of the sums).
DEMO_EDITS = [
    ("as saved", lambda state: None, "as the oracle"),
    ("an upper tick's liquidity_net tripled", upper_tick_net_tripled,
     "the state of protocol weth_usdc: ticks[887272].liquidity_net {net_tripled} is more than {full} away from 0: "
     "the positions at the tick give it 0 and the tick's other liquidity is {full}"),
    ("a position's liquidity doubled against its ticks", position_doubled,
     "the state of protocol weth_usdc: ticks[{lower}].liquidity_gross {position} is below {position_doubled}, "
     "the liquidity of the positions at the tick"),
    ("a tick_bitmap word dropped", bitmap_word_dropped, "as the oracle"),
    ("the collector's ticks x5", collector_ticks_times(5), "as the oracle"),
    ("the collector's ticks emptied", set_member(collector, "ticks_liquidity_net", {}), "as the oracle"),
    ("the collector's positions emptied", set_member(collector, "positions", {}),
     "the state of protocol weth_usdc: metrics_collector.positions holds no record of the pool's position "
     "{owner}.{ticks} of liquidity {position}"),
    ("an emptied record beyond the greatest tick", emptied_record_at("887220:887280"),
     "the state of protocol weth_usdc: metrics_collector.positions.{owner}.887220:887280 lies outside the ticks "
     "[-887272, 887272] or is no range"),
    ("an emptied record below the least tick", emptied_record_at("-887280:-887220"),
     "the state of protocol weth_usdc: metrics_collector.positions.{owner}.-887280:-887220 lies outside the ticks "
     "[-887272, 887272] or is no range"),
    ("an emptied record of no range", emptied_record_at("60:-60"),
     "the state of protocol weth_usdc: metrics_collector.positions.{owner}.60:-60 lies outside the ticks "
     "[-887272, 887272] or is no range"),
    ("an emptied record from the least tick to the greatest", emptied_record_at("-887272:887272"), "loads"),
    ("the collector's decimals swapped", set_member(collector, "token_decimals", lambda d: d[::-1]), "as the oracle"),
    ("the collector's tick_spacing changed", set_member(collector, "tick_spacing", "60"), "as the oracle"),
    ("the collector's fee changed", set_member(collector, "fee", "0x64"), "as the oracle"),
    ("the pool's max_liquidity_per_tick halved", set_member(demo_record, "max_liquidity_per_tick", times_hex(0)),
     "as the oracle"),
    ("fee_protocol 0xff", set_member(lambda s: demo_pool(s)["slot0"], "fee_protocol", "0xff"),
     "slot0.fee_protocol 255 is no protocol fee a pool takes: each of its two 4-bit halves is 0 or 4 to 10"),
    ("fee_protocol 0x44, as the contract may set it", set_member(lambda s: demo_pool(s)["slot0"], "fee_protocol",
                                                                 "0x44"), "loads"),
    ("fee_protocol 0xa0, the highest for token1 only", set_member(lambda s: demo_pool(s)["slot0"], "fee_protocol",
                                                                  "0xa0"), "loads"),
    ("fee_protocol 0x03, below the least for token0", set_member(lambda s: demo_pool(s)["slot0"], "fee_protocol",
                                                                 "0x3"),
     "slot0.fee_protocol 3 is no protocol fee a pool takes: each of its two 4-bit halves is 0 or 4 to 10"),
    ("fee_protocol 0xb4, above the most for token1", set_member(lambda s: demo_pool(s)["slot0"], "fee_protocol",
                                                                "0xb4"),
     "slot0.fee_protocol 180 is no protocol fee a pool takes: each of its two 4-bit halves is 0 or 4 to 10"),
    ("a negative LVR volatility", set_member(lambda s: collector(s)["lvr"], "volatility", -0.5),
     "metrics_collector.lvr.volatility -0.5 is negative"),
    ("WETH at 6 decimals in a wallet", provider_weth_decimals,
     "address_book.wallets.{provider}.tokens_metadata.WETH.decimals 6 is not 18, the decimals of the pool "
     "weth_usdc; a wallet and the pools that trade its token must count it in one unit"),
    ("the pool's tick_spacing changed", set_member(demo_record, "tick_spacing", "2"),
     "tick_spacing 2 is not initial_state.metrics_collector.tick_spacing 1: a pool's parameters are fixed when it "
     "is built"),
    ("the pool's token changed", set_member(demo_record, "token", ["WETH", "USDT"]),
     "token [WETH, USDT] is not initial_state.metrics_collector.tokens [WETH, USDC]"),
    ("the pool's decimals swapped", set_member(demo_record, "token_decimals", lambda d: d[::-1]),
     "token_decimals [6, 18] is not initial_state.metrics_collector.token_decimals [18, 6]"),
    # What the run looks up by name or position: made again from the agents,
    # the observables and the oracle's pairs, or refused where it cannot be.
    ("the pool parser's whitelist cut to [WETH]", pool_parser_whitelist_cut, "as the oracle"),
    ("agent_addrs without an agent", set_member(lambda s: shared(s)["address_book"], "agent_addrs",
                                                without("provider")), "as the oracle"),
    ("parsers without common", set_member(registry, "parsers", without("common")), "as the oracle"),
    ("the registry without its agents", set_member(registry, "agents", []), "as the oracle"),
    ("the common whitelist's first token renamed", common_whitelist_renamed, "as the oracle"),
    ("the aggregations emptied", set_member(lambda s: s["inner"], "aggregations", []), "as the oracle"),
    ("the observable mapping emptied", set_member(lambda s: s["inner"], "observable_mapping", {}), "as the oracle"),
    ("the oracle's paths given a pair", set_member(oracle, "paths", {"USDC/WETH": ["USDC", "DAI", "WETH"]}),
     "as the oracle"),
    ("a custom path's spots_data emptied",
     set_member(lambda s: oracle(s)["processes"]["WETH/USDC"]["Custom"], "spots_data", []),
     "processes.WETH/USDC.Custom.spots_data is empty: a custom price path holds at least one point"),
    # A custom path as its document had it: times that rise, a number for each price.
    ("a custom path's points reversed", set_member(custom_path, "spots_data", lambda p: p[::-1]),
     "time 1704110400 is not after 1704153600, the time of the point before it: the times of a custom price path "
     "rise at line 1 column"),
    ("a custom path's first point twice", set_member(custom_path, "spots_data", lambda p: p[:1] + p),
     "time 1704067200 is not after 1704067200, the time of the point before it: the times of a custom price path "
     "rise at line 1 column"),
    ("a custom path's price null", set_member(custom_path, "spots_data", lambda p: p[:1] + [[p[1][0], None]] + p[2:]),
     "price null is no number: a custom price path prices every time at line 1 column"),
    ("the oracle's only pair dropped", set_member(oracle, "processes", {}),
     "tokens [USDC, WETH] are not [USDC], the numeraire and the tokens of the pairs priced"),
    ("the parameters' signature changed", set_member(lambda s: shared(s)["parameters"], "signature", lambda v: v + 1),
     "parameters.signature {signature_changed} is not {signature}, the signature of its start date and custom "
     "functions"),
    ("a tick holding liquidity off the spacing", lambda state: [
        set_member(demo_record, "tick_spacing", "7")(state),
        set_member(lambda s: demo_record(s)["initial_state"]["metrics_collector"], "tick_spacing", "7")(state)],
     "initial_state.ticks[-887272] holds liquidity but is not a multiple of the tick spacing 7"),
]


@pytest.fixture(scope="module")
def demo_outcome(tmp_path_factory):
    folder = tmp_path_factory.mktemp("demo_edits")
    env = environment("demo", folder)
    demo = ROOT / "examples" / "demo" / "demo.yaml"
    base = run("import sys\nsys.argv[1:] = ['save', %r]\n" % str(demo) + DEMO_CODE, env)
    texts = {}
    for name, change, _ in DEMO_EDITS:
        state = json.loads(json.dumps(base))
        change(state)
        texts[name] = json.dumps(state)
    (folder / "texts.json").write_text(json.dumps(texts))
    return base, run("import sys\nsys.argv[1:] = ['load', %r]\n" % str(folder / "texts.json") + DEMO_CODE, env)


@pytest.mark.parametrize("name, change, expected", DEMO_EDITS, ids=[c[0] for c in DEMO_EDITS])
def test_a_copy_edited_by_hand_is_rebuilt_and_a_fact_no_run_gives_is_refused(demo_outcome, name, change, expected):
    base, got = demo_outcome
    oracle = got["as saved"]
    outcome = got[name]
    if expected == "as the oracle":
        assert outcome == oracle
        return
    if expected == "loads":
        assert isinstance(outcome, dict)
        return
    owner, ticks, position = position_of(base)
    full = int(demo_pool(base)["ticks"]["887272"]["liquidity_gross"], 16)
    text = "Error json: " + expected.format(
        net_tripled=-3 * full, full=full, lower=ticks.split(":")[0], position=int(position["liquidity"], 16),
        position_doubled=2 * int(position["liquidity"], 16), owner=owner, ticks=ticks,
        provider=base["inner"]["shared_state"]["address_book"]["agent_addrs"]["provider"],
        signature=shared(base)["parameters"]["signature"], signature_changed=shared(base)["parameters"]["signature"] + 1)
    cls, message = outcome
    assert cls == "JsonError"
    assert message.startswith(text), message


def test_the_python_api_page_says_which_ranges_a_saved_state_refuses(demo_outcome):
    _, got = demo_outcome
    assert [got[name][0] for name in ("an emptied record beyond the greatest tick", "an emptied record of no range")] \
        == ["JsonError", "JsonError"]
    assert isinstance(got["an emptied record from the least tick to the greatest"], dict)
    assert ("So is a value no run makes: a pool position or a `metrics_collector` position record (an emptied "
            "position's too, whose range prices its bounds) whose range lies outside ±887272 or whose lower tick is "
            "not below its upper (\"... lies outside the ticks [-887272, 887272] or is no range\")"
            ) in flat("docs/python-api.md")


def queue(state):
    [g] = [g["VediduzoHistoricalGenerator"] for g in state["inner"]["generators"] if "VediduzoHistoricalGenerator" in g]
    return g


def call_twice(state):
    values = queue(state)["values"]
    values.insert(2, values[1])


def calls_reversed(state):
    queue(state)["values"].reverse()


def call_before_current(state):
    queue(state)["values"][0][0] = state["inner"]["current_block"] - 1


def call_at_cached_up_to(state):
    queue(state)["values"][-1][0] = queue(state)["cache"]["cached_up_to"]


def place(call, k):
    return "values[%d] (block %d, trace index %d)" % (k, call[0], call[1])


# A saved back-test's queue of recorded calls, edited; the refusal's text
# from the unedited queue.
QUEUE_EDITS = [
    ("as saved", lambda state: None, lambda values, current, up_to: None),
    ("a call twice", call_twice, lambda values, current, up_to: "%s does not follow %s: the queue holds each recorded "
     "call once, in block and trace-index order" % (place(values[1], 2), place(values[1], 1))),
    ("the calls reversed", calls_reversed, lambda values, current, up_to: "%s does not follow %s" % (
        place(values[-2], 1), place(values[-1], 0))),
    ("a call before the current block", call_before_current, lambda values, current, up_to:
     "generator backtest_usdc_weth: %s is before the current block %d" % (
         place([current - 1, values[0][1]], 0), current)),
    ("a call at the block the calls are loaded to", call_at_cached_up_to, lambda values, current, up_to:
     "%s is not below cache.cached_up_to %d, the block the calls are loaded to" % (
         place([up_to, values[-1][1]], len(values) - 1), up_to)),
]


@pytest.fixture(scope="module")
def queue_outcome(tmp_path_factory):
    folder = tmp_path_factory.mktemp("queue_edits")
    env = environment("backtest", folder)
    document = ROOT / "examples" / "backtest" / "backtest.yaml"
    base = run("import sys\nsys.argv[1:] = ['save', %r]\n" % str(document) + DEMO_CODE, env)
    texts = {}
    for name, change, _ in QUEUE_EDITS:
        state = json.loads(json.dumps(base))
        change(state)
        texts[name] = json.dumps(state)
    (folder / "texts.json").write_text(json.dumps(texts))
    return base, run("import sys\nsys.argv[1:] = ['load', %r]\n" % str(folder / "texts.json") + DEMO_CODE, env)


@pytest.mark.parametrize("name, change, expected", QUEUE_EDITS, ids=[c[0] for c in QUEUE_EDITS])
def test_a_saved_back_test_queue_out_of_order_twice_or_passed_is_refused(queue_outcome, name, change, expected):
    base, got = queue_outcome
    values = queue(base)["values"]
    text = expected(values, base["inner"]["current_block"], queue(base)["cache"]["cached_up_to"])
    if text is None:
        assert isinstance(got[name], dict) and got[name]["observed"]
        return
    cls, message = got[name]
    assert cls == "JsonError"
    assert message.startswith("Error json: " + text), message
