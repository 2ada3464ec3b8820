"""docs/python-api.md's facts held to the module: which values come to
Python as None and which as Decimal NaN, what an empty Wallet answers, and
what a metadata object must be to survive a pickle or a deepcopy."""
import copy
import csv
import io
import json
import math
import pickle
import threading

import pytest

import dur_avivez
from reference_facts_support import demo_child, flat
from test_python_protocols import Factory as ToyFactory, Valued, build as build_toy


def test_a_bound_price_beyond_2_96_is_none_to_python_and_nan_in_the_outputs():
    got = demo_child("""
        import csv, io
        doc = yaml.safe_load(DEMO_TEXT)
        doc["agents"][0]["strategy"]["timed_events"][0]["actions"][0]["args"] = {
            "tick_lower": -887220, "tick_upper": 887220, "amount0": 1, "token_id": "full"}
        upper = 'provider.weth_usdc.upper_bound_price:{position="full"}'
        lower = 'provider.weth_usdc.lower_bound_price:{position="full"}'

        class Reader:
            def __init__(self):
                self.seen = []

            def id(self):
                return "reader"

            def initialize(self, sealed):
                self.names = [dur_avivez.MetricName(sealed, upper), dur_avivez.MetricName(sealed, lower)]

            def consume(self, sealed, clock):
                return (self.names, None)

            def next(self, clock, state, metrics):
                self.seen.append([repr(metrics.get(name)) for name in self.names])
                return ([], clock.current_block() + 600)

        class Factory:
            def __init__(self, reader):
                self.reader = reader
            def id(self):
                return "reader"
            def simulation_schema(self):
                return "{}"
            backtest_schema = common_schema = simulation_schema
            def build(self, time, state, common, backtest, section):
                return ([], [self.reader])

        doc["simulation_environment"]["protocols_to_simulate"]["reader"] = {}
        reader = Reader()
        builder = dur_avivez.SimulatorBuilder.from_yaml(yaml.safe_dump(doc))
        builder.add_factory(dur_avivez.implementations.uniswap_v3_pool_factory())
        builder.add_factory(dur_avivez.ProtocolFactoryAdapter(Factory(reader)))
        steps = [repr(s.observables.get(upper, "no key")) for s in builder.build()]
        # The outputs of the document without the reader.
        del doc["simulation_environment"]["protocols_to_simulate"]["reader"]
        plain = yaml.safe_dump(doc)
        values = build(plain).run_to_dict()[upper]["values"]
        rows = list(csv.reader(io.StringIO(build(plain).run_to_csv())))
        column = rows[0].index(upper)
        as_json = json.loads(build(plain).run_to_json())[upper]["values"]
        print(json.dumps({"steps": steps, "get": reader.seen, "dict": [repr(v) for v in values],
                          "csv": [r[column] for r in rows[1:]], "json": as_json}))
    """)
    # The mint is an hour in: the first observation has no such metric.
    assert got["steps"][0] == "'no key'" and set(got["steps"][1:]) == {"None"}
    assert {upper for upper, _ in got["get"]} == {"None"}
    assert got["get"][-1][1].startswith("Decimal(")  # the lower bound, about 2.9·10^-27, has a value
    assert set(got["dict"]) == {"nan"} and set(got["csv"][1:]) == {"NaN"} and set(got["json"]) == {None}
    page = flat("docs/python-api.md")
    assert "a bound price beyond 2^96, see [metrics.md](metrics.md)) is `None`" in page
    assert "Both kinds are NaN in `run_to_dict`, `NaN` in the CSV and `null` in `run_to_json`" in page


def test_an_empty_wallet_answers_as_the_python_api_page_says():
    wallet = dur_avivez.Wallet()
    assert repr(wallet) == "PyWallet(agent_name=)" and wallet.get_py_metadata("USDC") is None
    for method in (wallet.get_cerc20_tokens, wallet.get_scaled_tokens):
        with pytest.raises(ModuleNotFoundError):
            method()
    calls = [lambda: dict(wallet.holdings), lambda: wallet.agent_name, lambda: wallet.tokens_metadata,
             lambda: wallet.get_balance_of("USDC"), lambda: wallet.get_balance_of_float("USDC"),
             lambda: wallet.get_float_representation(1, "USDC"), lambda: wallet.get_list_tokens(),
             lambda: wallet.is_empty(), lambda: wallet.has_enough_balance(1, "USDC"),
             lambda: wallet.transfer_from("USDC", 1), lambda: wallet.transfer_to("USDC", 1),
             lambda: wallet.drop_token("USDC"), lambda: wallet.get_state(), lambda: wallet.get_erc721_tokens(),
             lambda: wallet.get_erc721_tokens_for_pool_name("p"), lambda: wallet.get_erc721_token("t"),
             lambda: wallet.get_token_id_tick_range("t"), lambda: wallet.get_next_token_id("t", "p")]
    for i, call in enumerate(calls):
        with pytest.raises(Exception) as info:
            call()
            pytest.fail(f"call {i} raised nothing")
        assert type(info.value).__name__ == "PyWalletError", i
        assert str(info.value) == "wallet: Uninitialized Wallet constructor without set_state"
    state = dur_avivez.Wallet({"USDC": 5}, {"USDC": dur_avivez.TokenMetadata("USD Coin", "USDC", 6)}, [],
                              "a").get_state()
    assert wallet.restore_from_state(state) is None
    with pytest.raises(Exception, match="^wallet: Uninitialized Wallet constructor without set_state$"):
        wallet.get_balance_of("USDC")
    page = flat("docs/python-api.md")
    assert ("`get_py_metadata` returns `None`, `get_cerc20_tokens()` and `get_scaled_tokens()` raise "
            "`ModuleNotFoundError`") in page and "`PyWallet(agent_name=)`" in page
    assert "`restore_from_state(state)` returns `None` and changes nothing, and every other method" in page


def test_a_wallet_is_made_from_a_wallet_state_as_the_python_api_page_says():
    usdc, weth = dur_avivez.TokenMetadata("USD Coin", "USDC", 6), dur_avivez.TokenMetadata("Wrapped Ether", "WETH", 18)
    source = dur_avivez.Wallet({"USDC": 5_000_000, "WETH": 10**18}, {"USDC": usdc, "WETH": weth}, [], "alice")
    state = source.get_state()
    tokens_metadata, agent_name = {"USDC": usdc, "WETH": weth}, "alice"
    w = dur_avivez.Wallet({}, tokens_metadata, [], agent_name)
    w.restore_from_state(state)
    assert {t: (w.get_balance_of(t), w.get_balance_of_float(t)) for t in w.get_list_tokens()} == {
        "USDC": (5_000_000, 5.0), "WETH": (10**18, 1.0)}
    page = flat("docs/python-api.md")
    assert ("`w = Wallet({}, tokens_metadata, [], agent_name)` and `w.restore_from_state(state)` (a `WalletState` "
            "carries no agent name, and `restore_from_state` takes only its balances)") in page


def test_a_change_to_tokens_metadata_raises_the_type_error_the_python_api_page_quotes():
    w = dur_avivez.Wallet({"USDC": 5}, {"USDC": dur_avivez.TokenMetadata("USD Coin", "USDC", 6)}, [], "a")
    with pytest.raises(TypeError) as info:
        w.tokens_metadata["USDC"] = dur_avivez.TokenMetadata("USD Coin", "USDC", 18)
    page = flat("docs/python-api.md")
    assert f'raises `TypeError` ("{info.value}")' in page
    got = w.tokens_metadata
    assert got == dict(got) and got["USDC"].decimals == 6 and w.tokens_metadata["USDC"].decimals == 6


class Noted(dur_avivez.TokenMetadata):
    """A metadata subclass that keeps an attribute of its own through a pickle."""

    def __reduce__(self):
        return (Noted.remade, (self.name, self.symbol, self.decimals, dict(self.__dict__)))

    @staticmethod
    def remade(name, symbol, decimals, attributes):
        made = Noted(name, symbol, decimals)
        made.__dict__.update(attributes)
        return made


class Plain(dur_avivez.TokenMetadata):
    pass


def test_a_metadata_subclass_needs_its_own_reduce_and_an_uncopyable_one_fails_a_deepcopy():
    def through_pickle(metadata):
        wallet = dur_avivez.Wallet({"USDC": 5}, {"USDC": metadata}, [], "a")
        return pickle.loads(pickle.dumps(wallet)).get_py_metadata("USDC")

    plain, noted = Plain("USD Coin", "USDC", 6), Noted("USD Coin", "USDC", 6)
    plain.note = noted.note = "kept?"
    back = through_pickle(plain)
    assert type(back) is Plain and not hasattr(back, "note")
    back = through_pickle(noted)
    assert type(back) is Noted and back.note == "kept?"
    with pytest.raises(TypeError, match="cannot be converted to 'TokenMetadata'"):
        dur_avivez.Wallet({"USDC": 5}, {"USDC": object()}, [], "a")
    noted.lock = threading.Lock()
    locked = dur_avivez.Wallet({"USDC": 5}, {"USDC": noted}, [], "a")
    with pytest.raises(TypeError):
        copy.deepcopy(locked)
    assert pickle.loads(pickle.dumps(locked)).get_py_metadata("USDC") is None
    # A request does not pickle either.
    with pytest.raises(TypeError, match="cannot pickle 'dur_avivez.TxRequest' object"):
        pickle.dumps(dur_avivez.TxRequest("pool", "gen", "0x" + "11" * 20, ("a",)))
    assert "give it its own `__reduce__` to keep more" in flat("docs/python-api.md")
    assert "cannot pickle 'dur_avivez.TxRequest' object" in flat("docs/protocols.md")


def test_a_published_nan_is_decimal_nan_to_python_and_nan_in_the_outputs_as_a_bound_price_is():
    def sim():
        return build_toy(ToyFactory(make=lambda: ([Valued(float("nan"))], [])))

    assert next(iter(sim())).observables["pool.moved"].is_nan()
    assert all(math.isnan(v) for v in sim().run_to_dict()["pool.moved"]["values"])
    assert set(json.loads(sim().run_to_json())["pool.moved"]["values"]) == {None}
    rows = list(csv.reader(io.StringIO(sim().run_to_csv())))
    column = rows[0].index("pool.moved")
    assert {row[column] for row in rows[1:]} == {"NaN"}
    assert "(`float('nan')` from `observe`) is `Decimal('NaN')`" in flat("docs/python-api.md")


def test_a_saved_state_rebuilds_its_copies_and_refuses_a_wallet_decimal_as_the_python_api_page_says():
    got = demo_child("""
        sim = build(DEMO_TEXT)
        next(sim)
        next(sim)
        saved = json.loads(sim.to_json())
        pool = saved["inner"]["shared_state"]["protocol_states"]["weth_usdc"]["UniswapV3State"]
        book = saved["inner"]["shared_state"]["address_book"]
        # Each copy written otherwise: the state loads and writes it back as the pool gives it.
        edited = json.loads(json.dumps(saved))
        edited_pool = edited["inner"]["shared_state"]["protocol_states"]["weth_usdc"]["UniswapV3State"]
        edited_pool["tick_bitmap"] = {}
        edited_pool["metrics_collector"]["ticks_liquidity_net"] = {}
        edited_pool["metrics_collector"]["token_decimals"] = [6, 18]
        back = json.loads(dur_avivez.Simulator.from_json(json.dumps(edited)).to_json())
        rebuilt = back["inner"] == saved["inner"]
        wallet = book["wallets"][book["agent_addrs"]["provider"]]
        wallet["tokens_metadata"]["WETH"]["decimals"] = 6
        print(json.dumps({"rebuilt": rebuilt,
                          "refused": refusal(lambda: dur_avivez.Simulator.from_json(json.dumps(saved))),
                          "provider": book["agent_addrs"]["provider"]}))
    """)
    page = flat("docs/python-api.md")
    assert got["rebuilt"]
    assert ("the `tick_bitmap` from the ticks holding liquidity, and the `metrics_collector`'s `id`, `fee`, "
            "`tick_spacing`, `tokens` and `token_decimals` from the pool's own members") in page
    quoted = ("Error json: address_book.wallets.0x....tokens_metadata.WETH.decimals 6 is not 18, the decimals of the "
              "pool weth_usdc; ...")
    assert quoted in page
    head, tail = quoted[:-len("...")].split("0x...")
    assert got["refused"].startswith("JsonError: " + head + got["provider"] + tail), got["refused"]
    assert "editing it by hand is not a supported road" in page
