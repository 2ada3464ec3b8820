"""What a saved pool state copies of its own records (the tick bitmap and the
metrics collector's net liquidity by tick, of the ticks; the collector's
pool parameters and the pool's most liquidity per tick, of the pool) is
rebuilt wholly when the state loads: a key written beside a copy goes, a
value written otherwise is the record's. The oracle is the unedited state:
each edited state loads into the state the unedited one loads into, and
runs to its end giving the unbroken run's observations.

The document is the demo's day with the provider's position burned whole
at hour 7, so that the state is saved after a burn that cleared two ticks
inside the pool's initial liquidity (a run keeps neither a bitmap word nor
a collector entry of a cleared tick). The run happens in a fresh
interpreter reading the demo's result cache: the data library's settings
are fixed by their first use in a process."""
import json
import pathlib

import pytest
import yaml

from provider_support import run

ROOT = pathlib.Path(__file__).resolve().parents[2]
DEMO = ROOT / "examples" / "demo"
ENV = {"VEDIDUZO_CONFIG": str(DEMO / "connection.toml"), "VEDIDUZO_CACHE_DIR": str(DEMO / "cache"),
       "VEDIDUZO_CACHE_ACTION": "Read"}
# The demo's mint, price_lower 2000 and price_upper 2600 (docs/actions.md).
BURNED_TICKS = ("-200312", "-197688")
SAVED_AFTER = 5  # observations: ten hours, three after the burn


def document():
    doc = yaml.safe_load((DEMO / "demo.yaml").read_text())
    provider = doc["agents"][0]
    assert provider["name"] == "provider"
    provider["strategy"]["timed_events"].append({
        "timestamp": 1704092400, "name": "close",
        "actions": [{"action_name": "burn", "protocol_id": "weth_usdc", "name": "burn",
                     "args": {"price_lower": 2000, "price_upper": 2600, "amount_ratio": 1}}]})
    return yaml.safe_dump(doc)


CODE = """
import json, sys
import dur_avivez as d

def build(text):
    builder = d.SimulatorBuilder.from_yaml(text)
    builder.add_factory(d.implementations.uniswap_v3_pool_factory())
    return builder.build()

def observed(sim):
    return [[o.block, {k: repr(v) for k, v in o.observables.items()}] for o in sim]

def loaded(text):
    sim = d.Simulator.from_json(text)
    state = json.loads(sim.to_json())["inner"]
    return {"state": state, "rest": observed(sim), "end": json.loads(sim.to_json())["inner"]}

sim = build(open(sys.argv[1]).read())
for _ in range(%d):
    next(sim)
saved = sim.to_json()
out = {"saved": json.loads(saved), "unbroken": observed(sim), "unbroken_end": json.loads(sim.to_json())["inner"],
       "loads": {}}
for name, text in json.load(open(sys.argv[2])).items():
    try:
        out["loads"][name] = loaded(text)
    except Exception as e:
        out["loads"][name] = [type(e).__name__, str(e)]
print(json.dumps(out))
""" % SAVED_AFTER


def pool_state(state):
    return state["inner"]["shared_state"]["protocol_states"]["weth_usdc"]["UniswapV3State"]


def collector(state):
    return pool_state(state)["metrics_collector"]


def set_collector(member, value):
    def change(state):
        collector(state)[member] = value
    return change


def ticks_added(entries):
    def change(state):
        collector(state)["ticks_liquidity_net"].update(entries)
    return change


def burned_ticks_at_zero(state):
    # What a run wrote when it kept a cleared tick's entry, at 0.
    ticks_added({tick: "0" for tick in BURNED_TICKS})(state)


def bitmap_word(word, bits):
    def change(state):
        pool_state(state)["tick_bitmap"][word] = bits
    return change


def bitmap_word_moved(state):
    bitmap = pool_state(state)["tick_bitmap"]
    word = next(iter(bitmap))
    bitmap[str(int(word) + 1)] = bitmap.pop(word)


def max_liquidity_per_tick(state):
    state["inner"]["shared_state"]["protocols"]["weth_usdc"]["UniswapV3"]["max_liquidity_per_tick"] = "0x1"


EDITS = [
    ("as saved", lambda state: None),
    ("a collector tick added", ticks_added({"-199020": "1000000"})),
    ("a collector tick added at 0", ticks_added({"-199020": "0"})),
    ("the burned ticks' collector entries written at 0", burned_ticks_at_zero),
    ("a collector tick's net liquidity changed",
     lambda state: collector(state)["ticks_liquidity_net"].update(
         {k: "7" for k in list(collector(state)["ticks_liquidity_net"])[:1]})),
    ("a bitmap word added", bitmap_word("-700", "0x1")),
    ("a bitmap word of no bits added", bitmap_word("-700", "0x0")),
    ("a bitmap word moved to the next word", bitmap_word_moved),
    ("the collector's id", set_collector("id", "other")),
    ("the collector's fee", set_collector("fee", "0x1f4")),
    ("the collector's tick spacing", set_collector("tick_spacing", "10")),
    ("the collector's tokens", set_collector("tokens", ["USDC", "WETH"])),
    ("the collector's token decimals", set_collector("token_decimals", [6, 18])),
    ("the pool's most liquidity per tick", max_liquidity_per_tick),
]


def provider_metadata(token, symbol):
    def change(state):
        book = state["inner"]["shared_state"]["address_book"]
        book["wallets"][book["agent_addrs"]["provider"]]["tokens_metadata"][token]["symbol"] = symbol
    return change


# A member that is no copy but must agree with its twin is refused, naming it.
REFUSED = [
    ("a wallet's USDC metadata with the symbol DAI", provider_metadata("USDC", "DAI"),
     "symbol DAI is not USDC, the token its metadata is kept under at line 1 column {column} (in "
     "inner.shared_state.address_book.wallets.{provider}.tokens_metadata.USDC.symbol)"),
    ("a wallet's WETH metadata with the symbol USDC", provider_metadata("WETH", "USDC"),
     "symbol USDC is not WETH, the token its metadata is kept under at line 1 column {column} (in "
     "inner.shared_state.address_book.wallets.{provider}.tokens_metadata.WETH.symbol)"),
]


@pytest.fixture(scope="module")
def outcome(tmp_path_factory):
    folder = tmp_path_factory.mktemp("rebuilt_copies")
    (folder / "doc.yaml").write_text(document())
    (folder / "none.json").write_text("{}")
    base = run("import sys\nsys.argv[1:] = [%r, %r]\n" % (str(folder / "doc.yaml"), str(folder / "none.json")) + CODE,
               ENV)["saved"]
    texts = {}
    for name, change in EDITS + [r[:2] for r in REFUSED]:
        state = json.loads(json.dumps(base))
        change(state)
        assert state != base or name == "as saved", name
        texts[name] = json.dumps(state)
    (folder / "states.json").write_text(json.dumps(texts))
    return run("import sys\nsys.argv[1:] = [%r, %r]\n" % (str(folder / "doc.yaml"), str(folder / "states.json"))
               + CODE, ENV)


def test_a_state_saved_after_a_burn_holds_no_copy_of_a_cleared_tick(outcome):
    pool = pool_state(outcome["saved"])
    assert pool["metrics_collector"]["ticks_liquidity_net"]
    assert not set(BURNED_TICKS) & set(pool["metrics_collector"]["ticks_liquidity_net"])
    assert not set(BURNED_TICKS) & set(pool["ticks"])
    assert set(pool["metrics_collector"]["ticks_liquidity_net"]) == set(pool["ticks"])
    assert all(int(bits, 16) != 0 for bits in pool["tick_bitmap"].values())


@pytest.mark.parametrize("name", [e[0] for e in EDITS])
def test_an_edited_copy_loads_and_runs_as_the_unedited_state(outcome, name):
    got = outcome["loads"][name]
    assert isinstance(got, dict), got
    unedited = outcome["loads"]["as saved"]
    assert got["state"] == unedited["state"]
    assert got["state"] == outcome["saved"]["inner"]
    assert got["rest"] == outcome["unbroken"]
    assert got["end"] == outcome["unbroken_end"]
    # The day's thirteen observations: at its start and every two hours.
    assert len(outcome["unbroken"]) == 13 - SAVED_AFTER


@pytest.mark.parametrize("name, message", [(r[0], r[2]) for r in REFUSED], ids=[r[0] for r in REFUSED])
def test_a_member_that_disagrees_with_its_twin_is_refused_naming_it(outcome, name, message):
    book = outcome["saved"]["inner"]["shared_state"]["address_book"]
    cls, text = outcome["loads"][name]
    # The reader's place: just after the wallet, as every member it refuses.
    column = text.split(" at line 1 column ")[1].split(" ")[0]
    assert column.isdigit()
    assert (cls, text) == ("JsonError", "Error json: " + message.format(provider=book["agent_addrs"]["provider"],
                                                                        column=column))
