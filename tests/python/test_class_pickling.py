"""Every class the module exports either pickles and loads back equal (by
pickle at every protocol from 2, copy.copy and copy.deepcopy), or refuses at
pickle.dumps with the interpreter's "cannot pickle '<name>' object": none
writes a pickle, at any protocol, that fails to load. A Python-defined protocol holding a
position token saves with its simulator and loads back with it."""
import copy
import json
import pickle
import re
import struct
import sys
import textwrap

import pytest

import dur_avivez as d
from provider_support import run

START = 1_700_000_000
DOC = textwrap.dedent(f"""\
    version: "1.0.0"
    agents:
      - {{name: alice, wallet: {{USDC: 100}}, strategy: {{}}}}
    common:
      timestamp_start: {START}
      timestamp_end: {START + 36}
      numeraire: USDC
      block_step_metrics: 1
    simulation_environment:
      seed: 1
      tokens_info: {{USDC: {{decimals: 6}}}}
      protocols_to_simulate:
        keeper: {{}}
    """)


def token(fee_growth_0=0.25):
    return d.LPTokenUniv3("7", -60, 60, 2**70, "pool", fee_growth_0, -0.0, 3, 2**64)


class Keeping:
    """Keeps, by class name, the first object of each class it is handed."""

    def __init__(self, kept):
        self.kept = kept

    def keep(self, *objects):
        for obj in objects if self.kept is not None else ():
            self.kept.setdefault(type(obj).__name__, obj)


class Keeper(Keeping):
    """A protocol that keeps what the engine hands to its calls, and holds a
    position token."""

    def __init__(self, kept):
        super().__init__(kept)
        self.token = token()

    def id(self):
        return "pool"

    def build_tx_payload(self, source, sender, args):
        return None

    def execute_tx(self, clock, state, request):
        self.keep(clock, state, request)

    def register(self, parameters):
        self.keep(parameters)
        parameters.add_yaml_protocol("name: Keeper\nprotocol_metrics:\n  - symbol: kept\n", "pool", [])

    def describe(self, sealed):
        self.keep(sealed)
        return d.ObservableDescription(["pool"], [], [])

    def observe(self, selection, clock, state):
        name = d.MetricName(state.get_parameters(), "pool.kept")
        self.keep(selection, clock, state, name)
        return {name: 1}


class KeeperGen(Keeping):
    """A generator that keeps what the engine hands to it and sends a
    request every other block."""

    def id(self):
        return "gen"

    def next(self, clock, state, metrics):
        self.keep(clock, state, metrics)
        if clock.current_block() % 2:
            return ([], clock.current_block() + 1)
        alice = state.agent_name_to_addr("alice")
        return ([d.TxRequest("pool", "gen", alice, 1)], clock.current_block() + 1)


class KeeperFactory:
    def __init__(self, kept):
        self.kept = kept

    def id(self):
        return "keeper"

    def simulation_schema(self):
        return "{}"

    backtest_schema = common_schema = simulation_schema

    def build(self, time, state, common, backtest, section):
        Keeping(self.kept).keep(time, state)
        return ([Keeper(self.kept)], [KeeperGen(self.kept)])


def built(kept=None):
    builder = d.SimulatorBuilder.from_yaml(DOC)
    builder.add_factory(d.ProtocolFactoryAdapter(KeeperFactory(kept)))
    return builder.build()


@pytest.fixture(scope="module")
def objects():
    """One object of every class the module exports but the data provider,
    keyed as exported_classes names them."""
    kept = {}
    built(kept).run()
    wallet = d.Wallet({"USDC": 5}, {"USDC": d.TokenMetadata("USD Coin", "USDC", 6)}, [token()], "alice")
    kept.update({
        "ProtocolFactoryAdapter": d.ProtocolFactoryAdapter(KeeperFactory(None)),
        "ObservableDescription": d.ObservableDescription(["pool"], ["pool.total"], []),
        "Simulator": built(),
        "SimulatorBuilder": d.SimulatorBuilder.from_yaml(DOC),
        "LPTokenUniv3": token(float("nan")),
        "StateERC721": d.StateERC721("7", "pool"),
        "TokenMetadata": d.TokenMetadata("USD Coin", "USDC", 6),
        "WalletState": wallet.get_state(),
        "Wallet": wallet,
        "vediduzo.BlockNumberOrTimestamp": d.vediduzo.BlockNumberOrTimestamp.block_number(12),
    })
    return kept


def exported_classes():
    names = []
    for module, prefix in ((d, ""), (d.vediduzo, "vediduzo."), (d.implementations, "implementations.")):
        names += [prefix + n for n in dir(module) if isinstance(getattr(module, n), type)]
    return sorted(names)


# Each class that pickles, with what "equal" means for it: its own == where
# it has one, else its pickled state (a position token's NaN differs from
# itself, and the other two compare by identity).
ROUND_TRIPS = {
    "LPTokenUniv3": lambda o: o.__getstate__(),
    "MetricName": lambda o: o,
    "TokenMetadata": lambda o: o.__getstate__(),
    "Wallet": lambda o: o.__getstate__(),
}
# Each class that refuses: the views and handles of a run, which hold
# engine values lent to Python or Python objects of their own, and the
# values without a pickled form. The simulator saves through to_json and
# copies through copy.deepcopy.
REFUSALS = {
    "Metrics", "MutBuilderSharedState", "MutSharedState", "ObservableDescription", "Parameters",
    "ProtocolFactoryAdapter", "RefSharedState", "RevertibleSharedState", "SealedParameters", "SimulationClock",
    "SimulationTime", "Simulator", "SimulatorBuilder", "StateERC721", "TxRequest", "WalletState",
    "vediduzo.BlockNumberOrTimestamp", "vediduzo.ViriraveZiriVuziride",
}
PROTOCOLS = range(2, pickle.HIGHEST_PROTOCOL + 1)


def test_the_tables_name_every_exported_class_once():
    assert not set(ROUND_TRIPS) & REFUSALS
    assert sorted(set(ROUND_TRIPS) | REFUSALS) == exported_classes()


def test_every_exported_class_has_an_object_to_try(objects):
    assert set(exported_classes()) - set(objects) == {"vediduzo.ViriraveZiriVuziride"}
    for name in exported_classes():
        if name in objects:
            assert type(objects[name]).__name__ == name.rsplit(".", 1)[-1]


COPIES = [(f"pickle-{p}", lambda o, p=p: pickle.loads(pickle.dumps(o, p))) for p in PROTOCOLS]
COPIES += [("copy", copy.copy), ("deepcopy", copy.deepcopy)]


@pytest.mark.parametrize("name", sorted(ROUND_TRIPS))
@pytest.mark.parametrize("how", [how for _, how in COPIES], ids=[label for label, _ in COPIES])
def test_a_class_that_pickles_loads_back_equal(objects, name, how):
    original = objects[name]
    back = how(original)
    assert back is not original and type(back) is type(original)
    equal_as = ROUND_TRIPS[name]
    assert equal_as(back) == equal_as(original)
    assert str(back) == str(original)


FIELDS = ["token_id", "tick_lower", "tick_upper", "liquidity", "pool_name", "fee_growth_inside_0_last_x128",
          "fee_growth_inside_1_last_x128", "tokens_owed_0", "tokens_owed_1"]


def float_of(hex_bits):
    return struct.unpack(">d", bytes.fromhex(hex_bits))[0]


def fields(t):
    """A token's nine fields, each float by its bits (a NaN's payload and the
    sign of a zero included)."""
    return [struct.pack(">d", v) if isinstance(v, float) else v for v in (getattr(t, f) for f in FIELDS)]


# Each field at the ends of its stored form: texts from empty to str32,
# integers from the empty digit array to many digits, the least and
# greatest ticks, and floats whose bits a reading could lose.
EDGE_TOKENS = {
    "least": ("", -2**31, -2**31, 0, "", -0.0, float("-inf"), 0, 0),
    "greatest": ("é€😀" * 40, 2**31 - 1, 2**31 - 1, 2**300, "p" * 70_000, float("inf"), sys.float_info.max,
                 2**256 - 1, 2**32),
    "nan payloads": ("7", 60, -60, 2**32 - 1, "pool", float_of("7ff8000000000123"), float_of("fff0000000000001"),
                     1, 2**64),
    "subnormals": ("\x00", 0, 0, 2**32, "\x00", 5e-324, -float_of("000fffffffffffff"), 2**32 - 1, 2**64 - 1),
}


@pytest.mark.parametrize("how", [how for _, how in COPIES], ids=[label for label, _ in COPIES])
def test_a_position_token_alone_and_in_a_wallet_keeps_every_field_at_its_ends(how):
    tokens = [d.LPTokenUniv3(*args) for args in EDGE_TOKENS.values()]
    for name, original in zip(EDGE_TOKENS, tokens):
        back = how(original)
        assert type(back) is d.LPTokenUniv3 and back is not original, name
        assert fields(back) == fields(original), name
    wallet = d.Wallet({"USDC": 5}, {"USDC": d.TokenMetadata("USD Coin", "USDC", 6)}, tokens, "alice")
    back = how(wallet)
    assert [fields(t) for t in back.get_erc721_tokens()] == [fields(t) for t in tokens]


def test_a_copied_position_token_holds_its_own_record_and_a_deep_copy_keeps_a_shared_token_shared():
    t = token()
    for how in (copy.copy, copy.deepcopy, lambda o: pickle.loads(pickle.dumps(o))):
        c = how(t)
        c.liquidity, c.fee_growth_inside_0_last_x128, c.tokens_owed_1 = 1, 2.0, 3
        assert fields(t) == fields(token())
    held = [t, t]
    assert all(c is t for c in copy.copy(held))
    for how in (copy.deepcopy, lambda o: pickle.loads(pickle.dumps(o))):
        first, second = how(held)
        assert first is second and first is not t
        first.liquidity = 1
        assert t.liquidity == 2**70
    wallet = d.Wallet({"USDC": 5}, {}, [t], "alice")
    for how in (copy.copy, copy.deepcopy):
        c = how(wallet)
        c.mint_erc721(t)
        assert len(wallet.get_erc721_tokens()) == 1 and len(c.get_erc721_tokens()) == 2


def refusal(name):
    cls = name.rsplit(".", 1)[-1]
    return rf"^cannot pickle '(\w+\.)?{cls}' object$"


@pytest.mark.parametrize("name", sorted(set(ROUND_TRIPS) | REFUSALS - {"vediduzo.ViriraveZiriVuziride"}))
def test_at_every_protocol_a_class_refuses_at_dumps_or_loads_back_equal(objects, name):
    obj = objects[name]
    for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
        try:
            image = pickle.dumps(obj, protocol)
        except TypeError as e:
            # Protocols 0 and 1 rebuild an object through the first base
            # class that Python itself makes, which a class with its own
            # constructor lacks, unless it reduces itself (MetricName).
            assert name in REFUSALS or protocol < 2, (protocol, e)
            assert re.match(refusal(name), str(e)), (protocol, e)
            continue
        assert name in ROUND_TRIPS, protocol
        back = pickle.loads(image)
        assert ROUND_TRIPS[name](back) == ROUND_TRIPS[name](obj), protocol


def test_the_data_provider_refuses_at_dumps(tmp_path):
    # Its first use fixes the process's configuration: a fresh interpreter,
    # with a configuration that is never sent anything.
    config = tmp_path / "offline.toml"
    config.write_text('[proxy]\nurl = "https://127.0.0.1:9/graphql"\n')
    out = run(f"""
        import json, pickle
        import dur_avivez
        provider = dur_avivez.vediduzo.ViriraveZiriVuziride({str(config)!r})
        answers = []
        for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
            try:
                pickle.dumps(provider, protocol)
                answers.append("pickled")
            except TypeError as e:
                answers.append(str(e))
        print(json.dumps(answers))
        """, {"VEDIDUZO_CACHE_DIR": str(tmp_path / "cache")})
    assert len(out) == pickle.HIGHEST_PROTOCOL + 1
    for answer in out:
        assert re.match(refusal("vediduzo.ViriraveZiriVuziride"), answer), answer


def test_a_protocol_holding_a_position_token_saves_and_loads_back_with_its_simulator():
    sim = built()
    next(sim)
    saved = sim.to_json()
    held = sim.get_py_protocol("pool").token
    restored = d.Simulator.from_json(saved)
    back = restored.get_py_protocol("pool").token
    assert back is not held and back == held
    assert restored.to_json() == saved
    assert restored.run_to_json() == sim.run_to_json()
    assert json.loads(restored.run_to_json()) == json.loads(sim.run_to_json())
