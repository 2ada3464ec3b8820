"""Sentences of the README and docs/ that users checked by trial, held to
the module: where the data library runs its calls, how a cache file of one
object is refused, and the other facts each test names."""
import decimal
import json
import math
import pathlib
import re
import shutil
import subprocess
import sys
import textwrap

import pytest

import dur_avivez
from provider_support import offline_env
from test_python_protocols import Factory as ToyFactory, Gen as ToyGen, Pool as ToyPool, Valued, build as build_toy

ROOT = pathlib.Path(__file__).resolve().parents[2]
DEMO = ROOT / "examples" / "demo"


def flat(path):
    """A page's text with its line breaks and runs of blanks made one blank."""
    return " ".join((ROOT / path).read_text(encoding="utf-8").split())


def child(code, **variables):
    """What a fresh interpreter printed on its last line, read as JSON; the
    data library's variables are fixed by its first use in a process."""
    env = offline_env()
    env.update(variables)
    done = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True,
                          timeout=300, env=env, cwd=ROOT)
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout.splitlines()[-1])


ASK_TOKENS = """
    import json
    import dur_avivez
    provider = dur_avivez.vediduzo.ViriraveZiriVuziride()
    answers = []
    for symbol in ("USDC", "WETH"):
        try:
            answers.append(str(provider.token_info("Ethereum", symbol)))
        except Exception as e:
            answers.append(type(e).__name__ + ": " + str(e))
    print(json.dumps(answers))
"""


def test_a_postgresql_connection_alone_runs_no_call_as_the_readme_opening_says(tmp_path):
    config = tmp_path / "chain.toml"
    config.write_text('[connection.postgres]\nhost = "127.0.0.1"\nport = 1\nuser = "u"\npassword = "p"\n'
                      'database = "d"\n')
    answers = child(ASK_TOKENS, VEDIDUZO_CONFIG=str(config))
    assert all(a.endswith("No matching DB driver for available SQL templates") for a in answers), answers
    opening = flat("README.md").split("## Getting started", 1)[0]
    assert "from an analytical database spoken to over the MySQL protocol or from a GraphQL service" in opening
    assert "a PostgreSQL connection is accepted, but no call runs there" in opening


def test_a_cache_file_of_one_object_is_refused_naming_the_field_or_the_byte_and_no_row(tmp_path):
    usdc, weth = "token_info-1D6F444AC248CC64", "token_info-31BF97ED37F189F2"
    for name in (usdc, weth):
        (tmp_path / name).write_bytes((DEMO / "cache" / name).read_bytes())
    bad_byte = (tmp_path / usdc).read_bytes().replace(b'"USD Coin"', b'"USD \xffoin"')
    (tmp_path / usdc).write_bytes(bad_byte)
    text = (tmp_path / weth).read_bytes()
    digit = text.index(b'"decimals": ') + len(b'"decimals": ')
    (tmp_path / weth).write_bytes(text[:digit] + b"x" + text[digit + 1:])
    answers = child(ASK_TOKENS, VEDIDUZO_CONFIG=str(DEMO / "connection.toml"), VEDIDUZO_CACHE_DIR=str(tmp_path),
                    VEDIDUZO_CACHE_ACTION="Read")
    # The bad byte's index counts from the data section's first byte.
    index = bad_byte.index(b"\xff") - bad_byte.index(b"__DATA(JSON)__\n") - len(b"__DATA(JSON)__\n")
    assert answers[0].endswith(f"Cache file '{tmp_path / usdc}': invalid utf-8 sequence of 1 bytes from index {index}")
    assert answers[1].endswith(f"Cache file '{tmp_path / weth}', field `decimals`: expected value at line 8 column 15")
    readme = flat("README.md")
    assert "``Cache file '<path>', field `decimals`: expected value at line 8 column 15``" in readme
    assert f"``Cache file '<path>': invalid utf-8 sequence of 1 bytes from index {index}``" in readme



# What a child running against the demo's cache may use: build(text) with the
# built-in pool factory, from_json(text) likewise, refusal(make) as the
# exception's class and text, and the demo's document as DEMO_TEXT.
DEMO_CHILD = """
    import json, math, decimal, pathlib, sys
    import yaml
    import dur_avivez
    DEMO_TEXT = pathlib.Path(%r).read_text(encoding="utf-8")

    def build(text, reader=dur_avivez.SimulatorBuilder.from_yaml):
        builder = reader(text)
        builder.add_factory(dur_avivez.implementations.uniswap_v3_pool_factory())
        return builder.build()

    def from_json(text):
        return build(text, dur_avivez.SimulatorBuilder.from_json)

    def refusal(make):
        try:
            make()
        except Exception as e:
            return type(e).__name__ + ": " + str(e)
        return None
""" % str(DEMO / "demo.yaml")


def demo_child(code):
    """What `code`, run beside DEMO_CHILD's helpers against the demo's cache,
    printed last (as JSON)."""
    return child(textwrap.dedent(DEMO_CHILD) + textwrap.dedent(code), VEDIDUZO_CONFIG=str(DEMO / "connection.toml"),
                 VEDIDUZO_CACHE_DIR=str(DEMO / "cache"), VEDIDUZO_CACHE_ACTION="Read")


def test_an_unquoted_number_is_text_to_the_documents_rules_and_a_number_to_a_sections_schema():
    schema_says = '"/initial_state/custom_state/pools/0/symbol_token1": 5: The value must be string'
    got = demo_child("""
        doc = yaml.safe_load(DEMO_TEXT)
        doc["simulation_environment"]["protocols_to_simulate"]["uniswap_v3"]["initial_state"]["custom_state"][
            "pools"][0]["symbol_token1"] = 5
        print(json.dumps([
            refusal(lambda: build(DEMO_TEXT.replace("symbol_token1: USDC", "symbol_token1: 5"))),
            refusal(lambda: from_json(json.dumps(doc))),
            refusal(lambda: build(DEMO_TEXT.replace("symbol_token1: USDC", 'symbol_token1: "5"'))),
            refusal(lambda: build(DEMO_TEXT.replace("numeraire: USDC", "numeraire: 5"))),
        ]))
    """)
    as_yaml, as_json, quoted, numeraire = got
    assert as_yaml.startswith("SimulatorBuildError") and schema_says in as_yaml, as_yaml
    assert schema_says in as_json, as_json
    # Quoted, the schema takes it; the symbol is then looked up, and unknown.
    assert "The value must be string" not in quoted and "descriptor = 5" in quoted, quoted
    # The numeraire is read by the document's own rules: the symbol 5.
    assert "no pair prices 5, the numeraire" in numeraire, numeraire
    page = flat("docs/document.md")
    assert f"`{schema_says}`" in page and "`numeraire: 5` is the symbol `5`" in page


def test_an_event_of_frequency_0_acts_at_the_blocks_the_observations_make_processed():
    got = demo_child("""
        counts = []
        for step in (600, 1):
            text = (DEMO_TEXT.replace("frequency: 300", "frequency: 0").replace("amount1_in: 500", "amount1_in: 1")
                    .replace("block_step_metrics: 600", f"block_step_metrics: {step}"))
            usdc = build(text).run_to_dict()['trader.all.wallet_holdings:{token="USDC"}']["values"]
            counts.append(20000 - usdc[-1])  # one USDC a swap
        print(json.dumps(counts))
    """)
    # Every 600 blocks of a day's 7,200 and the provider's mint an hour in;
    # every block.
    assert got == [13 + 1, 7201]
    page = flat("docs/document.md")
    assert "swaps 14 times in its day at `block_step_metrics: 600` and 7,201 times at `block_step_metrics: 1`" in page


def held_conditions(conditions, doc_changes, at):
    """Which conditions hold at the moment `at` of the demo changed by
    `doc_changes` (a line of Python over `doc`), each guarding a mint of
    its own label."""
    return demo_child(f"""
        doc = yaml.safe_load(DEMO_TEXT)
        {doc_changes}
        conditions = {conditions!r}
        doc["agents"][0]["strategy"]["timed_events"] = [{{"timestamp": {at}, "name": "look", "actions": [
            {{"action_name": f"c{{i}}", "protocol_id": "weth_usdc", "condition": c, "name": "mint",
             "args": {{"tick_lower": -887000 + i, "tick_upper": 887000 - i, "amount": 1, "token_id": f"c{{i}}"}}}}
            for i, c in enumerate(conditions)]}}]
        names = build(yaml.safe_dump(doc)).run_to_dict()
        print(json.dumps([f'provider.weth_usdc.liquidity:{{{{position="c{{i}}"}}}}' in names
                          for i in range(len(conditions))]))
    """)


def test_a_sharpe_ratio_over_three_days_is_the_conditions_pages_exact_case():
    start, day = 1704067200, 86400
    # Daily values 1,000, 1,000 and 1,130: the path is flat around each grid
    # time (the block before the start plus whole days) and every hour's
    # record there.
    path = {"timestamps": [start, start + 2 * day + 600, start + 3 * day - 7200, start + 3 * day + 7200],
            "path": [1000, 1000, 1130, 1130]}
    changes = (f"doc['common'].update(timestamp_end={start + 3 * day + 7200}, block_step_metrics=300); "
               f"doc['spot']['spot_list'][0]['custom'] = {path!r}")
    expected = (1.13 ** (365 / 2) - 1) / (0.13 / math.sqrt(2) * math.sqrt(365))
    assert f"{expected:,.2f}" == "2,768,478,460.48"
    window = 'sharpe_ratio of common.market_spot:{pair="WETH/USDC"} between t=t-days(3) and t'
    conditions = [f"{window} > {expected * (1 - 1e-9):.3f}", f"{window} < {expected * (1 + 1e-9):.3f}"]
    assert held_conditions(conditions, changes, start + 3 * day + 3600) == [True, True]
    assert "a `sharpe_ratio` of 2,768,478,460.48 (about 2.8·10⁹)" in flat("docs/conditions.md")


def provider_series(actions_by_hour):
    """The demo observed every hour, its provider acting a minute past each
    hour given ({hour: (action, args)}) on the range -201000..-195000 and the
    trader buying as in the demo: each of the provider's series by name, as
    {block time: value}."""
    return demo_child(f"""
        doc = yaml.safe_load(DEMO_TEXT)
        doc["common"]["block_step_metrics"] = 300
        doc["agents"][0]["strategy"]["timed_events"] = [
            {{"timestamp": 1704067200 + hour * 3600 + 60, "name": f"e{{hour:02d}}", "actions": [
                {{"action_name": "a", "protocol_id": "weth_usdc", "name": name,
                 "args": dict(args, tick_lower=-201000, tick_upper=-195000)}}]}}
            for hour, (name, args) in {actions_by_hour!r}.items()]
        out = build(yaml.safe_dump(doc)).run_to_dict()
        print(json.dumps({{name: dict(zip(map(str, s["block_timestamps"]), s["values"]))
                          for name, s in out.items() if name.startswith("provider.")}}))
    """)


def after(series, hour):
    """The value observed at the hour after the action of `hour`."""
    times = sorted(series, key=int)
    return series[next(t for t in times if int(t) > 1704067200 + hour * 3600 + 60)]


USDC_UNITS = 'provider.all.wallet_holdings:{token="USDC"}'
FEES_OWED = 'provider.weth_usdc.fees_not_collected:{position="q", token="USDC"}'
FEES_PAID = 'provider.weth_usdc.fees_collected:{position="q", token="USDC"}'
MAX = 2**128 - 1


def units(series, hour):
    return round(after(series, hour) * 10**6)


def test_burned_tokens_are_paid_before_fees_and_a_raw_burn_that_collects_pays_its_own_tokens():
    got = provider_series({1: ("raw_mint", {"amount": 10**15, "token_id": "q"}),
                           5: ("raw_burn", {"amount": 10**15 // 2}),
                           6: ("raw_burn", {"amount": 10**15 // 4, "collect": True}),
                           7: ("raw_collect", {"amount_0_requested": 1000, "amount_1_requested": 1000}),
                           8: ("raw_collect", {"amount_0_requested": MAX, "amount_1_requested": MAX})})
    wallet, owed, paid = got[USDC_UNITS], got[FEES_OWED], got[FEES_PAID]
    # The second burn pays about half what the first left owed (its liquidity
    # is half as much, at a price the trader has moved a little), and no fee.
    second = units(wallet, 6) - units(wallet, 5)
    first_and_fees = units(wallet, 8) - units(wallet, 7)
    assert 0.49 < second / first_and_fees < 0.51
    assert after(paid, 6) == 0 and after(owed, 6) >= after(owed, 5) > 0
    # A collect of less than the burned tokens pays them alone.
    assert units(wallet, 7) - units(wallet, 6) == 1000
    assert after(paid, 7) == 0 and after(owed, 7) >= after(owed, 6)
    # Everything: the fees move from owed to collected.
    assert after(paid, 8) == pytest.approx(after(owed, 7), abs=1e-5) and after(owed, 8) < after(owed, 7)


def test_a_collect_ratio_asks_the_floor_of_owed_times_its_24_bit_share():
    got = provider_series({1: ("raw_mint", {"amount": 10**15}),
                           5: ("raw_burn", {"amount": 10**15}),
                           7: ("collect", {"amount_ratio_0": 0.25, "amount_ratio_1": 0.25}),
                           9: ("raw_collect", {"amount_0_requested": MAX, "amount_1_requested": MAX})})
    wallet = got[USDC_UNITS]
    paid, rest = units(wallet, 7) - units(wallet, 5), units(wallet, 9) - units(wallet, 7)
    owed = paid + rest  # nothing more is earned once all the liquidity is burned
    q = round(0.25 * 16777215 + 0.5)  # 4194303.75, to the nearest
    assert q == 4194304 and paid == owed * q // 16777215 != owed // 4
    assert "⌊owed × 4194304 / 16777215⌋" in flat("docs/actions.md")


def test_a_raw_collect_pays_the_fees_earned_since_the_last_touch_without_a_burn():
    got = provider_series({1: ("raw_mint", {"amount": 10**15, "token_id": "q"}),
                           6: ("raw_collect", {"amount_0_requested": MAX, "amount_1_requested": MAX})})
    wallet, owed, paid = got[USDC_UNITS], got[FEES_OWED], got[FEES_PAID]
    assert after(owed, 5) > 0.05 and after(paid, 6) == pytest.approx(after(owed, 5), rel=0.2)
    assert units(wallet, 6) - units(wallet, 5) == round(after(paid, 6) * 10**6)


def test_a_burned_labels_fees_keep_their_values_until_a_collect_moves_them():
    got = provider_series({1: ("raw_mint", {"amount": 10**15, "token_id": "q"}),
                           5: ("raw_burn", {"amount": 10**15}),
                           8: ("raw_collect", {"amount_0_requested": MAX, "amount_1_requested": MAX})})
    owed, paid = got[FEES_OWED], got[FEES_PAID]
    assert after(owed, 5) == after(owed, 7) > 0 and after(paid, 7) == 0
    assert after(paid, 8) == after(owed, 7) and after(owed, 8) == 0
    page = flat("docs/metrics.md")
    assert ("`fees_collected` and `fees_not_collected` keep theirs until a `collect`, which moves the fees it pays "
            "from `fees_not_collected` to `fees_collected`") in page
    assert "fee counts there only once a `collect` has paid it into the wallet" in page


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
    page = flat("docs/python-api.md")
    assert ("`get_py_metadata` returns `None`, `get_cerc20_tokens()` and `get_scaled_tokens()` raise "
            "`ModuleNotFoundError`") in page and "`PyWallet(agent_name=)`" in page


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
    page = flat("docs/protocols.md")
    assert "an amount that is NaN, infinite or negative) fails that transaction alone" in page
    assert "`execute_tx` cannot call another protocol" in page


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
    import copy
    import pickle
    import threading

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


WARNINGS = """
    import json, pickle
    import dur_avivez

    class Refused(dur_avivez.TokenMetadata):
        def __reduce__(self):
            raise TypeError("not this one")

    dur_avivez.activate_log()
    pickle.dumps(dur_avivez.Wallet({"USDC": 5}, {"USDC": Refused("USD Coin", "USDC", 6)}, [], "a"))
    dur_avivez.Wallet({"USDC": 5, "DAI": 3}, {"USDC": dur_avivez.TokenMetadata("USD Coin", "USDC", 6)}, [], "a")
    print(json.dumps("end"))
"""


@pytest.mark.parametrize("level, shown", [(None, False), ("warn", True), ("error", False)])
def test_the_wallets_warnings_show_only_when_the_log_lets_warnings_through(level, shown):
    env = offline_env()
    env.pop("DUR_AVIVEZ_LOG", None)
    env["NO_COLOR"] = "1"
    if level:
        env["DUR_AVIVEZ_LOG"] = level
    done = subprocess.run([sys.executable, "-c", textwrap.dedent(WARNINGS)], capture_output=True, text=True,
                          timeout=120, env=env)
    assert done.returncode == 0, done.stderr
    warnings = ["Wallet of a: metadata object of USDC left out of the pickle, pickle.dumps failed",
                "Wallet of a: holding of DAI dropped, the token has no metadata"]
    assert [w in done.stdout for w in warnings] == [shown, shown], done.stdout
    readme = flat("README.md")
    assert all(f'"{w}"' in readme for w in warnings) and "as `DUR_AVIVEZ_LOG=warn` does" in readme


def test_the_document_refusals_users_found_by_trial_hold():
    got = demo_child("""
        import copy
        base = yaml.safe_load(DEMO_TEXT)

        def tried(change):
            doc = copy.deepcopy(base)
            change(doc)
            return refusal(lambda: build(yaml.safe_dump(doc)))

        def pools(doc):
            return doc["simulation_environment"]["protocols_to_simulate"]["uniswap_v3"]

        def condition(text):
            return lambda doc: doc["agents"][0]["strategy"]["timed_events"][0]["actions"][0].update(condition=text)

        def weights(values):
            entry = {"tick_spacing": 10, "frequency": {"poisson": {"nb_of_users_to_simulate": 1}},
                     "values": {"x": {"discrete": {"weights": values}}}}
            return lambda doc: pools(doc).update(random_generation_params={"pools": [{"pool_name": "weth_usdc",
                                                                                      "a": entry}]})

        print(json.dumps({
            "symbol": tried(lambda doc: doc["agents"][0]["wallet"].update(FOO=1)),
            "agents": tried(lambda doc: doc["agents"].append(copy.deepcopy(doc["agents"][1]))),
            "pools": tried(lambda doc: pools(doc)["initial_state"]["custom_state"]["pools"].append(
                copy.deepcopy(pools(doc)["initial_state"]["custom_state"]["pools"][0]))),
            "1e-6": tried(condition("1e-6 > 0")),
            "1e-06": tried(condition("1e-06 > 0")),
            "1e06": tried(condition("1e06 > 0")),
            "price": tried(lambda doc: doc["agents"][0]["strategy"]["timed_events"][0]["actions"][0]["args"].update(
                price_lower="1e-29")),
            "negative weights": tried(weights([-0.5, 1.5])),
            "weights": tried(weights([0.5, 0.6])),
        }))
    """)
    assert got["symbol"] == "SimulatorBuildError: Error when building simulator: Unknown token symbol FOO"
    assert got["agents"].endswith("Agent already exists trader")
    assert got["pools"].endswith("Protocol weth_usdc already exists")
    assert got["1e-6"] is None and got["negative weights"] is None
    for written in ("1e-06", "1e06"):
        assert got[written].startswith("SimulatorBuilderError") and 'expected one of "*", "**",' in got[written]
    assert repr(0.000001) == "1e-06"
    assert got["price"].startswith("SimulatorBuildError") and "price_lower" in got["price"]
    assert got["weights"].rstrip().endswith("sum of array must equal to 1, is equal to 1.1")
    document, conditions = flat("docs/document.md"), flat("docs/conditions.md")
    for text in ('"Unknown token symbol FOO"', '"Agent already exists trader"', '"Protocol weth_usdc already exists"',
                 '`[-0.5, 1.5]` is accepted, `[0.5, 0.6]` refused with "sum of array must equal to 1, is equal to 1.1"'):
        assert text in document
    assert "`1e-6` is read, but `1e-06` (what Python's `repr` gives for 0.000001) and `1e06` fail" in conditions
    assert "a price below 10⁻²⁸ cannot be written" in flat("docs/actions.md")


BACKTEST_LVR = """
    import glob, json, os, sys
    cache, after = sys.argv[1], sys.argv[2]
    if after != "none":
        [path] = [p for p in glob.glob(cache + "/blocks_from_interval-*") if "22150240" in open(p).readline()]
        head, data = open(path).read().split("__DATA(JSON)__\\n", 1)
        rows = json.loads(data) + [{"number": 22150241, "timestamp": after}]
        data = json.dumps(rows)
        open(path, "w").write(head.split("\\n")[0] + f"\\ncount=0, size={len(data.encode())}\\n__DATA(JSON)__\\n" + data)
    import dur_avivez
    builder = dur_avivez.SimulatorBuilder.from_yaml(open(%r).read())
    builder.add_factory(dur_avivez.implementations.uniswap_v3_pool_factory())
    out = builder.build().run_to_dict()
    print(json.dumps(out["provider.usdc_weth.loss_versus_rebalancing"]["values"][-2:]))
""" % str(ROOT / "examples" / "backtest" / "backtest.yaml")


def test_a_block_time_after_the_end_block_sets_the_last_observations_loss_versus_rebalancing(tmp_path):
    def last_two(after):
        cache = tmp_path / after.replace(":", "")
        shutil.copytree(ROOT / "examples" / "backtest" / "cache", cache)
        env = offline_env()
        env.update(VEDIDUZO_CONFIG=str(ROOT / "examples" / "backtest" / "connection.toml"),
                   VEDIDUZO_CACHE_DIR=str(cache), VEDIDUZO_CACHE_ACTION="Read")
        done = subprocess.run([sys.executable, "-c", textwrap.dedent(BACKTEST_LVR), str(cache), after],
                              capture_output=True, text=True, timeout=300, env=env)
        assert done.returncode == 0, done.stderr
        return json.loads(done.stdout.splitlines()[-1])

    # The end block is at 01:34:13.
    none, twelve, hour = last_two("none"), last_two("2024-01-01T01:34:25Z"), last_two("2024-01-01T02:34:13Z")
    assert none == twelve and hour[0] == none[0] and hour[1] != none[1]
    assert "the last observation's `loss_versus_rebalancing` runs to that block's time" in flat("README.md")


SPARE_STACK = """
    import json, threading, time
    import dur_avivez

    def mib():
        with open("/proc/self/status") as status:
            return next(int(line.split()[1]) for line in status if line.startswith("VmSize")) / 1024

    seen = {"start": mib()}
    asked, done = threading.Event(), threading.Event()

    def work():
        seen["thread"] = mib()
        try:
            dur_avivez.SimulatorBuilder.from_yaml("version: 1.0.0")
        except Exception:
            pass
        seen["called"] = mib()
        asked.set()
        done.wait()

    threading.stack_size(32768)
    thread = threading.Thread(target=work)
    thread.start()
    asked.wait()
    done.set()
    thread.join()
    # The thread's own storage is let go as the system thread ends, which
    # may come a moment after join() returns.
    for _ in range(500):
        if mib() < seen["called"] - 4:
            break
        time.sleep(0.01)
    seen["joined"] = mib()
    print(json.dumps(seen))
"""


def test_a_small_stack_thread_takes_8_mib_of_address_space_for_its_calls_while_it_lives():
    seen = child(SPARE_STACK)
    assert 7.5 <= seen["called"] - seen["thread"] <= 8.5
    assert abs(seen["joined"] - seen["thread"]) < 0.5
    readme = flat("README.md")
    assert "count about 72 MiB for each such thread while it lives: those 8 MiB, and the 64 MiB arena" in readme


def test_the_module_exceptions_are_no_attributes_as_the_readmes_errors_section_says():
    with pytest.raises(AttributeError):
        try:
            dur_avivez.SimulatorBuilder.from_json("{not json")
        except dur_avivez.JsonError:
            pass
    with pytest.raises(Exception) as info:
        dur_avivez.SimulatorBuilder.from_json("{not json")
    assert type(info.value).__name__ == "JsonError"
    readme = flat("README.md")
    assert "`except dur_avivez.JsonError` itself raises `AttributeError`" in readme
    assert "[docs/python-api.md](docs/python-api.md#exceptions)" in readme


def test_the_readmes_install_facts_follow_the_packages_list_and_the_makefile():
    packages = (ROOT / "scripts" / "packages.txt").read_text(encoding="utf-8")
    module = packages.split("\n[module]\n", 1)[1].split("\n[test]\n", 1)[0]
    assert {"deb git", "deb pkg-config", "deb libssl-dev"} <= set(module.splitlines())
    makefile = (ROOT / "Makefile").read_text(encoding="utf-8")
    # bench needs build, which configures after the whole bootstrap (both groups).
    assert re.search(r"^bench: build$", makefile, re.M) and re.search(r"^build: configure$", makefile, re.M)
    assert re.search(r"^configure: bootstrap$", makefile, re.M)
    assert re.search(r"^bootstrap:\n\t@scripts/bootstrap$", makefile, re.M)
    assert 'requires = ["scikit-build-core' in (ROOT / "pyproject.toml").read_text(encoding="utf-8")
    readme = flat("README.md")
    assert "ccache, git, pkg-config" in readme and "libpq with the OpenSSL headers" in readme
    assert "so it installs the `[test]` group too" in readme
    assert "Both build in an isolated environment, fetching their build packages" in readme


def test_a_build_and_a_data_call_start_the_runtime_threads_and_a_forked_child_works_without_them():
    got = demo_child("""
        import glob, multiprocessing, os

        def runtime_threads():
            names = []
            for path in glob.glob("/proc/self/task/*/comm"):
                try:
                    names.append(open(path).read().strip())
                except OSError:
                    pass
            return sorted(name for name in names if name.startswith("dva-runtime-"))

        counts = [len(runtime_threads())]
        first = build(DEMO_TEXT).run_to_dict()
        counts.append(runtime_threads())
        dur_avivez.vediduzo.ViriraveZiriVuziride().token_info("Ethereum", "USDC")
        counts.append(len(runtime_threads()))

        def in_child(_):
            out = build(DEMO_TEXT).run_to_dict()
            token = dur_avivez.vediduzo.ViriraveZiriVuziride().token_info("Ethereum", "WETH")
            return [out == first, token.symbol, len(runtime_threads())]

        with multiprocessing.get_context("fork").Pool(2) as pool:
            children = pool.map(in_child, [0, 1])
        print(json.dumps({"counts": counts, "children": children, "cores": os.cpu_count()}))
    """)
    cores = got["cores"]  # one worker per hardware thread
    before, after_build, after_call = got["counts"]
    assert before == 0 and set(after_build) == {f"dva-runtime-{i}" for i in range(cores)} and after_call == 2 * cores
    assert got["children"] == [[True, "WETH", 0]] * 2
    assert "The first `build()` starts one worker thread per hardware thread" in flat("README.md")


def test_a_payment_past_what_a_balance_can_hold_fails_its_transaction_and_leaves_the_balance():
    got = demo_child("""
        doc = yaml.safe_load(DEMO_TEXT)
        doc["common"]["block_step_metrics"] = 300
        # Just below 2^96 units of USDC: the USDC a sale of 1 WETH brings cannot be held.
        doc["agents"][1]["wallet"] = {"WETH": 10, "USDC": "79228162514264337593000"}
        doc["agents"][1]["strategy"] = {"timed_events": [
            {"timestamp": 1704067200 + 7260, "name": "a", "actions": [
                {"action_name": "s", "protocol_id": "weth_usdc", "name": "swap", "args": {"amount0_in": 1}}]},
            {"timestamp": 1704067200 + 14460, "name": "b", "actions": [
                {"action_name": "s", "protocol_id": "weth_usdc", "name": "swap", "args": {"amount1_in": 1}}]}]}
        out = build(yaml.safe_dump(doc)).run_to_dict()
        print(json.dumps({token: out[f'trader.all.wallet_holdings:{{token="{token}"}}']["values"]
                          for token in ("USDC", "WETH")}))
    """)
    usdc, weth = got["USDC"], got["WETH"]
    assert len(set(usdc)) == 1 and not math.isnan(usdc[0])  # the sale failed, the buy of 1 USDC is lost in the float
    assert weth[2] == weth[3] == 10 and weth[-1] > 10  # no WETH sold; the buy went through
    assert "its balance would not be a number" in flat("docs/actions.md")


def test_without_every_observable_the_outputs_hold_what_an_every_block_events_conditions_read():
    got = demo_child("""
        doc = yaml.safe_load(DEMO_TEXT)
        doc["common"]["collect_all_observables"] = False
        outputs = [sorted(build(yaml.safe_dump(doc)).run_to_dict())]
        event = doc["agents"][1]["strategy"]["continuous_events"][0]
        event["actions"][0]["condition"] = "trader.weth_usdc.fees_collected < 1 AND weth_usdc.dex_spot > 0"
        event["actions"][0]["args"]["amount1_in"] = 1
        for frequency in (0, 300):
            event["frequency"] = frequency
            out = build(yaml.safe_dump(doc)).run_to_dict()
            outputs.append({name: series["block_timestamps"] for name, series in out.items()})
        print(json.dumps(outputs))
    """)
    plain, every_block, hourly = got
    assert plain == [] and hourly == {}
    fees = "trader.weth_usdc.fees_collected"
    assert sorted(every_block) == sorted([fees, fees + ':{token="WETH"}', fees + ':{token="USDC"}', "weth_usdc.dex_spot"])
    # The observation blocks of the day, every 600 blocks: not the mint's block an hour in.
    for times in every_block.values():
        assert len(times) == 13 and {b - a for a, b in zip(times, times[1:])} == {7200}
    assert "but for the metrics that the conditions of a continuous event of `frequency: 0` read" in \
        flat("docs/document.md")


NAN = "NaN"  # every comparison with it is false
# What conditions.md says of the power and of floating point: each
# condition and whether it holds, or an expression that is NaN.
POWERS = [
    ("0 ** (0 - 1) = 0", True), ("0 ** 0 = 1", True), ("0 ** 0.5 = 0", True), ("pow(0, 0 - 1) = 0", True),
    ("(0 - 4) ** 0.5 = 0 - 2", True), ("pow(0 - 4, 0.5) = 0 - 2", True), ("sqrt(0 - 4)", NAN),
    ("(0 - 2) ** 3 = 0 - 8", True), ("3 ** -2 = 1 / 9", True),
    ("10 ** -29", NAN), ("2 ** -100", NAN), ("10 ** 29", NAN),
    ("10 ** -28 = 0.0000000000000000000000000001", True), ("2 ** -94 = 0.0000000000000000000000000001", True),
    ("10 ** -27 * 0.01 = 0", True),
    ("current_time = 1 / 365", False), (f"current_time = {1 / 365!r}", True),
    ("2 ** 0.5 = 1.414213562373095", True), (f"sqrt(2) = {2 ** 0.5!r}", True), ("2 ** 0.5 = sqrt(2)", False),
]


def test_the_power_and_floating_point_follow_the_conditions_page():
    conditions = []
    for text, expected in POWERS:
        conditions += [f"{text} = 0", f"{text} >= 0", f"{text} < 0"] if expected == NAN else [text]
    # The run's first block is 11 s before the demo's start: a day after it.
    held = held_conditions(conditions, "pass", 1704067200 - 11 + 86400)
    got = iter(held)
    for text, expected in POWERS:
        if expected == NAN:
            assert [next(got), next(got), next(got)] == [False] * 3, text
        else:
            assert next(got) == expected, text
    page = flat("docs/conditions.md")
    for text in ("`0 ** (0 - 1) = 0` holds", "`(0 - 4) ** 0.5 = 0 - 2` holds", "`10 ** -29` and `2 ** -100` are NaN",
                 "`current_time = 1 / 365` is false", "`current_time = 0.0027397260273972603` holds",
                 "`2 ** 0.5` (1.414213562373095) and `sqrt(2)` (1.4142135623730951) differ in the last digit"):
        assert text in page


# The back-test example from its cache turned into MessagePack files by the
# README's recipe ("array" or "map" rows; "json" leaves the files as they
# are), with one change: what the run gave, or the refusal.
HAND_WRITTEN_BACKTEST = """
    import datetime, glob, hashlib, json, shutil, sys
    import msgpack
    form, change, source, cache, document = sys.argv[1:6]
    shutil.copytree(source, cache)
    for path in glob.glob(cache + "/*"):
        head, data = open(path).read().split("__DATA(JSON)__\\n", 1)
        first, value = head.split("\\n")[0], json.loads(data)
        if change == "timestamp" and first.startswith("uniswap_v3_pool_slot0_data"):
            value["timestamp"] = msgpack.Timestamp.from_datetime(
                datetime.datetime.fromisoformat(value["timestamp"].replace("Z", "+00:00")))
        if change == "outside" and first.startswith("uniswap_v3_pool_calls"):
            early, late = dict(value[0], block_number=22149990), dict(value[0], block_number=22150241)
            value = [early] + value + [late]
        if change == "tick" and first.startswith("uniswap_v3_pool_slot0_data"):
            value["tick"] = 0
        if change == "fee" and first.startswith("uniswap_v3_pool_info"):
            value["fee_tier"] = "0.3"
        if form == "array":
            value = [list(row.values()) for row in value] if isinstance(value, list) else list(value.values())
        if form != "json":
            body = msgpack.packb(value)
            open(path, "wb").write(first.encode() + b"\\ncount=0, size=%d\\n__DATA(MessagePack)__\\n" % len(body) + body)
    import dur_avivez
    builder = dur_avivez.SimulatorBuilder.from_yaml(open(document).read())
    builder.add_factory(dur_avivez.implementations.uniswap_v3_pool_factory())
    try:
        out = builder.build().run_to_dict()
    except Exception as e:
        print(json.dumps(type(e).__name__ + ": " + str(e)))
    else:
        print(json.dumps({"digest": hashlib.sha1(json.dumps(out, sort_keys=True).encode()).hexdigest(),
                          "fees": out['usdc_weth.total_fees:{token="USDC"}']["values"][-1]}))
"""


def test_hand_written_messagepack_caches_read_as_the_readme_says(tmp_path):
    example = ROOT / "examples" / "backtest"

    def run(form, change="none"):
        cache = tmp_path / f"{form}-{change}"
        env = offline_env()
        env.update(VEDIDUZO_CONFIG=str(example / "connection.toml"), VEDIDUZO_CACHE_DIR=str(cache),
                   VEDIDUZO_CACHE_ACTION="Read")
        done = subprocess.run([sys.executable, "-c", textwrap.dedent(HAND_WRITTEN_BACKTEST), form, change,
                               str(example / "cache"), str(cache), str(example / "backtest.yaml")],
                              capture_output=True, text=True, timeout=300, env=env)
        assert done.returncode == 0, done.stderr
        return json.loads(done.stdout.splitlines()[-1])

    as_json = run("json")
    assert run("array") == run("map") == as_json
    for change in ("outside", "tick"):
        assert run("array", change) == as_json, change
    refused = run("map", "timestamp")
    assert refused.startswith("SimulatorBuildError") and "expected an RFC 3339 formatted date and time string" in refused
    # 0.3 % against the file's 0.05 %: six times the fees.
    assert run("map", "fee")["fees"] == pytest.approx(6 * as_json["fees"], rel=1e-3)
    readme = flat("README.md")
    assert "the third exactly `__DATA(MessagePack)__`" in readme
    assert "the pool starts at the tick of slot0's `sqrt_price_ratio_x96` (the file's `tick` is not read)" in readme
