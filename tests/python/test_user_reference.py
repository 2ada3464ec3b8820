"""The user's reference in docs/ against the module: every document key,
action argument and metric the module offers is named there, and every
document and condition shown there builds and runs."""
import json
import math
from fractions import Fraction
import pathlib
import re
import subprocess
import sys

import pytest
import yaml

import dur_avivez
from pool_math_oracle import sqrt_ratio_at_tick

ROOT = pathlib.Path(__file__).resolve().parents[2]
DOCS = ROOT / "docs"
RUNNER = pathlib.Path(__file__).resolve().parent / "reference_runner.py"


def page(name):
    return (DOCS / name).read_text(encoding="utf-8")


def code_names(text):
    """Every name the page writes in backticks, a `key: value` giving its key
    as well."""
    names = set()
    for span in re.findall(r"`([^`\n]+)`", text):
        names.add(span)
        names.add(span.split(":")[0].strip())
    return names


def table_rows(text, heading):
    """The rows of the first table under a heading, as lists of cells."""
    section = text.split(heading, 1)[1]
    rows = []
    for line in section.splitlines():
        if line.startswith("|"):
            cells = [c.strip() for c in line.strip("|").split("|")]
            if not set(cells[0]) <= set("-"):
                rows.append(cells)
        elif rows:
            break
    return rows[1:]


def fenced(text, tag):
    return re.findall(r"```" + tag + r"\n(.*?)```", text, re.S)


def section(text, heading):
    """The lines under a heading up to the next heading, examples left out."""
    body = re.sub(r"```.*?```", "", text.split("\n" + heading + "\n", 1)[1], flags=re.S)
    return re.split(r"^#", body, maxsplit=1, flags=re.M)[0]


def row_names(text):
    """The names a section's tables give in their first column."""
    return {name for line in text.splitlines() if line.startswith("|")
            for name in re.findall(r"`([^`]+)`", line.strip("|").split("|")[0])}


def table_names(text):
    """The names a section's tables give."""
    return code_names("\n".join(line for line in text.splitlines() if line.startswith("|")))


def prose_names(text):
    """The names a section writes outside its tables."""
    return code_names("\n".join(line for line in text.splitlines() if not line.startswith("|")))


def run_documents(texts, tmp_path):
    """What each document gave in a child process, in order."""
    path = tmp_path / "documents.json"
    path.write_text(json.dumps(texts), encoding="utf-8")
    env_module = str(pathlib.Path(dur_avivez.__file__).resolve().parent)
    child = subprocess.run([sys.executable, str(RUNNER), str(path)], capture_output=True, text=True, timeout=600,
                           env={"PATH": "/usr/bin:/bin", "PYTHONPATH": env_module})
    assert child.returncode == 0, child.stderr
    return [json.loads(line) for line in child.stdout.splitlines()]


# ---- the document ----------------------------------------------------------------

def schema_keys(node, out):
    if isinstance(node, dict):
        for key, sub in node.get("properties", {}).items():
            out.add(key)
            schema_keys(sub, out)
        for key, sub in node.items():
            if key != "properties":
                schema_keys(sub, out)
    elif isinstance(node, list):
        for sub in node:
            schema_keys(sub, out)
    return out


def test_document_page_names_every_key_of_the_factory_sections():
    # The section schemas the built-in pool factory publishes; the C++ test
    # SectionSchemas holds these files to the factory.
    keys = set()
    for path in (ROOT / "tests" / "fixtures" / "config" / "schemas").glob("*.json"):
        schema_keys(json.loads(path.read_text(encoding="utf-8")), keys)
    assert {"numeraire", "initial_state", "symbol_token0", "nb_of_users_to_simulate", "two_dim_discrete"} <= keys
    missing = sorted(keys - code_names(page("document.md")))
    assert not missing, f"docs/document.md names none of {missing}"


RECORD = re.compile(r'\b(?:Record|Enum|UnitEnum)<(?:[^<>]|<[^<>]*>)*>\("([^"]+)"\)')


def described_records(source):
    """The records described in a source file, by display name: the keys of
    each (fields and aliases) and its lower-case variant names. Every form of
    a record (reading, writing, schema) is derived from these descriptions."""
    text = (ROOT / source).read_text(encoding="utf-8")
    found = list(RECORD.finditer(text))
    records = {}
    for start, end in zip(found, found[1:] + [None]):
        chain = text[start.end():end.start() if end else len(text)]
        keys = set(re.findall(r'\.(?:field|alias)\("([^"]+)"', chain))
        keys |= set(re.findall(r'internally_tagged\("([^"]+)"', chain))
        keys.discard("0")  # a record of one unnamed field is written as that field
        variants = set(re.findall(r'\.variant\("([a-z0-9_.]+)"', chain))
        held = records.setdefault(start.group(1), (set(), set()))
        held[0].update(keys)
        held[1].update(variants)
    return records


def described_names(*sources):
    """Every key and lower-case variant name the records of these files describe."""
    return {name for source in sources for keys, variants in described_records(source).values()
            for name in keys | variants}


# Where docs/document.md describes each record of the document, by source
# file and display name.
DOCUMENT_SECTIONS = {
    "document.cpp": {"ConfigVersion": "## The root", "ConfigFile": "## The root"},
    "environment.cpp": {"SimulationOrBacktestEnvironment": "## The root",
                        "SimulationEnv": "## `simulation_environment`",
                        "TokenDetail": "## `simulation_environment`",
                        "BackTestEnv": "## `backtest_environment`"},
    "common.cpp": {name: "## `common`" for name in ("CommonConfigParams", "Timestamp", "BlockNumber")},
    "agents.cpp": {"Agent": "## `agents`", "Benchmark": "## `agents`", "BenchmarkParams": "## `agents`",
                   "BenchmarkStrategy": "## `agents`", "Strategy": "### `strategy`",
                   "CustomVariable": "### `strategy`", "Timed": "### Events", "Continuous": "### Events",
                   "Timestamp": "### Events", "BlockNumber": "### Events", "Action": "### Actions"},
    "spot.cpp": "## `spot`",
    "pools.cpp": "### `uniswap_v3` in a simulation",
}


def test_document_page_names_every_key_the_document_records_describe_where_it_describes_the_record():
    # A key must be named in a table of its record's section; a variant
    # anywhere in that section.
    page_text = page("document.md")
    seen = set()
    for path in sorted((ROOT / "src" / "config").glob("*.cpp")):
        for record, (keys, variants) in described_records(path.relative_to(ROOT)).items():
            if not keys and not variants:
                continue
            placed = DOCUMENT_SECTIONS.get(path.name, {})
            heading = placed if isinstance(placed, str) else placed.get(record)
            assert heading, f"{path.name}: docs/document.md has no section placed for the record {record}"
            text = section(page_text, heading)
            missing = sorted((keys - table_names(text)) | (variants - code_names(text)))
            assert not missing, f"{heading} of docs/document.md names none of {missing} ({record})"
            seen |= keys | variants
    assert {"timestamp_start", "spot_list", "two_dim_discrete", "GBM", "1.0.0", "token1", "frequency"} <= seen


BASE = yaml.safe_load(fenced(page("document.md"), "yaml")[0])


def with_unknown_key(path):
    """The base document, with an agent of every part, and the key
    `zz_unknown` added at `path` (keys and list positions)."""
    doc = json.loads(json.dumps(BASE))
    doc["agents"] = [{"name": "a", "wallet": {"WETH": 1},
                      "benchmarks": [{"strategy_name": "hodl", "params": {"token": "WETH"}}]}]
    doc["simulation_environment"]["tokens_info"] = {"WETH": {"decimals": 18}}
    at = doc
    for step in path:
        at = at[step]
    at["zz_unknown"] = 1
    return yaml.safe_dump(doc)


# The records that refuse a key they do not know by listing the keys they
# know (the others are tried as one of several forms, whose failure says
# only that no form matched).
RECORDS = [
    ("agents", 0),
    ("agents", 0, "benchmarks", 0),
    ("agents", 0, "benchmarks", 0, "params"),
    ("simulation_environment",),
    ("simulation_environment", "tokens_info", "WETH"),
]


@pytest.mark.parametrize("path", RECORDS, ids=lambda p: ".".join(map(str, p)))
def test_document_page_names_every_key_the_reader_lists(path):
    with pytest.raises(Exception) as info:
        dur_avivez.SimulatorBuilder.from_yaml(with_unknown_key(path))
    found = re.search(r"unknown field `zz_unknown`, expected (?:one of )?(.*)", str(info.value))
    assert found, str(info.value)
    keys = set(re.findall(r"`([^`]+)`", found.group(1)))
    assert keys
    missing = sorted(keys - code_names(page("document.md")))
    assert not missing, f"docs/document.md names none of {missing}"


# ---- the actions --------------------------------------------------------------------

def test_actions_page_names_every_action_and_argument():
    names = described_names("src/uniswap_v3/actions/action_types.cpp")
    # The pool's action schema (held to the pool by the C++ test
    # PoolActionSchema) names a part of them.
    schema = json.loads((ROOT / "tests" / "fixtures" / "uniswap_v3" / "action_schema.json").read_text("utf-8"))
    in_schema = schema_keys(schema, set()) - {"name", "args"}
    assert in_schema <= names
    assert {"mint", "raw_collect", "amount_ratio_1", "amount1_out", "sqrt_price_limit_x96", "from"} <= names
    missing = sorted(names - code_names(page("actions.md")))
    assert not missing, f"docs/actions.md names none of {missing}"


def action_arguments():
    """Each action's arguments, by its name: the keys of its record and of
    every record it flattens in, through the alternatives of a choice."""
    source = (ROOT / "src" / "uniswap_v3" / "actions" / "action_types.cpp").read_text(encoding="utf-8")
    header = (ROOT / "src" / "uniswap_v3" / "actions" / "action_types.hpp").read_text(encoding="utf-8")
    choices = {name: re.findall(r"\w+", alternatives)
               for name, alternatives in re.findall(r"using (\w+) = std::variant<([^;]*)>;", header)}
    members = {name: dict((m, t) for t, m in re.findall(r"(?:std::optional<)?(\w+)(?:<\d+>)?>? (\w+)(?: = \w+)?;", body))
               for name, body in re.findall(r"struct (\w+) \{(.*?)\};", header, re.S)}
    chains = dict(re.findall(r"Codec<(\w+)>::describe\(\) \{(.*?)return", source, re.S))

    def keys(cpp_type):
        if cpp_type in choices:
            return set().union(*(keys(t) for t in choices[cpp_type]))
        chain = chains.get(cpp_type, "")
        found = set(re.findall(r'\.field\("([^"]+)"', chain))
        for member in re.findall(r'\.flatten\("[^"]+", &\w+::(\w+)\)', chain):
            found |= keys(members[cpp_type][member])
        return found

    actions = {}
    for choice in ("RawUniswapV3Action", "PyUniswapV3Action"):
        names = re.findall(r'\.variant\("([a-z_]+)"', chains[choice])
        actions.update({name: keys(t) for name, t in zip(names, choices[choice], strict=True)})
    return actions


def test_actions_page_names_every_argument_of_each_action_in_its_section():
    actions = action_arguments()
    assert set(actions) == {"mint", "burn", "swap", "collect", "raw_mint", "raw_burn", "raw_swap", "raw_collect"}
    assert {"amount_ratio", "amount0", "from", "tick_lower", "price_upper"} <= actions["burn"]
    text = page("actions.md")
    ranges = row_names(section(text, "## The position's range: `tick_lower`, `tick_upper` or `price_lower`, `price_upper`"))
    raw = section(text, "## The raw form")
    for action, arguments in actions.items():
        if action.startswith("raw_"):
            rows = [line for line in raw.splitlines() if line.startswith(f"| `{action}` |")]
            assert len(rows) == 1, action
            named = code_names(rows[0]) | prose_names(raw)
        else:
            table = section(text, f"## `{action}`")
            named = row_names(table) | (ranges if "| the range |" in table else set())
        missing = sorted(arguments - named)
        assert not missing, f"docs/actions.md names none of {missing} for {action}"


# ---- the metrics ----------------------------------------------------------------------

def builtin_metric_configuration():
    """The built-in pool's metric configuration, as the module embeds it."""
    return yaml.safe_load((ROOT / "src" / "fields" / "uniswap_v3_metrics.yaml").read_text(encoding="utf-8"))


@pytest.mark.parametrize("group, heading", [("protocol_metrics", "## Pool metrics"),
                                            ("agent_metrics", "## Agent metrics in a pool")])
def test_metrics_page_gives_every_pool_metric_with_its_display_name_and_options(group, heading):
    rows = {row[0].strip("`"): row for row in table_rows(page("metrics.md"), heading)}
    for metric in builtin_metric_configuration()[group]:
        row = rows.pop(metric["symbol"], None)
        assert row is not None, f"{metric['symbol']} is missing under {heading}"
        assert row[2] == metric["name"], metric["symbol"]
        for option in metric.get("parameters", []):
            assert f"`{option['name']}` (" in row[1], metric["symbol"]
        assert row[1] == "" or metric.get("parameters"), metric["symbol"]
    assert not rows, f"{heading} names metrics the module does not have: {sorted(rows)}"


def test_reference_names_every_name_the_core_field_parsers_read():
    # Names a condition may read that a run need not give: the clock's, and
    # the agents' metrics over all protocols (pnl among them), each in its
    # own place.
    source = (ROOT / "src" / "fields" / "builtin_parsers.cpp").read_text(encoding="utf-8")

    def table(name):
        return set(re.findall(r'"([a-z_]+)"', re.search(name + r"\[\] = \{(.*?)\};", source).group(1)))

    clock, agents = table("kGlobalNames"), table("kAgentNames")
    assert "current_time" in clock and {"pnl", "wallet_holdings"} <= agents
    missing = sorted(clock - prose_names(section(page("conditions.md"), "## Values")))
    assert not missing, f"docs/conditions.md names none of {missing}"
    text = section(page("metrics.md"), "## Agent metrics over all protocols: `<agent>.all.<metric>`")
    missing = sorted(agents - row_names(text) - prose_names(text))
    assert not missing, f"docs/metrics.md names none of {missing} over all protocols"


def function_table(source):
    """The names of a function table of the condition language's sources."""
    text = (ROOT / "src" / "microlang" / source).read_text(encoding="utf-8")
    return set(re.findall(r'\{"([a-z_0-9]+)", \{', re.search(r"const \w+ k\w*Table\[\] = \{(.*?)\n\};", text, re.S).group(1)))


def test_conditions_page_gives_every_function_operator_and_window_bound_the_language_has():
    text = page("conditions.md")
    scalar = function_table("scalar_functions.cpp")
    aggregations = function_table("metric_functions.cpp")
    assert {"normal_cdf", "log"} <= scalar and {"ewma", "sortino_ratio", "last_value"} <= aggregations
    called = {name.split("(")[0] for name in row_names(section(text, "## Functions"))}
    assert not scalar - called, f"docs/conditions.md gives none of {sorted(scalar - called)}"
    windows = section(text, "## Aggregations")
    assert not aggregations - row_names(windows), f"docs/conditions.md gives none of {sorted(aggregations - row_names(windows))}"
    # The parser's tokens: operators and words, and the window bounds.
    parser = (ROOT / "src" / "microlang" / "parser.cpp").read_text(encoding="utf-8")
    tokens = dict(re.findall(r'(k\w+) = "\\"(.*?)\\""', parser))
    words = {t for t in tokens.values() if re.fullmatch(r"[A-Za-z]+|[=<>+*/^-]+", t)} - {"of", "between", "t"}
    assert {"NOT", "and", "<=", "**", "^", "true"} <= words
    assert not words - code_names(text), f"docs/conditions.md names none of {sorted(words - code_names(text))}"
    units = {tokens[k].rstrip("(") for k in ("kWeeks", "kDays", "kHours", "kMinutes")}
    bounds = {tokens["kLastUpdate"], tokens["kOneDay"], tokens["kT"], tokens["kExact"] + "x"}
    bounds |= {f"{tokens['kDelay']}{unit}(n)" for unit in units}
    named = set(re.findall(r"`([^`]+)`", " ".join(line.split("|")[1] for line in windows.splitlines()
                                                   if line.startswith("| `t") or line.startswith("| `last"))))
    assert not bounds - named, f"docs/conditions.md gives none of the bounds {sorted(bounds - named)}"


def metric_pattern(name):
    """A run's metric name with its agent and pool named generically and
    its option values left out: `<agent>.<pool>.token_amount:{position, token}`."""
    base, _, options = name.partition(":")
    parts = base.split(".")
    parts = ["<pool>" if p == "weth_usdc" else "<agent>" if p in ("provider", "trader") else p for p in parts]
    keys = re.findall(r"(\w+)=", options)
    return ".".join(parts) + (":{" + ", ".join(keys) + "}" if keys else "")


def test_metrics_page_names_every_metric_a_run_gives(tmp_path):
    document = page("metrics.md")
    run = run_documents([fenced(document, "yaml")[0]], tmp_path)[0]
    assert "names" in run, run
    patterns = {metric_pattern(n) for n in run["names"]}
    assert "<agent>.<pool>.token_amount:{position, token}" in patterns
    tables = {
        "<pool>": "## Pool metrics", "<agent>.<pool>": "## Agent metrics in a pool",
        "<agent>.all": "## Agent metrics over all protocols", "common": "## Prices",
    }
    for pattern in patterns:
        prefix, metric = pattern.split(":")[0].rsplit(".", 1)
        rows = {row[0].strip("`"): row for row in table_rows(document, tables[prefix])}
        assert metric in rows, f"{pattern} is not in the table {tables[prefix]}"
        for key in re.findall(r"\w+", pattern.partition(":")[2]):
            assert f"`{key}`" in rows[metric][1], pattern
    # The labelled position's metrics: those the run gives are listed as
    # given, the other metrics that take `position` as not given.
    given, others = re.split(r"The other\s+metrics", section(document, "## Labelled positions"))
    labelled = {p.split(":")[0].rsplit(".", 1)[1] for p in patterns if "position" in p.partition(":")[2]}
    assert "loss_versus_rebalancing" in labelled and not labelled - code_names(given), sorted(labelled - code_names(given))
    taking = {m["symbol"] for m in builtin_metric_configuration()["agent_metrics"]
              if any(o["name"] == "position" for o in m.get("parameters", []))}
    assert not taking - labelled - code_names(others), sorted(taking - labelled - code_names(others))


# ---- the examples -------------------------------------------------------------------

DOCUMENT_PAGES = ["document.md", "actions.md", "conditions.md", "metrics.md", "outputs.md"]


def example_documents():
    """Every YAML example of the pages that is a whole document."""
    return [(name, text) for name in DOCUMENT_PAGES for text in fenced(page(name), "yaml")
            if text.startswith("version:")]


def action_examples():
    """Every YAML example that is a list of actions."""
    return [(name, text) for name in DOCUMENT_PAGES for text in fenced(page(name), "yaml")
            if text.startswith("- action_name:")]


def conditions():
    return [line for name in DOCUMENT_PAGES for block in fenced(page(name), "condition")
            for line in block.splitlines() if line.strip()]


def agent_document(actions):
    """The base document with an agent of both tokens acting an hour in."""
    doc = json.loads(json.dumps(BASE))
    doc["common"]["block_step_metrics"] = 50
    doc["agents"] = [
        {"name": "provider", "wallet": {"WETH": 100, "USDC": 300000},
         "strategy": {"timed_events": [{"timestamp": 1704070800, "name": "act", "actions": actions}]}},
        {"name": "trader", "wallet": {"WETH": 10, "USDC": 20000}},
    ]
    return yaml.safe_dump(doc)


def test_every_example_document_and_action_builds_and_runs(tmp_path):
    examples = example_documents() + [(name, agent_document(yaml.safe_load(text))) for name, text in action_examples()]
    assert len(examples) >= 4
    for (name, text), got in zip(examples, run_documents([t for _, t in examples], tmp_path)):
        assert "names" in got, f"{name}: {got}\n{text}"


def test_every_example_condition_builds_and_runs_and_one_of_constants_holds(tmp_path):
    written = conditions()
    assert len(written) >= 20
    # Each condition guards a mint of its own label: the label's metrics
    # show that the condition held.
    actions = [{"action_name": f"c{i}", "protocol_id": "weth_usdc", "condition": text, "name": "mint",
                "args": {"tick_lower": -887000 + i, "tick_upper": 887000 - i, "amount": 1, "token_id": f"c{i}"}}
               for i, text in enumerate(written)]
    got = run_documents([agent_document(actions)], tmp_path)[0]
    assert "names" in got, got
    held = {i for i in range(len(written))
            if f'provider.weth_usdc.liquidity:{{position="c{i}"}}' in got["names"]}
    for i, text in enumerate(written):
        if "." not in re.sub(r"\d\.\d|\d\.", "", text):  # no metric: a constant condition
            assert i in held, text


# ---- the outputs --------------------------------------------------------------------

def test_output_forms_hold_what_the_outputs_page_says(tmp_path):
    got = run_documents([{"text": fenced(page("metrics.md"), "yaml")[0], "forms": True}], tmp_path)[0]
    assert "names" in got, got
    names, series = got["names"], got["series"]
    # The dictionary in first-observed order, JSON and CSV by name.
    assert names != sorted(names)
    assert got["json_keys"] == sorted(names)
    header, *rows = got["csv"]
    assert header == ["block_number", "block_timestamp"] + sorted(names)
    # A labelled position's series starts at the observation after its
    # mint: shorter than the rest, and <missing> in the CSV before it.
    labelled = 'provider.weth_usdc.liquidity:{position="lp_1"}'
    spot = series["weth_usdc.dex_spot"]
    assert len(series[labelled]["values"]) < len(spot["values"])
    column = header.index(labelled)
    assert rows[0][column] == "<missing>" and rows[-1][column] != "<missing>"
    # The page names the forms' fixed keys and columns and every cell that
    # is not a number.
    cells = {cell for row in rows for cell in row[2:] if not re.fullmatch(r"-?[0-9.]+(e[-+]?[0-9]+)?", cell)}
    fixed = set(header[:2]) | {key for s in series.values() for key in s} | cells
    assert {"<missing>", "block_timestamps", "block_number"} <= fixed
    assert not fixed - code_names(page("outputs.md")), sorted(fixed - code_names(page("outputs.md")))
    assert [int(r[1]) for r in rows] == spot["block_timestamps"]
    assert all(len(s["block_timestamps"]) == len(s["values"]) for s in series.values())
    # Every observation is a block's time on the 12-second chain, every 300
    # blocks from the block at or before timestamp_start.
    start = 1704067200 - (1704067200 - 1438269973) % 12
    assert spot["block_timestamps"] == list(range(start, 1704088800 + 1, 3600))


# ---- what the actions page says of alternatives and units ------------------------------

def acting(provider=(), trader=()):
    """The metrics example with its agents' events replaced: (moment, actions)
    pairs for each."""
    doc = yaml.safe_load(fenced(page("metrics.md"), "yaml")[0])
    for agent, events in zip(doc["agents"], (provider, trader)):
        agent["strategy"] = {"timed_events": [
            {"timestamp": at, "name": f"e{i}", "actions": [
                {"action_name": "a", "protocol_id": "weth_usdc", "name": name, "args": args}
                for name, args in actions]}
            for i, (at, actions) in enumerate(events)]}
    return yaml.safe_dump(doc)


HOUR1, HOUR2 = 1704070800, 1704074400
RANGE = {"tick_lower": -200000, "tick_upper": -190000}
LP = 'provider.weth_usdc.liquidity:{position="p"}'
TRADER_WETH = 'trader.all.wallet_holdings:{token="WETH"}'
TRADER_USDC = 'trader.all.wallet_holdings:{token="USDC"}'

# (what is shown, the document, metric, expected last value)
PRECEDENCE = [
    ("amount wins over amount0",
     acting(provider=[(HOUR1, [("mint", {**RANGE, "amount": 7, "amount0": 1, "token_id": "p"})])]), LP, 7.0),
    ("ticks win over prices: the lower bound is the price at tick -200000",
     acting(provider=[(HOUR1, [("mint", {**RANGE, "price_lower": 1000, "price_upper": 5000, "amount": 7,
                                         "token_id": "p"})])]),
     'provider.weth_usdc.lower_bound_price:{position="p"}', 1.0001 ** -200000 * 1e12),
    ("burn: amount wins over amount_ratio",
     acting(provider=[(HOUR1, [("mint", {**RANGE, "amount": 8, "token_id": "p"})]),
                      (HOUR2, [("burn", {**RANGE, "amount_ratio": 0.5, "amount": 1})])]), LP, 7.0),
    ("burn: a ratio of 0.5 is kept to 24 bits",
     acting(provider=[(HOUR1, [("mint", {**RANGE, "amount": 8, "token_id": "p"})]),
                      (HOUR2, [("burn", {**RANGE, "amount_ratio": 0.5})])]),
     LP, 8 - int(8e12 * 8388608 // 16777215) / 1e12),
    ("swap: amount0_in wins over amount1_in",
     acting(trader=[(HOUR1, [("swap", {"amount1_in": 100, "amount0_in": 1})])]), TRADER_WETH, 9.0),
    ("swap: amount0_out wins over amount1_out",
     acting(trader=[(HOUR1, [("swap", {"amount1_out": 100, "amount0_out": 1})])]), TRADER_WETH, 11.0),
    # A swap without any amount is refused at the build (see
    # test_build_errors_name_what_fails); one of 0 is built and fails when sent.
    ("swap: a swap of 0 fails and changes nothing",
     acting(trader=[(HOUR1, [("swap", {"amount1_in": 0, "price_limit": 2400})])]), TRADER_USDC, 20000.0),
    ("collect: amount0 of 1 asks 10^12 wei, a millionth of a WETH",
     acting(provider=[(HOUR1, [("mint", {**RANGE, "amount": 1000, "token_id": "p"})]),
                      (HOUR2, [("collect", {**RANGE, "amount0": 1, "amount1": 1})])],
            trader=[(HOUR1 + 60, [("swap", {"amount0_in": 5})])]),
     'provider.weth_usdc.fees_collected:{token="WETH"}', 1e-6),
]


def test_actions_page_alternatives_and_units_hold(tmp_path):
    results = run_documents([doc for _, doc, _, _ in PRECEDENCE], tmp_path)
    for (shown, _, metric, expected), got in zip(PRECEDENCE, results):
        assert "last" in got, f"{shown}: {got}"
        assert got["last"][metric] == pytest.approx(expected, rel=1e-9), shown


def collecting(amounts):
    """The provider earns fees on both tokens, then collects with these amounts."""
    return acting(provider=[(HOUR1, [("mint", {**RANGE, "amount": 1000, "token_id": "p"})]),
                            (HOUR2, [("collect", {**RANGE, **amounts})])],
                  trader=[(HOUR1 + 60, [("swap", {"amount0_in": 5}), ("swap", {"amount1_in": 20000})])])


FEES = ['provider.weth_usdc.fees_collected:{token="WETH"}', 'provider.weth_usdc.fees_collected:{token="USDC"}']


@pytest.mark.parametrize("amount", [1e30, "1e30", 8e28, "8e28", 7.8e28, 1e300, "2e40"])
def test_a_collect_beyond_what_can_be_owed_collects_everything_owed(tmp_path, amount):
    # The second road to "everything owed": both shares at 1.
    every, asked, nothing = run_documents([collecting({"amount_ratio_0": 1, "amount_ratio_1": 1}),
                                           collecting({"amount0": amount, "amount1": amount}),
                                           collecting({"amount0": 0, "amount1": 0})], tmp_path)
    assert all(every["last"][fee] > 0 for fee in FEES), every
    assert [asked["last"][fee] for fee in FEES] == [every["last"][fee] for fee in FEES]
    assert [nothing["last"][fee] for fee in FEES] == [0.0, 0.0]


# (what is shown, the action, the argument the build's error names)
UNREADABLE = [
    ("an amount that is no number", ("collect", {**RANGE, "amount0": "abc", "amount1": 1}), "amount0"),
    ("a tick beyond 24 bits", ("raw_mint", {"tick_lower": -60, "tick_upper": 9000000, "amount": 1}), "tick_upper"),
    ("an amount of 2^256", ("raw_swap", {"zero_for_one": True, "amount_specified": 2**256}), "amount_specified"),
    ("a collect of 2^128", ("raw_collect", {**RANGE, "amount_0_requested": 0, "amount_1_requested": 2**128}),
     "amount_1_requested"),
]


@pytest.mark.parametrize("shown, action, argument", UNREADABLE, ids=[u[0] for u in UNREADABLE])
def test_a_call_the_pool_cannot_read_fails_the_build_naming_the_argument(tmp_path, shown, action, argument):
    got = run_documents([acting(trader=[(HOUR1, [action])])], tmp_path)[0]
    assert got["error"].startswith("SimulatorBuildError: "), got
    assert "data did not match any variant of untagged enum UserOrRaw (as " in got["error"]
    assert got["error"].endswith(f") (in {argument})"), got["error"]


# Unquoted integers of 2^64 and more run as their quoted forms do.
BIG = [("raw_swap", {"zero_for_one": False, "amount_specified": 10**9 * 10**12 + 1}),
       ("raw_swap", {"zero_for_one": True, "amount_specified": -(2**64 + 1)}),
       ("raw_collect", {**RANGE, "amount_0_requested": 2**128 - 1, "amount_1_requested": 2**128 - 1})]


@pytest.mark.parametrize("action", BIG, ids=["10^21 + 1", "-(2^64 + 1)", "2^128 - 1"])
def test_unquoted_integers_beyond_64_bits_run_as_their_quoted_forms(tmp_path, action):
    name, args = action
    quoted = {k: str(v) if isinstance(v, int) and not isinstance(v, bool) else v for k, v in args.items()}
    mint = ("mint", {**RANGE, "amount": 1000, "token_id": "p"})
    plain, text = run_documents([acting(provider=[(HOUR1, [mint]), (HOUR2, [(name, args)])]),
                                 acting(provider=[(HOUR1, [mint]), (HOUR2, [(name, quoted)])])], tmp_path)
    assert "last" in plain, plain
    assert plain["series"] == text["series"]


def test_a_price_limit_wins_over_a_square_root_limit_and_stops_the_swap(tmp_path):
    # A square-root limit far above the price alone would let the swap of a
    # billion USDC run to it; the price limit stops it at 2310 (the price at
    # the tick below 2310).
    sqrt_limit = str(int((3000e-12) ** 0.5 * 2 ** 96))
    doc = acting(trader=[(HOUR1, [("swap", {"amount1_in": 1e9, "price_limit": 2310,
                                            "sqrt_price_limit_x96": sqrt_limit})])])
    got = run_documents([doc], tmp_path)[0]
    tick = math.floor(math.log(2310e-12) / math.log(1.0001))
    assert got["last"]["weth_usdc.dex_spot"] == pytest.approx(1.0001 ** tick * 1e12, rel=1e-9)
    assert 0 < got["last"][TRADER_USDC] < 20000


def test_a_condition_reads_the_metric_as_it_stood_after_the_block_before(tmp_path):
    # The trader's swap lifts the price above 2400 in the block of HOUR1; the
    # provider's condition in that same block still sees the price before it,
    # and one block later sees the swap.
    def guarded_mint_at(moment):
        doc = yaml.safe_load(acting(trader=[(HOUR1, [("swap", {"amount1_in": 1000000})])]))
        doc["agents"][1]["wallet"]["USDC"] = 10000000
        doc["agents"][0]["strategy"] = {"timed_events": [{"timestamp": moment, "name": "e", "actions": [
            {"action_name": "a", "protocol_id": "weth_usdc", "condition": "weth_usdc.dex_spot > 2400",
             "name": "mint", "args": {**RANGE, "amount": 1, "token_id": "p"}}]}]}
        return yaml.safe_dump(doc)

    same_block, next_block = run_documents([guarded_mint_at(HOUR1), guarded_mint_at(HOUR1 + 12)], tmp_path)
    assert max(same_block["series"]["weth_usdc.dex_spot"]["values"]) > 2400
    assert LP not in same_block["names"]
    assert LP in next_block["names"]


def test_a_burn_from_an_address_without_a_wallet_takes_liquidity_an_agents_position_holds(tmp_path):
    stranger = "0x" + "22" * 20
    doc = acting(provider=[(HOUR1, [("mint", {**RANGE, "amount": 5, "token_id": "p"})]),
                           (HOUR2, [("burn", {**RANGE, "amount": 5, "from": stranger})])])
    got = run_documents([doc], tmp_path)[0]
    pool = got["series"]["weth_usdc.liquidity"]["values"]
    assert max(pool) == pytest.approx(pool[0] + 5, rel=1e-12)
    assert pool[-1] == pool[0]
    assert got["last"][LP] == 5.0


def test_events_due_before_the_first_block_act_there_latest_due_first(tmp_path):
    # Event `a` mints with the provider's 20 WETH and `b` sells them: the
    # label shows whether the mint came first.
    start = 1704067200

    def due(a_at, b_at):
        doc = yaml.safe_load(acting())
        doc["agents"][0]["strategy"] = {"timed_events": [
            {"timestamp": a_at, "name": "a", "actions": [{"action_name": "mint", "protocol_id": "weth_usdc",
                                                          "name": "mint", "args": {**RANGE, "amount0": 20,
                                                                                   "token_id": "p"}}]},
            {"timestamp": b_at, "name": "b", "actions": [{"action_name": "sell", "protocol_id": "weth_usdc",
                                                          "name": "swap", "args": {"amount0_in": 20}}]}]}
        return yaml.safe_dump(doc)

    a_earlier, a_later, same_block = run_documents(
        [due(start - 1200, start - 600), due(start - 600, start - 1200), due(start - 600, start - 600)], tmp_path)
    assert LP not in a_earlier["names"]
    assert LP in a_later["names"]
    assert LP in same_block["names"]  # by name


@pytest.mark.parametrize("metric", ["total_fees", "total_fees_relative_to_lvr", "fees_collected"])
def test_a_condition_reads_a_labelled_metric_the_outputs_do_not_give(metric, tmp_path):
    # A second mint, labelled `q`, is guarded by a condition that holds when
    # the metric has a value; a label no mint has given ends the run.
    docs = []
    for label in ("p", "never"):
        doc = yaml.safe_load(acting(provider=[(HOUR1, [("mint", {**RANGE, "amount": 5, "token_id": "p"})])]))
        doc["agents"][0]["strategy"]["timed_events"].append(
            {"timestamp": HOUR2, "name": "guarded", "actions": [
                {"action_name": "a", "protocol_id": "weth_usdc", "name": "mint",
                 "condition": f'provider.weth_usdc.{metric}:{{position="{label}"}} >= 0',
                 "args": {**RANGE, "amount": 1, "token_id": "q"}}]})
        docs.append(yaml.safe_dump(doc))
    given, never = run_documents(docs, tmp_path)
    assert f'provider.weth_usdc.{metric}:{{position="p"}}' not in given["names"]
    assert 'provider.weth_usdc.liquidity:{position="q"}' in given["names"]
    assert never["error"].startswith("SimulatorRunError") and "does not exist in simulation" in never["error"]


def test_loss_versus_rebalancing_follows_the_metrics_page_recipe_after_one_swap(tmp_path):
    # A position opened at the start block, one swap ten blocks on, an
    # observation every block: the metric is the page's sum over the steps
    # from the swap's block to the block read plus one, from the pool's own
    # prices before and after the swap (the spot path plays no part).
    doc = json.loads(json.dumps(BASE))
    start = doc["common"]["timestamp_start"]
    doc["common"].update(timestamp_end=start + 30 * 12, block_step_metrics=1)
    doc["agents"] = [
        {"name": "provider", "wallet": {"WETH": 100, "USDC": 300000}, "strategy": {"timed_events": [
            {"timestamp": start, "name": "open", "actions": [
                {"action_name": "m", "protocol_id": "weth_usdc", "name": "mint",
                 "args": {"tick_lower": -210000, "tick_upper": -190000, "amount0": 10, "token_id": "p"}}]}]}},
        {"name": "trader", "wallet": {"WETH": 100, "USDC": 300000}, "strategy": {"timed_events": [
            {"timestamp": start + 120, "name": "push", "actions": [
                {"action_name": "s", "protocol_id": "weth_usdc", "name": "swap", "args": {"amount1_in": 50000}}]}]}},
    ]
    got = run_documents([yaml.safe_dump(doc)], tmp_path)[0]
    assert "names" in got, got
    series = got["series"]
    times = series["weth_usdc.dex_spot"]["block_timestamps"]
    spot = series["weth_usdc.dex_spot"]["values"]
    lvr = series['provider.weth_usdc.loss_versus_rebalancing:{position="p"}']
    liquidity = series['provider.weth_usdc.liquidity:{position="p"}']["values"][-1]
    b = next(i for i, t in enumerate(times) if t >= start + 120 - 11)  # the swap's block
    before, after = spot[b - 1], spot[b]
    assert after != before and all(p == after for p in spot[b:])
    dt = 12 / 31_536_000
    c = (after / before - 1) ** 2 / dt
    by_time = dict(zip(lvr["block_timestamps"], lvr["values"]))
    for e in range(b, len(times)):
        expected = math.sqrt(after) * liquidity / 4 * sum(dt * 0.06 * c * 0.94 ** i for i in range(e - b + 1))
        assert by_time[times[e]] == pytest.approx(expected, rel=1e-9), e - b
    assert all(by_time[t] == 0 for t in times[:b] if t in by_time)


# Number literals at the limits conditions.md gives and one past them: the
# condition, and whether it holds or the error its building gives.
LITERALS = [
    ("9223372036854775807 > 0", True),
    ("9223372036854775808 > 0", "number too large to fit in target type"),
    ("10000000000000000000.5 > 0", "number too large to fit in target type"),
    ("1e20 > 9223372036854775807", True),
    ("7.9e28 > 0", True),
    ("7.92e28 > 0", True),
    ("7.93e28 > 0", "decimal value beyond the 96-bit range"),
    ("7.9228162514264337593543950335e28 > 0", True),  # 2^96 - 1
    ("7.9228162514264337593543950336e28 > 0", "decimal value beyond the 96-bit range"),  # 2^96
    ("8e28 > 0", "decimal value beyond the 96-bit range"),
    ("0.0000000000000000000000000001 > 0", True),  # 28 fractional digits
    ("0.00000000000000000000000000005 > 0", False),  # rounded half to even, to 0
    ("0.00000000000000000000000000006 = 0.0000000000000000000000000001", True),
    ("0." + "0" * 100 + "1 > 0", False),
]


def test_number_literals_hold_to_the_limits_the_conditions_page_gives(tmp_path):
    def guarded(text):
        return agent_document([{"action_name": "c", "protocol_id": "weth_usdc", "condition": text, "name": "mint",
                                "args": {"tick_lower": -887000, "tick_upper": 887000, "amount": 1, "token_id": "c"}}])
    got = run_documents([guarded(text) for text, _ in LITERALS], tmp_path)
    text = " ".join(page("conditions.md").split())
    for (condition, expected), result in zip(LITERALS, got):
        if isinstance(expected, str):
            assert result.get("error", "").startswith("SimulatorBuilderError") and expected in result["error"], \
                (condition, result)
            assert expected in text
        else:
            assert ('provider.weth_usdc.liquidity:{position="c"}' in result["names"]) == expected, condition


def normal_cdf(x):
    return 0.5 * (1 + math.erf(x / math.sqrt(2)))


# What conditions.md says of a leading minus and of normal_cdf, each value
# from Python's own arithmetic: the condition and whether it holds.
ARITHMETIC = [
    ("-2 ** 2 = 4", True),  # the minus is the literal's: (-2)^2
    ("-2 ** 2 = 0 - 4", False),
    ("0 - 2 ** 2 = 0 - 4", True),
    ("-2 ** 3 = 0 - 8", True),
] + [(f"abs(normal_cdf({x}) - {normal_cdf(x)!r}) < 0.0000003", True) for x in (-3, -1.5, -0.2, 0, 0.7, 1, 2.5)]


def test_a_leading_minus_and_normal_cdf_hold_as_the_conditions_page_says(tmp_path):
    def guarded(text):
        return agent_document([{"action_name": "c", "protocol_id": "weth_usdc", "condition": text, "name": "mint",
                                "args": {"tick_lower": -887000, "tick_upper": 887000, "amount": 1, "token_id": "c"}}])
    got = run_documents([guarded(text) for text, _ in ARITHMETIC], tmp_path)
    for (condition, expected), result in zip(ARITHMETIC, got):
        assert ('provider.weth_usdc.liquidity:{position="c"}' in result["names"]) == expected, (condition, result)
    text = " ".join(page("conditions.md").split())
    assert "`-2 ** 2` is (−2)², 4" in text and "within 3·10⁻⁷" in text


MARKET = 'common.market_spot:{pair="WETH/USDC"}'
DAYS3 = "between t=t-days(3) and t"
# Conditions over a market price that rises linearly from 1,000 to 1,300 in
# four days, read an hour after: what conditions.md says of each.
WINDOW_FACTS = [
    (f"sharpe_ratio of {MARKET} {DAYS3} > 10000000000", True),  # +13 % over two returns, compounded
    (f"sharpe_ratio of {MARKET} {DAYS3} > 100000000000", False),
    (f"volatility of {MARKET} {DAYS3} >= 0", True),
    (f"volatility of {MARKET} between t=t-days(2) and t >= 0", False),  # two daily values: NaN
    (f"max_drawdown of {MARKET} between t=t-hours(30) and t = 0", True),  # one daily value
    (f"NOT sortino_ratio of {MARKET} {DAYS3} >= 0", True),  # no negative return
    (f"NOT calmar_ratio of {MARKET} {DAYS3} >= 0", True),  # no drawdown: NaN
    (f"NOT calmar_ratio of {MARKET} {DAYS3} < 0", True),
    (f"NOT return of {MARKET} between t=t-minutes(30) and t >= 0", True),  # one value
    (f"sum of {MARKET} between t=t-minutes(5) and t=t-minutes(10) = 0", True),  # start after end
    (f"NOT max of {MARKET} between t=t-minutes(5) and t=t-minutes(10) < 0", True),
    (f"max of {MARKET} between t=t-1/365 and t > 0", True),
    (f"max of {MARKET} between t=t-minutes(1.5) and t > 0", 'expected ")"'),
    (f"max of {MARKET} between t=t-2/365 and t > 0", "expected one of"),
]


def test_windows_and_daily_functions_hold_what_the_conditions_page_says(tmp_path):
    def document(conditions, path=(1000, 1300, 1300), looks=()):
        doc = json.loads(json.dumps(BASE))
        start = doc["common"]["timestamp_start"]
        doc["common"].update(timestamp_end=start + 5 * 86400, block_step_metrics=300)
        doc["spot"]["spot_list"][0]["custom"] = {"timestamps": [start, start + 4 * 86400, start + 5 * 86400],
                                                 "path": list(path)}
        events = [{"timestamp": start + 4 * 86400 + at, "name": f"look{at}", "actions": [
            {"action_name": "x", "protocol_id": "weth_usdc", "condition": "1 < 0", "name": "mint",
             "args": {"tick_lower": -10, "tick_upper": 10, "amount": 1}}]} for at in looks]
        events.append({"timestamp": start + 4 * 86400 + 3600, "name": "act", "actions": [
            {"action_name": f"c{i}", "protocol_id": "weth_usdc", "condition": text, "name": "mint",
             "args": {"tick_lower": -887000 + i, "tick_upper": 887000 - i, "amount": 1, "token_id": f"c{i}"}}
            for i, text in enumerate(conditions)]})
        doc["agents"] = [{"name": "provider", "wallet": {"WETH": 100, "USDC": 300000},
                          "strategy": {"timed_events": events}}]
        return yaml.safe_dump(doc)

    holding = [text for text, expected in WINDOW_FACTS if isinstance(expected, bool)]
    refused = [(text, expected) for text, expected in WINDOW_FACTS if isinstance(expected, str)]
    # Three records of 0.1 in the last fifty minutes add up in floating point.
    sums = [f"sum of {MARKET} between t=t-minutes(50) and t = 0.3",
            f"sum of {MARKET} between t=t-minutes(50) and t > 0.3", "0.1 + 0.1 + 0.1 = 0.3"]
    got = run_documents([document(holding), document(sums, path=(0.1, 0.1, 0.1), looks=(1200, 2400))]
                        + [document([text]) for text, _ in refused], tmp_path)
    for result in got[:2]:
        assert "names" in result, result
    held = {text for i, text in enumerate(holding) if f'provider.weth_usdc.liquidity:{{position="c{i}"}}' in got[0]["names"]}
    assert held == {text for text, expected in WINDOW_FACTS if expected is True}
    summed = [f'provider.weth_usdc.liquidity:{{position="c{i}"}}' in got[1]["names"] for i in range(3)]
    assert summed == [False, True, True]
    for (text, expected), result in zip(refused, got[2:]):
        assert result["error"].startswith("SimulatorBuilderError") and expected in result["error"], (text, result)


def test_a_collect_moves_fees_from_fees_not_collected_into_total_holding(tmp_path):
    # Swaps both ways for two hours, then a collect of everything at
    # unchanged prices: the sum metrics.md gives stays, its terms move.
    doc = json.loads(json.dumps(BASE))
    start = doc["common"]["timestamp_start"]
    doc["common"].update(timestamp_end=start + 4 * 3600, block_step_metrics=300)
    doc["spot"]["spot_list"][0]["custom"] = {"timestamps": [start, start + 4 * 3600], "path": [2300, 2300]}
    pair = {"tick_lower": -201000, "tick_upper": -196000}
    trading = "current_time < 0.00025"  # two hours and a little
    doc["agents"] = [
        {"name": "provider", "wallet": {"WETH": 100, "USDC": 300000}, "strategy": {"timed_events": [
            {"timestamp": start, "name": "open", "actions": [
                {"action_name": "m", "protocol_id": "weth_usdc", "name": "mint", "args": {**pair, "amount0": 50}}]},
            {"timestamp": start + 3 * 3600 + 600, "name": "take", "actions": [
                {"action_name": "c", "protocol_id": "weth_usdc", "name": "collect",
                 "args": {**pair, "amount0": 1e12, "amount1": 1e12}}]}]}},
        {"name": "trader", "wallet": {"WETH": 1000, "USDC": 3000000}, "strategy": {"continuous_events": [
            {"timestamp": start + 12, "name": "b", "frequency": 1, "actions": [
                {"action_name": "sw", "protocol_id": "weth_usdc", "name": "swap", "condition": trading,
                 "args": {"amount1_in": 1000}}]},
            {"timestamp": start + 24, "name": "s", "frequency": 2, "actions": [
                {"action_name": "sw", "protocol_id": "weth_usdc", "name": "swap", "condition": trading,
                 "args": {"amount0_in": 0.87}}]}]}},
    ]
    series = run_documents([yaml.safe_dump(doc)], tmp_path)[0]["series"]
    holding = series["provider.all.total_holding"]["values"]
    owed = series["provider.weth_usdc.fees_not_collected"]["values"]
    before, after = 3, 4  # the observations at three hours and at four, the collect between
    assert owed[before] > 1000 and owed[after] == 0
    assert holding[after] > holding[before]
    assert holding[before] + owed[before] == pytest.approx(holding[after], rel=1e-12)


def test_the_document_page_says_what_the_readers_refuse_and_accept():
    def refused(read, text):
        with pytest.raises(Exception) as info:
            read(text)
        return str(info.value)

    doc = json.loads(json.dumps(BASE))
    base = yaml.safe_dump(doc)
    # Anchors and aliases work; a merge key is an ordinary key.
    aliased = base + "agents:\n  - {name: a, wallet: &w {WETH: 1, USDC: 5}}\n  - {name: b, wallet: *w}\n"
    dur_avivez.SimulatorBuilder.from_yaml(aliased)
    merged = base + "agents:\n  - {name: a, wallet: &w {WETH: 1, USDC: 5}}\n  - {name: b, wallet: {<<: *w}}\n"
    assert refused(dur_avivez.SimulatorBuilder.from_yaml, merged).startswith("Error yaml: ")
    assert refused(dur_avivez.SimulatorBuilder.from_yaml, merged).endswith(
        '(in agents[1].wallet["<<"]): YAML merge keys (<<) are not read; write the keys themselves')
    # A refused value is named by its key path, by either reader.
    wallet = dict(doc, agents=[{"name": "a", "wallet": {"WETH": "abc"}}])
    place = ('invalid value: string "abc", expected a Decimal type representing a fixed-point number '
             '(in agents[0].wallet.WETH)')
    assert place in " ".join(page("document.md").split())
    assert refused(dur_avivez.SimulatorBuilder.from_yaml, yaml.safe_dump(wallet)) == "Error yaml: " + place
    as_json = refused(dur_avivez.SimulatorBuilder.from_json, json.dumps(wallet))
    assert as_json.startswith("Error json: " + place[:-len(" (in agents[0].wallet.WETH)")] + " at line 1 column ")
    assert as_json.endswith(" (in agents[0].wallet.WETH)")
    # An event given both moments is refused.
    both = dict(doc, agents=[{"name": "a", "wallet": {"WETH": 1}, "strategy": {"timed_events": [
        {"timestamp": 1704070800, "block_number": 1, "name": "e", "actions": []}]}}])
    assert refused(dur_avivez.SimulatorBuilder.from_yaml, yaml.safe_dump(both)).startswith("Error yaml: ")
    # The same fault: JSON gives its line and column, YAML none; YAML reads
    # an unquoted number as the text a symbol is.
    versioned = dict(doc, version=5)
    as_json = refused(dur_avivez.SimulatorBuilder.from_json, json.dumps(versioned, indent=1))
    as_yaml = refused(dur_avivez.SimulatorBuilder.from_yaml, yaml.safe_dump(versioned))
    assert as_json.endswith("at line 2 column 13 (in version)")
    assert as_json.split(": ", 1)[1] in " ".join(page("document.md").split())
    assert "line" not in as_yaml
    numbered = dict(doc, common=dict(doc["common"], numeraire=5))
    dur_avivez.SimulatorBuilder.from_yaml(yaml.safe_dump(numbered))
    assert refused(dur_avivez.SimulatorBuilder.from_json, json.dumps(numbered)).startswith("Error json: ")


def test_a_label_names_one_range_of_a_pool(tmp_path):
    def mint(name, lower, upper):
        return {"action_name": name, "protocol_id": "weth_usdc", "name": "mint",
                "args": {"tick_lower": lower, "tick_upper": upper, "amount": 1, "token_id": "p"}}
    got = run_documents([agent_document([mint("a", -201000, -195000), mint("b", -202000, -196000),
                                                  mint("c", -201000, -195000)])],
                        tmp_path)[0]
    # The second range's mint fails; the first range's two add up.
    assert got["last"]['provider.weth_usdc.liquidity:{position="p"}'] == 2.0
    assert got["last"]["provider.weth_usdc.active_liquidity"] == 2.0


def test_the_default_observation_step_and_a_price_at_a_ticks_own_price_hold_as_the_pages_say(tmp_path):
    # document.md: by default a run whose end block is 99 blocks after its
    # start observes nothing, one 100 blocks after observes every block.
    def spanning(blocks):
        doc = json.loads(json.dumps(BASE))
        doc["common"]["timestamp_end"] = doc["common"]["timestamp_start"] + 12 * blocks
        return yaml.safe_dump(doc)
    # actions.md: tick -200,000's price as the nearest double lands on the
    # tick below, a price a little above it on the tick.
    def minted(price):
        return agent_document([{"action_name": "m", "protocol_id": "weth_usdc", "name": "mint", "args": {
            "price_lower": price, "price_upper": 2600, "amount": 1, "token_id": "p"}}])
    short, long, at, above = run_documents([spanning(99), spanning(100), minted(2063.2156694440187),
                                           minted(2063.22)], tmp_path)
    assert short["names"] == [] and len(long["series"]["weth_usdc.dex_spot"]["values"]) == 101
    # A bound is its tick's exact price as the nearest double.
    tick_price = {t: float(Fraction(sqrt_ratio_at_tick(t) ** 2, 1 << 192) * 10**12) for t in (-200001, -200000)}
    lower = 'provider.weth_usdc.lower_bound_price:{position="p"}'
    assert at["last"][lower] == tick_price[-200001]
    assert above["last"][lower] == tick_price[-200000]


# Calls the pool cannot read, and what the actions page says their build
# error holds.
UNREADABLE_CALLS = [
    ({"name": "swapp", "args": {"amount0_in": 1}}, ["AnyOf conditions are not met", '"/name": "swapp" is not one of']),
    ({"name": "mint", "args": {"tick_lower": -201000, "amount": 1}},
     ["AnyOf conditions are not met", '"/args": missing key "tick_upper"']),
    ({"name": "mint", "args": {"amount": 1}}, ['("/args": missing key "tick_lower"; "/args": missing key "tick_upper") or']),
    ({"name": "mint", "args": {"tick_lower": -201000, "tick_upper": -195000}},
     ["untagged enum UserOrRaw", "(as Amount: missing field `amount`)"]),
    ({"name": "collect", "args": {"tick_lower": -201000, "tick_upper": -195000, "amount0": 1}},
     ["untagged enum UserOrRaw", "(as Normal: missing field `amount1`)"]),
    ({"name": "collect", "args": {"tick_lower": -201000, "tick_upper": -195000, "amount0": "abc", "amount1": 1}},
     ["untagged enum UserOrRaw", '(as Normal: invalid value: string "abc"', "fixed-point number)) (in amount0)"]),
]


def test_a_call_the_pool_cannot_read_fails_the_build_as_the_actions_page_says(tmp_path):
    text = " ".join(page("actions.md").split())
    got = run_documents([agent_document([{"action_name": "a", "protocol_id": "weth_usdc", **call}])
                         for call, _ in UNREADABLE_CALLS], tmp_path)
    for (call, parts), result in zip(UNREADABLE_CALLS, got):
        assert result.get("error", "").startswith("SimulatorBuildError"), (call, result)
        for part in parts:
            assert part in result["error"], (call, part, result["error"])
            assert part.split(": ")[-1] in text or part in text, (call, part)


def test_an_action_from_another_agents_address_uses_that_agents_wallet(tmp_path):
    trader = dur_avivez.TxRequest.new_random("weth_usdc", "trader", None).sender
    assert trader == "0x1E1E56aBF2e4eacf4Eb44916c11dc4e91232aEdf"  # as the actions page gives it
    assert trader in page("actions.md")
    swap = {"action_name": "for_trader", "protocol_id": "weth_usdc", "name": "swap",
            "args": {"amount1_in": 1000, "from": trader}}
    got = run_documents([agent_document([swap])], tmp_path)[0]
    last = got["last"]
    # The trader paid the 1,000 USDC; the provider, whose strategy sent it, kept its own.
    assert last['trader.all.wallet_holdings:{token="USDC"}'] == 19000
    assert last['trader.all.wallet_holdings:{token="WETH"}'] > 10
    assert last['provider.all.wallet_holdings:{token="USDC"}'] == 300000
    assert last['provider.all.wallet_holdings:{token="WETH"}'] == 100


def days_from_civil(year, month, day):
    """Days from 1970-01-01 to a date of the proleptic Gregorian calendar, any
    year (the civil-from-days algorithm's inverse, in Python's integers)."""
    year -= month <= 2
    era = year // 400
    year_of_era = year - era * 400
    day_of_year = (153 * (month + (-3 if month > 2 else 9)) + 2) // 5 + day - 1
    day_of_era = year_of_era * 365 + year_of_era // 4 - year_of_era // 100 + day_of_year
    return era * 146097 + day_of_era - 719468


# The agent acts an hour into 2024-01-01: a bound that many days back lands on
# the first day a date-time holds, 1 January of the year -262143.
TO_THE_FIRST_DAY = days_from_civil(2024, 1, 1) - days_from_civil(-262143, 1, 1)
# Window bounds anywhere in time, and the two past what a date-time holds:
# the condition, and whether it holds or the run's error.
BOUNDS = [
    (f"sum of {MARKET} between t=t-days(100000) and t > 0", True),  # from long before the first block
    (f"sum of {MARKET} between t=100 and t=200 = 0", True),  # a century after the run: nothing
    (f"sum of {MARKET} between t=t-days({TO_THE_FIRST_DAY}) and t > 0", True),
    (f"sum of {MARKET} between t=t-days({TO_THE_FIRST_DAY + 1}) and t > 0", "Time bound out of the date-time range"),
    (f"sum of {MARKET} between t=t-days(100000000) and t > 0", "Time bound out of the date-time range"),
    (f"sum of {MARKET} between t=100000000000 and t > 0", "Time bound out of the date-time range"),
]


def test_window_bounds_run_anywhere_a_date_time_holds_and_end_the_run_past_it(tmp_path):
    def guarded(text):
        return agent_document([{"action_name": "c", "protocol_id": "weth_usdc", "condition": text, "name": "mint",
                                "args": {"tick_lower": -887000, "tick_upper": 887000, "amount": 1, "token_id": "c"}}])
    got = run_documents([guarded(text) for text, _ in BOUNDS], tmp_path)
    text = " ".join(page("conditions.md").split())
    for (condition, expected), result in zip(BOUNDS, got):
        if isinstance(expected, str):
            assert result.get("error", "").startswith("SimulatorRunError") and expected in result["error"], \
                (condition, result)
            assert expected in text
        else:
            assert ('provider.weth_usdc.liquidity:{position="c"}' in result["names"]) == expected, (condition, result)
    assert "−262143 to 262142" in text


def test_positions_are_valued_at_the_pools_price_and_wallets_and_fees_at_the_spot(tmp_path):
    doc = yaml.safe_load(fenced(page("metrics.md"), "yaml")[0])
    # The trader also sells a little WETH, so that fees come in both tokens.
    actions = doc["agents"][1]["strategy"]["continuous_events"][0]["actions"]
    actions.append(dict(actions[0], action_name="sell", args={"amount0_in": 0.05}))
    got = run_documents([yaml.safe_dump(doc)], tmp_path)[0]
    last = got["last"]
    pool, market = last["weth_usdc.dex_spot"], last[MARKET]
    assert abs(pool / market - 1) > 1e-3  # the trader moved the pool away from the path

    def amount(metric, token):
        return last[f'provider.{metric}:{{token="{token}"}}']

    # USDC is the numeraire and the pool's token1: WETH is valued at one price or the other.
    assert last["provider.weth_usdc.net_position"] == pytest.approx(
        amount("weth_usdc.token_amount", "WETH") * pool + amount("weth_usdc.token_amount", "USDC"), rel=1e-9)
    assert last["provider.all.net_position"] == pytest.approx(
        amount("all.wallet_holdings", "WETH") * market + amount("all.wallet_holdings", "USDC"), rel=1e-9)
    fees = {token: amount("weth_usdc.fees_collected", token) + amount("weth_usdc.fees_not_collected", token)
            for token in ("WETH", "USDC")}
    assert fees["WETH"] > 0 and fees["USDC"] > 0
    assert last["provider.weth_usdc.total_fees"] == pytest.approx(fees["WETH"] * market + fees["USDC"], rel=1e-9)
    assert last["provider.all.total_holding"] == pytest.approx(
        last["provider.all.net_position"] + last["provider.weth_usdc.net_position"], rel=1e-9)


def test_loss_versus_rebalancing_from_the_market_runs_as_the_metrics_page_writes_it(tmp_path):
    got = run_documents([fenced(page("metrics.md"), "yaml")[0]], tmp_path)[0]
    [recipe] = fenced(page("metrics.md"), "python")
    scope = {"out": got["series"]}
    exec(recipe, scope)  # noqa: S102 (the page's own code)
    # The same sum in another order: each observation's in-range liquidity
    # times the square root of the price at its start, over the same variance.
    spot = got["series"][MARKET]
    active = dict(zip(*got["series"]["provider.weth_usdc.active_liquidity"].values()))
    times, prices = spot["block_timestamps"], spot["values"]
    log_returns = [math.log(b / a) for a, b in zip(prices, prices[1:])]
    variance = sum(r * r for r in log_returns) / ((times[-1] - times[0]) / 31_536_000)
    expected = sum(math.sqrt(prices[i]) * active.get(times[i], 0.0) / 4 * variance * (times[i + 1] - times[i])
                   / 31_536_000 for i in range(len(times) - 1))
    assert expected > 0 and scope["market_lvr"] == pytest.approx(expected, rel=1e-9)


# wallet_holdings of a token: which tokens the option takes, as metrics.md says.
HOLDINGS_TOKENS = [
    ({"DAI": 5}, [], "DAI", "Symbol DAI is not allowed here"),  # in the wallet, priced by nothing
    ({}, ["DAI/USDC"], "DAI", None),  # priced, not in the wallet
    ({}, [], "WETH", None),  # a token of the pool the agent acts on
    ({}, [], "WBTC", "Symbol WBTC is not allowed here"),
]


@pytest.mark.parametrize("wallet, pairs, token, refusal", HOLDINGS_TOKENS)
def test_wallet_holdings_takes_the_tokens_the_run_prices_or_the_agents_pools_hold(tmp_path, wallet, pairs, token,
                                                                                  refusal):
    doc = yaml.safe_load(agent_document([{"action_name": "c", "protocol_id": "weth_usdc", "name": "mint",
                                          "condition": f"provider.all.wallet_holdings:{{token={token}}} >= 0",
                                          "args": {"tick_lower": -887000, "tick_upper": 887000, "amount": 1}}]))
    doc["agents"][0]["wallet"].update(wallet)
    start = doc["common"]["timestamp_start"]
    doc["spot"]["spot_list"] += [{"name": pair, "custom": {"timestamps": [start], "path": [1]}} for pair in pairs]
    got = run_documents([yaml.safe_dump(doc)], tmp_path)[0]
    if refusal is None:
        assert "names" in got, got
    else:
        assert got["error"].startswith("SimulatorBuildError") and refusal in got["error"], got
        assert refusal.replace(token, "DAI") in " ".join(page("metrics.md").split())


def pool_document(fee_tier=0.003, path=(2300, 2300), start=None, end=None):
    """The document page's minimal document with a trader buying every 300
    blocks, its fee tier, path and interval as given."""
    doc = json.loads(json.dumps(BASE))
    start = doc["common"]["timestamp_start"] if start is None else start
    end = doc["common"]["timestamp_end"] if end is None else end
    doc["common"].update(timestamp_start=start, timestamp_end=end, block_step_metrics=300)
    doc["simulation_environment"]["protocols_to_simulate"]["uniswap_v3"]["initial_state"]["custom_state"][
        "pools"][0]["fee_tier"] = fee_tier
    middle = (start + end) // 2
    doc["spot"]["spot_list"][0]["custom"] = {"timestamps": [start, middle, end] if len(path) == 3 else [start, end],
                                             "path": list(path)}
    doc["agents"] = [{"name": "trader", "wallet": {"WETH": 10, "USDC": 20000}, "strategy": {"continuous_events": [
        {"timestamp": start, "name": "buy", "frequency": 300, "actions": [
            {"action_name": "buy", "protocol_id": "weth_usdc", "name": "swap", "args": {"amount1_in": 100}}]}]}}]
    return yaml.safe_dump(doc)


# A custom pool's fee tier, kept in millionths rounded half up, and below 1.
FEE_TIERS = [
    (0.00000049, 0.0),  # rounds to 0: no fee
    (0.0000005, 0.000001),  # rounds up to a millionth
    (0.003, 0.003),
    (0.999999, 0.999999),
    (1, "fee must be below 1000000 hundredths of a basis point, got 1000000"),
    (1.5, "fee must be below 1000000 hundredths of a basis point, got 1500000"),
    # 16777215.49 millionths rounds to the largest 24-bit fee, 16777215.5 past it.
    (16.77721549, "fee must be below 1000000 hundredths of a basis point, got 16777215"),
    (16.7772155, "fee 16777215.5 is not a 24-bit integer"),
    (20, "fee 20000000.0 is not a 24-bit integer"),
]


def test_a_fee_tier_is_kept_in_millionths_rounded_half_up_and_below_one(tmp_path):
    got = run_documents([pool_document(fee_tier=fee) for fee, _ in FEE_TIERS], tmp_path)
    text = " ".join(page("document.md").split())
    for (fee, expected), result in zip(FEE_TIERS, got):
        if isinstance(expected, str):
            assert result.get("error", "").startswith("SimulatorBuildError") and expected in result["error"], result
            assert re.sub(r"got \d+", "got 1000000", expected).replace("16777215.5", "20000000.0") in text
            continue
        last = result["last"]
        paid = last['weth_usdc.total_fees:{token="USDC"}']
        sold = last['weth_usdc.total_volume:{token="USDC"}'] + paid
        # Each swap's fee is its amount times the kept fee, rounded up to the unit.
        assert paid == pytest.approx(sold * expected, abs=1e-6 * 25), (fee, paid, sold)


def test_a_custom_path_takes_prices_of_zero_and_below_and_a_moment_before_block_0_is_block_0(tmp_path):
    negative, early = run_documents([pool_document(path=(2300, 0, -5)), pool_document(start=1000, end=1438269973 + 3600)], tmp_path)
    market = negative["series"][MARKET]["values"]
    assert market[-1] == pytest.approx(-5, abs=0.01) and min(market) < 0 < max(market)
    # The run starts at block 0, at its own time: 1438269973.
    assert early["series"]["weth_usdc.dex_spot"]["block_timestamps"][0] == 1438269973


def test_the_fees_the_starting_liquidity_earns_count_for_the_pool_and_no_agent(tmp_path):
    got = run_documents([pool_document()], tmp_path)[0]
    last = got["last"]
    assert last['weth_usdc.total_fees:{token="USDC"}'] > 0.2  # 0.3 % of some 2,500 USDC bought
    agents_fees = [value for name, value in last.items() if ".weth_usdc.fees_" in name]
    assert agents_fees and all(value == 0 for value in agents_fees)
    assert "belongs to no position and no agent" in " ".join(page("document.md").split())


def test_a_pair_a_pool_needs_that_no_spot_entry_prices_fails_the_assembly_as_the_exceptions_table_says(tmp_path):
    doc = yaml.safe_load(pool_document())
    start = doc["common"]["timestamp_start"]
    # A tree of one pair that holds the numeraire, but prices no WETH.
    doc["spot"]["spot_list"] = [{"name": "DAI/USDC", "custom": {"timestamps": [start], "path": [1]}}]
    [got] = run_documents([yaml.safe_dump(doc)], tmp_path)
    refusal = "Spot error: No data source found for pair WETH/USDC"
    assert got["error"].startswith("SimulatorBuildError") and refusal in got["error"], got
    row = next(line for line in page("python-api.md").splitlines() if line.startswith("| `SimulatorBuildError`"))
    assert refusal in row


def on_path(points, t):
    """A custom path's price at time t: on the straight line between its points."""
    for (t0, p0), (t1, p1) in zip(points, points[1:]):
        if t0 <= t <= t1:
            return p0 + (p1 - p0) * (t - t0) / (t1 - t0)
    raise AssertionError(f"{t} is off the path")


def test_the_daily_grid_starts_at_the_time_of_the_block_before_the_start_block(tmp_path):
    start, genesis = BASE["common"]["timestamp_start"], 1438269973  # block 0's time, a block every 12 s
    # The synthetic chain's block at or before the start, and the one before it.
    start_block_time = genesis + (start - genesis) // 12 * 12
    first_record = start_block_time - 12
    grid = first_record + 86400  # the grid's second daily value
    # A dip of the market to half its price, a minute down and a minute up,
    # its bottom at `bottom`; every block is visited, so the daily value at
    # `grid` is the path's own there.
    cases = [grid, grid + 12, grid + 23]  # on the grid, at the start block's day, at midnight's
    docs, bands = [], []
    for bottom in cases:
        points = [(start, 2300), (bottom - 60, 2300), (bottom, 1150), (bottom + 60, 2300), (grid + 7200, 2300)]
        drawdown = on_path(points, grid) / 2300 - 1
        window = f'max_drawdown of {MARKET} between t=t-days(5) and t'
        doc = yaml.safe_load(agent_document([
            {"action_name": name, "protocol_id": "weth_usdc", "condition": f"{window} {op} {bound!r}", "name": "mint",
             "args": {"tick_lower": -887000, "tick_upper": 887000, "amount": 1, "token_id": name}}
            for name, op, bound in (("above", ">", round(drawdown - 0.001, 6)),
                                    ("below", "<", round(drawdown + 0.001, 6)))]))
        doc["common"].update(timestamp_end=grid + 3600, block_step_metrics=1)
        doc["agents"][0]["strategy"]["timed_events"][0]["timestamp"] = grid + 1800
        doc["spot"]["spot_list"][0]["custom"] = {"timestamps": [t for t, _ in points], "path": [p for _, p in points]}
        docs.append(yaml.safe_dump(doc))
        bands.append(drawdown)
    assert [round(d, 4) for d in bands] == [-0.5, -0.4, -0.3083]
    for bottom, result in zip(cases, run_documents(docs, tmp_path)):
        names = result.get("names", [])
        held = {name for name in ("above", "below") if f'provider.weth_usdc.liquidity:{{position="{name}"}}' in names}
        assert held == {"above", "below"}, (bottom - grid, result.get("error"))
