"""docs/conditions.md's facts held to the module: one exact sharpe_ratio over
a short window, the power's rules and where floating point shows."""
import math

from reference_facts_support import flat, held_conditions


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
