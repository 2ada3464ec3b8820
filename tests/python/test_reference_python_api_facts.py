"""docs/python-api.md's facts held to the module: which values come to
Python as None and which as Decimal NaN, what an empty Wallet answers, what
a metadata object must be to survive a pickle or a deepcopy, which class a
data-library failure takes at each stage of a build, what becomes of an
internal fault in a worker, and what a saved simulator needs to load. The
data library's own calls are in test_reference_python_api_data_library_facts."""
import copy
import csv
import io
import json
import math
import pathlib
import pickle
import re
import signal
import subprocess
import sys
import textwrap
import threading

import msgpack
import pytest

import dur_avivez
from provider_support import CONFIG_NOT_FOUND, offline_env
from reference_facts_support import DEMO, ROOT, child, demo_child, flat
from test_python_protocols import Factory as ToyFactory, Gen, Pool, Valued, build as build_toy


@pytest.mark.parametrize("submodule, name", [("vediduzo", "ViriraveZiriVuziride"),
                                             ("implementations", "uniswap_v3_pool_factory")])
def test_the_submodules_are_attributes_and_their_dotted_names_are_no_modules(submodule, name):
    got = child(f"""
        import json
        import dur_avivez
        from dur_avivez import {submodule} as named
        refused = []
        for statement in ("from dur_avivez.{submodule} import {name}", "import dur_avivez.{submodule}"):
            try:
                exec(statement)
                refused.append(None)
            except Exception as e:
                refused.append(type(e).__name__ + ": " + str(e))
        print(json.dumps([named is dur_avivez.{submodule} and hasattr(named, "{name}"), refused]))
    """)
    same, refused = got
    message = f"ModuleNotFoundError: No module named 'dur_avivez.{submodule}'; 'dur_avivez' is not a package"
    assert same and refused == [message, message]
    assert ("The module is one extension file, not a package, and its submodules are attributes of it: reach them as "
            "`dur_avivez.vediduzo` after `import dur_avivez`, or by `from dur_avivez import vediduzo`, never by their "
            "dotted name: `from dur_avivez.vediduzo import ViriraveZiriVuziride` and `import dur_avivez.vediduzo` fail "
            "(`ModuleNotFoundError: No module named 'dur_avivez.vediduzo'; 'dur_avivez' is not a package`).") in flat(
                "docs/python-api.md")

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
    # The metadata as a dict, or as another wallet's tokens_metadata.
    for given in (tokens_metadata, source.tokens_metadata):
        w = dur_avivez.Wallet({}, given, [], agent_name)
        w.restore_from_state(state)
        assert {t: (w.get_balance_of(t), w.get_balance_of_float(t)) for t in w.get_list_tokens()} == {
            "USDC": (5_000_000, 5.0), "WETH": (10**18, 1.0)}
    page = flat("docs/python-api.md")
    assert "`tokens_metadata`: a mapping from symbol to `TokenMetadata`" in page
    assert "any other mapping (one with `keys()`, such as another wallet's `holdings` or `tokens_metadata`" in page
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


def test_token_metadata_compares_by_value_as_the_python_api_page_says():
    TokenMetadata = dur_avivez.TokenMetadata
    given = {"USDC": TokenMetadata("USD Coin", "USDC", 6)}
    w = dur_avivez.Wallet({"USDC": 5}, given, [], "a")
    assert TokenMetadata("a", "B", 1) == TokenMetadata("a", "B", 1)
    assert w.tokens_metadata == w.tokens_metadata and w.tokens_metadata == given
    with pytest.raises(TypeError):
        hash(TokenMetadata("a", "B", 1))
    page = flat("docs/python-api.md")
    assert ('Compared by value: `TokenMetadata("a", "B", 1) == TokenMetadata("a", "B", 1)` is `True`, so two '
            "reads of `Wallet.tokens_metadata`, or one and the dict the wallet was made with, compare equal; like "
            "`LPTokenUniv3`, it is unhashable.") in page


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


class Interrupting(dur_avivez.TokenMetadata):
    """Raises KeyboardInterrupt as it is pickled, once it is armed."""
    armed = False

    def __reduce__(self):
        if Interrupting.armed:
            Interrupting.armed = False
            raise KeyboardInterrupt
        return (Interrupting, (self.name, self.symbol, self.decimals))


class InsertsInterrupting(Pool):
    """Gives alice's wallet an Interrupting metadata object at each request."""

    def execute_tx(self, clock, state, request):
        alice = state.agent_name_to_addr("alice")
        wallet = state.get_wallet(alice)
        state.insert_wallet(alice, dur_avivez.Wallet(wallet.holdings, {"USDC": Interrupting("USD Coin", "USDC", 6)},
                                                     [], "alice"))
        super().execute_tx(clock, state, request)


def test_an_interrupt_while_a_metadata_object_is_pickled_ends_the_call_where_another_failure_leaves_it_out():
    wallet = dur_avivez.Wallet({"USDC": 5}, {"USDC": Interrupting("USD Coin", "USDC", 6)}, [], "a")
    Interrupting.armed = True
    with pytest.raises(KeyboardInterrupt):
        pickle.dumps(wallet)
    sim = build_toy(ToyFactory(make=lambda: ([InsertsInterrupting()], [Gen()])))
    Interrupting.armed = True
    with pytest.raises(KeyboardInterrupt):
        sim.run()
    sim.run()
    assert ("A `KeyboardInterrupt` or `SystemExit` raised while the object is pickled or unpickled, on any of these "
            "roads, ends the call with it, where another failure would leave the object out") in flat(
                "docs/python-api.md")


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


# The back-test example from a copy of its cache with one file missing (by the
# start of its first line), or the demo: the class and start of the refusal.
STAGE = """
    import json, os, shutil, sys
    example, cache, missing = sys.argv[1], sys.argv[2], sys.argv[3]
    shutil.copytree(os.path.join(example, "cache"), cache)
    for name in os.listdir(cache):
        if missing and open(os.path.join(cache, name), encoding="utf-8").readline().startswith(missing):
            os.remove(os.path.join(cache, name))
    import dur_avivez
    document = [n for n in os.listdir(example) if n.endswith(".yaml")][0]
    builder = dur_avivez.SimulatorBuilder.from_yaml(open(os.path.join(example, document)).read())
    builder.add_factory(dur_avivez.implementations.uniswap_v3_pool_factory())
    try:
        builder.build()
        print(json.dumps("built"))
    except Exception as e:
        print(json.dumps(type(e).__name__ + ": " + str(e)))
"""


BLOCKS = "blocks_from_interval(blockchain = Ethereum, begin = Some(BlockNumber(22149999)), end = Some(BlockNumber("


RUN_BLOCKS, BLOCK_BEFORE = BLOCKS + "22150240", BLOCKS + "22149999"


@pytest.mark.parametrize("example, missing, config, expected", [
    ("backtest", RUN_BLOCKS, True, "SimulatorBuilderError"),
    ("backtest", BLOCK_BEFORE, True, "SimulatorBuildError"),
    ("backtest", "uniswap_v3_pool_info", True, "SimulatorBuildError"),
    ("backtest", "uniswap_v3_pool_slot0_data", True, "SimulatorBuildError"),
    ("backtest", "uniswap_v3_pool_liquidity_positions", True, "SimulatorBuildError"),
    ("backtest", "uniswap_v3_pool_calls", True, "SimulatorBuildError"),
    ("backtest", "", False, "SimulatorBuilderError"),
    ("demo", "", False, "SimulatorBuildError"),
])
def test_a_data_library_failure_in_a_build_takes_the_class_of_the_stage_that_asked(
        tmp_path, example, missing, config, expected):
    env = offline_env()
    env.update(VEDIDUZO_CACHE_DIR=str(tmp_path / "cache"), VEDIDUZO_CACHE_ACTION="Read")
    if config:
        env["VEDIDUZO_CONFIG"] = str(ROOT / "examples" / example / "connection.toml")
    done = subprocess.run([sys.executable, "-c", textwrap.dedent(STAGE), str(ROOT / "examples" / example),
                           str(tmp_path / "cache"), missing], capture_output=True, text=True, timeout=300, env=env)
    assert done.returncode == 0, done.stderr
    refused = json.loads(done.stdout.splitlines()[-1])
    assert refused.startswith(expected + ": "), refused
    cause = "Error reading cache file" if config else "VEDIDUZO_CONFIG: environment variable not found"
    assert cause in refused and (not missing or missing in refused), refused
    page = flat("docs/python-api.md")
    assert ("`SimulatorBuilderError` for what is asked before the protocols are built: the run's block times (a "
            "back-test's, or an interval's by block numbers) and the market pool") in page
    assert ("`SimulatorBuildError` for what the pools and agents ask: a pool's information, its slot0 and the time of "
            "the block before the start, its liquidity positions and recorded calls") in page
    assert "(`SimulatorBuilderError` in a back-test, `SimulatorBuildError` in the demo)" in page
    assert "`SimulatorBuilderError` for the run's block times and a price process's market pool" in flat("README.md")


# An InternalFaultException raised in a worker: what the executor and the
# pool make of it (the pool's worker dies on it, so its result never comes).
WORKER_FAULT = """
    import concurrent.futures, json, multiprocessing
    import dur_avivez

    def fault():
        dur_avivez.SimulatorBuilder.new()

    if __name__ == "__main__":
        context = multiprocessing.get_context("spawn")
        with concurrent.futures.ProcessPoolExecutor(1, mp_context=context) as executor:
            error = executor.submit(fault).exception(timeout=120)
        pool = context.Pool(1)
        try:
            pool.apply_async(fault).get(timeout=10)
            answer = "returned"
        except multiprocessing.TimeoutError:
            answer = "timed out"
        except BaseException as e:
            answer = type(e).__name__
        finally:
            pool.terminate()
            pool.join()
        print(json.dumps([type(error).__name__, str(error), answer]))
"""


def test_an_internal_fault_in_a_worker_reaches_an_executors_caller_and_leaves_a_pool_waiting(tmp_path):
    script = tmp_path / "worker_fault.py"
    script.write_text(textwrap.dedent(WORKER_FAULT))
    done = subprocess.run([sys.executable, str(script)], capture_output=True, text=True, timeout=300,
                          env=offline_env())
    assert done.returncode == 0, done.stderr
    assert json.loads(done.stdout.splitlines()[-1]) == ["InternalFaultException", "not implemented", "timed out"]
    page = flat("docs/python-api.md")
    assert ("it derives from `BaseException`, which a `Pool` worker does not catch, so the worker dies and "
            "`Pool.apply` or `Pool.map` waits for ever (`apply_async(...).get(timeout=...)` ends in "
            "`multiprocessing.TimeoutError`). `ProcessPoolExecutor` delivers it as any other.") in page
    assert ("`InternalFaultException` only through `concurrent.futures.ProcessPoolExecutor`: a `multiprocessing.Pool` "
            "worker does not catch it, and the pool waits for ever") in flat("README.md")


def test_steps_kept_while_iterating_take_several_times_the_memory_of_the_runs_outputs():
    got = demo_child("""
        import tracemalloc
        doc = yaml.safe_load(DEMO_TEXT)
        doc["common"]["block_step_metrics"] = 1
        text = yaml.safe_dump(doc)
        tracemalloc.start()
        sim = build(text)
        start = tracemalloc.get_traced_memory()[0]
        out = sim.run_to_dict()
        outputs = tracemalloc.get_traced_memory()[0] - start
        del out
        sim = build(text)
        start = tracemalloc.get_traced_memory()[0]
        kept = [step.observables for step in sim]
        print(json.dumps([outputs, tracemalloc.get_traced_memory()[0] - start]))
    """)
    outputs, kept = got
    assert kept > 3 * outputs, got
    assert "kept each step's `observables`, which took several times the memory of `run_to_dict()`'s result" in \
        flat("docs/python-api.md")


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


def test_a_wallet_token_nothing_wrote_reads_0_to_a_consumer_and_a_condition_and_has_no_output_point():
    got = demo_child("""
        doc = yaml.safe_load(DEMO_TEXT)
        doc["agents"].append({"name": "idle", "wallet": {"USDC": 100}})
        doc["agents"][0]["strategy"]["timed_events"][0]["actions"].append(
            {"action_name": "look", "protocol_id": "weth_usdc", "condition": 'idle.all.wallet_holdings:{token="WETH"} = 0',
             "name": "mint", "args": {"tick_lower": -887000, "tick_upper": 887000, "amount": 1, "token_id": "seen"}})
        name = 'idle.all.wallet_holdings:{token="WETH"}'

        class Reader:
            seen = []
            def id(self):
                return "reader"
            def initialize(self, sealed):
                self.names = [dur_avivez.MetricName(sealed, name)]
            def consume(self, sealed, clock):
                return (self.names, None)
            def next(self, clock, state, metrics):
                self.seen.append(repr(metrics.get(self.names[0])))
                return ([], clock.current_block() + 600)

        class Factory:
            def id(self):
                return "reader"
            def simulation_schema(self):
                return "{}"
            backtest_schema = common_schema = simulation_schema
            def build(self, *args):
                return ([], [Reader()])

        doc["simulation_environment"]["protocols_to_simulate"]["reader"] = {}
        builder = dur_avivez.SimulatorBuilder.from_yaml(yaml.safe_dump(doc))
        builder.add_factory(dur_avivez.implementations.uniswap_v3_pool_factory())
        builder.add_factory(dur_avivez.ProtocolFactoryAdapter(Factory()))
        out = builder.build().run_to_dict()
        print(json.dumps({"get": sorted(set(Reader.seen)), "in outputs": name in out,
                          "condition held": 'provider.weth_usdc.liquidity:{position="seen"}' in out}))
    """)
    assert got == {"get": ["Decimal('0')"], "in outputs": False, "condition held": True}
    assert ("An agent's `wallet_holdings` of a token its wallet did not name, which nothing has written yet, reads "
            "`Decimal('0')` here (and 0 in a condition), while the outputs have no point of it until the first "
            "write") in flat("docs/python-api.md")
    assert ("Read before that write, it is 0 all the same: `Decimal('0')` to a consumer's `Metrics.get`, and 0 to a "
            'condition (`idle.all.wallet_holdings:{token="WETH"} = 0` holds)') in flat("README.md")
    assert ("while a condition and a consumer's `Metrics.get` read it as 0 (`Decimal('0')`)") in flat("docs/metrics.md")


@pytest.mark.parametrize("holdings, metadata, expected", [
    ("dict(w.holdings)", "w.tokens_metadata", None),
    ("w.holdings", "w.tokens_metadata", None),
    ("types.MappingProxyType({'USDC': 5})", "types.MappingProxyType(dict(w.tokens_metadata))", None),
    ("[('USDC', 5)]", "w.tokens_metadata", "TypeError: 'list' object cannot be converted to 'PyDict'"),
])
def test_a_wallet_is_made_from_any_mapping_and_its_holdings_are_read_only(holdings, metadata, expected):
    import types  # noqa: F401 (the cases' own)
    w = dur_avivez.Wallet({"USDC": 5}, {"USDC": dur_avivez.TokenMetadata("USD Coin", "USDC", 6)}, [], "a")
    try:
        made = dur_avivez.Wallet(eval(holdings), eval(metadata), [], "b")
    except Exception as e:
        assert f"{type(e).__name__}: {e}" == expected
    else:
        assert expected is None
        assert dict(made.holdings) == {"USDC": 5} and made.get_balance_of_float("USDC") == 5e-6
    for assign in (lambda: setattr(w, "holdings", {}), lambda: w.holdings.__setitem__("USDC", 1)):
        with pytest.raises(AttributeError):
            assign()
    page = flat("docs/python-api.md")
    assert ("Each may be a dict or any other mapping (one with `keys()`, such as another wallet's `holdings` or "
            "`tokens_metadata`, or a `types.MappingProxyType`), read as the dict it copies") in page
    assert "anything else (a list of pairs) raises `TypeError` (\"'list' object cannot be converted to 'PyDict'\")" in page
    assert ("Assigning the attribute (`w.holdings = {...}`) or an item of it (`w.holdings[\"USDC\"] = 1`) raises "
            "`AttributeError`") in page


# A demo child's simulation of `doc` (the demo's document as the child has
# changed it) with one Python-defined generator, which a factory of the
# generator's id hands the builder under a section of that name.
WITH_GENERATOR = """
        def simulator(generator):
            class Factory:
                def id(self):
                    return generator.id()
                def simulation_schema(self):
                    return "{}"
                backtest_schema = common_schema = simulation_schema
                def build(self, *args):
                    return ([], [generator])

            doc["simulation_environment"]["protocols_to_simulate"][generator.id()] = {}
            builder = dur_avivez.SimulatorBuilder.from_yaml(yaml.safe_dump(doc))
            builder.add_factory(dur_avivez.implementations.uniswap_v3_pool_factory())
            builder.add_factory(dur_avivez.ProtocolFactoryAdapter(Factory()))
            return builder.build()
"""


@pytest.mark.parametrize("sigint, handled, expected", [
    (signal.SIG_DFL, "", "KeyboardInterrupt"),
    # Started as a background job of a shell without job control is: Python
    # sets no handler and the signal changes nothing, until one is given.
    (signal.SIG_IGN, "", "returned"),
    (signal.SIG_IGN, "signal.signal(signal.SIGINT, signal.default_int_handler)", "KeyboardInterrupt"),
], ids=["started with the default", "started ignoring it", "started ignoring it, then handled"])
def test_a_sigint_sent_while_the_last_block_runs_ends_run_to_dict_without_outputs(sigint, handled, expected):
    got = demo_child(("""
        import os, signal, threading
        HANDLED
        doc = yaml.safe_load(DEMO_TEXT)

        class Gen:
            last = None
            def id(self):
                return "gen"
            def next(self, clock, state, metrics):
                if clock.current_block() == self.last:
                    # Waited for, so that the signal is sent within the last
                    # block however busy the machine is.
                    sender = threading.Thread(target=lambda: os.kill(os.getpid(), signal.SIGINT))
                    sender.start()
                    sender.join()
                return ([], None)
    """ + WITH_GENERATOR + """
        gen = Gen()
        sim = simulator(gen)
        gen.last = json.loads(sim.to_json())["inner"]["time"]["stop_block"]
        out = None
        try:
            out = sim.run_to_dict()
            ended = "returned"
        except KeyboardInterrupt:
            ended = "KeyboardInterrupt"
        print(json.dumps([ended, out is None]))
    """).replace("HANDLED", handled), sigint)
    assert got == [expected, expected == "KeyboardInterrupt"]
    page = flat("docs/python-api.md")
    assert ("a `SIGINT` sent while the last block runs (from a thread a generator's `next` starts at that block) ends "
            "`run_to_dict()` with `KeyboardInterrupt` and no outputs") in page
    assert ("A process started with `SIGINT` ignored (a background job of a shell without job control, and the "
            "processes it starts unless they set it back) has no Python handler for it and is not interrupted at all: "
            "`signal.signal(signal.SIGINT, signal.default_int_handler)` gives it one") in page


def test_a_sigint_taken_while_the_module_reads_an_answer_ends_the_call_with_keyboard_interrupt():
    # A real SIGINT raised inside the named tuple's constructor that a
    # Decimal's as_tuple() runs while the module reads a generator's dict
    # payload (its handler runs there): the call ends with KeyboardInterrupt
    # itself, and run_to_dict() again gives the unbroken run's outputs.
    got = demo_child("""
        import signal
        doc = yaml.safe_load(DEMO_TEXT)

        class Gen:
            def id(self):
                return "gen"
            def next(self, clock, state, metrics):
                trader = state.agent_name_to_addr("trader")
                swap = {"name": "swap", "args": {"amount1_in": decimal.Decimal("12.5")}}
                return ([dur_avivez.TxRequest("weth_usdc", "gen", trader, swap)], clock.current_block() + 100)
    """ + WITH_GENERATOR + """
        unbroken = simulator(Gen()).run_to_dict()
        made, armed = decimal.DecimalTuple.__new__, [True]
        def constructor(cls, *args):
            if armed:
                armed.pop()
                signal.raise_signal(signal.SIGINT)
            return made(cls, *args)
        decimal.DecimalTuple.__new__ = constructor
        sim = simulator(Gen())
        try:
            sim.run_to_dict()
            ended = "returned"
        except BaseException as e:
            ended = type(e).__name__
        print(json.dumps([ended, sim.run_to_dict() == unbroken]))
    """, signal.SIG_DFL)
    assert got == ["KeyboardInterrupt", True]
    page = flat("docs/python-api.md")
    assert ("ends the call with `KeyboardInterrupt`, as Ctrl-C does, wherever it is taken: at the run's next check "
            "between blocks, in a Python-defined object's method, or in the Python code that the module runs while it "
            "reads an object's answer") in page
    assert "the named tuple that a `Decimal`'s `as_tuple()` makes" in page
    assert ("Neither it nor a `KeyboardInterrupt` or `SystemExit` that such code raises itself is ever turned into a "
            "run error") in page


def test_a_background_job_of_a_shell_without_job_control_and_its_children_start_ignoring_sigint():
    shown = ("import signal, subprocess, sys\n"
             "child = 'import signal; print(signal.getsignal(signal.SIGINT) is signal.SIG_IGN)'\n"
             "print(signal.getsignal(signal.SIGINT) is signal.SIG_IGN,\n"
             "      subprocess.run([sys.executable, '-c', child], capture_output=True, text=True).stdout.strip())")
    job = subprocess.run(["sh", "-c", '"$0" -c "$1" & wait', sys.executable, shown], capture_output=True, text=True,
                         timeout=60, preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
    assert job.stdout.split() == ["True", "True"], job.stderr


# Where in the last block a SIGINT is raised, by a Python-defined object of
# the toy simulation (test_python_protocols) at that block.
LAST_BLOCK_POINTS = ["a generator's next", "a thread a generator's next starts and joins", "a consumer's consume",
                     "a protocol's execute_tx", "an observable's observe"]


RUN_ROADS = ["run", "run_with_gil", "run_to_dict", "run_to_json", "run_to_csv", "next"]


def test_a_sigint_anywhere_in_the_last_block_ends_every_run_road_with_keyboard_interrupt():
    got = child("""
        import json, os, signal, sys, threading
        sys.path.insert(0, "tests/python")
        from test_python_protocols import Factory, Gen, Pool, build

        class At:
            point = block = None

        def here(point, clock):
            if At.point != point or clock.current_block() != At.block:
                return
            if point == "a thread a generator's next starts and joins":
                sender = threading.Thread(target=lambda: os.kill(os.getpid(), signal.SIGINT))
                sender.start()
                sender.join()
            else:
                signal.raise_signal(signal.SIGINT)

        class Interrupting(Pool):
            def execute_tx(self, clock, state, request):
                here("a protocol's execute_tx", clock)
                return super().execute_tx(clock, state, request)
            def observe(self, selection, clock, state):
                here("an observable's observe", clock)
                return super().observe(selection, clock, state)

        class Interrupted(Gen):
            def consume(self, sealed, clock):
                here("a consumer's consume", clock)
                return super().consume(sealed, clock)
            def next(self, clock, state, metrics):
                here("a generator's next", clock)
                here("a thread a generator's next starts and joins", clock)
                return super().next(clock, state, metrics)

        def simulator():
            return build(Factory(make=lambda: ([Interrupting()], [Interrupted()])))

        seen = []
        def iterate(sim):
            for observation in sim:
                seen.append(observation.block)
            return None
        roads = {"run": lambda s: s.run(), "run_with_gil": lambda s: s.run_with_gil(),
                 "run_to_dict": lambda s: s.run_to_dict(), "run_to_json": lambda s: s.run_to_json(),
                 "run_to_csv": lambda s: s.run_to_csv(), "next": iterate}
        At.block = json.loads(simulator().to_json())["inner"]["time"]["stop_block"]
        whole = simulator().run_to_dict()["pool.moved"]
        out = {}
        for point in POINTS:
            for road in ROADS:
                sim = simulator()
                At.point = point
                seen.clear()
                try:
                    given = roads[road](sim)
                    ended = ["returned", given]
                except KeyboardInterrupt:
                    ended = ["KeyboardInterrupt", At.block in seen]
                At.point = None
                # The simulator goes on from the block it reached, as the unbroken run would.
                rest = sim.run_to_dict()["pool.moved"]
                out[point + ", " + road] = ended + [rest["block_timestamps"][-1] == whole["block_timestamps"][-1],
                                                    rest["values"][-1] == whole["values"][-1]]
        print(json.dumps(out))
    """.replace("POINTS", repr(LAST_BLOCK_POINTS)).replace("ROADS", repr(RUN_ROADS)), signal.SIG_DFL)
    assert got == {f"{point}, {road}": ["KeyboardInterrupt", False, True, True]
                   for point in LAST_BLOCK_POINTS for road in RUN_ROADS}
    assert ("The end of a run checks as the checks between blocks do, so a `SIGINT` raised anywhere in the last block "
            "(in a generator's `next`, a consumer's `consume`, a protocol's `execute_tx`, an observable's `observe`) "
            "ends `run()`, `run_with_gil()`, `run_to_dict()`, `run_to_json()` and `run_to_csv()` with "
            "`KeyboardInterrupt` and no outputs, and the `next(sim)` that would return the last block's observation with "
            "`KeyboardInterrupt`") in flat("docs/python-api.md")


def test_a_saved_state_writes_balances_as_decimal_text_and_pool_numbers_by_member():
    got = demo_child("""
        sim = build(DEMO_TEXT)
        for _ in range(3):
            next(sim)
        inner = json.loads(sim.to_json())["inner"]["shared_state"]
        wallets = inner["address_book"]["wallets"]
        pool = inner["protocol_states"]["weth_usdc"]["UniswapV3State"]
        print(json.dumps({"holdings": [w["holdings"] for w in wallets.values()], "pool": pool}))
    """)
    for holdings in got["holdings"]:
        for balance in holdings.values():
            assert balance["type"] == "Unscaled" and balance["value"] == str(int(balance["value"]))
    pool = got["pool"]
    hexadecimal = [pool["liquidity"], pool["slot0"]["sqrt_price_x96"]] + [t["liquidity_gross"] for t in pool["ticks"].values()]
    assert all(v.startswith("0x") and int(v, 16) > 0 for v in hexadecimal)
    signed = [pool["slot0"]["tick"]] + [t["liquidity_net"] for t in pool["ticks"].values()]
    assert all(not v.startswith("0x") and str(int(v)) == v for v in signed) and any(v.startswith("-") for v in signed)
    (owner, ranges), = pool["positions"].items()
    assert owner == owner.lower() and owner.startswith("0x")
    (ticks, position), = ranges.items()
    assert (pool["liquidity"], pool["slot0"]["tick"], ticks) == ("0xc724616dc94706", "-198895", "-200312:-197688")
    lower, upper = map(int, ticks.split(":"))
    assert lower < upper and position["liquidity"].startswith("0x")
    page = flat("docs/python-api.md")
    assert ("a wallet's balance is decimal text in the smallest unit (`\"USDC\": {\"type\": \"Unscaled\", \"value\": "
            "\"23706145382\"}`)") in page
    assert "its unsigned integers in hexadecimal (`\"liquidity\": \"0xc724616dc94706\"`" in page
    assert ("are keyed by the owner's address in lower case, then by the range as `\"<tick_lower>:<tick_upper>\"` "
            "(`\"-200312:-197688\"`)") in page
    assert '"USDC": {"type": "Unscaled", "value": "23706145382"}' in json.dumps(got["holdings"]).replace("'", '"')


def test_a_saved_balance_is_cut_and_miskeyed_metadata_refused_on_every_road_as_the_python_api_page_says():
    got = demo_child("""
        sim = build(DEMO_TEXT)
        next(sim)
        saved = json.loads(sim.to_json())
        book = saved["inner"]["shared_state"]["address_book"]
        provider = book["agent_addrs"]["provider"]
        wallet = book["wallets"][provider]
        wallet["holdings"]["WETH"]["value"] = "0.9999999999999999999999999999999"
        loaded = json.loads(dur_avivez.Simulator.from_json(json.dumps(saved)).to_json())
        cut = loaded["inner"]["shared_state"]["address_book"]["wallets"][provider]["holdings"]["WETH"]["value"]
        wallet["tokens_metadata"]["USDC"]["symbol"] = "DAI"
        md = {"USDC": dur_avivez.TokenMetadata("USD Coin", "USDC", 6)}
        # The provider's position burned whole: the pool clears its two ticks.
        doc = yaml.safe_load(DEMO_TEXT)
        doc["agents"][0]["strategy"]["timed_events"].append({"timestamp": 1704074400, "name": "close", "actions": [
            {"action_name": "burn", "protocol_id": "weth_usdc", "name": "burn",
             "args": {"price_lower": 2000, "price_upper": 2600, "amount_ratio": 1}}]})
        burned = build(yaml.safe_dump(doc))
        for _ in range(3):
            next(burned)
        pool = json.loads(burned.to_json())["inner"]["shared_state"]["protocol_states"]["weth_usdc"]["UniswapV3State"]
        print(json.dumps({
            "mirror": sorted(pool["metrics_collector"]["ticks_liquidity_net"]), "ticks": sorted(pool["ticks"]),
            "words": sorted(pool["tick_bitmap"].values()),
            "cut": cut, "provider": provider,
            "state": refusal(lambda: dur_avivez.Simulator.from_json(json.dumps(saved))),
            "constructor": refusal(lambda: dur_avivez.Wallet(
                {"USDC": 1}, {"USDC": dur_avivez.TokenMetadata("x", "WETH", 6)}, [], "a")),
            "minus zero": [dur_avivez.Wallet({"USDC": v}, md, [], "a").get_balance_of("USDC")
                           for v in ("-0", "-0.0")]}))
    """)
    page = flat("docs/python-api.md")
    assert ('`"0.9999999999999999999999999999999"` loads as `0.9999999999999999999999999999`' in page
            and got["cut"] == "0.9999999999999999999999999999")
    quoted = ("Error json: symbol DAI is not USDC, the token its metadata is kept under at line 1 column ... "
              "(in inner.shared_state.address_book.wallets.0x....tokens_metadata.USDC.symbol)")
    assert quoted in page
    head, rest = quoted.split("column ...")
    middle, tail = rest.split("0x...")
    column = got["state"][len("JsonError: " + head + "column "):].split(" ")[0]
    assert column.isdigit(), got["state"]
    assert got["state"] == "JsonError: " + head + "column " + column + middle + got["provider"] + tail
    assert ('`Wallet({"USDC": 1}, {"USDC": TokenMetadata("x", "WETH", 6)}, [], "a")`: "wallet: symbol WETH is not '
            'USDC, the token its metadata is kept under (in tokens_metadata.USDC.symbol)"') in page
    assert got["constructor"] == ("PyWalletError: wallet: symbol WETH is not USDC, the token its metadata is kept "
                                  "under (in tokens_metadata.USDC.symbol)")
    assert 'A zero written with a minus sign (`"-0"`, `"-0.0"`, `"-0E5"`) is held as 0' in page
    assert got["minus zero"] == [0, 0]
    assert ("a run keeps neither a `tick_bitmap` word without a set bit nor a `ticks_liquidity_net` entry of a "
            "tick the pool has cleared") in page
    assert got["mirror"] == got["ticks"] and "-200312" not in got["ticks"] and len(got["ticks"]) == 2
    assert all(int(bits, 16) for bits in got["words"])
    assert "rebuilt wholly from those records when the state loads, whatever was written for them (a key " \
           "written beside them goes;" in page


def test_a_saved_state_makes_its_lookups_again_and_refuses_an_empty_custom_path_as_the_python_api_page_says():
    got = demo_child("""
        sim = build(DEMO_TEXT)
        next(sim)
        next(sim)
        saved = json.loads(sim.to_json())
        shared = saved["inner"]["shared_state"]
        edited = json.loads(json.dumps(saved))
        inner = edited["inner"]
        inner["shared_state"]["address_book"]["agent_addrs"] = {}
        inner["shared_state"]["parameters"]["internal"]["registry"]["parsers"] = {}
        inner["shared_state"]["spot_oracle"]["paths"] = {"USDC/WETH": ["USDC", "DAI", "WETH"]}
        inner["observable_mapping"] = {}
        inner["aggregations"] = []
        back = json.loads(dur_avivez.Simulator.from_json(json.dumps(edited)).to_json())
        rebuilt = back["inner"] == saved["inner"]
        shared["spot_oracle"]["processes"]["WETH/USDC"]["Custom"]["spots_data"] = []
        print(json.dumps({"rebuilt": rebuilt,
                          "refused": refusal(lambda: dur_avivez.Simulator.from_json(json.dumps(saved)))}))
    """)
    page = flat("docs/python-api.md")
    assert got["rebuilt"]
    assert ("the address book's `agent_addrs` from the agents (each agent's name to its wallet), the `parameters`' "
            "registry of metric names") in page
    quoted = ("Error json: processes.WETH/USDC.Custom.spots_data is empty: a custom price path holds at least one "
              "point ...")
    assert quoted in page
    assert got["refused"].startswith("JsonError: " + quoted[:-len(" ...")]), got["refused"]


def test_minus_zero_and_digits_beyond_the_decimals_are_held_alike_by_a_state_a_wallet_and_a_pickle_as_the_page_says():
    got = demo_child("""
        sim = build(DEMO_TEXT)
        next(sim)
        saved = json.loads(sim.to_json())
        book = saved["inner"]["shared_state"]["address_book"]
        trader = book["agent_addrs"]["trader"]
        saves = {}
        for text in ("-0", "-0.0", "-0E5"):
            book["wallets"][trader]["holdings"]["WETH"]["value"] = text
            loaded = json.loads(dur_avivez.Simulator.from_json(json.dumps(saved)).to_json())
            saves[text] = loaded["inner"]["shared_state"]["address_book"]["wallets"][trader]["holdings"]["WETH"]
        print(json.dumps(saves))
    """)
    page = flat("docs/python-api.md")
    assert ('a zero written with a minus sign, `"-0"`, `"-0.0"` or `"-0E5"`, loads as 0, as a document\'s wallet '
            'holds it, and saves as `"0"`, its places kept (`"-0.0"` saves as `"0.0"`)') in page
    assert {text: held["value"] for text, held in got.items()} == {"-0": "0", "-0.0": "0.0", "-0E5": "0"}

    md = {"USDC": dur_avivez.TokenMetadata("USD Coin", "USDC", 6)}
    w = dur_avivez.Wallet({"USDC": 0}, md, [], "a")
    w.transfer_to("USDC", "0.9999999999999999999999999999999")
    assert ('`transfer_to("USDC", "0.9999999999999999999999999999999")` adds `0.9999999999999999999999999999`'
            in page)
    state = msgpack.unpackb(w.__getstate__(), strict_map_key=False)
    assert state["holdings"]["USDC"]["value"] == "0.9999999999999999999999999999"

    assert ('A zero written with a minus sign (`"-0"`, `"-0.0"`, `"-0E5"`) is held as 0, as a document\'s wallet '
            'holds it, and so is one a pickle holds.') in page
    assert [dur_avivez.Wallet({"USDC": v}, md, [], "a").get_balance_of("USDC") for v in ("-0", "-0.0", "-0E5")] \
        == [0, 0, 0]
    state["holdings"]["USDC"]["value"] = "-0"
    w.__setstate__(msgpack.packb(state))
    assert msgpack.unpackb(w.__getstate__(), strict_map_key=False)["holdings"]["USDC"]["value"] == "0"

    assert "and so does a pickle holding one, in its record or among its metadata objects" in page
    with pytest.raises(Exception) as info:
        dur_avivez.Wallet().__setstate__((w.__getstate__(), {"USDC": dur_avivez.TokenMetadata("x", "WETH", 6)}))
    assert type(info.value).__name__ == "PyWalletError"
    assert "symbol WETH is not USDC, the token its metadata is kept under" in str(info.value)


def test_a_long_quoted_text_and_a_message_past_the_bound_read_as_the_python_api_page_says():
    page = flat("docs/python-api.md")
    w = dur_avivez.Wallet({}, {}, [], "alice")
    with pytest.raises(Exception) as info:
        w.get_erc721_token("7" * 1_000_000)
    assert f'`Wallet.get_erc721_token("7" * 1000000)` raises "{info.value}"' in page
    assert "is shown whole up to 100 bytes, and a longer one by its first and last 20 characters" in page

    # A factory whose id() raises an exception of a million characters.
    class Raising(ToyFactory):
        def id(self):
            raise ValueError("x" * 1_000_000)

    with pytest.raises(Exception) as info:
        dur_avivez.ProtocolFactoryAdapter(Raising())
    text = str(info.value)
    assert len(text.encode()) <= 32768 and "No message of the module is longer than 32 KiB (32768 bytes)" in page
    assert ('its longest lines are cut to one length, each keeping its beginning and its end, between whole '
            'characters, around "\u2026 (cut short: N bytes left out) \u2026", N being the bytes of the line left '
            'out') in page
    # The exception's line is in the message twice, after its prefix and at
    # the end of its traceback: both are cut alike, the frames between whole.
    cuts = re.findall("x\u2026 \\(cut short: ([0-9]+) bytes left out\\) \u2026x", text)
    assert len(cuts) == 2 and all(int(n) > 1_000_000 - 32768 for n in cuts), text[-200:]
    assert "\nTraceback (most recent call last):\n" in text and text.endswith("x\n")

    # A note after a traceback of more lines than fit stays whole.
    assert ('a message of more lines than fit even so keeps the lines at its beginning and at its end, about '
            '16 KiB of each, around a line "\u2026 (cut short: N lines left out)", so that a note after a '
            'traceback ("in build_tx_payload of protocol pool, for agent alice, event tick, action poke") stays '
            'too') in page
    from test_python_protocols import Factory, Pool, build, poking_document

    class Refusing(Pool):
        def build_tx_payload(self, source, sender, args):
            raise ValueError("line\n" * 20_000)

    with pytest.raises(Exception) as info:
        build(Factory(make=lambda: ([Refusing()], [])), poking_document("{n: 1}"))
    text = str(info.value)
    assert len(text.encode()) <= 32768 and re.search("\n\u2026 \\(cut short: [0-9]+ lines left out\\)\n", text)
    assert text.endswith("line\n\nin build_tx_payload of protocol pool, for agent alice, event tick, action poke\n")


def test_a_metadata_object_changed_later_is_refused_where_it_leaves_the_wallet_as_the_page_says():
    page = flat("docs/python-api.md")
    refusal = ("wallet: symbol WETH is not USDC, the token its metadata is kept under "
               "(in tokens_metadata.USDC.symbol)")
    assert ("The object stays the caller's: one changed after the wallet took it (its `__setstate__`) to another "
            "token's symbol is refused where it leaves the wallet, by `pickle.dumps`, `copy.copy`, `copy.deepcopy` "
            "and `insert_wallet`, as the constructor refuses it (\"" + refusal + "\"), so that no pickle is written "
            "that would not load.") in page
    held = dur_avivez.TokenMetadata("USD Coin", "USDC", 6)
    w = dur_avivez.Wallet({"USDC": 1}, {"USDC": held}, [], "a")
    held.__setstate__(dur_avivez.TokenMetadata("USD Coin", "WETH", 6).__getstate__())
    for leave in (pickle.dumps, copy.copy, copy.deepcopy):
        with pytest.raises(Exception) as info:
            leave(w)
        assert str(info.value) == refusal
    with pytest.raises(Exception) as info:
        dur_avivez.Wallet({"USDC": 1}, {"USDC": held}, [], "a")
    assert str(info.value) == refusal


# What the decimal holds is bounded by its places and its 96 bits, not by a
# count of digits: Python's decimal cut toward zero at the most places that
# keep the figure's units below 2^96 gives 29 digits here.
def test_an_amount_keeps_as_many_digits_as_the_decimal_holds_below_2_96_as_the_page_says():
    import decimal
    page = flat("docs/python-api.md")
    assert ("digits beyond what the decimal holds, at most 28 places and a figure below 2^96 (28 or 29 significant "
            "digits), are cut toward zero") in page
    assert ('digits beyond what the decimal holds (at most 28 places, a figure below 2^96) cut toward zero, as a '
            'document\'s wallet amount is: `transfer_to("USDC", "0.9999999999999999999999999999999")` adds '
            '`0.9999999999999999999999999999` (28 digits), and `"123456789012345678901234567.891"` adds '
            '`123456789012345678901234567.89` (29).') in page
    text = "123456789012345678901234567.891"
    with decimal.localcontext(decimal.Context(prec=200, rounding=decimal.ROUND_DOWN)):
        exact = decimal.Decimal(text)
        places = next(p for p in range(28, -1, -1) if int(exact.scaleb(p)) < 2 ** 96)
        expected = str(decimal.Decimal(int(exact.scaleb(places))).scaleb(-places))
    assert expected == "123456789012345678901234567.89"
    md = {"USDC": dur_avivez.TokenMetadata("USD Coin", "USDC", 6)}
    w = dur_avivez.Wallet({"USDC": 0}, md, [], "a")
    w.transfer_to("USDC", text)
    assert msgpack.unpackb(w.__getstate__(), strict_map_key=False)["holdings"]["USDC"]["value"] == expected
    # The saved-state road reads it alike.
    state = msgpack.unpackb(w.__getstate__(), strict_map_key=False)
    state["holdings"]["USDC"]["value"] = text
    loaded = dur_avivez.Wallet()
    loaded.__setstate__(msgpack.packb(state))
    assert msgpack.unpackb(loaded.__getstate__(), strict_map_key=False)["holdings"]["USDC"]["value"] == expected


RESTORE_SAVED = """
    import json, pathlib, sys
    import dur_avivez
    try:
        sim = dur_avivez.Simulator.from_json(pathlib.Path(sys.argv[1]).read_text(encoding="utf-8"))
        print(json.dumps(sim.run_to_dict()))
    except Exception as e:
        print(json.dumps(type(e).__name__ + ": " + str(e)))
"""


SAVE_TOY = """
    import pathlib, sys
    sys.path.insert(0, %r)
    import dur_avivez
    from test_python_api_exceptions import DOCUMENT, Toy
    builder = dur_avivez.SimulatorBuilder.from_yaml(DOCUMENT)
    builder.add_factory(dur_avivez.ProtocolFactoryAdapter(Toy()))
    pathlib.Path(sys.argv[1]).write_text(builder.build().to_json(), encoding="utf-8")
    print("null")
""" % str(ROOT / "tests" / "python")


BUILD_DEMO = """
    import json, pathlib, sys
    import dur_avivez
    builder = dur_avivez.SimulatorBuilder.from_yaml(pathlib.Path(sys.argv[1]).read_text(encoding="utf-8"))
    builder.add_factory(dur_avivez.implementations.uniswap_v3_pool_factory())
    try:
        print(json.dumps(builder.build().to_json()))
    except Exception as e:
        print(json.dumps(type(e).__name__ + ": " + str(e)))
"""


def test_a_saved_simulation_whose_build_had_the_data_library_needs_a_readable_connection_file_to_load(tmp_path):
    demo, toy = tmp_path / "demo.json", tmp_path / "toy.json"
    unbroken = demo_child("""
        sim = build(DEMO_TEXT)
        for _ in range(3):
            next(sim)
        pathlib.Path(%r).write_text(sim.to_json(), encoding="utf-8")
        print(json.dumps(sim.run_to_dict()))
    """ % str(demo))
    empty = tmp_path / "empty.toml"
    empty.write_text("")

    def in_child(code, saved, **variables):
        env = offline_env()
        env.update(variables)
        done = subprocess.run([sys.executable, "-c", textwrap.dedent(code), str(saved)], capture_output=True,
                              text=True, timeout=300, env=env, cwd=tmp_path)
        assert done.returncode == 0, done.stderr
        return json.loads(done.stdout.splitlines()[-1])

    # A build without the data library: a document of a Python protocol alone,
    # built with no connection file, a missing one or an empty one.
    in_child(SAVE_TOY, toy)
    for unread, named in (("missing", tmp_path / "missing.toml"), ("empty", empty)):
        in_child(SAVE_TOY, tmp_path / f"{unread}.json", VEDIDUZO_CONFIG=str(named))
        saved = json.loads((tmp_path / f"{unread}.json").read_text(encoding="utf-8"))
        assert saved["inner"]["shared_state"]["vediduzo_client"] is None, unread
        # The demo asks the data library, and its build is refused for the file.
        assert in_child(BUILD_DEMO, DEMO / "demo.yaml", VEDIDUZO_CONFIG=str(named)).startswith(
            "SimulatorBuildError: Error when building simulator: Vediduzo error: "), unread
    held = {name: json.loads(path.read_text(encoding="utf-8"))["inner"]["shared_state"]["vediduzo_client"]
            for name, path in (("demo", demo), ("toy", toy))}
    assert held == {"demo": "VediduzoDataSource", "toy": None}
    # The restoring process imports the toy's module, as dill needs it to.
    tests = offline_env()["PYTHONPATH"] + ":" + str(ROOT / "tests" / "python")
    assert isinstance(in_child(RESTORE_SAVED, toy, PYTHONPATH=tests), dict)
    # No cache folder in any of them: the demo's cache is not read.
    assert in_child(RESTORE_SAVED, demo, VEDIDUZO_CONFIG=str(DEMO / "connection.toml")) == unbroken
    no_variable = in_child(RESTORE_SAVED, demo)
    assert re.fullmatch(re.escape("JsonError: Error json: " + CONFIG_NOT_FOUND) +
                        r" at line 1 column \d+ \(in inner\.shared_state\.vediduzo_client\)", no_variable), no_variable
    no_connection = in_child(RESTORE_SAVED, demo, VEDIDUZO_CONFIG=str(empty))
    assert no_connection.startswith('JsonError: Error json: Vediduzo error: wanted exactly 1 element, found 0 elements '
                                    f'(in the connection file "{empty}")'), no_connection
    page = flat("docs/python-api.md")
    assert ("`inner.shared_state.vediduzo_client` is `\"VediduzoDataSource\"` when the building process's "
            "`VEDIDUZO_CONFIG` named a readable connection file (as the demo's and every back-test's did), `null` when "
            "it named none or a file the data library cannot read (a missing or an empty one, which a build that "
            "asks the data library nothing goes on without; the demo's build is refused with the data library's "
            "reason).") in page
    assert ("`VEDIDUZO_CONFIG` must name a connection file the data library can read, or `from_json` raises `JsonError` "
            "(\"Error json: Environment variable VEDIDUZO_CONFIG: environment variable not found; set VEDIDUZO_CONFIG "
            "... at line 1 column ... (in inner.shared_state.vediduzo_client)\")") in page
    assert ("(an empty one: \"Error json: Vediduzo error: wanted exactly 1 element, found 0 elements (in the connection "
            "file ...)\"). A simulation that is no back-test asks its source nothing as it loads and runs on, and needs "
            "no cache: a file naming a service it never reaches does, as the examples' `connection.toml`. A state saved "
            "with `null` loads without the variable.") in page
    assert "https://127.0.0.1:9/graphql" in (DEMO / "connection.toml").read_text(encoding="utf-8")
    assert ("A saved simulation that is no back-test needs the file too when its build had one (as the demo's), though "
            "it asks its source nothing and needs no cache") in flat("README.md")


def test_a_saved_state_refusal_quotes_a_long_text_by_its_ends_as_the_python_api_page_says():
    got = demo_child("""
        sim = build(DEMO_TEXT)
        for _ in range(3):
            next(sim)
        state = json.loads(sim.to_json())
        state["inner"]["observable_mapping"]["weth_usdc"][0]["Protocol"] = "b" * 10**6
        print(json.dumps(refusal(lambda: dur_avivez.Simulator.from_json(json.dumps(state)))))
    """)
    # The ends and the length, written out by hand.
    quoted = ("observable source of weth_usdc names protocol " + "b" * 20 + "\u2026" + "b" * 20 +
              " (1000000 characters), which is missing")
    assert got.startswith("JsonError: ") and quoted in got and len(got) < 300, got
    assert f'letters: "{quoted}")' in flat("docs/python-api.md")


def test_a_path_given_as_a_documents_text_is_read_as_one_text_and_refused():
    errors = {}
    readers = {"from_yaml": dur_avivez.SimulatorBuilder.from_yaml, "from_json": dur_avivez.SimulatorBuilder.from_json,
               "Simulator.from_json": dur_avivez.Simulator.from_json}
    for path in ("demo.yaml", pathlib.Path("demo.yaml")):
        for name, reader in readers.items():
            try:
                reader(path)
            except Exception as e:
                errors[type(path).__name__, name] = type(e).__name__ + ": " + str(e)
    assert errors.pop(("str", "Simulator.from_json")).startswith("JsonError: ")
    as_path = "TypeError: argument '%s': 'PosixPath' object cannot be converted to 'PyString'"
    assert errors == {("str", "from_yaml"): 'YamlError: Error yaml: invalid type: string "demo.yaml", expected '
                                            "internally tagged enum ConfigFile",
                      ("str", "from_json"): "JsonError: Error json: expected value at line 1 column 1",
                      ("PosixPath", "from_yaml"): as_path % "config", ("PosixPath", "from_json"): as_path % "config",
                      ("PosixPath", "Simulator.from_json"): as_path % "json"}
    page = flat("docs/python-api.md")
    assert ('A path is read as a document that is one text: `from_yaml("demo.yaml")` raises `YamlError` ("invalid '
            'type: string \\"demo.yaml\\", expected internally tagged enum ConfigFile")') in page
    assert 'raises `JsonError` (for a path, "expected value at line 1 column 1")' in page
    assert ("A `pathlib.Path` itself is no text: `from_yaml(pathlib.Path(\"demo.yaml\"))` raises Python's `TypeError` "
            "(\"argument 'config': 'PosixPath' object cannot be converted to 'PyString'\"), and so do "
            "`SimulatorBuilder.from_json` (the same text) and `Simulator.from_json` (\"argument 'json': ...\").") in page


def test_a_saved_state_refuses_what_no_run_writes_of_its_interval_totals_conditions_and_expected_data_as_the_page_says():
    got = demo_child("""
        def saved_of(text, steps):
            sim = build(text)
            for _ in range(steps):
                next(sim)
            return json.loads(sim.to_json())

        def loads(saved, change):
            state = json.loads(json.dumps(saved))
            change(state["inner"])
            return refusal(lambda: dur_avivez.Simulator.from_json(json.dumps(state))) or "loaded"

        def collector(inner):
            return inner["shared_state"]["protocol_states"]["weth_usdc"]["UniswapV3State"]["metrics_collector"]

        def check(inner):
            core = [g["CoreObservables"] for g in inner["generators"] if "CoreObservables" in g][0]
            return [a for a in core["agents"] if a["name"] == "watcher"][0]["events"][0]

        def condition(inner):
            return check(inner)["actions"][0]["condition"]["Init"]["condition"]

        demo = saved_of(DEMO_TEXT, 2)
        watcher = saved_of(pathlib.Path("tests/fixtures/simulator/condition_windows_example.yaml").read_text(), 8)
        print(json.dumps({
            "demo": demo["inner"]["time"], "sealed": watcher["inner"]["shared_state"]["parameters"]["signature"],
            "interval": loads(demo, lambda i: i.update(observe_all_interval=0)),
            "null total": loads(demo, lambda i: collector(i)["total_fee"].__setitem__(1, None)),
            "whole tokens": loads(demo, lambda i: collector(i)["total_fee"].__setitem__(1, 0.5)),
            "units": loads(demo, lambda i: collector(i)["total_fee"].__setitem__(1, "0x7a120")),
            "signature": loads(watcher, lambda i: condition(i).update(
                parameter_signature=condition(i)["parameter_signature"] + 1)),
            "left out": loads(watcher, lambda i: check(i).update(expected_data=[])),
            "twice": loads(watcher, lambda i: check(i).update(expected_data=check(i)["expected_data"] * 2)),
        }))
    """)
    page = flat("docs/python-api.md")

    def quoted_head(start):
        """The message the page quotes from `start` to its "...": its head."""
        head = page[page.index(start):].split(" ...", 1)[0]
        assert head.startswith("Error json: "), head
        return head

    time = got["demo"]
    interval = quoted_head("Error json: observe_all_interval is 0")
    assert interval == ("Error json: observe_all_interval is 0, so that no block of the run from block %d to block %d "
                        "is observed" % (time["start_block"], time["stop_block"]))
    assert time["stop_block"] - time["start_block"] >= 100
    assert got["interval"].startswith("JsonError: " + interval + " at line 1 column "), got["interval"]
    assert ("a document's `block_step_metrics` is 1 or more, and only a nearer stop block gives a run none by "
            "default, which loads") in page
    assert ("A saved simulator holds the interval as `observe_all_interval`, and one written 0 where the run has an "
            "interval by default is refused when it loads, as a written 0 is here") in flat("docs/document.md")

    null = quoted_head("Error json: invalid type: unit value, expected an unsigned 256-bit integer")
    assert null + " ... (in inner.shared_state.protocol_states.weth_usdc.metrics_collector.total_fee.1)" in page
    assert got["null total"].startswith("JsonError: " + null + " "), got["null total"]
    assert got["null total"].endswith("(in inner.shared_state.protocol_states.weth_usdc.metrics_collector.total_fee.1)")
    # 0.5 USDC, as an older module wrote it, and its 500000 units load alike.
    assert "a total written in whole tokens as a float, as older modules wrote them, loads as its smallest units" in page
    assert got["whole tokens"] == got["units"] == "loaded" and int("0x7a120", 16) == 500000

    signature = quoted_head("Error json: the condition of agent watcher")
    assert signature == "Error json: the condition of agent watcher, event check, action swap: parameter_signature"
    assert got["signature"].startswith(
        "JsonError: %s %d is not parameters.signature %d: a condition is checked against the simulation's parameters"
        % (signature, got["sealed"] + 1, got["sealed"])), got["signature"]
    assert "is not parameters.signature ...: a condition is checked against the simulation's parameters" in page
    left_out = ("Error json: expected_data of agent watcher, event check lacks weth_usdc.current_tick, which the "
                "condition of action swap reads")
    assert left_out in page
    assert got["left out"].startswith("JsonError: " + left_out + " at line 1 column "), got["left out"]
    assert got["twice"].startswith("JsonError: Error json: expected_data of agent watcher, event check lists "
                                   "weth_usdc.current_tick twice"), got["twice"]
    assert ("an event whose `expected_data` is not the fields its actions' conditions read, each once, in any order "
            "(a field left out, renamed or listed twice") in page


def test_a_quoted_text_is_printable_and_an_unreadable_amount_shows_its_text_as_the_python_api_page_says():
    import fractions
    page = flat("docs/python-api.md")
    usdc = dur_avivez.TokenMetadata("USD Coin", "USDC", 6)
    with pytest.raises(ValueError) as info:
        dur_avivez.Wallet({"USDC": 5}, {"USDC": usdc}, [], "alice").transfer_from("USDC", fractions.Fraction(1, 3))
    assert str(info.value) == 'invalid decimal text "1/3", the str() of the fractions.Fraction given'
    assert ('`Wallet.transfer_from("USDC", Fraction(1, 3))`: "%s"' % info.value) in page
    # A str is shown as given, cut short when long.
    with pytest.raises(ValueError) as info:
        dur_avivez.Wallet().transfer_to("USDC", "x" * 150)
    assert str(info.value) == 'invalid decimal text "%s\u2026%s (150 characters)"' % ("x" * 20, "x" * 20)

    with pytest.raises(Exception) as info:
        dur_avivez.Wallet({}, {"USDC": dur_avivez.TokenMetadata("n", "USDC\x00", 6)}, [], "a")
    assert type(info.value).__name__ == "PyWalletError"
    assert ('a `TokenMetadata` of the symbol `"USDC\\x00"` kept under `USDC` gives "%s"' % info.value) in page
    # Written as a reader quotes a string: the two forms of one text agree.
    with pytest.raises(Exception) as info:
        dur_avivez.SimulatorBuilder.from_json('{"version": "\\u001b[31mRED\\u0000\\r\\t\\n\\u009b\\u202e\\\\"}')
    assert "unknown variant `\\u{1b}[31mRED\\0\\r\\t\\n\\u{9b}\\u{202e}\\`" in str(info.value), str(info.value)
    assert ('as a reader\'s message quotes a string (`invalid type: string "…"`): a tab, a carriage return, a line '
            'feed and a NUL as `\\t`, `\\r`, `\\n` and `\\0`, any other control character, a line or paragraph '
            'separator and an invisible format character (a soft hyphen, a zero-width character or joiner, a direction '
            'mark, embedding, override or isolate, a word joiner, a byte-order mark) as `\\u{hex}`, a byte that is not '
            'UTF-8 as `\\xhh`, every other character as it is (`é`, `中文`, `😀`), so that no message carries a '
            'terminal escape or a NUL') in page
    # Each kind named, shown as the page says, in a message that quotes a text.
    wallet = dur_avivez.Wallet({"USDC": 5}, {"USDC": usdc}, [], "alice")
    for given, shown in [("\x1b\x7f\x85", "\\u{1b}\\u{7f}\\u{85}"), ("\u2028\u2029", "\\u{2028}\\u{2029}"),
                         ("x\u00ady", "x\\u{ad}y"), ("a\u200bb\u200cc\u200dd", "a\\u{200b}b\\u{200c}c\\u{200d}d"),
                         ("\u200e\u061c\u202a\u202e\u2066\u2069", "\\u{200e}\\u{61c}\\u{202a}\\u{202e}\\u{2066}\\u{2069}"),
                         ("\u2060\ufeff", "\\u{2060}\\u{feff}"), ("é中文😀", "é中文😀")]:
        with pytest.raises(Exception) as info:
            wallet.get_erc721_token(given)
        assert str(info.value) == "wallet: Wallet error: Missing ERC721 token %s for agent alice" % shown


def test_a_python_defined_object_s_own_exception_is_quoted_printable_on_its_lines():
    from test_python_protocols import Pool as ToyPool

    class Raising(ToyPool):
        def register(self, parameters):
            raise ValueError("\x1b[31mred")

    with pytest.raises(Exception) as info:
        build_toy(ToyFactory(make=lambda: ([Raising()], [])))
    message = str(info.value)
    assert type(info.value).__name__ == "StackBindingError"
    first, rest = message.split("\n", 1)
    # The class's long local name is cut, as every quoted name is.
    assert first.startswith("Error binding: ValueError: \\u{1b}[31mred (raised by register of the protocol pool, of "
                            "class test_reference_pytho") and first.endswith("<locals>.Raising (126 characters))")
    assert rest.startswith("Traceback (most recent call last):\n")
    assert message.endswith("ValueError: \\u{1b}[31mred\n") and "\x1b" not in message
    page = flat("docs/python-api.md")
    assert ('A message as a whole is printable too, but for its own line breaks: a Python-defined object\'s exception '
            'quoted with its traceback (`ValueError("\\x1b[31mred")` raised in `register`) shows "ValueError: '
            '\\u{1b}[31mred" on its lines.') in page


def test_a_python_name_that_is_no_identifier_is_quoted_with_its_rule_and_where_it_stands_as_the_page_says():
    from test_python_protocols import ALICE, Factory, Pool, build, generator_answering, registering_as, requesting_payload
    rule = " does not match pattern /^[a-zA-Z_][a-zA-Z0-9_]*$/"
    page = flat("docs/python-api.md")
    cases = [
        (lambda: ([Pool()], [generator_answering(([dur_avivez.TxRequest("my pool", "gen", ALICE, ())], None))]),
         'Generic errors: [Parsing error: "my pool"' + rule + " (the protocol of the request from `gen`)]"),
        (lambda: ([Pool()], [requesting_payload({"name": "swap", "args": {"1a": 1}})]),
         'the payload of the request from `gen` to `pool`, at `args`: the argument "1a"' + rule),
        (lambda: ([Pool()], [requesting_payload({"name": "1x", "args": {}})]),
         'the payload of the request from `gen` to `pool`, at `name`: "1x"' + rule),
        (lambda: ([registering_as("1p")], []),
         'Error using parameter: "1p"' + rule + " (the name of a protocol)"),
    ]
    for make, quoted in cases:
        with pytest.raises(Exception) as info:
            build(Factory(make=make)).run()
        assert quoted in str(info.value), str(info.value)
        if "1x" not in quoted:
            assert quoted in page, quoted
    assert "(its `name` alike, \"at `name`: ...\")" in page


def test_a_dict_payload_s_other_refusals_name_the_request_after_the_reader_s_text_as_the_page_says():
    from test_python_protocols import Factory, Pool, build, requesting_payload
    deep = 1
    for _ in range(600):
        deep = {"a": deep}
    page = flat("docs/python-api.md")
    for payload, quoted in [
            ({1: 2, "name": "swap", "args": {}},
             "dict keys must have type str in the payload of the request from `gen` to `pool`"),
            ({"name": "swap", "args": deep},
             "recursion limit exceeded at `args` in the payload of the request from `gen` to `pool`")]:
        with pytest.raises(Exception) as info:
            build(Factory(make=lambda: ([Pool()], [requesting_payload(payload)]))).run()
        assert str(info.value).endswith("[Error python conversion: " + quoted + "]"), str(info.value)
        assert '("' + quoted + '")' in page, quoted
    assert "Every other refusal of a dict payload's own members names the request after the reader's text too" in page


def test_a_saved_condition_tree_is_checked_as_its_text_was_and_its_fields_made_from_it_as_the_page_says():
    got = demo_child("""
        sim = build(pathlib.Path("tests/fixtures/simulator/condition_windows_example.yaml").read_text())
        for _ in range(8):
            next(sim)
        watcher = json.loads(sim.to_json())

        def loads(change):
            state = json.loads(json.dumps(watcher))
            core = [g["CoreObservables"] for g in state["inner"]["generators"] if "CoreObservables" in g][0]
            [agent] = [a for a in core["agents"] if a["name"] == "watcher"]
            init = agent["events"][0]["actions"][0]["condition"]["Init"]
            change(init, init["condition"]["tree"]["Gt"][0]["Aggregation"])
            return refusal(lambda: dur_avivez.Simulator.from_json(json.dumps(state))) or "loaded"

        def read_field(aggregation):
            return aggregation[1]["Identifier"]["Field"]["ProtocolField"]

        print(json.dumps({
            "protocol": loads(lambda init, a: read_field(a).update(protocol="usdc_weth")),
            "function": loads(lambda init, a: a.__setitem__(0, "nope")),
            "another field": loads(lambda init, a: read_field(a).update(field={"FieldUniswapV3": "Liquidity"})),
            "fields": loads(lambda init, a: init.update(fields=[])),
        }))
    """)
    page = flat("docs/python-api.md")
    tree = "Error json: the condition of agent watcher, event check, action swap: tree: "
    protocol = tree + "a field it reads has no name in the parameters: No field parser registered for protocol usdc_weth"
    assert "(its protocol edited: \"" + protocol + " ...\")" in page
    assert got["protocol"].startswith("JsonError: " + protocol + " at line 1 column "), got["protocol"]
    assert "a function or metric function that does not exist (\"... tree: Undefined metric function 'nope' ...\")" in page
    assert got["function"].startswith("JsonError: " + tree + "Undefined metric function 'nope' at line 1 column "), \
        got["function"]
    assert ("a condition's `fields` (what it reads, as a value or over a window) from its `tree`, against which its "
            "event's `expected_data` is then checked (a tree edited to read another field than its event's "
            "`expected_data` names is refused, as above)") in page
    assert got["another field"].startswith("JsonError: Error json: expected_data of agent watcher, event check holds "
                                           "weth_usdc.current_tick, which no condition of the event reads"), \
        got["another field"]
    assert got["fields"] == "loaded"
