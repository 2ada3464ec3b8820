"""What the tests of the reference pages' facts share: a page's text, a
fresh interpreter's answer, the demo run in a child with its cache, and the
demo's provider acting hour by hour."""
import json
import pathlib
import signal
import subprocess
import sys
import textwrap

from provider_support import offline_env

ROOT = pathlib.Path(__file__).resolve().parents[2]
DEMO = ROOT / "examples" / "demo"


def flat(path):
    """A page's text with its line breaks and runs of blanks made one blank."""
    return " ".join((ROOT / path).read_text(encoding="utf-8").split())


def child(code, sigint=None, **variables):
    """What a fresh interpreter printed on its last line, read as JSON; the
    data library's variables are fixed by its first use in a process. The
    interpreter starts with SIGINT as `sigint` has it (signal.SIG_DFL, or
    SIG_IGN as in a background job of a shell without job control), else
    as this process has it."""
    env = offline_env()
    env.update(variables)
    start = None if sigint is None else (lambda: signal.signal(signal.SIGINT, sigint))
    done = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True,
                          timeout=300, env=env, cwd=ROOT, preexec_fn=start)
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout.splitlines()[-1])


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


def demo_child(code, sigint=None):
    """What `code`, run beside DEMO_CHILD's helpers against the demo's cache,
    printed last (as JSON)."""
    return child(textwrap.dedent(DEMO_CHILD) + textwrap.dedent(code), sigint,
                 VEDIDUZO_CONFIG=str(DEMO / "connection.toml"),
                 VEDIDUZO_CACHE_DIR=str(DEMO / "cache"), VEDIDUZO_CACHE_ACTION="Read")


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
