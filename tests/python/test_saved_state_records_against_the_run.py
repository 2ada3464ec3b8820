"""A saved state whose records contradict the run it claims to be is refused
as it loads, naming the member, where it would load and run otherwise than
that run: a member of the saved simulator written twice (those its reader
takes apart from the record's fields too), an agent renamed in
the core observables while its wallet keeps its name or dropped while the
address book or the registry names it (a wallet a Python object puts at the address of a
name no agent has is no agent's, and loads), a Python protocol's
registrations emptied or renamed while its description still names it, and
a back-test's queued recorded call that names another protocol or holds an
argument the cache's reader of recorded calls refuses. What loads saves in
a form that loads: a back-test's factor of "0.0000001" saves as it was
written. Each table has its control: the state as saved loads and goes on
as the unbroken run.

The simulation of the first tables is stopped_block_run.py's (the
protocol `ledger`, the generators `a_due` and `b_watch`, the agents alice
and bob); the back-test is the example's, run in a fresh interpreter
reading its cache."""
import json

import pytest

import dur_avivez as d

import stopped_block_run as run_of
from provider_support import run
from test_saved_state_round_trip import ROOT, environment


def stopped_state():
    """The simulation stopped by the ledger's observe failing in the
    observation of the run's 5th block: its state holds an executed
    block's and a stopped block's marks."""
    sim = run_of.build({"object": "ledger", "method": "observe", "call": 8, "way": "raise"})
    with pytest.raises(Exception, match="stopped once"):
        for _ in sim:
            pass
    return sim.to_json()


def goes_on_as_unbroken(text):
    restored = d.Simulator.from_json(text)
    expected = [run_of.record(o) for o in run_of.build(None)]
    got = [run_of.record(o) for o in restored]
    return len(got) >= 3 and got == expected[len(expected) - len(got):]


def refusal(text):
    with pytest.raises(Exception) as info:
        d.Simulator.from_json(text)
    assert type(info.value).__name__ == "JsonError"
    return str(info.value)


def written_twice(text, member, value):
    """The state with `member` written twice before the others of `inner`."""
    head = '{"inner": {'
    assert text.startswith(head)
    twice = '"%s": %s, ' % (member, json.dumps(value)) * 2
    return head + twice + text[len(head):]


# Each member of the saved simulator, written twice: the marks its reader
# takes apart from the record's fields, as the fields themselves.
TWICE = ["stopped_block", "executed_block", "interrupted_block", "past_last_block", "later_block_times",
         "current_block", "mem_pool"]


@pytest.mark.parametrize("member", TWICE)
def test_a_member_of_the_saved_simulator_written_twice_is_refused(member):
    text = stopped_state()
    state = json.loads(text)
    value = state["inner"].pop(member, False)
    once = json.dumps({"inner": state["inner"], **{k: v for k, v in state.items() if k != "inner"}})
    got = refusal(written_twice(once, member, value))
    assert got.startswith("Error json: duplicate field `%s` at line 1 column " % member), got
    assert got.endswith("(in inner)"), got


def test_the_marks_written_once_load_and_go_on_as_the_unbroken_run():
    text = stopped_state()
    inner = json.loads(text)["inner"]
    assert "stopped_block" in inner and "executed_block" in inner
    assert goes_on_as_unbroken(text)
    # Written first, as a reader of the marks would find them.
    state = json.loads(text)
    mark = state["inner"].pop("stopped_block")
    assert goes_on_as_unbroken(json.dumps({"inner": dict({"stopped_block": mark}, **state["inner"]),
                                           "python_objects": state["python_objects"]}))


def saved_after(steps):
    sim = run_of.build(None)
    for _ in range(steps):
        next(sim)
    return json.loads(sim.to_json())


def core_agents(inner):
    return next(g["CoreObservables"] for g in inner["generators"] if "CoreObservables" in g)["agents"]


def agent_renamed(inner):
    core_agents(inner)[1]["name"] = "carol"


def agent_dropped(inner):
    core_agents(inner).pop(1)


def address_book_dropped(inner):
    inner["shared_state"]["address_book"]["agent_addrs"].pop("bob")


def registry(inner):
    return inner["shared_state"]["parameters"]["internal"]["registry"]


def both(*changes):
    def edit(inner):
        for change in changes:
            change(inner)
    return edit


def wallet_renamed(inner):
    bob = core_agents(inner)[1]["wallet"]
    inner["shared_state"]["address_book"]["wallets"][bob]["agent_name"] = "carol"


def ledger_registered(change):
    def edit(inner):
        change(inner["shared_state"]["protocols"]["ledger"]["ProtocolBinding"])
    return edit


def registered_renamed(binding):
    binding["registered"][0]["add_yaml_protocol"]["name"] = "savings"


BOB = "0x373700370e2c3c48a736b9c68bc8b0f0988c4a0c"
# name, change, the message's start: None where the state loads and goes
# on as the unbroken run.
AGAINST_THE_RUN = [
    ("as saved", lambda inner: None, None),
    # A wallet's agent_name is a Python object's to set (insert_wallet): no contradiction.
    ("a wallet's agent_name changed", wallet_renamed, None),
    ("an agent renamed", agent_renamed,
     "agent carol of the core observables holds the wallet %s of agent bob (its agent_name, at the address that "
     "name stands for)" % BOB),
    ("an agent dropped", agent_dropped, "address_book.agent_addrs holds bob, which is no agent of the core observables"),
    ("an agent dropped from the address book too", both(agent_dropped, address_book_dropped),
     "parameters.internal.registry.agents holds bob, which is no agent of the core observables"),
    # The address book and the registry are made again from the agents:
    # an agent they lack is made again.
    ("the address book without an agent", address_book_dropped, None),
    ("the registry without an agent", lambda inner: registry(inner)["agents"].remove("bob"), None),
    # The ledger describes itself, a protocol of the simulation: its metric
    # names gone, its first observation would fail ("Unknown protocol ledger").
    ("the ledger's registrations emptied", ledger_registered(lambda b: b.update(registered=[])),
     "parameters.internal.registry holds ledger, which no observable registers"),
    ("the ledger's registration renamed", ledger_registered(registered_renamed),
     "parameters.internal.registry holds ledger, which no observable registers"),
    # The registry itself is made again from the registrations, whatever was
    # written in it: an entry dropped is made again.
    ("the ledger's registry entry dropped",
     lambda inner: registry(inner)["parsers"].pop("ledger"), None),
]


@pytest.mark.parametrize("name, change, message", AGAINST_THE_RUN, ids=[c[0] for c in AGAINST_THE_RUN])
def test_a_saved_state_whose_agents_or_registrations_contradict_the_run_is_refused(name, change, message):
    state = saved_after(2)
    change(state["inner"])
    text = json.dumps(state)
    if message is None:
        assert goes_on_as_unbroken(text)
        return
    got = refusal(text)
    assert got.startswith("Error json: " + message + " at line 1 column "), got


class GivesDaveAWallet:
    """Puts a wallet of agent_name dave, a trader no agent is, at the address
    his name stands for (the sender of TxRequest.new_random), as a generator
    giving a trader of its own a wallet does."""

    def __init__(self):
        self.given = False

    def id(self):
        return "dave_maker"

    def next(self, clock, state, metrics):
        if not self.given:
            self.given = True
            alice = state.get_wallet(state.agent_name_to_addr("alice"))
            dave = d.TxRequest.new_random("ledger", "dave", None).sender
            state.insert_wallet(dave, d.Wallet({"USDC": 5}, alice.tokens_metadata, [], "dave"))
        return ([], clock.current_block() + 1)


def test_a_wallet_a_python_object_puts_at_the_address_of_a_name_no_agent_has_saves_a_state_that_loads():
    def build():
        journal = run_of.Journal(None)
        builder = d.SimulatorBuilder.from_yaml(run_of.document(True))
        factory = run_of.Factory("toy", [run_of.Ledger(journal)],
                                 [run_of.ADue(journal), run_of.BWatch(journal), GivesDaveAWallet()])
        builder.add_factory(d.ProtocolFactoryAdapter(factory))
        return builder.build()

    expected = [run_of.record(o) for o in build()]
    sim = build()
    first = [run_of.record(next(sim)) for _ in range(2)]
    saved = sim.to_json()
    wallets = json.loads(saved)["inner"]["shared_state"]["address_book"]["wallets"]
    assert [w["agent_name"] for w in wallets.values()].count("dave") == 1
    rest = [run_of.record(o) for o in d.Simulator.from_json(saved)]
    assert first + rest == expected


def test_a_python_protocol_describing_itself_without_metric_names_saves_a_state_that_loads():
    """The build takes a protocol that describes itself and registers
    nothing (its observe answers nothing of its own): the state it saves
    holds what the emptied registrations hold, and loads."""
    class Quiet(run_of.Ledger):
        def register(self, parameters):
            pass

        def observe(self, selection, clock, state):
            return {}

    class Still(run_of.BWatch):
        def initialize(self, sealed):
            self.total = None

        def consume(self, sealed, clock):
            return ([], None)

        def next(self, clock, state, metrics):
            return ([], clock.current_block() + 1)

    journal = run_of.Journal(None)
    builder = d.SimulatorBuilder.from_yaml(run_of.document(True))
    factory = run_of.Factory("toy", [Quiet(journal)], [run_of.ADue(journal), Still(journal)])
    builder.add_factory(d.ProtocolFactoryAdapter(factory))
    sim = builder.build()
    first = [run_of.record(next(sim)) for _ in range(2)]
    binding = json.loads(sim.to_json())["inner"]["shared_state"]["protocols"]["ledger"]["ProtocolBinding"]
    assert binding["registered"] == [] and binding["described"]["protocol_ids"] == ["ledger"]
    rest = [run_of.record(o) for o in d.Simulator.from_json(sim.to_json())]
    assert len(first + rest) == 5


# The back-test example saved after two observations, its replay's queue and
# loader edited: the message's start and its place, None where the state
# loads, runs to its end and, saved again, loads.
BACKTEST_CODE = """
import json, sys
import dur_avivez

def replay(state):
    return next(g["VediduzoHistoricalGenerator"] for g in state["inner"]["generators"]
                if "VediduzoHistoricalGenerator" in g)

if sys.argv[1] == "save":
    builder = dur_avivez.SimulatorBuilder.from_yaml(open(sys.argv[2]).read())
    builder.add_factory(dur_avivez.implementations.uniswap_v3_pool_factory())
    sim = builder.build()
    out = {"unbroken": [o.block for o in sim]}
    sim = builder.build()
    next(sim)
    next(sim)
    out["saved"] = json.loads(sim.to_json())
    print(json.dumps(out))
else:
    out = {}
    for name, text in json.load(open(sys.argv[2])).items():
        try:
            sim = dur_avivez.Simulator.from_json(text)
        except Exception as e:
            out[name] = [type(e).__name__, str(e)]
            continue
        blocks = [o.block for o in sim]
        again = sim.to_json()
        dur_avivez.Simulator.from_json(again)
        out[name] = {"blocks": blocks, "loader": replay(json.loads(again))["cache"]["gen"]}
    print(json.dumps(out))
"""


def replay(state):
    return next(g["VediduzoHistoricalGenerator"] for g in state["inner"]["generators"]
                if "VediduzoHistoricalGenerator" in g)


def first_call(change):
    def edit(state):
        change(replay(state)["values"][0][2])
    return edit


def first_argument(name, value):
    return first_call(lambda request: request["payload"]["RawUniswapV3Action"]["args"].__setitem__(name, value))


def loader(member, value):
    def edit(state):
        replay(state)["cache"]["gen"][member] = value
    return edit


ARGS = "(in inner.generators[0].values[0].payload.RawUniswapV3Action.args.%s)"
QUEUE_EDITS = [
    ("as saved", lambda state: None, None),
    ("a call of another protocol", first_call(lambda request: request.update(protocol="nope")),
     ("values[0] (block {block}, trace index 0) names protocol nope, where the calls replay on usdc_weth "
      "(cache.gen.name)", "(in inner.generators[0])")),
    # The cache's reader refuses an empty text, which a request's own reader takes as 0.
    ("an empty amount_specified", first_argument("amount_specified", ""),
     ('invalid value: string "", expected a 256 bit signed integer', ARGS % "amount_specified")),
    ("an empty price limit", first_argument("sqrt_price_limit_x96", ""),
     ('invalid value: string "", expected a 32 byte hex string', ARGS % "sqrt_price_limit_x96")),
    ("a price limit past 160 bits", first_argument("sqrt_price_limit_x96", hex(2 ** 160)),
     ("invalid value: string \"%s\", expected a 20 byte hex string: the value is beyond 160 bits" % hex(2 ** 160),
      ARGS % "sqrt_price_limit_x96")),
    ("a payload of another kind",
     first_call(lambda request: request.update(payload={"GenericPayload": {"name": "swap", "args": {}}})),
     ("a recorded call is a RawUniswapV3Action, not a GenericPayload", "(in inner.generators[0].values[0].payload)")),
    # Digits the cache's reader takes as the request's reader does.
    ("an amount_specified with a plus sign", first_argument("amount_specified", "+7500000000000000000"), None),
    # A factor loads and saves as written, in a form that loads again.
    ("a factor of 10^-7", loader("factor", "0.0000001"), None),
    ("a factor0 of 10^-7", loader("factor0", "0.0000001"), None),
    ("a factor1 of 10^-12", loader("factor1", "0.000000000001"), None),
    ("a factor of one half", loader("factor", "0.5"), None),
]


@pytest.fixture(scope="module")
def backtest_outcome(tmp_path_factory):
    folder = tmp_path_factory.mktemp("queue_edits")
    env = environment("backtest", folder)
    document = ROOT / "examples" / "backtest" / "backtest.yaml"
    got = run("import sys\nsys.argv[1:] = ['save', %r]\n" % str(document) + BACKTEST_CODE, env)
    texts = {}
    for name, change, _ in QUEUE_EDITS:
        state = json.loads(json.dumps(got["saved"]))
        change(state)
        texts[name] = json.dumps(state)
    (folder / "texts.json").write_text(json.dumps(texts))
    return got, run("import sys\nsys.argv[1:] = ['load', %r]\n" % str(folder / "texts.json") + BACKTEST_CODE, env)


@pytest.mark.parametrize("name, change, refused", QUEUE_EDITS, ids=[c[0] for c in QUEUE_EDITS])
def test_a_saved_back_test_s_queue_is_read_as_the_cache_reads_recorded_calls(backtest_outcome, name, change,
                                                                              refused):
    base, loads = backtest_outcome
    got = loads[name]
    if refused is None:
        unbroken = base["unbroken"]
        assert isinstance(got, dict) and got["blocks"] == unbroken[len(unbroken) - len(got["blocks"]):], got
        edited = json.loads(json.dumps(base["saved"]))
        change(edited)
        # Saved again as it was read: byte for byte, a factor too.
        assert got["loader"] == replay(edited)["cache"]["gen"]
        return
    message, place = refused
    block = replay(base["saved"])["values"][0][0]
    cls, text = got
    assert cls == "JsonError"
    assert text.startswith("Error json: " + message.format(block=block) + " at line 1 column "), text
    assert text.endswith(place), text


def test_the_pages_say_what_a_saved_state_is_refused_for(backtest_outcome):
    from reference_facts_support import flat

    page = flat("docs/python-api.md")
    state = saved_after(2)
    agent_renamed(state["inner"])
    renamed = refusal(json.dumps(state))
    state = saved_after(2)
    agent_dropped(state["inner"])
    dropped = refusal(json.dumps(state))
    state = saved_after(2)
    both(agent_dropped, address_book_dropped)(state["inner"])
    dropped_twice = refusal(json.dumps(state))
    state = saved_after(2)
    ledger_registered(lambda b: b.update(registered=[]))(state["inner"])
    emptied = refusal(json.dumps(state))
    _, loads = backtest_outcome
    quoted = {
        "Error json: parameters.internal.registry holds ledger, which no observable registers at line 1 column ... "
        "(in inner)": emptied,
        "Error json: agent carol of the core observables holds the wallet 0x3737... of agent bob (its agent_name, at "
        "the address that name stands for) ...": renamed,
        "Error json: address_book.agent_addrs holds bob, which is no agent of the core observables at line 1 column "
        "... (in inner)": dropped,
        "Error json: parameters.internal.registry.agents holds bob, ...": dropped_twice,
        "Error json: values[0] (block ..., trace index 0) names protocol nope, where the calls replay on usdc_weth "
        "(cache.gen.name) ...": loads["a call of another protocol"][1],
        'Error json: invalid value: string \\"\\", expected a 256 bit signed integer at line 1 column ... (in '
        "inner.generators[0].values[0].payload.RawUniswapV3Action.args.amount_specified)":
            loads["an empty amount_specified"][1],
    }
    for text, got in quoted.items():
        assert text in page, text
        # Each part between the elisions stands in the message, in order.
        at = 0
        for part in text.replace('\\"', '"').split("..."):
            found = got.find(part, at)
            assert found >= 0, (part, got)
            at = found + len(part)
    assert "Error json: duplicate field `stopped_block` at line 1 column ... (in inner)" in page
    assert ("Error json: stopped_block.observed holds savings.total, which the parameters do not hold: No field "
            "parser registered for protocol savings at line 1 column ... (in inner)") in page
    assert "(`\"0.0000001\"`, which reads back as it)" in page
    assert ("\"parameters.internal.registry holds ledger, which no observable registers\"" in
            flat("docs/protocols.md"))
