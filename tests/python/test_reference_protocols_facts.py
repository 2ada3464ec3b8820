"""docs/protocols.md's facts held to the module: how many places an observed
value keeps, how two protocols act together, which payload amounts fail
their transaction, that a kept request cannot be saved, which wake-up a
generator keeps, what a consumer gets at the first block, and that a restore
asks an observable nothing."""
import collections
import copy
import decimal
import json
import pathlib

import pytest

import dur_avivez
import observing_once
from test_saved_python_observables import earlier_form
from test_python_protocols import Factory as ToyFactory, Gen as ToyGen, Pool as ToyPool, Valued, build as build_toy
from test_python_protocols import document as toy_document
from reference_facts_support import demo_child, flat


@pytest.mark.parametrize("value, kept", [
    ("123456.1234567890123456789012345678", "123456.12345678901234567890123"),  # 29 significant digits
    ("912345.1234567890123456789012345678", "912345.1234567890123456789012"),  # a 29th would pass 2^96
    ("-0.00001234567890123456789012345678", "-0.0000123456789012345678901235"),  # 28 places, half to even
])
def test_an_observed_value_keeps_at_most_28_places_within_what_96_bits_hold(value, kept):
    toy = ToyFactory(make=lambda: ([Valued(decimal.Decimal(value))], []))
    got = next(iter(build_toy(toy))).observables["pool.moved"]
    assert got.as_tuple() == decimal.Decimal(kept).as_tuple()
    # The oracle: the most places, up to 28, whose digits stay below 2^96.
    with decimal.localcontext(decimal.Context(prec=80, rounding=decimal.ROUND_HALF_EVEN)):
        places = max(p for p in range(29)
                     if abs(decimal.Decimal(value).scaleb(p).to_integral_value()) < 2**96)
        assert decimal.Decimal(kept) == decimal.Decimal(value).quantize(decimal.Decimal(1).scaleb(-places))
    page = flat("docs/protocols.md")
    assert ('`Decimal("123456.1234567890123456789012345678")` is published with 23 fractional digits' in page
            and "with at most 28 fractional digits, within 28–29 significant digits" in page)


def test_two_protocols_act_in_two_transactions_and_bad_payload_amounts_fail_theirs_alone():
    got = demo_child("""
        class Lending:
            \"\"\"Takes a repayment from the liquidator's wallet.\"\"\"

            def id(self):
                return "lending"

            def build_tx_payload(self, source, sender, args):
                return dur_avivez.TxRequest("lending", source, sender, tuple(args.values()))

            def execute_tx(self, clock, state, request):
                _, payer, amount = request.payload
                wallet = state.get_wallet(state.agent_name_to_addr(payer))
                wallet.transfer_from("USDC", amount)
                state.insert_wallet(state.agent_name_to_addr(payer), wallet)

        class Liquidator:
            \"\"\"At the first block: the docs' repayment and a sale the wallet
            cannot pay; then swaps of 1 USDC, whose amounts the pool must refuse
            but for the 1.\"\"\"

            def __init__(self):
                self.calls = 0

            def id(self):
                return "liquidator"

            def next(self, clock, state, metrics):
                self.calls += 1
                trader = state.agent_name_to_addr("trader")
                if self.calls == 1:
                    repay = dur_avivez.TxRequest("lending", "liquidate", trader, ("repay", "trader", 1000 * 10**6))
                    sell = dur_avivez.TxRequest.new_random("weth_usdc", "trader",
                                                           {"name": "swap", "args": {"amount0_in": 500}})
                    return ([repay, sell], clock.current_block() + 1)
                if self.calls == 2:
                    return ([dur_avivez.TxRequest("weth_usdc", "liquidate", trader,
                                                  {"name": "swap", "args": {"amount1_in": amount}})
                             for amount in (float("nan"), float("inf"), -5, "-5", 1)], None)
                return ([], None)

        class Factory:
            def __init__(self):
                self.mandatory = None

            def id(self):
                return "lending"

            def simulation_schema(self):
                return "{}"

            backtest_schema = common_schema = simulation_schema

            def build(self, time, state, common, backtest, section):
                self.mandatory = sorted(state.builder_spot_oracle().mandatory_tokens())
                return ([Lending()], [Liquidator()])

        doc = yaml.safe_load(DEMO_TEXT)
        doc["agents"][1]["strategy"] = {}
        doc["common"]["mandatory_tokens"] = ["WETH"]
        doc["simulation_environment"]["protocols_to_simulate"]["lending"] = {}
        factory = Factory()
        builder = dur_avivez.SimulatorBuilder.from_yaml(yaml.safe_dump(doc))
        builder.add_factory(dur_avivez.implementations.uniswap_v3_pool_factory())
        builder.add_factory(dur_avivez.ProtocolFactoryAdapter(factory))
        out = builder.build().run_to_dict()
        holdings = {token: out[f'trader.all.wallet_holdings:{{token="{token}"}}']["values"] for token in ("USDC", "WETH")}
        print(json.dumps({"mandatory": factory.mandatory, "holdings": holdings}))
    """)
    usdc, weth = got["holdings"]["USDC"], got["holdings"]["WETH"]
    # The repayment stood though the sale after it failed; of the five swaps
    # of the next block only the one of 1 USDC ran.
    assert usdc[0] == 20000 - 1000 and weth[0] == 10
    assert usdc[-1] == 20000 - 1000 - 1 and weth[-1] > 10
    assert got["mandatory"] == ["WETH"]
    assert "the document's `common.mandatory_tokens`, already filled when a factory's `build` is called" in \
        flat("docs/python-api.md")
    page = flat("docs/protocols.md")
    assert "an amount that is NaN, infinite or negative) fails that transaction alone" in page
    assert "`execute_tx` cannot call another protocol" in page


def test_a_generator_that_keeps_a_request_cannot_be_saved():
    class Keeper(ToyGen):
        def next(self, clock, state, metrics):
            requests, due = super().next(clock, state, metrics)
            self.kept = requests[0]
            return requests, due

    sim = build_toy(ToyFactory(make=lambda: ([ToyPool()], [Keeper()])))
    next(iter(sim))
    with pytest.raises(BaseException) as info:
        sim.to_json()
    assert type(info.value).__name__ == "InternalFaultException"
    assert "cannot pickle 'dur_avivez.TxRequest' object" in str(info.value)


class Waker:
    """Answers at each block offset of `plan` the block offset it asks for
    (None: none), and records the offsets it was called at."""

    def __init__(self, plan, ident):
        self.plan, self.ident, self.calls = plan, ident, []

    def id(self):
        return self.ident

    def next(self, clock, state, metrics):
        if not self.calls:
            self.first = clock.current_block()
        offset = clock.current_block() - self.first
        self.calls.append(offset)
        asked = self.plan.get(offset)
        return ([], None if asked is None else self.first + asked)


@pytest.mark.parametrize("at_one, called", [
    (3, [0, 1, 3]),  # asked again: woken
    (None, [0, 1]),  # None drops the wake-up at 3
    (2, [0, 1, 2]),  # an earlier block replaces it
    (5, [0, 1, 5]),  # and so does a later one
])
def test_a_generators_latest_answer_replaces_its_earlier_wake_up(at_one, called):
    # Both ask for block 3 at the first block; another generator has the
    # block after it run, where the first answers again.
    waker, other = Waker({0: 3, 1: at_one}, "w"), Waker({0: 1}, "o")
    build_toy(ToyFactory(make=lambda: ([], [waker, other])), toy_document(interval=100)).run()
    assert waker.calls == called
    assert ("one that asked for block b + 3 and answers `None` at b + 1 is not woken at b + 3, nor when it answers "
            "b + 2 (it is woken there) or b + 5") in flat("docs/protocols.md")


class Observed(ToyPool):
    """The toy pool, recording the clock and the selection of each observe;
    it answers every metric whatever the selection."""

    def __init__(self):
        super().__init__()
        self.seen = []

    def observe(self, selection, clock, state):
        self.seen.append((clock.current_block(), None if selection is None else len(selection)))
        return super().observe(selection, clock, state)


class Consumer:
    def __init__(self):
        self.got = []

    def id(self):
        return "c"

    def initialize(self, sealed):
        self.name = dur_avivez.MetricName(sealed, "pool.moved")

    def consume(self, sealed, clock):
        return ([self.name], None)

    def next(self, clock, state, metrics):
        self.got.append((clock.current_block(), metrics.get(self.name)))
        return ([], None)


def test_a_consumer_at_the_first_block_gets_the_starting_values_from_an_observe_at_the_block_before():
    pool, consumer = Observed(), Consumer()
    steps = list(build_toy(ToyFactory(make=lambda: ([pool], [consumer])), toy_document(interval=2)))
    start = steps[0].block
    # The extra call, for the one metric asked, at the block before the start;
    # then the observation after the start block's transactions.
    assert pool.seen[:2] == [(start - 1, 1), (start, None)]
    assert consumer.got[0] == (start, 0)
    # The other metrics its answer held were taken: no error, and every key a text.
    assert {type(name) for step in steps for name in step.observables} == {str}
    page = flat("docs/protocols.md")
    assert "`observe` may answer metrics beyond its `selection`; they are taken all the same" in page
    assert ("for a Python-defined observable what its extra `observe` call answers, made with a clock at the block "
            "before the first") in page
    assert "a dict from metric name (a `str`, as the outputs write it, not a `MetricName`)" in flat("docs/python-api.md")


def test_a_consumer_of_the_pool_gets_its_starting_price_at_the_first_block():
    got = demo_child("""
        class Reader:
            def __init__(self):
                self.seen = []

            def id(self):
                return "reader"

            def initialize(self, sealed):
                self.names = [dur_avivez.MetricName(sealed, "weth_usdc.dex_spot"),
                              dur_avivez.MetricName(sealed, "weth_usdc.liquidity")]

            def consume(self, sealed, clock):
                return (self.names, None)

            def next(self, clock, state, metrics):
                self.seen.append([str(metrics.get(name)) for name in self.names])
                return ([], None)

        class Factory:
            def id(self):
                return "reader"

            def simulation_schema(self):
                return "{}"

            backtest_schema = common_schema = simulation_schema

            def build(self, *args):
                return ([], [reader])

        doc = yaml.safe_load(DEMO_TEXT)
        doc["simulation_environment"]["protocols_to_simulate"]["reader"] = {}
        reader = Reader()
        builder = dur_avivez.SimulatorBuilder.from_yaml(yaml.safe_dump(doc))
        builder.add_factory(dur_avivez.implementations.uniswap_v3_pool_factory())
        builder.add_factory(dur_avivez.ProtocolFactoryAdapter(Factory()))
        first = next(iter(builder.build()))
        # The pool as it starts: the demo without its trader's first swap.
        del doc["simulation_environment"]["protocols_to_simulate"]["reader"]
        doc["agents"][1]["strategy"] = {}
        quiet = next(iter(build(yaml.safe_dump(doc))))
        print(json.dumps([reader.seen[0], [str(quiet.observables[n]) for n in ("weth_usdc.dex_spot", "weth_usdc.liquidity")],
                          str(first.observables["weth_usdc.dex_spot"])]))
    """)
    seen, starting, after_swap = got
    assert seen == starting and seen[0] != after_swap
    assert "a pool's starting values (the demo's `weth_usdc.dex_spot` and `liquidity` before its trader's first swap)" in \
        flat("docs/protocols.md")


def test_a_dict_payload_without_name_or_args_fails_the_build_from_a_protocol_and_the_run_from_a_generator():
    got = demo_child("""
        doc = yaml.safe_load(DEMO_TEXT)

        class Toy:
            def __init__(self, payload):
                self.payload = payload
            def id(self):
                return "toy"
            def build_tx_payload(self, source, sender, args):
                return dur_avivez.TxRequest("weth_usdc", source, sender, self.payload)
            def execute_tx(self, clock, state, request):
                pass
            def next(self, clock, state, metrics):
                return ([dur_avivez.TxRequest.new_random("weth_usdc", "trader", self.payload)], None)

        class Factory:
            def __init__(self, toy, as_generator):
                self.toy, self.as_generator = toy, as_generator
            def id(self):
                return "toy"
            def simulation_schema(self):
                return "{}"
            backtest_schema = common_schema = simulation_schema
            def build(self, *args):
                return ([], [self.toy]) if self.as_generator else ([self.toy], [])

        def made(payload, as_generator):
            d = yaml.safe_load(DEMO_TEXT)
            if not as_generator:
                d["agents"][1]["strategy"]["continuous_events"][0]["actions"][0]["protocol_id"] = "toy"
            d["simulation_environment"]["protocols_to_simulate"]["toy"] = {}
            builder = dur_avivez.SimulatorBuilder.from_yaml(yaml.safe_dump(d))
            builder.add_factory(dur_avivez.implementations.uniswap_v3_pool_factory())
            builder.add_factory(dur_avivez.ProtocolFactoryAdapter(Factory(Toy(payload), as_generator)))
            return builder.build().run_to_dict()

        print(json.dumps([refusal(lambda: made(payload, g)) for g in (False, True)
                          for payload in ({"args": {"amount1_in": 5}}, {"name": "swap"}, {"name": "swap", "args": [5]})]))
    """)
    tail = " (a dict payload is {\"name\": <action>, \"args\": {<argument>: <value>, ...}})"
    no_map = "invalid type: list, expected a map at `args` in the payload of the request from `%s` to `weth_usdc`"
    assert got == [
        "PyConversionError: Error python conversion: missing field `name` in the payload of the request from "
        "`trader.buy.swap` to `weth_usdc`" + tail,
        "PyConversionError: Error python conversion: missing field `args` in the payload of the request from "
        "`trader.buy.swap` to `weth_usdc`" + tail,
        "PyConversionError: Error python conversion: " + no_map % "trader.buy.swap",
        "SimulatorRunError: Error when running simulator: Generic errors: [Error python conversion: missing field "
        "`name` in the payload of the request from `trader` to `weth_usdc`" + tail + "]",
        "SimulatorRunError: Error when running simulator: Generic errors: [Error python conversion: missing field "
        "`args` in the payload of the request from `trader` to `weth_usdc`" + tail + "]",
        "SimulatorRunError: Error when running simulator: Generic errors: [Error python conversion: "
        + no_map % "trader" + "]",
    ]
    assert ("a `name` that is no text, or `args` that are no map, are refused naming the request and the member "
            "(\"Error python conversion: " + no_map % "trader.buy.swap" + "\")") in flat("docs/protocols.md")
    assert "its dict payload without `name` or `args`, or with either of the wrong kind, ends the run" in \
        flat("docs/protocols.md")
    assert ("a dict without `name` or without `args` fails the build with `PyConversionError` (\"Error python "
            "conversion: missing field `args` in the payload of the request from `trader.buy.swap` to `weth_usdc`" + tail
            + "\")") in flat("docs/protocols.md")
    page = flat("docs/python-api.md")
    assert ("`SimulatorBuilder.build()` when a Python protocol's `build_tx_payload` returns a request whose dict "
            "payload has no `name` or no `args`") in page
    assert ("whose dict payload has no `name` or no `args` (or a `name` that is no text, or `args` that are no "
            "map), is made without error and ends the run") in page
    # The text of a generator's request (test_messages_name_the_python_call.py makes it).
    assert ('"Generic errors: [Error python conversion: invalid type: int, expected a string at `name` in the payload '
            'of the request from `gen` to `pool`]"') in page


def test_a_token_a_python_protocol_pays_has_no_point_before_the_payment_and_is_named_as_a_coin():
    got = demo_child("""
        doc = yaml.safe_load(DEMO_TEXT)
        doc["common"]["block_step_metrics"] = 300
        doc["agents"].append({"name": "idle", "wallet": {"USDC": 1}, "strategy": {"timed_events": [
            {"timestamp": 1704067200 + 5000, "name": "pay", "actions": [
                {"action_name": "pay", "protocol_id": "payer", "name": "pay", "args": {}}]}]}})

        class Payer:
            names = []
            def id(self):
                return "payer"
            def build_tx_payload(self, source, sender, args):
                return dur_avivez.TxRequest("payer", source, sender, ("pay",))
            def execute_tx(self, clock, state, request):
                address = state.agent_name_to_addr("idle")
                wallet = state.get_wallet(address)
                wallet.transfer_to("WETH", 10**18)
                state.insert_wallet(address, wallet)
                self.names.append(state.get_wallet(address).tokens_metadata["WETH"].name)

        class Factory:
            def id(self):
                return "payer"
            def simulation_schema(self):
                return "{}"
            backtest_schema = common_schema = simulation_schema
            def build(self, *args):
                return ([Payer()], [])

        doc["simulation_environment"]["protocols_to_simulate"]["payer"] = {}
        builder = dur_avivez.SimulatorBuilder.from_yaml(yaml.safe_dump(doc))
        builder.add_factory(dur_avivez.implementations.uniswap_v3_pool_factory())
        builder.add_factory(dur_avivez.ProtocolFactoryAdapter(Factory()))
        out = builder.build().run_to_dict()
        weth, usdc = (out['idle.all.wallet_holdings:{token="%s"}' % t] for t in ("WETH", "USDC"))
        print(json.dumps({"names": Payer.names, "weth": weth, "usdc times": usdc["block_timestamps"]}))
    """)
    assert got["names"] == ["WETH coin"]
    # Observed every hour from the start; the payment is at 5,000 s, so the first two have no point.
    assert got["usdc times"][2:] == got["weth"]["block_timestamps"] and got["weth"]["block_timestamps"][0] > 1704067200 + 5000
    assert set(got["weth"]["values"]) == {1.0}
    assert ("Such a token behaves as one a pool writes into a wallet (see [metrics.md](metrics.md)): its metadata is "
            "named \"`<SYMBOL>` coin\" (`WETH coin`), and the agent's `wallet_holdings` of it has no point in the outputs "
            "before the first payment") in flat("docs/protocols.md")


class NamedGen(ToyGen):
    def id(self):
        return "1gen"


class CountedPool(ToyPool):
    """The toy pool, counting what the build asks of it; it registers once,
    behind a flag, and asks for no block as a generator."""

    def __init__(self):
        super().__init__()
        self.asked = collections.Counter()
        self.registered = False

    def id(self):
        self.asked["id"] += 1
        return super().id()

    def register(self, parameters):
        self.asked["register"] += 1
        if not self.registered:
            self.registered = True
            super().register(parameters)

    def describe(self, sealed):
        self.asked["describe"] += 1
        return super().describe(sealed)

    def next(self, clock, state, metrics):
        return ([], None)


@pytest.mark.parametrize("lists, asked", [
    (lambda o: ([o], []), {"id": 1, "describe": 2, "register": 1}),  # a protocol
    (lambda o: ([], [o]), {"id": 1, "describe": 2, "register": 1}),  # a generator
    (lambda o: ([o], [o]), {"id": 2, "describe": 4, "register": 2}),  # one object in both lists
])
def test_a_build_asks_an_object_its_id_and_description_once_and_twice_for_each_list_it_is_in(lists, asked):
    pool = CountedPool()
    build_toy(ToyFactory(make=lambda: lists(pool)))
    assert dict(pool.asked) == asked
    assert ("`describe` is called twice in a build and `register` once, for each list the object is in: one object "
            "returned by a factory both as a protocol and as a generator is asked `id()` twice (once a list), "
            "`describe` four times and `register` twice") in flat("docs/protocols.md")
    assert flat("docs/protocols.md").count("| `id()` | once, when the factory's answer is read (once a list, for an "
                                           "object in both) | nothing |") == 2


class DescribingAList(ToyPool):
    def describe(self, sealed):
        return ["pool"]


def test_a_description_that_is_no_description_is_refused_naming_the_method_the_object_and_its_class():
    with pytest.raises(Exception) as info:
        build_toy(ToyFactory(make=lambda: ([DescribingAList()], [])))
    refusal = ("TypeError: 'list' object cannot be converted to 'ObservableDescription' (the answer of describe of the "
               "protocol pool, of class %s; expected an ObservableDescription)")
    assert (type(info.value).__name__, str(info.value)) == (
        "BindingError", "Error binding: " + refusal % "test_reference_protocols_facts.DescribingAList")
    assert ("`describe`'s answer that is no `ObservableDescription` names the method, the object and its class "
            "(\"Error binding: " + refusal % "mymodule.Pool" + "\")") in flat("docs/protocols.md")
    assert ("`describe`'s answer is read at the build: one that is no `ObservableDescription` fails it with "
            "`BindingError`, the note naming the object's class too: \""
            + refusal % "mymodule.Pool" + "\"") in flat("docs/python-api.md")


def test_an_id_that_is_no_identifier_is_refused_with_its_text_its_rule_and_the_object_s_class():
    rule = " does not match pattern /^[a-zA-Z_][a-zA-Z0-9_]*$/"
    cases = [(lambda: build_toy(ToyFactory(make=lambda: ([ToyPool("1pool")], []))),
              '"1pool"' + rule + " (the answer of id of a protocol of class test_python_protocols.Pool)"),
             (lambda: build_toy(ToyFactory(make=lambda: ([], [NamedGen()]))),
              '"1gen"' + rule + " (the answer of id of a generator of class test_reference_protocols_facts.NamedGen)")]
    for make, wanted in cases:
        with pytest.raises(Exception) as info:
            make()
        assert type(info.value).__name__ == "SimulatorBuildError"
        assert str(info.value) == "Error when building simulator: " + wanted
    page = flat("docs/protocols.md")
    assert ('an `id()` that is no identifier: `SimulatorBuildError` (`FactoryError` for a factory\'s), with the text, '
            'the rule and the object\'s class (`"1pool"' + rule + " (the answer of id of a protocol of class "
            "mymodule.Pool)`)") in page


def test_a_restore_calls_no_method_of_an_observable_and_makes_its_registry_again_from_its_saved_answers():
    sim = observing_once.build(observing_once.RegistersOnce)
    first = observing_once.observed([next(sim)])
    protocol = sim.get_py_protocol("obs")
    protocol.refusing = True
    saved = sim.to_json()
    binding = json.loads(saved)["inner"]["shared_state"]["protocols"]["obs"]["ProtocolBinding"]
    restored = dur_avivez.Simulator.from_json(saved)
    copies = [copy.copy(sim), copy.deepcopy(sim)]
    again = restored.get_py_protocol("obs")
    unbroken = observing_once.observed(observing_once.build(observing_once.RegistersOnce))
    for run in [restored] + copies:
        assert first + observing_once.observed(run) == unbroken
    assert again.registered is True
    assert again.calls == protocol.calls == {"register": 1, "describe": 2}
    assert binding["registered"][0] == {"add_yaml_protocol": {"config": observing_once.METRICS, "name": "obs",
                                                              "params": []}}
    assert set(binding["described"]) == {"protocol_ids", "aggregation_targets", "aggregation_outputs"}
    # A state an earlier release saved without them keeps what it holds.
    fixture = pathlib.Path(__file__).resolve().parents[1] / "fixtures" / "simulator" / "saved_state_registered_once.json"
    old = dur_avivez.Simulator.from_json(fixture.read_text())
    assert unbroken[:2] + observing_once.observed(old) == unbroken
    page = flat("docs/protocols.md")
    assert ("`Simulator.from_json` restores them with their identifiers and their kinds (observable, consumer) as "
            "saved, calling none of their methods.") in page
    assert ("an object whose `register` keeps a flag (saved `True`), counts its calls or opens something is not "
            "asked again, and neither is it by `copy.copy` or `copy.deepcopy`") in page
    assert ('(`registered`, one entry a call, named as the method: `{"add_yaml_protocol": {"config": ..., "name": '
            '"pool", "params": []}}`)') in page
    assert ("A state saved by an earlier release, without `registered` and `described`, restores with the "
            "registry, mapping and sums it holds, the entries that the other observables (a built-in pool) register "
            "checked against that registry (\"the entry of weth_usdc is not what the observable of protocol "
            "weth_usdc registers\") and each source of its mapping an observable (\"observable source of obs names "
            "protocol box, which is not an observable\").") in page
    box = observing_once.build(observing_once.ObservingGenerator)
    next(box)
    earlier = earlier_form(box)
    earlier["inner"]["observable_mapping"]["obs"] = [{"Protocol": "box"}]
    with pytest.raises(Exception) as refused:
        dur_avivez.Simulator.from_json(json.dumps(earlier))
    assert "observable source of obs names protocol box, which is not an observable" in str(refused.value)
    # The pool's entry is held in test_python_protocol_example.py, the
    # second answer in test_saved_python_observables.py.
    edited = json.loads(saved)
    edited["inner"]["shared_state"]["protocols"]["obs"]["ProtocolBinding"]["registered"] = [
        {"add_uniswap_v3_protocol": {"name": "obs_pool", "token0": "WETH", "token1": "USDC"}}] * 2
    with pytest.raises(Exception) as refused:
        dur_avivez.Simulator.from_json(json.dumps(edited))
    assert type(refused.value).__name__ == "JsonError"
    assert ("parameters.internal.registry: the observable of protocol obs: registered[1]: Error using parameter: "
            "Protocol already exists obs_pool") in str(refused.value)
    assert ("the build asks `describe` once for the observable mapping and again for the sums, and a second "
            "answer unlike the first is kept as `described_for_sums`), and the restore makes the registry of metric "
            "names, the observable mapping and the sums again from those as the build made them") in page
    assert ("An edited answer that makes no simulation is refused (`JsonError`) naming the object and the answer: "
            "\"parameters.internal.registry: the observable of protocol obs: registered[1]: Error using parameter: "
            "Protocol already exists obs_pool\".") in page
    assert "Register only once (keep a flag), or use two objects. A restore calls neither" in page
    assert ("from what the observables describe (a Python-defined one's from what it registered and described at "
            "the build, which its saved form keeps: none of its methods is called;") in flat("docs/python-api.md")


def test_a_restore_refuses_an_object_its_build_would_not_have_made_as_the_protocols_page_says(monkeypatch):
    sim = observing_once.build(observing_once.Observer)
    next(sim)
    saved = sim.to_json()
    state = json.loads(saved)
    state["inner"]["shared_state"]["protocols"]["obs"]["ProtocolBinding"]["is_observable"] = False
    refusals = {}
    with pytest.raises(Exception) as info:
        dur_avivez.Simulator.from_json(json.dumps(state))
    refusals["flag"] = str(info.value)
    monkeypatch.delattr(observing_once.Observer, "observe")
    with pytest.raises(Exception) as info:
        dur_avivez.Simulator.from_json(saved)
    refusals["method"] = str(info.value)
    page = flat("docs/protocols.md")
    flag = ("Error json: is_observable is false, but registered is given: only an observable keeps what it registered "
            "and described")
    assert '("' + flag + ' ... (in inner.shared_state.protocols.obs)")' in page
    assert refusals["flag"].startswith(flag + " at line 1 column "), refusals["flag"]
    assert refusals["flag"].endswith(" (in inner.shared_state.protocols.obs)"), refusals["flag"]
    method = "has no attribute observe, which an observable offers"
    assert '("Error json: inner, an object of class mymodule.Observer, ' + method + ' ...")' in page
    assert refusals["method"].startswith("Error json: inner, an object of class observing_once.Observer, " + method +
                                         " at line 1 column "), refusals["method"]
    # What only the class's code could answer is taken as the build found it.
    asked = []

    def answering_nothing(self, name):
        asked.append(name)
        raise AttributeError(name)

    monkeypatch.setattr(observing_once.Observer, "__getattr__", answering_nothing, raising=False)
    dur_avivez.Simulator.from_json(saved)
    assert "observe" not in asked
    assert ("The methods are looked up without calling any code of the class: one that only its code could answer (a "
            "`__getattr__`, a `__getattribute__` of its own, a `property`, a descriptor of a class of your own), "
            "and every method of an object whose `__dict__` or whose classes' hold a key that is not a `str` (a "
            "look-up would call its `__eq__`), is taken as the build found it.") in page
