"""A price process's numbers are read by one reader whatever road they come
by: in a document (JSON or YAML) a number a decimal does not hold, however
written and however long, or NaN, is refused naming its key, where it would
price every block at NaN (and a negative one of 29 digits would pass the
checks below 0); in a saved state a custom path's points keep what the
document gave them (times that rise, a price at each), refused naming the
point otherwise. A benchmark's strategy may be written by its position.

Each case runs against the demo (its cache) in a fresh interpreter; the
oracle of a number a decimal holds is Python's int (2**96 - 1), of a state
that loads the unedited state's own run."""
import decimal
import json
import math
import re

import pytest

from provider_support import run
from reference_facts_support import demo_child, flat
from test_saved_state_mutations import DEMO_CODE
from test_saved_state_round_trip import ROOT, environment

NINES = "9" * 29
MOST = str(2**96 - 1)  # the largest whole number a decimal holds
RULE = ", beyond the 28 digits a decimal holds: a price process takes the numbers a decimal holds"
ZERO = ", which reads as 0 at the 28 places a decimal holds: a price process takes the numbers a decimal holds"
NO_NUMBER = "NaN is no number: a price process takes the numbers a decimal holds"
MARKET_SPOT = 'common.market_spot:{pair="WETH/USDC"}'


def shown(text):
    """A long number as messages show it: past 100 characters, its first and
    last 20 around its length."""
    if len(text) <= 100:
        return text
    return "%s…%s (%d %s)" % (text[:20], text[-20:], len(text), "digits" if text.isdigit() else "characters")


# The price entries a number stands in, with the key it is read under; the
# number replaces the marker 7777.
ENTRIES = {
    "a custom path's point": ({"name": "WETH/USDC", "custom": {"timestamps": [1704067200, 1704110400, 1704153600],
                                                               "path": [2300, 7777, 2280]}},
                              "custom", "custom.path[1]"),
    "gbm's s0": ({"name": "WETH/USDC", "gbm": {"s0": 7777, "mu": 0.1, "vol": 0.5}}, "gbm", "gbm.s0"),
    "gbm's mu": ({"name": "WETH/USDC", "gbm": {"s0": 2300, "mu": 7777, "vol": 0.5}}, "gbm", "gbm.mu"),
    "gbm's vol": ({"name": "WETH/USDC", "gbm": {"s0": 2300, "mu": 0.1, "vol": 7777}}, "gbm", "gbm.vol"),
    "ou's list form": ({"name": "WETH/USDC", "ou": [2300, 7777, 0.5]}, "ou", "ou.mean"),
    "wgn's mean": ({"name": "WETH/USDC", "wgn": {"s0": 2300, "mean": 7777, "vol": 0.1}}, "wgn", "wgn.mean"),
}

# The number as written in both forms (JSON, YAML), and the end of the
# refusal: None where it reads. JSON refuses a number past a double's range
# itself.
NUMBERS = {
    "29 nines": (NINES, NINES, "written as " + NINES + RULE),
    "minus 29 nines": ("-" + NINES, "-" + NINES, "written as -" + NINES + RULE),
    "2^96": (str(2**96), str(2**96), "written as " + str(2**96) + RULE),
    "1e30 as a float": ("1e30", "1.0e+30", "written as 1e30" + RULE),
    "400 digits": ("9" * 400, "9" * 400, "written as " + shown("9" * 400) + RULE),
    "nan": ('"nan"', "nan", NO_NUMBER),
    "1e400": ("1e400", "1e400", "written as 1e400" + RULE),
    "an infinity": ("1e400", ".inf", "written as .inf" + RULE),
    "minus an infinity": ("-1e400", "-.inf", "written as -.inf" + RULE),
    "1e-29, which reads as 0": ("1e-29", "1e-29", "written as 1e-29" + ZERO),
    "the smallest float, which reads as 0": ("5e-324", "5e-324", "written as 5e-324" + ZERO),
    "1e-400, which reads as 0": ("1e-400", "1e-400", "written as 1e-400" + ZERO),
    "quoted, 1e-29 reads as 0": ('"1e-29"', "'1e-29'", "written as 1e-29" + ZERO),
    "2^96 - 1, the most a decimal holds": (MOST, MOST, None),
    "1e-28, the least": ("1e-28", "1e-28", None),
}
# JSON refuses a number past a double's range itself; one below a double's
# least reads as 0 before its digits reach the reader.
JSON_OUT_OF_RANGE = {"400 digits", "1e400", "an infinity", "minus an infinity"}
JSON_ENDS = {"1e-400, which reads as 0": "written below the least number a float holds" + ZERO}


def documents():
    out = {}
    for entry, (spot, kind, _) in ENTRIES.items():
        for number, (as_json, as_yaml, _) in NUMBERS.items():
            out[entry + ", " + number] = (spot, as_json, as_yaml)
    return out


@pytest.fixture(scope="module")
def refusals():
    return demo_child("""
        cases = %r
        out = {}
        for name, (spot, as_json, as_yaml) in cases.items():
            doc = yaml.safe_load(DEMO_TEXT)
            doc["spot"]["spot_list"] = [spot]
            out[name] = [refusal(lambda: from_json(json.dumps(doc).replace("7777", as_json))),
                         refusal(lambda: build(yaml.safe_dump(doc).replace("7777", as_yaml)))]
        # YAML takes a number of any length: five million digits.
        doc = yaml.safe_load(DEMO_TEXT)
        doc["spot"]["spot_list"][0]["custom"]["path"][1] = 7777
        out["five million digits"] = refusal(lambda: build(yaml.safe_dump(doc).replace("7777", "9" * 5000000)))
        print(json.dumps(out))
    """ % documents())


@pytest.mark.parametrize("entry", ENTRIES)
@pytest.mark.parametrize("number", NUMBERS)
def test_a_price_process_number_a_decimal_does_not_hold_is_refused_naming_its_key(refusals, entry, number):
    spot, kind, key = ENTRIES[entry]
    _, _, end = NUMBERS[number]
    as_json, as_yaml = refusals[entry + ", " + number]
    place = " (in spot.spot_list[0].%s)" % key
    if end is None:
        # A number the decimal holds reads; what it prices is no fault of
        # the reader's (a level that far builds or fails the pool's price).
        for got in (as_json, as_yaml):
            assert got is None or "does not read as it" not in got, got
        return
    head = "the entry of WETH/USDC names the price kind %s but does not read as it: " % kind
    if kind == "wgn":
        # wgn's two forms are tried in turn: the refusal is that of its numbers' form.
        head += "data did not match any variant of untagged enum WhiteGaussianNoise (as Props: "
        end += ")"
    assert as_yaml == "YamlError: Error yaml: " + head + end + place, as_yaml
    if number in JSON_OUT_OF_RANGE:
        assert as_json.startswith("JsonError: Error json: number out of range at line 1"), as_json
        return
    # JSON text says where the number stands, when the reader still knows it.
    end = JSON_ENDS.get(number, end)
    assert as_json.startswith("JsonError: Error json: " + head + end), as_json
    assert as_json.endswith(place), as_json


def test_five_million_digits_are_refused_in_a_short_message(refusals):
    got = refusals["five million digits"]
    assert got == ("YamlError: Error yaml: the entry of WETH/USDC names the price kind custom but does not read as "
                   "it: written as " + shown("9" * 5000000) + RULE + " (in spot.spot_list[0].custom.path[1])")
    assert len(got) < 400


# Numbers at the edges of what a decimal holds, as a custom path's point,
# written bare and quoted, in JSON and YAML: those it holds read as Python's
# decimal cuts them toward zero to 28 places (the oracle), those beyond it
# are refused, and so is a number not 0 that the cut makes 0.
EDGE_NUMBERS = ["9" * 28, "-" + "9" * 28, MOST, "-" + MOST, "1e28", "1E28", "0.1e29", "9" * 28 + ".9", "1e-28",
                "-1e-28", "0." + "0" * 27 + "9" * 5, "1e-29", "1e-30", "-1e-30", "0.000000000000000000000000000051",
                "1.6e-28", "1.5e-28", "0." + "1" * 40, "0.00049999999999999999999999999999", "5e-324", "1e-400",
                "-1e-400", "0e-400", "-0.0", "-0", "1e29", "-1e29", "1E+29", "0.99e30", str(2 ** 96 + 1), "1e400"]
CUT = decimal.Context(prec=1000, rounding=decimal.ROUND_DOWN)


def read_as(text, bare):
    """What a price process reads `text` as, by Python's decimal: the float
    it keeps, RULE or ZERO where refused. Bare, a number with a point or an
    exponent is read through a float (JSON and YAML alike); an integer and a
    quoted text from their digits."""
    written = decimal.Decimal(text)
    source = written
    if bare and not re.fullmatch(r"-?[0-9]+", text):
        number = float(text)
        if math.isinf(number):
            return RULE
        source = decimal.Decimal(repr(number))
    cut = CUT.quantize(source, decimal.Decimal("1e-28"))
    if cut.copy_abs() > 2 ** 96 - 1:
        return RULE
    if cut == 0:
        # A zero written with a minus sign is 0.
        return ZERO if written != 0 else 0.0
    return float(cut)


@pytest.fixture(scope="module")
def edge_outcomes():
    return demo_child("""
        out = {}
        for number in %r:
            doc = yaml.safe_load(DEMO_TEXT)
            doc["spot"]["spot_list"][0]["custom"]["path"][2] = 7777
            got = []
            for json_form, yaml_form in ((number, number), ('"%%s"' %% number, "'%%s'" %% number)):
                for make in (lambda: from_json(json.dumps(doc).replace("7777", json_form)),
                             lambda: build(yaml.safe_dump(doc).replace("7777", yaml_form))):
                    try:
                        state = json.loads(make().to_json())
                    except Exception as e:
                        got.append(str(e))
                        continue
                    got.append(state["inner"]["shared_state"]["spot_oracle"]["processes"]["WETH/USDC"]["Custom"]
                               ["spots_data"][2][1])
            out[number] = got
        print(json.dumps(out))
    """ % EDGE_NUMBERS)


@pytest.mark.parametrize("number", EDGE_NUMBERS)
def test_a_price_process_takes_what_a_decimal_holds_cut_and_refuses_the_rest(edge_outcomes, number):
    # JSON bare, YAML bare, JSON quoted, YAML quoted.
    for got, bare, form in zip(edge_outcomes[number], (True, True, False, False), ("JSON", "YAML") * 2):
        expected = read_as(number, bare)
        if isinstance(expected, float):
            # A zero is 0, whatever sign it was written with.
            assert got == expected and math.copysign(1, got) == math.copysign(1, expected), (form, got, expected)
        elif form == "JSON" and bare and math.isinf(float(number)):
            # JSON refuses a number past a double's range before it is read.
            assert got.startswith("Error json: number out of range at line 1"), (form, got)
        else:
            assert isinstance(got, str) and re.search(re.escape(expected) + r"( at line 1 column \d+)? \(in spot\."
                                                      r"spot_list\[0\]\.custom\.path\[2\]\)$", got), (form, got)


def test_the_document_page_says_what_a_price_process_takes():
    page = flat("docs/document.md")
    assert ("the entry of WETH/USDC names the price kind gbm but does not read as it: written as -" + NINES + RULE +
            " (in spot.spot_list[0].gbm.mu)") in page
    assert "\"... " + NO_NUMBER + " ...\"" in page
    assert ("A number beyond its 28 digits, however it is written and however long, is refused where it stands, and "
            "so is `nan`") in page
    assert "(JSON refuses a number past a double's range before it is read as anything: \"number out of range\".)" \
        in page
    assert "(\"written as .inf" + RULE[:len(", beyond the 28 digits a decimal holds")] + ": ...\", \"written as 1e400, " \
        "...\")" in page
    long = "0.00049999999999999999999999999999"
    assert "`\"%s\"` reads %s;" % (long, CUT.quantize(decimal.Decimal(long), decimal.Decimal("1e-28"))) in page
    assert "A zero written with a minus sign (`-0.0`, `\"-0\"`) is 0" in page
    assert "in JSON \"%s ...\"" % JSON_ENDS["1e-400, which reads as 0"].split(" at the 28 places")[0] in page


def test_the_document_page_quotes_the_refusal_of_a_number_reading_as_0(refusals):
    page = flat("docs/document.md")
    quoted = ("the entry of WETH/USDC names the price kind gbm but does not read as it: written as 1e-29" + ZERO +
              " (in spot.spot_list[0].gbm.s0)")
    assert "`s0: 1e-29` gives \"%s\"" % quoted in page
    assert refusals["gbm's s0, 1e-29, which reads as 0"][1] == "YamlError: Error yaml: " + quoted


# A saved state's custom path, edited: the edit, the point refused and the
# message before its position; None where the state loads.
RISE = ", the time of the point before it: the times of a custom price path rise"
PATH_EDITS = {
    "as saved": (lambda p: None, None),
    "times that go back": (lambda p: p.reverse(), "[1]", "time 1704110400 is not after 1704153600" + RISE),
    "a point repeated": (lambda p: p.insert(1, list(p[0])), "[1]", "time 1704067200 is not after 1704067200" + RISE),
    "a null price": (lambda p: p[2].__setitem__(1, None), "[2]",
                     "price null is no number: a custom price path prices every time"),
    # A price a document could not give: beyond a decimal, or reading as 0.
    "a price of 1e308": (lambda p: p[2].__setitem__(1, 1e308), "[2][1]", "written as 1e308" + RULE),
    "a price of 2^96": (lambda p: p[1].__setitem__(1, 2 ** 96), "[1][1]", "written as %d%s" % (2 ** 96, RULE)),
    "a price of 1e29": (lambda p: p[0].__setitem__(1, 1e29), "[0][1]", "written as 1e29" + RULE),
    "a price of 5e-324": (lambda p: p[2].__setitem__(1, 5e-324), "[2][1]", "written as 5e-324" + ZERO),
    # Later points may be dropped: the path stays one the document could give.
    "the last point dropped": (lambda p: p.pop(), None),
}


@pytest.fixture(scope="module")
def path_outcomes(tmp_path_factory):
    folder = tmp_path_factory.mktemp("path_edits")
    env = environment("demo", folder)
    saved = run("import sys\nsys.argv[1:] = ['save', %r]\n" % str(ROOT / "examples" / "demo" / "demo.yaml") +
                DEMO_CODE, env)
    texts = {}
    for name, (edit, *_) in PATH_EDITS.items():
        state = json.loads(json.dumps(saved))
        edit(state["inner"]["shared_state"]["spot_oracle"]["processes"]["WETH/USDC"]["Custom"]["spots_data"])
        texts[name] = json.dumps(state)
    (folder / "texts.json").write_text(json.dumps(texts))
    return run("import sys\nsys.argv[1:] = ['load', %r]\n" % str(folder / "texts.json") + DEMO_CODE, env)


@pytest.mark.parametrize("name", PATH_EDITS)
def test_a_saved_custom_path_keeps_the_documents_rules(path_outcomes, name):
    _, *refused = PATH_EDITS[name]
    got = path_outcomes[name]
    if refused[0] is None:
        # It loads and runs on (as saved, as the unbroken run: see
        # test_saved_state_round_trip.py), priced at every block.
        assert isinstance(got, dict) and got["observed"], got
        assert all(values[MARKET_SPOT] != "NaN" for _, values in got["observed"])
        return
    point, message = refused
    cls, text = got
    assert cls == "JsonError"
    assert text.startswith("Error json: " + message + " at line 1 column "), text
    assert text.endswith(" (in inner.shared_state.spot_oracle.processes[\"WETH/USDC\"].Custom.spots_data%s)" % point)


def test_the_python_api_page_says_how_a_saved_custom_path_is_refused(path_outcomes):
    page = flat("docs/python-api.md")
    cls, text = path_outcomes["a point repeated"]
    quoted = ("Error json: time 1704067200 is not after 1704067200, the time of the point before it: the times of a "
              "custom price path rise at line 1 column ... (in "
              "inner.shared_state.spot_oracle.processes[\"WETH/USDC\"].Custom.spots_data[1])")
    assert quoted in page
    head, tail = quoted.split(" ... ")
    assert text.startswith(head) and text.endswith(tail), text
    assert "(\"price null is no number: a custom price path prices every time\")" in page


# A benchmark's strategy by name or position, in both forms of a document;
# the strategy changes nothing, so reading is all there is to see.
STRATEGIES = {
    "hodl": None,
    "long_token": None,
    0: None,
    1: None,
    2: "invalid value: integer `2`, expected variant index 0 <= i < 2",
    -1: "invalid value: integer `-1`, expected variant index 0 <= i < 2",
    "Hodl": "unknown variant `Hodl`, expected `hodl` or `long_token`",
}


@pytest.fixture(scope="module")
def strategies():
    return demo_child("""
        out = {}
        for written in %r:
            doc = yaml.safe_load(DEMO_TEXT)
            doc["agents"][0]["benchmarks"] = [{"strategy_name": written}]
            out[repr(written)] = [refusal(lambda: dur_avivez.SimulatorBuilder.from_json(json.dumps(doc))),
                                  refusal(lambda: dur_avivez.SimulatorBuilder.from_yaml(yaml.safe_dump(doc)))]
        print(json.dumps(out))
    """ % list(STRATEGIES))


@pytest.mark.parametrize("written", STRATEGIES, ids=[repr(s) for s in STRATEGIES])
def test_a_benchmark_strategy_is_read_by_name_or_position(strategies, written):
    as_json, as_yaml = strategies[repr(written)]
    expected = STRATEGIES[written]
    if expected is None:
        assert as_json is None and as_yaml is None, (as_json, as_yaml)
        return
    place = " (in agents[0].benchmarks[0].strategy_name)"
    assert as_yaml == "YamlError: Error yaml: " + expected + place
    assert as_json.startswith("JsonError: Error json: " + expected + " at line 1 column ") and as_json.endswith(place)


def test_the_document_page_says_a_strategy_may_be_its_position():
    page = flat("docs/document.md")
    assert ("`strategy_name`: `hodl` or `long_token`, or their positions `0` and `1`, another integer being refused "
            "(\"invalid value: integer `2`, expected variant index 0 <= i < 2\")") in page
    assert STRATEGIES[2] in page


# The example document with every price kind, saved after two observations;
# a process's parameters edited: the member refused and the message before
# its position, None where the state loads and runs on as the unbroken run
# (as saved) or as any run.
PROCESS_CODE = """
import json, sys
import dur_avivez

def spots(sim):
    return [[str(v) for k, v in sorted((str(k), v) for k, v in step.observables.items())
             if k.startswith("common.market_spot")] for step in sim]

builder = dur_avivez.SimulatorBuilder.from_yaml(open(sys.argv[1]).read())
builder.add_factory(dur_avivez.implementations.uniswap_v3_pool_factory())
sim = builder.build()
next(sim)
next(sim)
saved = json.loads(sim.to_json())
out = {"unbroken": spots(sim)}
for name, (pair, kind, member, value) in json.loads(sys.argv[2]).items():
    state = json.loads(json.dumps(saved))
    if pair is not None:
        process = state["inner"]["shared_state"]["spot_oracle"]["processes"][pair]["Stochastic"]["process"][kind]
        process["config"][member] = value
    try:
        loaded = dur_avivez.Simulator.from_json(json.dumps(state))
    except Exception as e:
        out[name] = [type(e).__name__, str(e)]
        continue
    out[name] = spots(loaded)
print(json.dumps(out))
"""
BELOW = ", which no document gives a price process"
PROCESS_EDITS = {
    "as saved": (None, None, None, None, None),
    "gbm's mean below 0": ("USDC/WETH", "Gbm", "mean", -0.05, "mean -0.05 is below 0" + BELOW),
    "gbm's vol null": ("USDC/WETH", "Gbm", "vol", None, "null" + NO_NUMBER[3:]),
    "wgn's vol below 0": ("WBTC/USDC", "Wgn", "vol", -1, "vol -1.0 is below 0" + BELOW),
    "ou's mean null": ("DAI/USDC", "OU", "mean", None, "null" + NO_NUMBER[3:]),
    # Each a number a document could give, as a document's is read.
    "gbm's level null": ("USDC/WETH", "Gbm", "s0", None, "null" + NO_NUMBER[3:]),
    # A level past the largest float is saved as its text, and only so.
    "gbm's level inf": ("USDC/WETH", "Gbm", "s0", "inf", None),
    "ou's level -inf": ("DAI/USDC", "OU", "s0", "-inf", None),
    "gbm's level NaN": ("USDC/WETH", "Gbm", "s0", "NaN", None),
    "gbm's level Infinity": ("USDC/WETH", "Gbm", "s0", "Infinity",
                             'invalid type: string "Infinity", expected a float, or "inf", "-inf" or "NaN"'),
    # A level, which a run takes past 2^96 and goes on from.
    "gbm's level 1e308": ("USDC/WETH", "Gbm", "s0", 1e308, None),
    "ou's level 2^96": ("DAI/USDC", "OU", "s0", 2 ** 96, None),
    # The largest decimal, 2^96 - 1, is saved as its float.
    "gbm's vol the float of 2^96 - 1": ("USDC/WETH", "Gbm", "vol", float(2 ** 96 - 1), None),
    "gbm's mean 1e308": ("USDC/WETH", "Gbm", "mean", 1e308, "written as 1e308" + RULE),
    "gbm's vol 1e308": ("USDC/WETH", "Gbm", "vol", 1e308, "written as 1e308" + RULE),
    "wgn's mean reading as 0": ("WBTC/USDC", "Wgn", "mean", 5e-324, "written as 5e-324" + ZERO),
    # A level falls toward 0 in a run, below the 28th place too.
    "gbm's level below the 28th place": ("USDC/WETH", "Gbm", "s0", 1e-30, None),
    # OU pulls toward its mean, which may lie below 0; the level moves with
    # the run and may be anything.
    "ou's mean below 0": ("DAI/USDC", "OU", "mean", -1, None),
    "gbm's level": ("USDC/WETH", "Gbm", "s0", 7.5, None),
}


@pytest.fixture(scope="module")
def process_outcomes(tmp_path_factory):
    edits = {name: edit[:4] for name, edit in PROCESS_EDITS.items()}
    code = "import sys\nsys.argv[1:] = [%r, %r]\n" % (str(ROOT / "examples" / "config" / "simulation.yaml"),
                                                      json.dumps(edits))
    return run(code + PROCESS_CODE, environment("config", tmp_path_factory.mktemp("process_edits")))


@pytest.mark.parametrize("name", PROCESS_EDITS)
def test_a_saved_process_keeps_the_parameters_its_document_gave_it(process_outcomes, name):
    pair, kind, member, _, message = PROCESS_EDITS[name]
    got = process_outcomes[name]
    if name == "as saved":
        assert got == process_outcomes["unbroken"] and got and got[0], got
        return
    if message is None:
        assert isinstance(got[0], list) and len(got) == len(process_outcomes["unbroken"]), got
        return
    cls, text = got
    assert cls == "JsonError"
    assert text.startswith("Error json: " + message + " at line 1 column "), text
    assert text.endswith('.processes["%s"].Stochastic.process.%s.config.%s)' % (pair, kind, member)), text


def test_the_python_api_page_says_what_a_saved_process_keeps(process_outcomes):
    page = flat("docs/python-api.md")
    assert ("a price process whose `config`'s `mean` or `vol` is `null`, whose `vol` is below 0, or whose `mean` is "
            "below 0 but for an `OU` process (\"Error json: mean -0.05 is below 0" + BELOW) in page
    cls, text = process_outcomes["gbm's vol 1e308"]
    quoted = ("Error json: written as 1e308" + RULE + " at line 1 column ... (in "
              "inner.shared_state.spot_oracle.processes[\"USDC/WETH\"].Stochastic.process.Gbm.config.vol)")
    assert quoted in page
    head, tail = quoted.split(" ... ")
    assert text.startswith(head) and text.endswith(tail), text
    assert ("its `s0` is the level the run moves, which may be any number but `null`, past 2^96 or below 10^-28 "
            "too, or one of the texts `\"inf\"`, `\"-inf\"` and `\"NaN\"` that a level past the largest float is "
            "saved as") in page
    # The page quotes the message's own quotes with a backslash.
    cls, text = process_outcomes["gbm's level Infinity"]
    quoted = ('Error json: invalid type: string "Infinity", expected a float, or "inf", "-inf" or "NaN" at line 1 '
              'column ... (in ....Gbm.config.s0)')
    assert '"%s"' % quoted.replace('"', '\\"') in page
    head, tail = quoted.split(" ... (in ....")
    assert cls == "JsonError" and text.startswith(head) and text.endswith(tail), text


# A price of 0 written with a minus sign is 0: the demo's path ends early at
# the price written, which every later block publishes.
ZEROS = {"-0.0": ("-0.0", "-0.0"), "quoted -0": ('"-0"', "'-0'"), "-0e-5": ("-0e-5", "-0e-5"), "0": ("0", "0")}


@pytest.fixture(scope="module")
def zero_prices():
    return demo_child("""
        import math
        out = {}
        for name, (as_json, as_yaml) in %r.items():
            doc = yaml.safe_load(DEMO_TEXT)
            doc["spot"]["spot_list"][0]["custom"] = {"timestamps": [1704067200, 1704070800, 1704074400],
                                                     "path": [2300, 2350, 7777]}
            got = []
            for make in (lambda: from_json(json.dumps(doc).replace("7777", as_json)),
                         lambda: build(yaml.safe_dump(doc).replace("7777", as_yaml))):
                series = make().run_to_dict()[%r]
                got.append([math.copysign(1, v) if v == 0 else v
                            for t, v in zip(series["block_timestamps"], series["values"]) if t > 1704074400])
            out[name] = got
        print(json.dumps(out))
    """ % (ZEROS, MARKET_SPOT))


@pytest.mark.parametrize("name", ZEROS)
def test_a_price_of_0_written_with_a_minus_sign_is_published_as_0(zero_prices, name):
    # Each 0 published as its sign: 1 for 0, -1 for a zero below it.
    for published in zero_prices[name]:
        assert published and set(published) == {1}, published


# Runs of the example document whose levels leave what a decimal holds, as
# extreme parameters take them: each state the module writes, at its start
# and at every observation, loads and goes on as the unbroken run,
# observation for observation. The entry replaces the one of its kind; the
# number replaces the marker 7777 in the document's text.
OWN_STATES = {
    "a gbm level climbing past 2^96": ({"name": "USDC/WETH", "gbm": {"s0": 0.0005, "mu": 100000, "vol": 0.5}},
                                        "Gbm", "0"),
    "a gbm level falling below 10^-28": ({"name": "USDC/WETH", "gbm": {"s0": 0.0005, "mu": 0, "vol": 300}},
                                          "Gbm", "0"),
    "an ou level swinging past 2^96": ({"name": "DAI/USDC", "OU": [1, 1000000, 0.5]}, "OU", "0"),
    "a wgn level past 2^96 at each block": ({"name": "WBTC/USDC", "wgn": {"s0": 2300, "mean": 1e27, "vol": 7777}},
                                             "Wgn", "1e27"),
    "a gbm vol of the largest decimal": ({"name": "USDC/WETH", "gbm": {"s0": 0.0005, "mu": 0, "vol": 7777}},
                                          "Gbm", MOST),
    # Past the largest float: an infinity, and NaN where a step takes an
    # infinity times 0 (its drift cancelled by its vol, a shock's exp()
    # falling to 0). Each is saved as its text.
    "a gbm level reaching an infinity": ({"name": "USDC/WETH", "gbm": {"s0": 0.0005, "mu": 1000000, "vol": 0.5}},
                                          "Gbm", "0"),
    "a gbm level reaching NaN": ({"name": "USDC/WETH", "gbm": {"s0": 0.0005, "mu": 500000000000, "vol": 1000000}},
                                 "Gbm", "0"),
}
# The texts the levels past the largest float are saved as, by run.
PAST_THE_LARGEST_FLOAT = {"a gbm level reaching an infinity": {"inf"}, "a gbm level reaching NaN": {"NaN"}}
OWN_STATES_CODE = """
import json, sys
import yaml
import dur_avivez

def observed(o):
    return {str(k): str(v) for k, v in o.observables.items()}

def build(text):
    builder = dur_avivez.SimulatorBuilder.from_yaml(text)
    builder.add_factory(dur_avivez.implementations.uniswap_v3_pool_factory())
    return builder.build()

out = {}
for name, (entry, kind, number) in json.loads(sys.argv[2]).items():
    doc = yaml.safe_load(open(sys.argv[1]).read())
    doc["common"]["block_step_metrics"] = 600
    spots = doc["spot"]["spot_list"]
    [place] = [i for i, e in enumerate(spots) if e["name"] == entry["name"]]
    spots[place] = entry
    sim = build(yaml.safe_dump(doc).replace("7777", number))
    states, unbroken = [sim.to_json()], []
    for o in sim:
        unbroken.append(observed(o))
        states.append(sim.to_json())
    got = {"observations": len(unbroken), "levels": [], "refused": [], "differing": []}
    for i, text in enumerate(states):
        process = json.loads(text)["inner"]["shared_state"]["spot_oracle"]["processes"][entry["name"]]
        got["levels"].append(process["Stochastic"]["process"][kind]["config"]["s0"])
        try:
            rest = [observed(o) for o in dur_avivez.Simulator.from_json(text)]
        except Exception as e:
            got["refused"].append([i, str(e)])
            continue
        if rest != unbroken[i:]:
            got["differing"].append(i)
    out[name] = got
print(json.dumps(out))
"""


@pytest.fixture(scope="module")
def own_states(tmp_path_factory):
    code = "import sys\nsys.argv[1:] = [%r, %r]\n" % (str(ROOT / "examples" / "config" / "simulation.yaml"),
                                                      json.dumps(OWN_STATES))
    return run(code + OWN_STATES_CODE, environment("config", tmp_path_factory.mktemp("own_states")))


@pytest.mark.parametrize("name", OWN_STATES)
def test_every_state_a_run_writes_loads_and_goes_on_as_the_unbroken_run(own_states, name):
    got = own_states[name]
    assert got["observations"] > 10 and not got["refused"] and not got["differing"], got
    if name in PAST_THE_LARGEST_FLOAT:
        # Once past the largest float the level stays there (an infinity
        # stays one, NaN stays NaN), saved as its text from that state on.
        texts = [i for i, v in enumerate(got["levels"]) if isinstance(v, str)]
        assert texts and texts == list(range(texts[0], len(got["levels"]))), got["levels"]
        assert {got["levels"][i] for i in texts} == PAST_THE_LARGEST_FLOAT[name], got["levels"]
        assert None not in got["levels"], got["levels"]
        return
    # The levels saved (Python's decimal, exact from each float's digits)
    # leave what a decimal holds, past 2^96 - 1 or not 0 below 10^-28; the
    # largest decimal's own run is kept as its float.
    levels = [decimal.Decimal(repr(v)) for v in got["levels"]]
    assert any(abs(v) > 2 ** 96 - 1 or 0 < abs(v) < decimal.Decimal("1e-28") for v in levels) or \
        name == "a gbm vol of the largest decimal", got["levels"]


def test_the_readme_says_which_saved_levels_load(own_states):
    page = flat("README.md")
    assert ("A state saved at such a level loads and goes on from it. A level past the largest float, an infinity "
            "(`mu: 1000000`) or NaN (where a step meets an infinity times 0, or an infinity less an infinity), is "
            "saved as the text `\"inf\"`, `\"-inf\"` or `\"NaN\"`, and a state saved at it loads and goes on "
            "from it as well") in page
    for name, texts in PAST_THE_LARGEST_FLOAT.items():
        assert not own_states[name]["refused"] and texts <= set(own_states[name]["levels"]), own_states[name]
