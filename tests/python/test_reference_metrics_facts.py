"""docs/metrics.md's facts held to the module: a burned position's fee
metrics keep their values until a collect moves them, what one swap's fee
is, that a collect pays exactly the fees not collected, and that liquidity
is published rounded once from its integer figure, how a range's bound
prices and its holdings are computed, and which price the first action's
loss versus rebalancing is taken from."""
import decimal
import re
from fractions import Fraction
import math
import textwrap

import pytest

from pool_math_oracle import MAX_TICK, MIN_TICK, sqrt_ratio_at_tick
from reference_facts_support import FEES_OWED, FEES_PAID, MAX, after, demo_child, flat, provider_series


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


def test_a_swaps_fee_is_its_input_less_what_the_pool_takes_in_rounded_up():
    got = demo_child("""
        out = build(DEMO_TEXT).run_to_dict()
        print(json.dumps([out['weth_usdc.total_%s:{token="USDC"}' % name]["values"][0] for name in ("fees", "volume")]))
    """)
    fees, volume = got
    # 500 USDC less the fee floored at 0.3 % is 498.5 USDC; the pool takes in
    # one unit less than that and keeps the rest as its fee.
    assert round(volume * 10**6) + round(fees * 10**6) == 500 * 10**6
    assert 500 * 10**6 * (10**6 - 3000) // 10**6 - round(volume * 10**6) == 1
    assert got == [1.500001, 498.499999]
    assert ("which the pool computes from the square-root price the swap reaches (rounded in the pool's favour) and "
            "which may so fall a smallest unit short of the input less the fee tier: the demo's first swap, 500 USDC at "
            '0.3 %, gives `total_fees:{token="USDC"}` 1.500001 and `total_volume:{token="USDC"}` 498.499999, not 1.5 '
            "and 498.5") in flat("docs/metrics.md")


def test_a_collect_pays_exactly_the_fees_not_collected_and_keeps_their_sum_with_the_holding():
    got = demo_child("""
        doc = yaml.safe_load(DEMO_TEXT)
        doc["common"]["block_step_metrics"] = 300
        doc["spot"]["spot_list"][0]["custom"] = {"timestamps": [1704067200, 1704153600], "path": [2300, 2300]}
        doc["agents"][1]["strategy"] = {"timed_events": [
            {"timestamp": 1704067200 + h * 3600 + 120, "name": f"b{h}", "actions": [
                {"action_name": "s", "protocol_id": "weth_usdc", "name": "swap",
                 "args": {"amount1_in": 500} if h % 2 else {"amount0_in": 0.2}}]} for h in range(1, 8)]}
        ticks = {"tick_lower": -201000, "tick_upper": -195000}
        doc["agents"][0]["strategy"]["timed_events"] = [
            {"timestamp": 1704067200 + hour * 3600 + 60, "name": f"e{hour}", "actions": [
                {"action_name": "a", "protocol_id": "weth_usdc", "name": name, "args": dict(args, **ticks)}]}
            for hour, name, args in [(0, "mint", {"amount": 1000}), (4, "mint", {"amount": 777}),
                                     (8, "collect", {"amount_ratio_0": 1, "amount_ratio_1": 1})]]

        class Look:
            \"\"\"The provider's exact balances at every block.\"\"\"

            def __init__(self):
                self.seen = {}

            def id(self):
                return "look"

            def next(self, clock, state, metrics):
                wallet = state.get_wallet(state.agent_name_to_addr("provider"))
                self.seen[clock.current_block()] = [wallet.get_balance_of("WETH"), wallet.get_balance_of("USDC")]
                return ([], clock.current_block() + 1)

        class Factory:
            def id(self):
                return "look"

            def simulation_schema(self):
                return "{}"

            backtest_schema = common_schema = simulation_schema

            def build(self, *args):
                return ([], [look])

        doc["simulation_environment"]["protocols_to_simulate"]["look"] = {}
        look = Look()
        builder = dur_avivez.SimulatorBuilder.from_yaml(yaml.safe_dump(doc))
        builder.add_factory(dur_avivez.implementations.uniswap_v3_pool_factory())
        builder.add_factory(dur_avivez.ProtocolFactoryAdapter(Factory()))
        steps = [(step.block, {k: str(v) for k, v in step.observables.items()}) for step in builder.build()]
        print(json.dumps({"steps": steps, "seen": look.seen}))
    """)
    owed = 'provider.weth_usdc.fees_not_collected:{token="%s"}'
    # The observations just before and just after the collect, 8 hours and a minute in.
    (before, values), (after, later) = [s for s in got["steps"] if 2400 <= s[0] - 22149768 <= 2700]
    fees = [round(decimal.Decimal(values[owed % token]).scaleb(decimals)) for token, decimals in (("WETH", 18), ("USDC", 6))]
    assert all(f > 0 for f in fees) and [decimal.Decimal(later[owed % token]) for token in ("WETH", "USDC")] == [0, 0]
    paid = [b - a for a, b in zip(got["seen"][str(before)], got["seen"][str(after)])]
    assert paid == fees
    # What the two terms add up to, before the collect and after it.
    sums = [sum(decimal.Decimal(step[name]) for name in ("provider.all.total_holding",
                                                         "provider.weth_usdc.fees_not_collected"))
            for step in (values, later)]
    assert abs(sums[1] - sums[0]) <= sums[0] * decimal.Decimal("1e-15"), sums
    assert ("(at unchanged prices, to the float's last digits: a collect of everything pays the very smallest units "
            "that `fees_not_collected:{token=...}` counts, rounded down once as above)") in flat("docs/metrics.md")


def test_active_liquidity_is_the_sum_of_the_integer_liquidities_in_range_rounded_once():
    # Two positions in range (each alone, and their sum, would read otherwise
    # scaled after a conversion to a double, or summed after rounding), one
    # out of range.
    held = {"q": (-201000, -195000, 1268011098291841), "r": (-202020, -196020, 1554139926393107),
            "far": (60000, 60060, 10**15)}
    got = demo_child(f"""
        doc = yaml.safe_load(DEMO_TEXT)
        doc["common"]["block_step_metrics"] = 300
        doc["agents"][0]["strategy"]["timed_events"] = [
            {{"timestamp": 1704067200 + 60, "name": "open", "actions": [
                {{"action_name": label, "protocol_id": "weth_usdc", "name": "raw_mint",
                 "args": {{"tick_lower": lower, "tick_upper": upper, "amount": amount, "token_id": label}}}}
                for label, (lower, upper, amount) in {held!r}.items()]}}]
        out = build(yaml.safe_dump(doc)).run_to_dict()
        print(json.dumps({{name: s["values"][1] for name, s in out.items()
                          if name.startswith("provider.weth_usdc.") and "liquidity" in name}}))
    """)
    # WETH and USDC: 18 + 6 decimals, a unit of 10^12.
    figure = {label: float(Fraction(amount, 10**12)) for label, (_, _, amount) in held.items()}
    for label in ("q", "r"):
        assert got['provider.weth_usdc.liquidity:{position="%s"}' % label] == figure[label]
        assert got['provider.weth_usdc.active_liquidity:{position="%s"}' % label] == figure[label]
    assert got['provider.weth_usdc.active_liquidity:{position="far"}'] == 0
    total = float(Fraction(held["q"][2] + held["r"][2], 10**12))
    assert got["provider.weth_usdc.active_liquidity"] == total != figure["q"] + figure["r"]
    assert ("the `liquidity` metrics (of the pool and of a labelled position) and the `active_liquidity` metrics are "
            "the double nearest L/10^((d0+d1)/2), rounded once, where an agent's `active_liquidity` takes for L the sum "
            "of the integer liquidities of its positions in range") in flat("docs/metrics.md")


# The demo's pool and one pair priced by `spot_list`, observed at every block
# of a run starting at a block's own time, with no agents: the markets'
# prices at each block, as the outputs give them.
SPOT_RUN = """
    G = 1438269973
    t0 = G + 12 * ((1704067200 - G) // 12 + 1)
    doc = yaml.safe_load(DEMO_TEXT)
    doc["agents"] = []
    doc["common"].update(timestamp_start=t0, timestamp_end=t0 + 24, block_step_metrics=1)
    def markets(path, extra=()):
        doc["spot"]["spot_list"] = [{"name": "WETH/USDC", "custom": {"timestamps": [t0 - 12, t0 + 12], "path": path}}]
        doc["spot"]["spot_list"] += [{"name": name, "custom": {"timestamps": [t0 - 12, t0 + 12], "path": p}}
                                     for name, p in extra]
        sim = build(yaml.safe_dump(doc))
        return [{k[len("common.market_spot:{pair=") + 1:-2]: None if v is None else str(v)
                 for k, v in step.observables.items() if "market_spot" in k} for step in sim]
"""


def test_a_custom_paths_line_runs_between_its_figures_nearest_doubles_and_tiny_prices_keep_28_places():
    from fractions import Fraction
    got = demo_child(textwrap.dedent(SPOT_RUN) + textwrap.dedent("""
        print(json.dumps({"line": markets(["0.1", "0.7"]),
                          "small": markets(["2300", "2300"], [("DAI/USDC", ["0.000000000000123456789012345678"] * 2),
                                                              ("USDT/USDC", ["0.0000000000000123456789012345678"] * 2),
                                                              # Their inverses are 4e-29 and 6e-29: no price
                                                              # process is written below 10^-28.
                                                              ("UNI/USDC", ["25000000000000000000000000000"] * 2),
                                                              ("WBTC/USDC", ["16666666666666666666666666667"] * 2)])}))
    """))
    halfway = got["line"][0]
    # The line between the doubles nearest 0.1 and 0.7, at its middle, rounded once to a double.
    exact = (Fraction(0.1) + Fraction(0.7)) / 2
    assert float(halfway["WETH/USDC"]) == float(exact) == 0.39999999999999997 != 0.4
    # Its inverse: the double nearest 1 / that double.
    assert float(halfway["USDC/WETH"]) == float(1 / Fraction(float(exact)))
    small = got["small"]
    # 1.23456789012345678·10^-13 cut to 28 places as written keeps 16
    # significant digits, and a tenth of it 15.
    assert small[0]["DAI/USDC"] == "1.234567890123456E-13"
    assert small[0]["USDT/USDC"] == "1.23456789012345E-14"
    # Below 10^-28: the 28th place, rounded.
    assert float(Fraction(1, 25 * 10**27)) == 4e-29 and float(1 / Fraction(float(16666666666666666666666666667))) == 6e-29
    assert {decimal.Decimal(step["USDC/UNI"]) for step in small} == {0}
    assert {decimal.Decimal(step["USDC/WBTC"]) for step in small} == {decimal.Decimal("1E-28")}
    page = flat("docs/metrics.md")
    assert ("the price is the double nearest the exact point of the straight line between those two doubles, rounded "
            "once") in page
    assert ('`path: ["0.1", "0.7"]` reads 0.39999999999999997 halfway, where the line through the written figures '
            "gives 0.4") in page
    assert ("a price of m·10^-k (1 ≤ m < 10) keeps at most 29 − k significant digits, so one below 10^-13 keeps "
            "fewer than the 16 a double gives") in page
    assert "one below 10^-28 reads 0 or 10^-28 (4·10^-29 reads 0, 6·10^-29 reads 10^-28)" in page


def test_the_fees_in_the_numeraire_are_valued_at_each_blocks_price_and_fall_with_it():
    got = demo_child("""
        doc = yaml.safe_load(DEMO_TEXT)
        doc["agents"][1]["strategy"] = {"timed_events": [{"timestamp": 1704067200, "name": "sell", "actions": [
            {"action_name": "sell", "protocol_id": "weth_usdc", "name": "swap", "args": {"amount0_in": 1}}]}]}
        doc["spot"]["spot_list"][0]["custom"] = {"timestamps": [1704067200, 1704153600], "path": [2300, 1150]}
        out = build(yaml.safe_dump(doc)).run_to_dict()
        print(json.dumps([out[name]["values"] for name in (
            "weth_usdc.total_fees", 'weth_usdc.total_fees:{token="WETH"}', 'common.market_spot:{pair="WETH/USDC"}')]))
    """)
    fees, weth, price = got
    assert set(weth) == {0.003}
    # Each observation's fees: 0.003 WETH at that block's price, falling with it.
    assert all(abs(f - 0.003 * p) <= 1e-12 * f for f, p in zip(fees, price))
    assert all(b < a for a, b in zip(fees, fees[1:]))
    assert fees[:2] == [6.900439236111111, 6.612939236111112] and price[:2] == [2300.146412037037, 2204.313078703704]
    assert ("`total_fees` 0.003 times the WETH price of each block (6.900439236111111 at 2300.146412037037, then "
            "6.612939236111112 at 2204.313078703704 on a path falling to 1150)") in flat("docs/metrics.md")
    assert "so it falls when a token falls, though no fee is taken back" in flat("docs/metrics.md")


NET = 'provider.weth_usdc.net_position:{position="q"}'


def test_a_burn_pays_what_it_frees_at_once_and_a_raw_burn_leaves_it_counted_until_a_collect():
    paid = provider_series({1: ("mint", {"amount": 10**3, "token_id": "q"}), 5: ("burn", {"amount_ratio": 1})})
    owed = provider_series({1: ("mint", {"amount": 10**3, "token_id": "q"}), 5: ("raw_burn", {"amount": 10**15}),
                            8: ("raw_collect", {"amount_0_requested": MAX, "amount_1_requested": MAX})})
    # The same position until the burn.
    assert after(paid[NET], 4) == after(owed[NET], 4) > 0
    assert after(paid[NET], 5) == after(paid[NET], 8) == 0
    assert after(owed[NET], 5) > 0 and after(owed[NET], 7) > 0 and after(owed[NET], 8) == 0
    assert ("A `burn` pays what it frees at once, so a position burned whole by it reads 0 at once; a `raw_burn` "
            "without `collect` leaves the tokens owed, counted here, until a `collect`.") in flat("docs/metrics.md")


def test_a_pool_at_a_ranges_lower_tick_reads_dex_spot_equal_to_its_lower_bound_price():
    # The demo's pool starts at the tick below its spot of 2000, -200,312,
    # the lower tick of the provider's range; nobody trades.
    got = demo_child("""
        doc = yaml.safe_load(DEMO_TEXT)
        doc["spot"]["spot_list"][0]["custom"]["path"] = [2000, 2000, 2000]
        del doc["agents"][1]
        open_, = doc["agents"][0]["strategy"]["timed_events"]
        open_["actions"][0]["args"]["token_id"] = "lp"
        check = {"action_name": "c", "protocol_id": "weth_usdc", "name": "mint", "args": {"amount": 1,
                 "price_lower": 2000, "price_upper": 2600, "token_id": "below"},
                 "condition": 'weth_usdc.dex_spot < provider.weth_usdc.lower_bound_price:{position="lp"}'}
        doc["agents"][0]["strategy"]["timed_events"].append(
            {"timestamp": open_["timestamp"] + 3600, "name": "check", "actions": [check]})
        out = build(yaml.safe_dump(doc)).run_to_dict()
        print(json.dumps([out["weth_usdc.dex_spot"]["values"][-1],
                          out['provider.weth_usdc.lower_bound_price:{position="lp"}']["values"][-1],
                          'provider.weth_usdc.liquidity:{position="below"}' in out]))
    """)
    exact = float(Fraction(sqrt_ratio_at_tick(-200312) ** 2, 1 << 192) * 10**12)
    assert got == [exact, exact, False]
    # Not 10^(d0 - d1) * 1.0001^t in doubles, above the pool's price here.
    assert 10.0**12 * 1.0001**-200312 > exact
    assert 10.0**-10 * 1.0001**259628 == 18.833760235383128
    assert float(Fraction(sqrt_ratio_at_tick(259628) ** 2, 1 << 192) / 10**10) == 18.833760235436976

    def apart(t):
        exact = Fraction(sqrt_ratio_at_tick(t) ** 2, 1 << 192)
        return abs(float((Fraction(1.0001**t) - exact) / exact))
    assert all(1.05e-17 * abs(t) < apart(t) < 1.15e-17 * abs(t) for t in [*range(-700000, 887272, 997), MAX_TICK]
               if abs(t) >= 1000)
    assert 9.5e-12 < apart(MAX_TICK) < 1e-11
    assert all(apart(t) < 5e-10 for t in [*range(MIN_TICK, -700000, 97), *range(MIN_TICK, MIN_TICK + 100)])
    assert apart(MIN_TICK + 2) > 4.5e-10
    assert ("`lower_bound_price` and `upper_bound_price` are the same figure for the square-root price of the "
            "range's tick (the tick math's, as the pool stands at the tick), so a pool standing at a range's lower "
            "tick reads `dex_spot` equal to its `lower_bound_price` (a condition `dex_spot < lower_bound_price` does "
            "not hold there); they are not 10^(d0−d1)·1.0001^t in floating point, which lies about 1.1·10^-17·|t| away "
            "relative from tick −700,000 up (10^-11 at the greatest tick; at tick 259,628 of an 8/18-decimal pool, "
            "18.833760235383128 for the tick's 18.833760235436976) and up to 5·10^-10 below, where a tick's "
            "square-root price has fewer digits") in flat("docs/metrics.md")


def test_a_ranges_token_amounts_are_computed_in_doubles_from_1_0001_to_the_tick_and_its_bound_prices_exactly():
    got = demo_child("""
        text = DEMO_TEXT.replace("amount0: 10", "amount0: 10\\n                token_id: lp")
        sim = build(text)
        seen = []
        for step in sim:
            if 'provider.weth_usdc.lower_bound_price:{position="lp"}' not in step.observables:
                continue
            pool = json.loads(sim.to_json())["inner"]["shared_state"]["protocol_states"]["weth_usdc"]["UniswapV3State"]
            [positions] = pool["metrics_collector"]["positions"].values()
            seen.append({"observed": {k: str(v) for k, v in step.observables.items() if k.startswith("provider.")},
                         "sqrt_price_x96": pool["slot0"]["sqrt_price_x96"], "positions": positions})
        print(json.dumps(seen))
    """)
    assert len(got) == 12
    weth, usdc = [], []
    for reading in got:
        observed = {k: Fraction(v) for k, v in reading["observed"].items()}
        [(ticks, position)] = reading["positions"].items()
        lower, upper = map(int, ticks.split(":"))
        assert (lower, upper) == (-200312, -197688)
        raw, p = int(position["liquidity"], 16), int(reading["sqrt_price_x96"], 16)
        amounts = [observed['provider.weth_usdc.token_amount:{%stoken="%s"}' % (label, token)]
                   for token in ("WETH", "USDC") for label in ('position="lp", ', "")]
        assert amounts[0] == amounts[1] and amounts[2] == amounts[3]
        # The doubles: 1.0001^t, square roots, the pool's square-root price by its 64-bit limbs.
        a, b = (math.sqrt(1.0001 ** t * 10.0 ** 12) for t in (lower, upper))
        s = ((p & (2**64 - 1)) * 2.0**-96 + ((p >> 64) & (2**64 - 1)) * 2.0**-32 + (p >> 128) * 2.0**32) * 10.0**6
        c, liquidity = min(max(s, a), b), raw / 10.0**12
        assert (float(amounts[0]), float(amounts[2])) == (liquidity / c - liquidity / b, liquidity * (c - a))
        # The exact amounts, from the tick math's square-root prices.
        sa, sb = sqrt_ratio_at_tick(lower), sqrt_ratio_at_tick(upper)
        exact0 = Fraction(raw * 2**96 * (sb - p), p * sb) / 10**18
        exact1 = Fraction(raw * (p - sa), 2**96) / 10**6
        if reading is got[0]:
            digits = exact0.numerator * 10**20 // exact0.denominator
            assert str(digits).startswith("993744253355634967"), digits
        weth.append(float(amounts[0] / exact0 - 1))
        usdc.append(float(amounts[2] / exact1 - 1))
        # The bound prices are the doubles nearest the tick math's.
        for bound, tick in (("lower", sa), ("upper", sb)):
            assert float(observed['provider.weth_usdc.%s_bound_price:{position="lp"}' % bound]) == float(
                Fraction(tick * tick, 2**192) * 10**12)
    # In the page's two digits.
    assert ["%.1e" % e for e in (min(weth), max(weth), -max(usdc), -min(usdc))] == ["1.7e-11", "1.9e-11", "1.4e-11",
                                                                                  "1.5e-11"]
    first = got[0]
    assert first["observed"]['provider.weth_usdc.token_amount:{token="WETH"}'] == "9.937442533729154"
    page = flat("docs/metrics.md")
    assert ("`token_amount`, `net_position`, `static_ptf_value`, `abs_impermanent_loss`, `perc_impermanent_loss` and "
            "`permanent_loss` take a range's prices as 10^(d0−d1)·1.0001^t computed in doubles") in page
    assert ("reads `token_amount` 1.7·10^-11 to 1.9·10^-11 relative above its exact WETH (9.937442533729154 for "
            "9.93744253355634967…) and 1.4·10^-11 to 1.5·10^-11 below its exact USDC") in page


def test_the_first_actions_lvr_change_is_taken_from_the_pools_starting_price():
    # The provider mints and the trader buys at the sixth block, the run's
    # first actions; every block is observed.
    got = demo_child("""
        doc = yaml.safe_load(DEMO_TEXT)
        first = 1704067200 - 11
        doc["common"].update(timestamp_end=first + 12 * 20, block_step_metrics=1)
        mint = doc["agents"][0]["strategy"]["timed_events"][0]
        mint["timestamp"] = first + 12 * 5
        mint["actions"][0]["args"]["token_id"] = "lp"
        doc["agents"][1]["strategy"] = {"timed_events": [{"timestamp": first + 12 * 5, "name": "buy", "actions": [
            {"action_name": "swap", "protocol_id": "weth_usdc", "name": "swap", "args": {"amount1_in": 15000}}]}]}
        out = build(yaml.safe_dump(doc)).run_to_dict()
        print(json.dumps({name: out[name] for name in ("weth_usdc.dex_spot", 'provider.weth_usdc.liquidity:{position="lp"}',
                                                       'provider.weth_usdc.loss_versus_rebalancing:{position="lp"}')}))
    """)
    spot = dict(zip(got["weth_usdc.dex_spot"]["block_timestamps"], got["weth_usdc.dex_spot"]["values"]))
    times = sorted(spot)
    lvr = got['provider.weth_usdc.loss_versus_rebalancing:{position="lp"}']
    [liquidity] = set(got['provider.weth_usdc.liquidity:{position="lp"}']["values"])
    start, swapped = spot[times[0]], spot[times[5]]
    assert set(spot[t] for t in times[:5]) == {start} and swapped != start and lvr["block_timestamps"][0] == times[5]
    # The page's steps by hand, P' being the starting price.
    dt = 12 / 31_536_000
    c = (swapped / start - 1) ** 2 / dt
    for k, value in enumerate(lvr["values"]):
        hand = math.sqrt(swapped) * liquidity / 4 * sum(dt * 0.06 * c * 0.94**i for i in range(k + 1))
        assert value == pytest.approx(hand, rel=1e-13), k
    assert len(lvr["values"]) == 16
    assert ("At the run's first action, when no earlier block had one, P′ is the pool's starting price, the price it "
            "was made with (the first block's `dex_spot` when no action comes in that block).") in flat("docs/metrics.md")


def test_the_pools_options_are_sorted_and_a_python_protocols_keep_their_declared_order():
    # The demo's pool beside a Python-defined observable whose metric `two`
    # declares its options `zb` before `a`, and which registers the built-in
    # pool's metrics for a protocol `mine` too.
    got = demo_child("""
        CONFIG = ("name: Savings\\nprotocol_metrics:\\n  - symbol: two\\n    parameters:\\n"
                  "      - {name: zb, type: String}\\n      - {name: a, type: String}\\n")

        class Savings:
            def id(self):
                return "sav"

            def next(self, clock, state, metrics):
                return ([], None)

            def register(self, parameters):
                parameters.add_yaml_protocol(CONFIG, "sav", [])
                parameters.add_uniswap_v3_protocol("mine", "WETH", "USDC")

            def describe(self, sealed):
                return dur_avivez.ObservableDescription(["sav", "mine"], [], [])

            def observe(self, selection, clock, state):
                names = [dur_avivez.MetricName(state.get_parameters(), text) for text in
                         ('sav.two:{a="q", zb="z"}', 'provider.mine.token_amount:{position="lp_1", token="WETH"}')]
                written.update(state.get_parameters().metric_to_str(name) for name in names)
                return dict.fromkeys(names, 1)

        class Factory:
            def id(self):
                return "sav"

            def simulation_schema(self):
                return "{}"

            backtest_schema = common_schema = simulation_schema

            def build(self, *args):
                return ([], [Savings()])

        doc = yaml.safe_load(DEMO_TEXT.replace("amount0: 10", "amount0: 10\\n                token_id: lp_1"))
        doc["simulation_environment"]["protocols_to_simulate"]["sav"] = {}
        builder = dur_avivez.SimulatorBuilder.from_yaml(yaml.safe_dump(doc))
        builder.add_factory(dur_avivez.implementations.uniswap_v3_pool_factory())
        builder.add_factory(dur_avivez.ProtocolFactoryAdapter(Factory()))
        written = set()
        names = [name for name in builder.build().run_to_dict() if name.count("=") == 2]
        print(json.dumps([names, sorted(written)]))
    """)
    got, written = got
    pool_names = [name for name in got if name.startswith("provider.weth_usdc.")]
    assert 'provider.weth_usdc.token_amount:{position="lp_1", token="WETH"}' in pool_names
    assert all(re.search(r':\{position="lp_1", token="[A-Z]+"\}$', name) for name in pool_names), pool_names
    # The Python protocol's in the order its configuration declares, joined
    # by a comma alone: the page's rule for the pool's names is no key here.
    mine = ['provider.mine.token_amount:{token="WETH",position="lp_1"}', 'sav.two:{zb="z",a="q"}']
    assert sorted(name for name in got if ".mine." in name or name.startswith("sav.")) == mine == written
    page = flat("docs/metrics.md")
    assert ('In the names a run gives, options are written `key="value"`, sorted by key and joined by `, `: '
            '`provider.weth_usdc.token_amount:{position="lp_1", token="WETH"}`.') in page
    assert ("A metric of a Python-defined protocol (see [protocols.md](protocols.md)) is written otherwise: its "
            "options in the order its configuration declares them, joined by `,` without a blank, so a metric `two` "
            'declaring `zb`, then `a` is `sav.two:{zb="z",a="q"}`') in page
    assert ("One registered by `Parameters.add_uniswap_v3_protocol` has the built-in pool's metrics in the order of "
            "their configuration, not in the pool's form: its `token_amount` declares `token` before `position`, so it "
            'is `provider.mine.token_amount:{token="WETH",position="lp_1"}` for a protocol `mine`.') in page
