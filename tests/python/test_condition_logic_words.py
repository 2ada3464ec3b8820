"""NOT, AND and OR (in either case) are words of the condition language:
`NOT (…)` negates what follows, never calls a function. An agent named like
one of them is still read by its metrics, whose names have two parts or
more. Each condition guards the demo trader's hourly swap, renamed, in one
child process; a swap that went through moved the trader's USDC."""
import json
import pathlib
import subprocess
import sys

import pytest

from provider_support import offline_env

ROOT = pathlib.Path(__file__).resolve().parents[2]
DEMO = ROOT / "examples" / "demo"

CHILD = r'''
import json, os, sys
demo = sys.argv[1]
os.environ.update(VEDIDUZO_CONFIG=demo + "/connection.toml", VEDIDUZO_CACHE_DIR=demo + "/cache",
                  VEDIDUZO_CACHE_ACTION="Read")
import dur_avivez as d

DOCUMENT = open(demo + "/demo.yaml").read()
got = {}
for trader, condition in json.loads(sys.stdin.read()):
    guarded = "              name: swap\n              condition: '%s'\n" % condition
    text = DOCUMENT.replace("              name: swap\n", guarded).replace("name: trader", "name: " + trader)
    builder = d.SimulatorBuilder.from_yaml(text)
    builder.add_factory(d.implementations.uniswap_v3_pool_factory())
    usdc = builder.build().run_to_dict()['%s.all.wallet_holdings:{token="USDC"}' % trader]["values"]
    got[trader + " " + condition] = usdc[-1] != usdc[0]
print(json.dumps(got))
'''

# (the trader's name, the condition): whether it holds, worked out by hand
CASES = [
    (("trader", "NOT (1 + 1) = 3"), True),
    (("trader", "NOT (1 + 1) = 2"), False),
    (("trader", "not(1) = 1"), False),
    (("trader", "NOT NOT (2) ^ 3 = 8 and (1) < 2"), True),
    (("trader", "NOT 1 = 2 AND 1 = 3 OR 2 = 2"), True),
    (("trader", "NOT 1 = 2 AND 1 = 3"), False),
    (("or", "or.all.net_position > 0"), True),
    (("not", "NOT not.all.net_position > 0"), False),
    (("and", "and.all.net_position > 0 and NOT (and.all.net_position) < 0"), True),
]


@pytest.fixture(scope="module")
def held():
    child = subprocess.run([sys.executable, "-c", CHILD, str(DEMO)], input=json.dumps([c for c, _ in CASES]),
                           capture_output=True, text=True, timeout=300, env=offline_env())
    assert child.returncode == 0, child.stderr
    return json.loads(child.stdout)


@pytest.mark.parametrize("case, holds", CASES)
def test_logic_words_join_and_negate_and_an_agent_named_like_one_is_read(held, case, holds):
    assert held[" ".join(case)] == holds


def test_the_conditions_page_says_the_words_are_no_names():
    text = " ".join((ROOT / "docs" / "conditions.md").read_text(encoding="utf-8").split())
    assert "are words of the language, never the name of a function or a value" in text
    assert "An agent or pool named like one of them is still read by its metrics (`or.all.net_position`)" in text
