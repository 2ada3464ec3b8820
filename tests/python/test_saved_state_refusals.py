"""Saved simulators that contradict themselves are refused when loaded, with
a JsonError naming the member at fault, instead of loading and running
otherwise than the run they claim to be. Every case starts from the state
saved after 8 observations of the condition windows' example
(tests/fixtures/simulator/condition_windows_example.yaml), whose agents'
history holds the watcher's tick records.

The run happens in a fresh interpreter reading the demo's result cache: the
data library's settings are fixed by their first use in a process."""
import decimal
import json
import pathlib
import struct

import pytest

from provider_support import run

ROOT = pathlib.Path(__file__).resolve().parents[2]
DEMO = ROOT / "examples" / "demo"
EXAMPLE = ROOT / "tests" / "fixtures" / "simulator" / "condition_windows_example.yaml"
LAST_BLOCK = 2 ** 64 - 1

CODE = """
import json, sys
import dur_avivez

builder = dur_avivez.SimulatorBuilder.from_yaml(open(sys.argv[1]).read())
builder.add_factory(dur_avivez.implementations.uniswap_v3_pool_factory())
sim = builder.build()
for _ in range(8):
    next(sim)
saved = sim.to_json()
out = {"saved": json.loads(saved), "loads": {}}
out["wallets"] = {}
out["fees"] = {}
for name, text in json.load(open(sys.argv[2])).items():
    try:
        loaded = dur_avivez.Simulator.from_json(text)
        out["loads"][name] = "loaded"
        shared = json.loads(loaded.to_json())["inner"]["shared_state"]
        out["wallets"][name] = shared["address_book"]["wallets"]
        pool = shared["protocol_states"]["weth_usdc"]["UniswapV3State"]
        out["fees"][name] = pool["metrics_collector"]["total_fee"]
    except Exception as e:
        out["loads"][name] = [type(e).__name__, str(e)]
print(json.dumps(out))
"""


def saved_after_eight(folder):
    texts = folder / "none.json"
    texts.write_text("{}")
    code = "import sys\nsys.argv[1:] = [%r, %r]\n" % (str(EXAMPLE), str(texts))
    return run(code + CODE, ENV)["saved"]


ENV = {"VEDIDUZO_CONFIG": str(DEMO / "connection.toml"), "VEDIDUZO_CACHE_DIR": str(DEMO / "cache"),
       "VEDIDUZO_CACHE_ACTION": "Read"}


def core(state):
    [c] = [g["CoreObservables"] for g in state["inner"]["generators"] if "CoreObservables" in g]
    return c


def past_last_block(state):
    state["inner"]["past_last_block"] = True


def history_twice(state):
    history = core(state)["history"]
    history.append(history[0])


def next_block_at(offset):
    def mark(state):
        current = state["inner"]["current_block"]
        state["inner"]["executed_block"] = {"block": current, "next_block": current + offset}
    return mark


def record_after_current(state):
    records = core(state)["history"][0][1]
    records.append([state["inner"]["current_block"] + 1, records[-1][1]])


def records_swapped(state):
    records = core(state)["history"][0][1]
    records[-2], records[-1] = records[-1], records[-2]


def inner(state):
    return state["inner"]


def time_member(name, value):
    def change(state):
        if value is None and name == "stop_block (missing)":
            del inner(state)["time"]["stop_block"]
        else:
            inner(state)["time"][name] = value(inner(state)) if callable(value) else value
    return change


def current_after_stop(offset):
    def change(state):
        inner(state)["current_block"] = inner(state)["time"]["stop_block"] + offset
    return change


def no_observation_interval(state):
    inner(state)["observe_all_interval"] = 0


def watcher_event(state):
    [agent] = [a for a in core(state)["agents"] if a["name"] == "watcher"]
    [event] = agent["events"]
    return event


def watcher_condition(state):
    [action] = watcher_event(state)["actions"]
    return action["condition"]["Init"]["condition"]


def signature_moved(by):
    def change(state):
        watcher_condition(state)["parameter_signature"] += by
    return change


def expected_data(change):
    def edit(state):
        event = watcher_event(state)
        event["expected_data"] = change(event["expected_data"])
    return edit


def field_renamed(fields):
    [field] = fields
    assert field == {"ProtocolField": {"protocol": "weth_usdc", "field": {"FieldUniswapV3": "CurrentTick"}}}
    return [{"ProtocolField": {"protocol": "weth_usdc", "field": {"FieldUniswapV3": "DexSpot"}}}]


def fee_total(side, value):
    def change(state):
        pool_state(state)["metrics_collector"]["total_fee"][side] = value
    return change


def executed_asking_for(next_block):
    def change(state):
        inner(state)["executed_block"] = {"block": inner(state)["current_block"], "next_block": next_block}
    return change


def history_of_another_protocol(state):
    core(state)["history"][0][0]["ProtocolField"]["protocol"] = "weth_dai"


def pool_state(state):
    return inner(state)["shared_state"]["protocol_states"]["weth_usdc"]["UniswapV3State"]


def lvr_after_current(offset):
    def change(state):
        pool_state(state)["metrics_collector"]["lvr"]["last_block"] = inner(state)["current_block"] + offset
    return change


def slot0(state):
    return pool_state(state)["slot0"]


def slot0_member(name, value):
    def change(state):
        slot0(state)[name] = value(slot0(state)) if callable(value) else value
    return change


def liquidity_more(state):
    pool_state(state)["liquidity"] = hex(int(pool_state(state)["liquidity"], 16) + 1)


def lvr_price(value):
    def change(state):
        pool_state(state)["metrics_collector"]["lvr"]["last_price"] = value
    return change


def interrupted_without_requests(state):
    current = inner(state)["current_block"]
    inner(state)["interrupted_block"] = {"block": current, "next_block": current + 1}


def current_before_start_without_history(state):
    core(state)["history"] = []
    inner(state)["current_block"] = inner(state)["time"]["start_block"] - 1


# The last second of the year 262142, the latest time a document may write,
# and its block on the 12-second chain from the genesis at 1438269973 s.
LATEST_SECONDS = 8210266876799
LAST_DOCUMENT_BLOCK = (LATEST_SECONDS - 1438269973) // 12
MAX_SQRT_RATIO = 1461446703485210103287273052203988822378723970342
# How the pool's readers refuse a null where a 256-bit number stands.
NULL_FOR_U256 = 'invalid type: unit value, expected an unsigned 256-bit integer as "0x" and hexadecimal digits'

# name, change, the message's start (the blocks filled in from the state), or
# None where the state is sound and loads.
CASES = [
    ("as saved", lambda state: None, None),
    ("executed block asking for a later block", next_block_at(1), None),
    ("past the last block before it", past_last_block,
     "past_last_block is true, but the current block {current} is not the last block %d" % LAST_BLOCK),
    ("a field's history twice", history_twice, "history holds two lists for weth_usdc.current_tick"),
    ("executed block asking for itself", next_block_at(0),
     "executed_block.next_block {current} is not after the current block {current}"),
    ("executed block asking for an earlier block", next_block_at(-1),
     "executed_block.next_block {before} is not after the current block {current}"),
    ("a record after the current block", record_after_current,
     "history of weth_usdc.current_tick holds block {after}, after the current block {current}"),
    ("records out of order", records_swapped,
     "history of weth_usdc.current_tick does not rise block by block: block {second_last} follows block {last}"),
    # A record or an entry the reader cannot take is named by its place.
    ("a record of three elements", lambda state: core(state)["history"][0][1][1].append(0),
     "history of weth_usdc.current_tick, record 2: trailing characters at line 1 column "),
    ("a record whose block is a text", lambda state: core(state)["history"][0][1][0].__setitem__(0, "a"),
     'history of weth_usdc.current_tick, record 1: invalid type: string "a", expected u64 at line 1 column '),
    ("an entry of three elements", lambda state: core(state)["history"][0].append([]),
     "history entry 1: trailing characters at line 1 column "),
    ("no stop block", time_member("stop_block (missing)", None),
     "time.stop_block is missing or null: a saved run names its stop block"),
    ("a null stop block", time_member("stop_block", None),
     "time.stop_block is missing or null: a saved run names its stop block"),
    ("the start block after the stop block", time_member("start_block", lambda i: i["time"]["stop_block"] + 1),
     "time.start_block {after_stop} is after time.stop_block {stop}"),
    # A run of one block, standing at it.
    ("the start block at the stop block", lambda state: [
        time_member("start_block", lambda i: i["time"]["stop_block"])(state),
        inner(state).__setitem__("current_block", inner(state)["time"]["stop_block"])], None),
    ("the current block where a finished run stands", current_after_stop(1), None),
    ("the current block past the end", current_after_stop(2),
     "current_block {two_after_stop} is after block {after_stop}, where the run past the stop block {stop} ends"),
    # A document's block_step_metrics is 1 or more: only a run of fewer than
    # 100 blocks has none, by default.
    ("no observation interval in a run of 100 blocks or more", no_observation_interval,
     "observe_all_interval is 0, so that no block of the run from block {start} to block {stop} is observed"),
    ("executed block asking for the next observation block", executed_asking_for("next observation"), None),
    ("executed block asking for the last block there is", executed_asking_for(LAST_BLOCK),
     "executed_block.next_block %d is after the next observation block {next_observation}" % LAST_BLOCK),
    ("a history of a protocol the state does not hold", history_of_another_protocol,
     # The field is written by the parser of another pool, as the user writes it.
     "history of weth_dai.current_tick names protocol weth_dai, which the state does not hold"),
    ("the current block before the start block, no history yet", current_before_start_without_history,
     "current_block {before_start} is before time.start_block {start}, where the run starts"),
    # Below the blocks the state has run, its records say so first.
    ("the current block set to 0", lambda state: inner(state).__setitem__("current_block", 0),
     "history of weth_usdc.current_tick holds block {first_record}, after the current block 0"),
    ("the start block after the current block", time_member("start_block", lambda i: i["current_block"] + 1),
     "current_block {current} is before time.start_block {after}, where the run starts"),
    ("the last stop block a document may name", time_member("stop_block", LAST_DOCUMENT_BLOCK), None),
    ("a stop block past any a document may name", time_member("stop_block", LAST_DOCUMENT_BLOCK + 1),
     "time.stop_block %d is after block %d, the last a document may name (at its latest time, %d s)"
     % (LAST_DOCUMENT_BLOCK + 1, LAST_DOCUMENT_BLOCK, LATEST_SECONDS)),
    ("the last block there is as the stop block", time_member("stop_block", LAST_BLOCK),
     "time.stop_block %d is after block %d" % (LAST_BLOCK, LAST_DOCUMENT_BLOCK)),
    ("an interrupted block without pending requests", interrupted_without_requests,
     "interrupted_block is given, but mem_pool.tx is empty: an interrupt leaves the requests of its block pending"),
    ("the pool's tick one above its price's", slot0_member("tick", lambda s0: str(int(s0["tick"]) + 1)),
     "slot0.tick {tick_above} is not the tick {tick} of slot0.sqrt_price_x96 {sqrt_price}"),
    ("the pool's price below the contract's range", slot0_member("sqrt_price_x96", "0x1"),
     "slot0.sqrt_price_x96 1 is outside the pool's range [4295128739, %d)" % MAX_SQRT_RATIO),
    ("the pool locked", slot0_member("unlocked", False),
     "slot0.unlocked is false: a pool is unlocked between transactions"),
    ("the pool without observations", slot0_member("observation_cardinality", "0x0"),
     "slot0.observation_cardinality is 0: a pool holds at least one observation"),
    ("the pool's liquidity one more than its ticks give", liquidity_more,
     "liquidity {liquidity_more} is not {liquidity}, the sum of liquidity_net of the initialised ticks at or below "
     "slot0.tick {tick}"),
    ("a negative price of the pool's LVR walk", lvr_price(-2300.5),
     "metrics_collector.lvr.last_price -2300.5 is negative"),
    ("a price of the pool's LVR walk of 0", lvr_price(0.0), None),
    ("the pool's LVR walk taken up at the current block", lvr_after_current(0), None),
    ("the pool's LVR walk taken up after the current block", lvr_after_current(1),
     "the state of protocol weth_usdc: metrics_collector.lvr.last_block {after} is after the current block {current}"),
    ("the pool's LVR walk taken up at the last block there is", lvr_after_current(LAST_BLOCK),
     "the state of protocol weth_usdc: metrics_collector.lvr.last_block %d is after the current block {current}"
     % LAST_BLOCK),
    # The pool's totals are sums of its swaps in smallest units: a total
    # that is no number is refused as its other 256-bit members refuse it.
    ("a fee total written null", fee_total(1, None), NULL_FOR_U256),
    ("a fee total written 0", fee_total(1, "0x0"), None),
    ("a fee total in whole tokens, as older modules wrote it", fee_total(1, 0.5), None),
    # A condition is checked against the parameters it is saved with.
    ("a condition's parameter_signature one more", signature_moved(1),
     "the condition of agent watcher, event check, action swap: parameter_signature {signature_more} is not "
     "parameters.signature {signature}: a condition is checked against the simulation's parameters"),
    ("a condition's parameter_signature one less", signature_moved(-1),
     "the condition of agent watcher, event check, action swap: parameter_signature {signature_less} is not "
     "parameters.signature {signature}"),
    # An event's expected_data: the fields its conditions read, each once.
    ("an event's expected_data emptied", expected_data(lambda fields: []),
     "expected_data of agent watcher, event check lacks weth_usdc.current_tick, which the condition of action swap "
     "reads"),
    ("an event's expected_data renamed", expected_data(field_renamed),
     "expected_data of agent watcher, event check holds weth_usdc.dex_spot, which no condition of the event reads"),
    ("an event's expected_data twice", expected_data(lambda fields: fields + fields),
     "expected_data of agent watcher, event check lists weth_usdc.current_tick twice"),
]


@pytest.fixture(scope="module")
def outcome(tmp_path_factory):
    folder = tmp_path_factory.mktemp("saved_states")
    base = saved_after_eight(folder)
    texts = {}
    for name, change, _ in CASES + BALANCES:
        state = json.loads(json.dumps(base))
        if name == "executed block asking for the next observation block":
            change = executed_asking_for(next_observation(base))
        elif name == "the pool's LVR walk taken up at the last block there is":
            change = lvr_after_current(LAST_BLOCK - base["inner"]["current_block"])
        change(state)
        texts[name] = json.dumps(state)
    (folder / "states.json").write_text(json.dumps(texts))
    code = "import sys\nsys.argv[1:] = [%r, %r]\n" % (str(EXAMPLE), str(folder / "states.json"))
    got = run(code + CODE, ENV)
    return base, got["loads"], got["wallets"], got["fees"]


def next_observation(base):
    i = base["inner"]
    interval = i["observe_all_interval"]
    return i["current_block"] + interval - (i["current_block"] - i["time"]["start_block"]) % interval


@pytest.mark.parametrize("name, change, message", CASES, ids=[c[0] for c in CASES])
def test_a_saved_state_that_contradicts_itself_is_refused_naming_the_member(outcome, name, change, message):
    base, loads, _, _ = outcome
    if message is None:
        assert loads[name] == "loaded"
        return
    current = base["inner"]["current_block"]
    start, stop = base["inner"]["time"]["start_block"], base["inner"]["time"]["stop_block"]
    assert stop - start >= 100 and base["inner"]["observe_all_interval"] == 50
    records = core(base)["history"][0][1]
    pool = pool_state(base)
    signature = base["inner"]["shared_state"]["parameters"]["signature"]
    assert watcher_condition(base)["parameter_signature"] == signature
    expected = "Error json: " + message.format(current=current, before=current - 1, after=current + 1,
                                               last=records[-1][0], second_last=records[-2][0], start=start,
                                               stop=stop, after_stop=stop + 1, two_after_stop=stop + 2,
                                               next_observation=next_observation(base),
                                               before_start=start - 1, first_record=records[0][0],
                                               tick=int(pool["slot0"]["tick"]),
                                               tick_above=int(pool["slot0"]["tick"]) + 1,
                                               sqrt_price=int(pool["slot0"]["sqrt_price_x96"], 16),
                                               liquidity=int(pool["liquidity"], 16),
                                               liquidity_more=int(pool["liquidity"], 16) + 1,
                                               signature=signature, signature_more=signature + 1,
                                               signature_less=signature - 1)
    cls, text = loads[name]
    assert cls == "JsonError"
    assert text.startswith(expected), text


WATCHER = "0x9999867f04a9b6d0119ba2b7cb8beabaabe1f958"
FITS = "a Decimal type representing a fixed-point number"
FLOAT = "a decimal written as a string or an integer"


def watcher_weth(value):
    def change(state):
        inner(state)["shared_state"]["address_book"]["wallets"][WATCHER]["holdings"]["WETH"]["value"] = value
    return change


def cut_toward_zero(text):
    """The decimal's reading of a text of more digits than it holds (Python's
    decimal as the oracle): the written digits cut toward zero at the most
    places, at most 28, whose mantissa stays below 2^96."""
    exact = decimal.Decimal(text)
    places = min(28, -exact.as_tuple().exponent)
    with decimal.localcontext(decimal.Context(prec=100)):
        while int(abs(exact).scaleb(places)) >= 2 ** 96:
            places -= 1
        units = int(abs(exact).scaleb(places))
    digits = str(units).rjust(places + 1, "0")
    body = digits[:len(digits) - places] + ("." + digits[len(digits) - places:] if places else "")
    return ("-" if exact < 0 else "") + body


# A fee total written in whole tokens (0.5 of the pool's second token, as
# older modules wrote the totals) loads as its smallest units, as units
# written so do: 0.5 times 10 to the token's decimals.
@pytest.mark.parametrize("name, written", [
    ("a fee total in whole tokens, as older modules wrote it", decimal.Decimal("0.5")),
    ("a fee total written 0", decimal.Decimal(0)),
])
def test_a_saved_fee_total_loads_as_its_smallest_units(outcome, name, written):
    base, loads, _, fees = outcome
    collector = pool_state(base)["metrics_collector"]
    assert loads[name] == "loaded"
    units = written.scaleb(collector["token_decimals"][1])
    assert units == int(units)
    assert fees[name] == [collector["total_fee"][0], hex(int(units))], fees[name]


# A balance as written (a bare JSON number or a string), and what a loaded
# state writes back (checked against Python's int), or the refusal's start.
BALANCES = [
    ("balance: a small integer", watcher_weth(12), "12"),
    ("balance: 2^70 as a number", watcher_weth(2 ** 70), str(2 ** 70)),
    ("balance: 2^96 - 1 as a number", watcher_weth(2 ** 96 - 1), str(2 ** 96 - 1)),
    ("balance: 2^96 - 1 as a string", watcher_weth(str(2 ** 96 - 1)), str(2 ** 96 - 1)),
    ("balance: NaN, the written form of an amount that is no number", watcher_weth("NaN"), "NaN"),
    # Digits beyond the decimal's are cut toward zero, never rounded up.
    ("balance: 31 nines after the point", watcher_weth("0." + "9" * 31), cut_toward_zero("0." + "9" * 31)),
    ("balance: 2^96 - 1 and a fraction", watcher_weth(str(2 ** 96 - 1) + ".99"),
     cut_toward_zero(str(2 ** 96 - 1) + ".99")),
    ("balance: 29 digits, held exactly", watcher_weth("12345678901234567890123456.789"),
     cut_toward_zero("12345678901234567890123456.789")),
    ("balance: 2^96 as a number", watcher_weth(2 ** 96),
     "invalid value: integer `%d`, expected %s" % (2 ** 96, FITS)),
    ("balance: 2^128 as a string", watcher_weth(str(2 ** 128)),
     "invalid value: string \"%d\", expected %s" % (2 ** 128, FITS)),
    ("balance: 1e30 as a string", watcher_weth("1e30"), "invalid value: string \"1e30\", expected %s" % FITS),
    ("balance: 1e30 as a number", watcher_weth(1e30), "invalid type: floating point"),
    ("balance: 2.5 as a number", watcher_weth(2.5), "invalid type: floating point `2.5`, expected %s" % FLOAT),
]


@pytest.mark.parametrize("name, change, expected", BALANCES, ids=[c[0] for c in BALANCES])
def test_a_saved_balance_is_read_exactly_or_refused(outcome, name, change, expected):
    _, loads, wallets, _ = outcome
    if expected[0].isdigit() or expected == "NaN":
        assert loads[name] == "loaded", loads[name]
        assert wallets[name][WATCHER]["holdings"]["WETH"] == {"type": "Unscaled", "value": expected}
        return
    cls, text = loads[name]
    assert cls == "JsonError"
    assert text.startswith("Error json: " + expected), text


# The example with the watcher's window from the start: its records are
# folded as they are dropped, and the saved state holds the fold beside the
# history ("folded": one entry, for the tick).
def folded_entry(state):
    [entry] = core(state)["folded"]
    return entry


def tick_records(state):
    return core(state)["history"][0][1]


def folded_member(member, value):
    def change(state):
        folded_entry(state)[member] = value(state) if callable(value) else value
    return change


def folded_for_dex_spot(state):
    folded_entry(state)["field"]["ProtocolField"]["field"] = {"FieldUniswapV3": "DexSpot"}


def folded_twice(state):
    core(state)["folded"].append(dict(folded_entry(state)))


def history_without_the_folded_field(state):
    core(state)["history"] = []


def only_the_first_record(state):
    core(state)["history"][0][1] = tick_records(state)[:1]


def folded_missing(member):
    def change(state):
        del folded_entry(state)[member]
    return change


def folded_from(offset, count=None, beside=False, twice=False):
    """The fold made into one from the record `offset` blocks after the first
    (a window from a fixed time after the start), counting `count` records
    (one a visit, 50 blocks apart, by default); `beside` keeps the fold from
    the first record too, `twice` adds it twice."""
    def change(state):
        entry = dict(folded_entry(state))
        entry["from"] = tick_records(state)[0][0] + offset
        entry["count"] = count(entry) if callable(count) else count or (entry["through"] - entry["from"]) // 50 + 1
        added = [entry, dict(entry)] if twice else [entry]
        core(state)["folded"] = ([folded_entry(state)] if beside else []) + added
    return change


NAN_BITS = 0x7FF8000000000000
# The bits of the example's first recorded tick, -198914.
FIRST_BITS = struct.unpack("<Q", struct.pack("<d", -198914.0))[0]
# name, change, the message's start (filled in from the state), or None where
# the state is sound and loads.
FOLDED_CASES = [
    ("folded as saved", lambda state: None, None),
    ("folded for a field without history", folded_for_dex_spot,
     "folded names weth_usdc.dex_spot, whose history holds no record"),
    ("folded without any history", history_without_the_folded_field,
     "folded names weth_usdc.current_tick, whose history holds no record"),
    ("folded before the first record alone", only_the_first_record,
     "folded names weth_usdc.current_tick, whose history holds only its first record"),
    ("folded twice for one field", folded_twice, "folded holds two entries for weth_usdc.current_tick"),
    ("folded through the second record", folded_member("through", lambda s: tick_records(s)[1][0]),
     "folded.through {second} of weth_usdc.current_tick is not before its second record's block {second}"),
    ("folded through a block before the first record", folded_member("through", lambda s: tick_records(s)[0][0] - 1),
     "folded.through {before_first} of weth_usdc.current_tick is before its first record's block {first}"),
    ("folded through the last block there is", folded_member("through", LAST_BLOCK),
     "folded.through %d of weth_usdc.current_tick is not before its second record's block {second}" % LAST_BLOCK),
    ("folded through the first record, counting it alone", lambda state: [
        folded_member("through", tick_records(state)[0][0])(state), folded_member("count", 1)(state)], None),
    ("folded through the first record, counting more", folded_member("through", lambda s: tick_records(s)[0][0]),
     "folded.count 8 of weth_usdc.current_tick is not between 1 and 1, the blocks from {first} through {first}"),
    ("folded counting no record", folded_member("count", 0),
     "folded.count 0 of weth_usdc.current_tick is not between 1 and {blocks}, the blocks from {first} through {through}"),
    ("folded counting more records than blocks", folded_member("count", lambda s: folded_entry(s)["through"] -
                                                                tick_records(s)[0][0] + 2),
     "folded.count {too_many} of weth_usdc.current_tick is not between 1 and {blocks}, the blocks from {first} "
     "through {through}"),
    ("folded counting one record a block", folded_member("count", lambda s: folded_entry(s)["through"] -
                                                          tick_records(s)[0][0] + 1), None),
    ("folded from another first value", folded_member("first_bits", NAN_BITS),
     "folded.first_bits %d of weth_usdc.current_tick are not the bits {first_bits} of its first record's value "
     "-198914" % NAN_BITS),
    ("folded from a later record", folded_from(50), None),
    ("folded from a later record, beside the fold from the first", folded_from(100, beside=True), None),
    ("folded from a later record, its first value any", lambda state: [
        folded_from(50)(state), folded_member("first_bits", NAN_BITS)(state)], None),
    ("folded from its through alone", folded_from(320, count=1), None),
    ("folded twice from one record", folded_from(100, beside=True, twice=True),
     "folded holds two entries for weth_usdc.current_tick from block {from_100}"),
    ("folded from the first record", folded_from(0),
     "folded.from {first} of weth_usdc.current_tick is not after its first record's block {first} and at or before "
     "its through {through}"),
    ("folded from after its through", folded_from(321, count=1),
     "folded.from {after_through} of weth_usdc.current_tick is not after its first record's block {first} and at or "
     "before its through {through}"),
    ("folded from a later record, counting more records than blocks",
     folded_from(100, count=lambda e: e["through"] - e["from"] + 2),
     "folded.count 222 of weth_usdc.current_tick from block {from_100} is not between 1 and 221, the blocks from "
     "{from_100} through {through}"),
    ("folded from a later record, counting none", folded_from(100, count=lambda e: 0),
     "folded.count 0 of weth_usdc.current_tick from block {from_100} is not between 1 and 221"),
    ("folded until a fixed time, beside the fold to t", lambda state: core(state)["folded"].append(
        dict(folded_entry(state), until_ms=3600000)), None),
    ("folded twice until one fixed time", lambda state: core(state)["folded"].extend(
        [dict(folded_entry(state), until_ms=3600000), dict(folded_entry(state), until_ms=3600000)]),
     "folded holds two entries for weth_usdc.current_tick until 3600000 ms"),
    ("folded from a later record until a fixed time", lambda state: [
        folded_from(100)(state), folded_member("until_ms", 3600000)(state)], None),
    ("folded until the latest time 64 bits hold", lambda state: core(state)["folded"].append(
        dict(folded_entry(state), until_ms=2 ** 63 - 1)), None),
    ("folded until the earliest time 64 bits hold", lambda state: core(state)["folded"].append(
        dict(folded_entry(state), until_ms=-2 ** 63)), None),
    ("folded until a time past 64 bits", folded_member("until_ms", 2 ** 63),
     "folded entry 1: invalid value: integer `%d`, expected i64 at line 1 column " % 2 ** 63),
    ("folded until a time that is a text", folded_member("until_ms", "x"),
     'folded entry 1: invalid type: string "x", expected i64 at line 1 column '),
    ("folded from a block that is a text", folded_member("from", "x"),
     'folded entry 1: invalid type: string "x", expected u64 at line 1 column '),
    ("folded as a number", lambda state: core(state).__setitem__("folded", 5),
     "folded: invalid type: integer `5`, expected a sequence at line 1 column "),
    ("folded with a count that is a text", folded_member("count", "x"),
     'folded entry 1: invalid type: string "x", expected u64 at line 1 column '),
    ("folded without its sum", folded_missing("sum_bits"), "folded entry 1: missing field `sum_bits` at line 1 column "),
    ("folded with the daily value of its first record alone", folded_member("daily_bits", [FIRST_BITS]), None),
    # The first and second records lie 350 blocks apart: one grid time.
    ("folded with the daily values from its first record", folded_member("daily_bits", lambda s: [FIRST_BITS, 7]),
     "folded.daily_bits of weth_usdc.current_tick hold 2 values where its records give 1, one a day from its first "
     "record's time through its second's"),
    ("folded with daily values from another first value", folded_member("daily_bits", [NAN_BITS, FIRST_BITS]),
     "folded.daily_bits of weth_usdc.current_tick do not start with the bits {first_bits} of its first record's "
     "value -198914"),
    ("folded with no daily value", folded_member("daily_bits", []),
     "folded.daily_bits of weth_usdc.current_tick do not start with the bits {first_bits}"),
    ("folded from a later record with daily values", lambda state: [
        folded_from(50)(state), folded_member("daily_bits", [FIRST_BITS])(state)],
     "folded.daily_bits of weth_usdc.current_tick from block {from_50} are not from its first record"),
    ("folded until a fixed time with daily values", lambda state: [
        folded_member("until_ms", 3600000)(state), folded_member("daily_bits", [FIRST_BITS])(state)],
     "folded.daily_bits of weth_usdc.current_tick until 3600000 ms are not from its first record"),
    ("folded with daily values that are not a list", folded_member("daily_bits", 5),
     "folded entry 1: invalid type: integer `5`, expected a sequence at line 1 column "),
    ("folded with bits past 64", folded_member("max_bits", 2 ** 64),
     "folded entry 1: invalid value: integer `%d`, expected u64 at line 1 column " % 2 ** 64),
]


@pytest.fixture(scope="module")
def folded_outcome(tmp_path_factory):
    folder = tmp_path_factory.mktemp("folded_states")
    example = folder / "from_the_start.yaml"
    text = EXAMPLE.read_text()
    assert "between t=t-minutes(20) and t" in text
    example.write_text(text.replace("between t=t-minutes(20) and t", "between t=0 and t"))
    return edited_runs(folder, example, FOLDED_CASES, CODE)


@pytest.mark.parametrize("name, change, message", FOLDED_CASES, ids=[c[0] for c in FOLDED_CASES])
def test_a_saved_fold_of_dropped_records_that_its_history_contradicts_is_refused_naming_it(folded_outcome, name,
                                                                                           change, message):
    base, loads = folded_outcome
    if message is None:
        assert loads[name] == "loaded"
        return
    entry, records = folded_entry(base), tick_records(base)
    first, through = records[0][0], entry["through"]
    # Visits at blocks 0, 50, ..., 300, 320 and 350 (counted from the start
    # block) record blocks -1, 49, ..., 299, 319 and 349: the first eight are
    # folded, and the history holds the first and the last.
    assert entry["count"] == 8 and [through - first, records[1][0] - first] == [320, 350]
    assert len(records) == 2
    first_bits = struct.unpack("<Q", struct.pack("<d", -198914.0))[0]
    expected = "Error json: " + message.format(second=records[1][0], first=first, before_first=first - 1,
                                               through=through, blocks=through - first + 1,
                                               too_many=through - first + 2, first_bits=first_bits,
                                               from_100=first + 100, from_50=first + 50,
                                               after_through=through + 1)
    cls, text = loads[name]
    assert cls == "JsonError"
    assert text.startswith(expected), text


# The synthetic chain's block 0 time: a block every 12 s from it.
GENESIS = 1438269973
DAY = 86400
DAILY_START = 1704067200
DAILY_DAYS = 4
# Visits (every 50 blocks) after which the daily run is saved.
DAILY_SAVES = (100, 250, 400, 575)

DAILY_CODE = """
import json, sys
import dur_avivez

builder = dur_avivez.SimulatorBuilder.from_yaml(open(sys.argv[1]).read())
builder.add_factory(dur_avivez.implementations.uniswap_v3_pool_factory())
sim = builder.build()
saves = json.loads(sys.argv[3])
out = {"saved": {}, "loads": {}, "ends": {}}
visits = 0
for _ in sim:
    visits += 1
    if visits in saves:
        out["saved"][visits] = json.loads(sim.to_json())
out["end"] = json.loads(sim.to_json())
for name, text in json.load(open(sys.argv[2])).items():
    try:
        loaded = dur_avivez.Simulator.from_json(text)
    except Exception as e:
        out["loads"][name] = [type(e).__name__, str(e)]
        continue
    out["loads"][name] = "loaded"
    for _ in loaded:
        pass
    out["ends"][name] = json.loads(loaded.to_json())
print(json.dumps(out))
"""


def daily_run(folder, texts):
    """The condition windows' example over four days, its watcher reading
    the volatility of the tick from t=0: the states saved after the visits
    DAILY_SAVES and at the end, and what loading each of `texts` and running
    it to the end gave."""
    example = folder / "daily.yaml"
    text = EXAMPLE.read_text()
    for old, new in (("max of weth_usdc.current_tick between t=t-minutes(20) and t > -198000",
                      "volatility of weth_usdc.current_tick between t=0 and t > 0.0000001"),
                     ("timestamp_end: 1704074388", "timestamp_end: %d" % (DAILY_START + DAILY_DAYS * DAY)),
                     ("timestamps: [1704067200, 1704074388]",
                      "timestamps: [1704067200, %d]" % (DAILY_START + DAILY_DAYS * DAY))):
        assert old in text
        text = text.replace(old, new)
    example.write_text(text)
    states = folder / "daily_states.json"
    states.write_text(json.dumps(texts))
    code = "import sys\nsys.argv[1:] = [%r, %r, %r]\n" % (str(example), str(states), json.dumps(DAILY_SAVES))
    return run(code + DAILY_CODE, ENV)


def grid_times_through(first_block, second_block):
    """The daily grid times from the first block's time through the
    second's, counted day by day on the synthetic chain."""
    first, second = GENESIS + 12 * first_block, GENESIS + 12 * second_block
    count = 0
    while first + count * DAY <= second:
        count += 1
    return count


def daily_bits(state):
    [entry] = [f for f in core(state)["folded"] if "daily_bits" in f]
    return entry["daily_bits"]


@pytest.fixture(scope="module")
def daily_saves(tmp_path_factory):
    folder = tmp_path_factory.mktemp("daily_states")
    return folder, daily_run(folder, {})


def test_a_saved_fold_holds_a_daily_value_for_every_day_from_its_first_record_through_its_second(daily_saves):
    _, got = daily_saves
    counts = []
    for visits in map(str, DAILY_SAVES):
        state = got["saved"][visits]
        records = tick_records(state)
        bits = daily_bits(state)
        assert bits[0] == FIRST_BITS
        assert len(bits) == grid_times_through(records[0][0], records[1][0]), visits
        counts.append(len(bits))
    # A day is 7200 blocks, 144 visits: the list grows a value a day.
    assert counts == sorted(counts) and counts[0] == 1 and counts[-1] == DAILY_DAYS


def with_daily_bits(change):
    def changed(state):
        entry = [f for f in core(state)["folded"] if "daily_bits" in f][0]
        entry["daily_bits"] = change(entry["daily_bits"])
    return changed


# name, change of the saved daily values, and whether the state loads.
DAILY_CASES = [
    ("as saved", lambda bits: bits, True),
    ("one too few", lambda bits: bits[:-1], False),
    ("one too many", lambda bits: bits + bits[-1:], False),
    ("empty beyond the first", lambda bits: bits[:1], False),
]


def test_saved_daily_values_the_records_do_not_give_are_refused_and_the_right_ones_run_as_the_unbroken_run(
        daily_saves):
    folder, first = daily_saves
    # Saved after 400 visits: the first record and the second lie more
    # than two days and less than three apart.
    base = first["saved"]["400"]
    records = tick_records(base)
    expected = grid_times_through(records[0][0], records[1][0])
    assert expected == 3 and len(daily_bits(base)) == expected
    texts = {}
    for name, change, _ in DAILY_CASES:
        state = json.loads(json.dumps(base))
        with_daily_bits(change)(state)
        texts[name] = json.dumps(state)
    got = daily_run(folder, texts)
    assert got["end"] == first["end"]
    for name, change, loads in DAILY_CASES:
        if loads:
            assert got["loads"][name] == "loaded"
            # The daily values read on from the loaded state are the
            # unbroken run's, and so is everything the run did after.
            assert daily_bits(got["ends"][name]) == daily_bits(first["end"])
            assert got["ends"][name]["inner"] == first["end"]["inner"]
            continue
        cls, text = got["loads"][name]
        assert cls == "JsonError"
        assert text.startswith("Error json: folded.daily_bits of weth_usdc.current_tick hold %d values where its "
                               "records give %d, one a day from its first record's time through its second's"
                               % (len(change(daily_bits(base))), expected)), (name, text)


def with_second_record_at(offset):
    """The saved state with its tick's second record moved to `offset`
    blocks after the first (a day is 7200 blocks) and the fold through the
    block before it."""
    def changed(state):
        records = tick_records(state)
        records[1][0] = records[0][0] + offset
        [entry] = [f for f in core(state)["folded"] if "daily_bits" in f]
        entry["through"] = records[1][0] - 1
    return changed


# name, where the second record lies, and the grid times counted by hand
# from the first record's time through the second's.
GRID_EDGE_CASES = [
    ("a block short of a day after the first", 7199, 1),
    ("exactly a day after the first", 7200, 2),
    ("a block past a day after the first", 7201, 2),
]


def test_a_second_record_exactly_on_a_daily_grid_time_counts_that_day(daily_saves):
    folder, first = daily_saves
    # Saved after 250 visits: two daily values, the second record more than
    # a day after the first and less than two.
    base = first["saved"]["250"]
    assert len(daily_bits(base)) == 2
    texts = {}
    for name, offset, days in GRID_EDGE_CASES:
        state = json.loads(json.dumps(base))
        with_second_record_at(offset)(state)
        records = tick_records(state)
        assert records[1][0] < records[2][0]
        # Twelve seconds a block: a whole day after the first record's time
        # is a grid time, and counts when the second record lies on it.
        assert grid_times_through(records[0][0], records[1][0]) == days == offset * 12 // DAY + 1
        texts[name] = json.dumps(state)
    got = daily_run(folder, texts)
    for name, _, days in GRID_EDGE_CASES:
        if days == 2:
            assert got["loads"][name] == "loaded", (name, got["loads"][name])
            continue
        cls, text = got["loads"][name]
        assert cls == "JsonError"
        assert text.startswith("Error json: folded.daily_bits of weth_usdc.current_tick hold 2 values where its "
                               "records give %d," % days), (name, text)


# A document saved after 8 observations (the saved state, printed), or each
# edited copy of that state loaded (its refusal) and run to its end beside
# the unbroken run, the oracle, and saved again.
EDITED_RUN_CODE = """
import json, sys
import dur_avivez

def build():
    builder = dur_avivez.SimulatorBuilder.from_yaml(open(sys.argv[1]).read())
    builder.add_factory(dur_avivez.implementations.uniswap_v3_pool_factory())
    return builder.build()

def observed(sim):
    return [[o.block, {k: repr(v) for k, v in o.observables.items()}] for o in sim]

sim = build()
before = observed(next(sim) for _ in range(8))
saved = json.loads(sim.to_json())
unbroken = before + observed(sim)
out = {"saved": saved, "loads": {}}
for name, text in json.load(open(sys.argv[2])).items():
    try:
        loaded = dur_avivez.Simulator.from_json(text)
    except Exception as e:
        out["loads"][name] = [type(e).__name__, str(e)]
        continue
    equal = before + observed(loaded) == unbroken
    out["loads"][name] = {"equal": equal, "resaved": json.loads(loaded.to_json())}
print(json.dumps(out))
"""


def edited_runs(folder, example, edits, child=EDITED_RUN_CODE):
    """The state `example` saves after 8 observations, and what each edit
    of it (name, change of the state, expected) gives: the child's (by
    default EDITED_RUN_CODE's)."""
    (folder / "none.json").write_text("{}")
    code = "import sys\nsys.argv[1:] = [%r, %r]\n" % (str(example), str(folder / "none.json"))
    base = run(code + child, ENV)["saved"]
    texts = {}
    for name, change, _ in edits:
        state = json.loads(json.dumps(base))
        change(state)
        texts[name] = json.dumps(state)
    (folder / "states.json").write_text(json.dumps(texts))
    code = "import sys\nsys.argv[1:] = [%r, %r]\n" % (str(example), str(folder / "states.json"))
    return base, run(code + child, ENV)["loads"]


# The watcher's condition reading two fields, each kept in its event's
# expected_data.
TWO_FIELDS = [
    ("as saved", lambda fields: fields, True),
    ("reversed", lambda fields: fields[::-1], True),
    ("the first left out", lambda fields: fields[1:],
     "expected_data of agent watcher, event check lacks weth_usdc.current_tick, which the condition of action swap "
     "reads"),
    ("the second left out", lambda fields: fields[:1],
     "expected_data of agent watcher, event check lacks weth_usdc.dex_spot, which the condition of action swap reads"),
    ("the second renamed", lambda fields: fields[:1] + [
        {"ProtocolField": {"protocol": "weth_usdc", "field": {"FieldUniswapV3": "Liquidity"}}}],
     "expected_data of agent watcher, event check holds weth_usdc.liquidity, which no condition of the event reads"),
]


def test_an_event_s_expected_data_loads_in_any_order_and_is_refused_without_a_field_its_condition_reads(tmp_path):
    example = tmp_path / "two_fields.yaml"
    condition = "max of weth_usdc.current_tick between t=t-minutes(20) and t > -198000"
    text = EXAMPLE.read_text()
    assert condition in text
    example.write_text(text.replace(condition, condition + " and weth_usdc.dex_spot > 0"))
    base, loads = edited_runs(tmp_path, example, [(name, expected_data(change), expected)
                                                  for name, change, expected in TWO_FIELDS])
    fields = watcher_event(base)["expected_data"]
    assert [f["ProtocolField"]["field"]["FieldUniswapV3"] for f in fields] == ["CurrentTick", "DexSpot"]
    for name, _, expected in TWO_FIELDS:
        if expected is True:
            assert loads[name]["equal"] is True, (name, loads[name])
            continue
        cls, message = loads[name]
        assert cls == "JsonError" and message.startswith("Error json: " + expected), (name, message)


# The watcher's condition tree, the one fact its fields and its event's
# expected_data are derived from, edited alone: refused naming the
# condition where the build's checks would refuse its text, or where the
# event's expected_data is not what the tree reads; the fields saved beside
# it are made again from the tree (EDITED_RUN_CODE).
LONG = 200_000


def aggregation(state):
    return watcher_condition(state)["tree"]["Gt"][0]["Aggregation"]


def read_field(state):
    return aggregation(state)[1]["Identifier"]["Field"]["ProtocolField"]


def tree_member(place, key, value):
    def change(state):
        place(state)[key] = value
    return change


def condition_fields(value):
    def change(state):
        [action] = watcher_event(state)["actions"]
        action["condition"]["Init"]["fields"] = value(action["condition"]["Init"]["fields"])
    return change


def identifier(form):
    return tree_member(aggregation, 1, {"Identifier": form})


def compared_with(operand):
    def change(state):
        watcher_condition(state)["tree"]["Gt"][1] = operand
    return change


TREE = "the condition of agent watcher, event check, action swap: tree: "
TREE_EDITS = [
    ("as saved", lambda state: None, None),
    ("its fields left out", condition_fields(lambda fields: []), None),
    ("its field read as a value, not a series",
     condition_fields(lambda fields: [{"Instant": fields[0]["Timeseries"]}]), None),
    ("its fields listing the field twice", condition_fields(lambda fields: fields * 2), None),
    ("a field's protocol edited", tree_member(read_field, "protocol", "usdc_weth"),
     TREE + "a field it reads has no name in the parameters: No field parser registered for protocol usdc_weth"),
    ("a field's protocol of 200,000 letters", tree_member(read_field, "protocol", "p" * LONG),
     TREE + "a field it reads has no name in the parameters: No field parser registered for protocol "
     + "p" * 20 + "…" + "p" * 20 + " (200000 characters)"),
    ("a field the run does not observe for the event",
     tree_member(read_field, "field", {"FieldUniswapV3": "Liquidity"}),
     "expected_data of agent watcher, event check holds weth_usdc.current_tick, which no condition of the event "
     "reads"),
    ("a metric function's name edited", tree_member(aggregation, 0, "nope"),
     TREE + "Undefined metric function 'nope'"),
    ("a metric function's name of 200,000 letters", tree_member(aggregation, 0, "n" * LONG),
     TREE + "Undefined metric function '" + "n" * 20 + "…" + "n" * 20 + " (200000 characters)'"),
    ("a call of a function no one defines", compared_with({"Call": ["nope", [{"Literal": "1"}]]}),
     TREE + "Undefined function nope (with 1 arguments)"),
    ("an identifier left unresolved",
     identifier({"Unchecked": {"name": "weth_usdc.current_tick", "options": [], "position": 7}}),
     TREE + "Unchecked identifier 'weth_usdc.current_tick' cannot be evaluated"),
    ("a local variable outside any function", compared_with({"Identifier": {"Local": "x"}}),
     TREE + "Local variable 'x' is read outside a custom function"),
]


def test_a_saved_condition_tree_is_checked_as_its_text_was_and_its_fields_are_made_from_it(tmp_path):
    base, loads = edited_runs(tmp_path, EXAMPLE, TREE_EDITS)
    assert aggregation(base)[0] == "max" and read_field(base) == {
        "field": {"FieldUniswapV3": "CurrentTick"}, "protocol": "weth_usdc"}
    [action] = watcher_event(base)["actions"]
    built_fields = action["condition"]["Init"]["fields"]
    assert built_fields == [{"Timeseries": {"ProtocolField": read_field(base)}}]
    for name, _, expected in TREE_EDITS:
        if expected is None:
            assert loads[name]["equal"] is True, name
            [action] = watcher_event(loads[name]["resaved"])["actions"]
            assert action["condition"]["Init"]["fields"] == built_fields, name
            continue
        cls, message = loads[name]
        assert cls == "JsonError" and message.startswith("Error json: " + expected), (name, message)
        # A long name is quoted cut short, and the message stays short.
        assert len(message) < 400, (name, len(message))


# A condition whose text builds and ends the run (a window reaching past
# what a date-time holds, a labelled position the run has not minted yet)
# is kept by a saved state too: its tree, put in a state saved after 8
# observations of the unedited run, loads and ends the run with the error
# the document's own run gives. The document's run is the oracle; each
# road's message is taken up to where it names the condition (the
# document's run by its place in the document, the saved one's by its
# agent, event and action) and the block. The trader mints
# the labelled positions after the run's last observation.
BOTH_ROADS_CODE = """
import json, sys
import dur_avivez

def build(text):
    builder = dur_avivez.SimulatorBuilder.from_yaml(text)
    builder.add_factory(dur_avivez.implementations.uniswap_v3_pool_factory())
    return builder.build()

def watcher_event(state):
    [core] = [g["CoreObservables"] for g in state["inner"]["generators"] if "CoreObservables" in g]
    [agent] = [a for a in core["agents"] if a["name"] == "watcher"]
    return agent["events"][0]

def ended(sim):
    try:
        for _ in sim:
            pass
    except Exception as e:
        return [type(e).__name__, str(e)]
    return None

text = open(sys.argv[1]).read()
sim = build(text)
for _ in range(8):
    next(sim)
saved = json.loads(sim.to_json())
out = {}
for name, condition in json.load(open(sys.argv[2])).items():
    edited = build(text.replace(sys.argv[3], condition))
    event = watcher_event(json.loads(edited.to_json()))
    state = json.loads(json.dumps(saved))
    watcher_event(state)["actions"] = event["actions"]
    watcher_event(state)["expected_data"] = event["expected_data"]
    out[name] = {"document": ended(edited), "saved": ended(dur_avivez.Simulator.from_json(json.dumps(state)))}
print(json.dumps(out))
"""

WATCHED = "max of weth_usdc.current_tick between t=t-minutes(20) and t > -198000"
LABELS = ["late", "q" * LONG]
LATE_MINTS = """        - timestamp: 1704074376  # block 598
          name: late
          actions:
""" + "".join("""            - {action_name: mint, protocol_id: weth_usdc, name: mint,
               args: {tick_lower: -887220, tick_upper: 887220, amount: 1, token_id: %s}}
""" % label for label in LABELS)
ENDING_CONDITIONS = {
    "a window of 2^53 minutes": (WATCHED.replace("minutes(20)", "minutes(%d)" % 2 ** 53),
                                 "Time bound out of the date-time range"),
    "a labelled position not minted yet":
        ('max of trader.weth_usdc.liquidity:{position="late"} between t=t-minutes(20) and t > 0',
         "does not exist in simulation"),
    "a labelled position of 200,000 letters not minted yet":
        ('max of trader.weth_usdc.liquidity:{position="%s"} between t=t-minutes(20) and t > 0' % LABELS[1],
         "Metric name trader.weth_usdc.liq…" + "q" * 18 + '"} (200040 characters) does not exist in simulation'),
}


def test_a_saved_condition_whose_text_builds_and_ends_the_run_loads_and_ends_it_alike(tmp_path):
    text = EXAMPLE.read_text()
    back = "          actions: [{action_name: swap, protocol_id: weth_usdc, name: swap, args: {amount0_in: 240}}]\n"
    assert WATCHED in text and back in text
    example = tmp_path / "example.yaml"
    example.write_text(text.replace(back, back + LATE_MINTS))
    conditions = tmp_path / "conditions.json"
    conditions.write_text(json.dumps({name: condition for name, (condition, _) in ENDING_CONDITIONS.items()}))
    code = "import sys\nsys.argv[1:] = [%r, %r, %r]\n" % (str(example), str(conditions), WATCHED)
    got = run(code + BOTH_ROADS_CODE, ENV)
    for name, (_, cause) in ENDING_CONDITIONS.items():
        document, saved = got[name]["document"], got[name]["saved"]
        assert document is not None and cause in document[1], (name, document)
        assert document[0] == saved[0], (name, document, saved)
        assert saved[1].split(", in ")[0] == document[1].split(", in ")[0], (name, document, saved)
        assert ", in the condition of agent watcher, event check, action swap at block " in saved[1], saved
        assert len(saved[1]) < 1000, (name, len(saved[1]))
