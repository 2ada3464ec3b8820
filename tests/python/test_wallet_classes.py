"""The wallet value classes Python makes itself: Wallet, TokenMetadata,
LPTokenUniv3 and WalletState. Pickled images are checked against Python's
msgpack, amounts against Python's decimal."""
import decimal
import math
import os
import copy
import pickle
import subprocess
import sys
import types

import msgpack
import pytest

import dur_avivez as m

UNINIT = "wallet: Uninitialized Wallet constructor without set_state"


def _raised(call):
    try:
        call()
    except Exception as e:  # noqa: BLE001 (the class is what we want)
        return type(e)
    raise AssertionError("nothing raised")


# The module's exception classes are not attributes of the module: take them
# from the failures that raise them.
PyWalletError = _raised(lambda: m.Wallet().is_empty())
DecimalConversionError = _raised(
    lambda: m.Wallet({"A": decimal.Decimal("0.5")}, {"A": m.TokenMetadata("a", "A", 0)}, [], "a").get_balance_of("A"))


def test_wallet_failures_raise_the_modules_exception_classes():
    assert (PyWalletError.__name__, PyWalletError.__module__) == ("PyWalletError", "dur_avivez")
    assert DecimalConversionError.__name__ == "DecimalConversionError"


def usdc():
    return m.TokenMetadata("USD Coin", "USDC", 6)


def lp(token_id="1", owed1=0, fee=0.0):
    return m.LPTokenUniv3(token_id, -60, 60, 0, "p", fee, 0.0, 0, owed1)


def wallet(holdings=None, metadata=None, tokens=(), name="alice"):
    if holdings is None:
        holdings = {"USDC": 1_500_000, "WETH": 10**18}
    if metadata is None:
        metadata = {"USDC": usdc(), "WETH": m.TokenMetadata("Wrapped Ether", "WETH", 18)}
    return m.Wallet(holdings=holdings, tokens_metadata=metadata, erc721_tokens=list(tokens), agent_name=name)


# ---------------------------------------------------------------------------
# TokenMetadata


def test_token_metadata_image_is_msgpack_of_its_three_fields():
    t = usdc()
    state = t.__getstate__()
    assert state == msgpack.packb(["USD Coin", "USDC", 6])
    assert state == b"\x93\xa8USD Coin\xa4USDC\x06"
    fresh = m.TokenMetadata()
    assert (fresh.name, fresh.symbol, fresh.decimals) == ("", "", 0)
    fresh.__setstate__(state)
    assert repr(fresh) == "TokenMetadata(name=USD Coin, symbol=USDC, decimals=6)"
    assert str(fresh) == repr(fresh)
    copy = pickle.loads(pickle.dumps(t))
    assert (copy.name, copy.symbol, copy.decimals) == ("USD Coin", "USDC", 6)


def test_token_metadata_reads_the_map_form_and_refuses_short_arrays():
    t = m.TokenMetadata()
    t.__setstate__(msgpack.packb({"decimals": 200, "symbol": "X", "name": "N", "other": 1}))
    assert (t.name, t.symbol, t.decimals) == ("N", "X", 200)
    assert t.__getstate__()[-2:] == b"\xcc\xc8"
    with pytest.raises(ValueError, match="^invalid length 2, expected struct PyTokenMetadata with 3 elements$"):
        t.__setstate__(msgpack.packb(["a", "b"]))
    with pytest.raises(ValueError):
        t.__setstate__(b"\x93\xa8USD Coin\xa4USD")
    with pytest.raises(TypeError):
        t.__setstate__("not bytes")
    assert (t.name, t.symbol, t.decimals) == ("N", "X", 200)


@pytest.mark.parametrize(
    "args, kwargs, exc, text",
    [
        ((), {"name": "a"}, TypeError, "Missing required argument: symbol"),
        (("a", "b"), None, TypeError,
         "TokenMetadata requires either 3 positional arguments (name, symbol, decimals) or keyword arguments"),
        (("a", "b", 1), {"name": "a"}, TypeError,
         "TokenMetadata requires either 3 positional arguments (name, symbol, decimals) or keyword arguments"),
        (("a", "b", 256), None, OverflowError, None),
        (("a", "b", -1), None, OverflowError, None),
        (("a", 5, 1), None, TypeError, None),
    ],
)
def test_token_metadata_constructor_refusals(args, kwargs, exc, text):
    with pytest.raises(exc) as info:
        m.TokenMetadata(*args, **(kwargs or {}))
    if text is not None:
        assert str(info.value) == text


def test_token_metadata_keywords_ignore_other_keys_and_fields_are_read_only():
    t = m.TokenMetadata(name="n", symbol="s", decimals=255, extra=1)
    assert t.decimals == 255
    with pytest.raises(AttributeError):
        t.name = "x"

    class Sub(m.TokenMetadata):
        pass

    assert Sub("a", "b", 1).symbol == "b"


class MetadataKind(m.TokenMetadata):
    pass


# Equal exactly when the three fields are, as the tuples of them are; a
# subclass's instance holds the same record. Unhashable, as a hash by
# identity would disagree with the comparison.
@pytest.mark.parametrize("a, b", [
    (("a", "B", 1), ("a", "B", 1)),
    (("a", "B", 1), ("A", "B", 1)),
    (("a", "B", 1), ("a", "b", 1)),
    (("a", "B", 1), ("a", "B", 2)),
    (("", "", 0), ("", "", 0)),
    (("USD Coin", "USDC", 6), ("USD Coin", "USDC", 6)),
])
@pytest.mark.parametrize("kind", [m.TokenMetadata, MetadataKind])
def test_token_metadata_compares_by_its_three_fields(a, b, kind):
    x, y = m.TokenMetadata(*a), kind(*b)
    assert (x == y, x != y, y == x, y != x) == (a == b, a != b, a == b, a != b)
    assert (x == copy.copy(x), x == pickle.loads(pickle.dumps(x)), x == x) == (True, True, True)
    for other in (a, list(a), "a", None):
        assert x != other and not (x == other)
    with pytest.raises(TypeError):
        x < y
    with pytest.raises(TypeError, match="unhashable type"):
        hash(y)


def test_tokens_metadata_read_twice_or_given_as_a_dict_compares_equal():
    given = {"USDC": usdc(), "WETH": m.TokenMetadata("Wrapped Ether", "WETH", 18)}
    w = wallet(metadata=given)
    assert w.tokens_metadata == w.tokens_metadata and not (w.tokens_metadata != w.tokens_metadata)
    assert w.tokens_metadata == given and w.tokens_metadata == {
        "USDC": m.TokenMetadata("USD Coin", "USDC", 6), "WETH": m.TokenMetadata("Wrapped Ether", "WETH", 18)}
    assert w.tokens_metadata != {"USDC": usdc(), "WETH": m.TokenMetadata("Wrapped Ether", "WETH", 6)}
    assert pickle.loads(pickle.dumps(w)).tokens_metadata == w.tokens_metadata


# ---------------------------------------------------------------------------
# LPTokenUniv3


def test_position_token_image_matches_msgpack():
    t = lp()
    state = t.__getstate__()
    assert state.startswith(bytes.fromhex("99a131d0c43c90a170cb"))
    fields = msgpack.unpackb(state)
    assert fields == ["1", -60, 60, [], "p", 0.0, 0.0, [], []]
    t.liquidity = 2**64
    assert msgpack.unpackb(t.__getstate__())[3] == [0, 0, 1]
    t.tokens_owed_0 = 2**32 + 5
    assert bytes.fromhex("920501") in t.__getstate__()
    assert repr(t) == "LPTokenUniv3(token_id=1, pool_name=p, tick_lower=-60, tick_upper=60, liquidity=18446744073709551616)"


def test_position_token_reads_the_named_map_and_refuses_truncation():
    t = lp()
    t.liquidity = 12345678901234567890123
    t.fee_growth_inside_1_last_x128 = 2.5
    names = ["token_id", "tick_lower", "tick_upper", "liquidity", "pool_name", "fee_growth_inside_0_last_x128",
             "fee_growth_inside_1_last_x128", "tokens_owed_0", "tokens_owed_1"]
    as_map = dict(zip(names, msgpack.unpackb(t.__getstate__())), ignored=7)
    other = lp("other")
    other.__setstate__(msgpack.packb(as_map))
    assert other == t
    before = other.__getstate__()
    with pytest.raises(ValueError):
        other.__setstate__(t.__getstate__()[:-1])
    assert other.__getstate__() == before


@pytest.mark.parametrize("value", [0, 2**64 - 1, 2**64, 10**4300 + 7, 10**5000 + 7, 2**(32 * 10**4) - 1],
                         ids=["0", "2^64-1", "2^64", "10^4300+7", "10^5000+7", "2^320000-1"])
def test_position_token_amounts_of_any_size_come_back_exactly(value):
    # Past 4,300 digits the interpreter's decimal texts are capped: the
    # amounts cross as bytes, and msgpack's image of the base-2^32 digits is
    # the second road.
    t = lp()
    t.liquidity = value
    t.tokens_owed_0 = value
    assert t.liquidity == value and t.tokens_owed_0 == value
    digits = msgpack.unpackb(t.__getstate__())[3]
    assert sum(d << (32 * i) for i, d in enumerate(digits)) == value


def test_position_token_equality_is_field_by_field():
    assert lp() == lp() and not (lp() != lp())
    assert lp() != lp(owed1=1)
    nan = lp(fee=float("nan"))
    assert not (nan == nan)
    with pytest.raises(TypeError):
        hash(lp())
    with pytest.raises(TypeError):
        lp() < lp()
    assert lp() != "1"


def test_position_token_setters_convert_and_refuse_without_change():
    t = lp()
    with pytest.raises(OverflowError):
        t.liquidity = -1
    assert t.liquidity == 0
    with pytest.raises(TypeError, match="^argument 'value': "):
        t.liquidity = "5"
    with pytest.raises(AttributeError, match="can't delete attribute"):
        del t.liquidity
    with pytest.raises(AttributeError):
        t.token_id = "2"
    with pytest.raises(OverflowError):
        m.LPTokenUniv3("1", 2**31, 0, 0, "p", 0.0, 0.0, 0, 0)
    with pytest.raises(TypeError, match="^LPTokenUniv3 requires either 9 positional arguments or keyword arguments$"):
        m.LPTokenUniv3()


# ---------------------------------------------------------------------------
# Wallet


FORMS = "Wallet requires either 0 arguments or the following keyword arguments: holdings, tokens_metadata, " \
        "erc721_tokens, and agent_name"


@pytest.mark.parametrize(
    "args, kwargs, exc, text",
    [
        (({}, {}, [], "a", 1), {}, TypeError, FORMS),
        (({}, {}, []), {}, TypeError, FORMS),
        (({}, {}, [], "a"), {"x": 1}, TypeError, FORMS),
        ((), {"holdings": {}}, TypeError, "Missing required argument: erc721_tokens"),
        ((), {"holdings": {}, "erc721_tokens": [], "tokens_metadata": {}}, TypeError,
         "Missing required argument: agent_name"),
        ((), {"holdings": {}, "erc721_tokens": [], "tokens_metadata": {}, "agent_name": "9lives"},
         PyWalletError, "wallet: Identifier conversion error: 9lives"),
        ((), {"holdings": {"A/B": 1}, "erc721_tokens": [], "tokens_metadata": {}, "agent_name": "a"},
         PyWalletError, "wallet: TokenSymbol conversion error: A/B"),
        ((), {"holdings": [], "erc721_tokens": [], "tokens_metadata": {}, "agent_name": "a"}, TypeError, None),
        ((), {"holdings": {}, "erc721_tokens": "ab", "tokens_metadata": {}, "agent_name": "a"}, TypeError,
         "Can't extract `str` to a sequence"),
        ((), {"holdings": {}, "erc721_tokens": [], "tokens_metadata": {"A": 1}, "agent_name": "a"}, TypeError, None),
        ((), {"holdings": {"A": "x"}, "erc721_tokens": [], "tokens_metadata": {}, "agent_name": "a"}, ValueError,
         None),
    ],
)
def test_wallet_constructor_forms_and_messages(args, kwargs, exc, text):
    with pytest.raises(exc) as info:
        m.Wallet(*args, **kwargs)
    if text is not None:
        assert str(info.value) == text


def test_wallet_positional_form_and_dropped_holdings():
    w = m.Wallet({"USDC": 5, "DAI": 7}, {"USDC": usdc()}, [lp()], "bob")
    assert w.get_list_tokens() == ["USDC"]
    assert w.get_balance_of("DAI") == 0
    assert w.agent_name == "bob"
    assert repr(w) == str(w) == "PyWallet(agent_name=bob)"
    only_tokens = m.Wallet({"USDC": 5}, {}, [lp()], "bob")
    assert only_tokens.is_empty()


def test_uninitialised_wallet():
    w = m.Wallet()
    assert repr(w) == "PyWallet(agent_name=)"
    assert w.get_py_metadata("USDC") is None
    for call in (lambda: w.get_balance_of("USDC"), w.get_list_tokens, w.is_empty, w.get_state, w.__getstate__,
                 lambda: w.transfer_to("USDC", 1), lambda: w.agent_name, lambda: w.drop_token("USDC"), lambda: pickle.dumps(w)):
        with pytest.raises(PyWalletError) as info:
            call()
        assert str(info.value) == UNINIT


@pytest.mark.parametrize(
    "amount, expected",
    [
        (0.1, decimal.Decimal("0.1")),
        (decimal.Decimal("12.3400"), decimal.Decimal("12.34")),
        (2**70, decimal.Decimal(2**70)),
        ("1e3", decimal.Decimal(1000)),
        (True, decimal.Decimal(1)),
        (-(2**63), decimal.Decimal(-(2**63))),
    ],
)
def test_amount_rule_matches_python_decimal(amount, expected):
    w = wallet(holdings={"USDC": 0})
    w.transfer_to("USDC", amount)
    # The float view divides by 10**6 exactly as Python's decimal does.
    assert w.get_balance_of_float("USDC") == float(expected / decimal.Decimal(10**6))
    assert w.get_float_representation(amount, "USDC") == float(expected)


# A zero written with its sign is 0, as a document's wallet reads it: the
# integer Python's decimal gives, with the scale written.
@pytest.mark.parametrize("amount", ["-0", "-0.0", -0.0, decimal.Decimal("-0"), decimal.Decimal("-0.000")])
def test_a_holding_of_minus_zero_is_held_as_zero(amount):
    w = wallet(holdings={"USDC": amount})
    assert w.get_balance_of("USDC") == int(decimal.Decimal(str(amount))) == 0
    assert dict(w.holdings) == {"USDC": 0}
    assert w.get_state() is not None
    held = msgpack.unpackb(w.__getstate__(), strict_map_key=False)["holdings"]["USDC"]["value"]
    assert decimal.Decimal(held) == 0 and not held.startswith("-")
    assert held == str(abs(decimal.Decimal(str(amount))))


# Metadata is kept under its own token's symbol on every road a wallet comes
# in by; the refusal names the key.
MISKEYED = "symbol WETH is not USDC, the token its metadata is kept under"


def miskeyed_metadata():
    return {"USDC": m.TokenMetadata("x", "WETH", 6), "WETH": m.TokenMetadata("Wrapped Ether", "WETH", 18)}


@pytest.mark.parametrize("make", [
    lambda: m.Wallet({"USDC": 1}, miskeyed_metadata(), [], "a"),
    lambda: m.Wallet(holdings={"USDC": 1}, tokens_metadata=miskeyed_metadata(), erc721_tokens=[], agent_name="a"),
    lambda: m.Wallet({}, miskeyed_metadata(), [], "a"),
], ids=["by position", "by keyword", "without holdings"])
def test_the_constructor_refuses_metadata_kept_under_another_symbol(make):
    with pytest.raises(PyWalletError) as info:
        make()
    assert str(info.value) == "wallet: " + MISKEYED + " (in tokens_metadata.USDC.symbol)"


def test_metadata_whose_symbol_differs_from_its_key_in_letter_case_alone_is_taken():
    # As the data library's answer for a symbol asked in another case.
    w = m.Wallet({"USDC": 1}, {"USDC": m.TokenMetadata("x", "Usdc", 6)}, [], "a")
    assert w.tokens_metadata["USDC"].symbol == "Usdc"
    assert pickle.loads(pickle.dumps(w)).tokens_metadata["USDC"].symbol == "Usdc"


def test_a_pickled_wallet_whose_metadata_is_kept_under_another_symbol_is_refused():
    w = wallet()
    state = msgpack.unpackb(w.__getstate__(), strict_map_key=False)
    state["tokens_metadata"]["USDC"]["symbol"] = "WETH"
    target = wallet()
    with pytest.raises(PyWalletError) as info:
        target.__setstate__(msgpack.packb(state))
    assert str(info.value).startswith("wallet: Serialization error: " + MISKEYED), str(info.value)
    assert target.tokens_metadata["USDC"].symbol == "USDC"
    # The record's own form, unedited, loads.
    target.__setstate__(msgpack.packb(msgpack.unpackb(w.__getstate__(), strict_map_key=False)))
    assert {k: v.symbol for k, v in pickle.loads(pickle.dumps(w)).tokens_metadata.items()} == {
        "USDC": "USDC", "WETH": "WETH"}


@pytest.mark.parametrize("amount", [10**30, float("nan"), float("inf"), "abc", decimal.Decimal("NaN")])
def test_amount_rule_refusals_are_value_errors_and_change_nothing(amount):
    w = wallet()
    with pytest.raises(ValueError):
        w.transfer_to("USDC", amount)
    assert w.get_balance_of("USDC") == 1_500_000


def test_balances_and_integer_reading():
    w = wallet()
    assert w.get_balance_of("WETH") == 10**18
    assert w.get_balance_of_float("WETH") == 1.0
    assert w.get_float_representation(10**18, "WETH") == 1e18
    assert w.get_balance_of_float("DAI") == 0.0 and w.get_float_representation(5, "DAI") == 0.0
    assert w.get_balance_of("DAI") == 0
    with pytest.raises(PyWalletError, match="^wallet: TokenSymbol conversion error: A/B$"):
        w.get_balance_of("A/B")
    half = wallet(holdings={"USDC": decimal.Decimal("1.5")})
    with pytest.raises(DecimalConversionError) as info:
        half.get_balance_of("USDC")
    assert str(info.value) == "conversion error: Cannot convert non-integer value to u128"
    assert half.get_balance_of_float("USDC") == 1.5 / 10**6


def test_transfers_and_balance_checks():
    w = wallet()
    w.transfer_from("USDC", 500_000, "swap")
    assert w.get_balance_of("USDC") == 1_000_000
    with pytest.raises(PyWalletError) as info:
        w.transfer_from("USDC", 2_000_000, action_name="swap")
    assert str(info.value).startswith("wallet: Wallet error: Insufficient balance: ")
    assert w.get_balance_of("USDC") == 1_000_000
    assert w.has_enough_balance(1_000_000, "USDC") is True
    assert w.has_enough_balance(1_000_001, "USDC", None) is False
    with pytest.raises(TypeError, match="^argument 'action_name': "):
        w.transfer_to("USDC", 1, 5)
    w.drop_token("USDC")
    assert w.get_list_tokens() == ["WETH"]
    assert w.tokens_metadata["USDC"].decimals == 6
    assert w.drop_token("DAI") is None


def test_metadata_objects_are_kept_by_exact_key():
    meta = usdc()
    w = wallet(metadata={"USDC": meta})
    assert w.get_py_metadata("USDC") is meta
    assert w.get_py_metadata("usdc") is None
    w.drop_token("USDC")
    assert w.get_py_metadata("USDC") is meta


def test_tokens_metadata_getter_copies_the_record():
    w = wallet(metadata={"USDC": m.TokenMetadata("Bridged USD Coin", "USDC", 7)})
    got = w.tokens_metadata
    assert list(got) == ["USDC"]
    assert (got["USDC"].name, got["USDC"].symbol, got["USDC"].decimals) == ("Bridged USD Coin", "USDC", 7)


def _key_error(mapping, key):
    with pytest.raises(KeyError) as info:
        mapping[key]
    return info.value.args


@pytest.mark.parametrize("key", ["DAI", "\ud800", ("USDC", "x"), 7, b"DAI", "\u00e9" * 50],
                         ids=["symbol", "lone surrogate", "tuple", "int", "bytes", "100 bytes"])
def test_tokens_metadata_refuses_a_short_key_it_lacks_as_a_dict_does(key):
    got = wallet(metadata={"USDC": usdc()}).tokens_metadata
    assert _key_error(got, key) == _key_error({"USDC": usdc()}, key)


@pytest.mark.parametrize("key, shown", [
    # 20 characters from each end around "…", then the count of characters.
    ("D" * 1_000_000, "D" * 20 + "\u2026" + "D" * 20 + " (1000000 characters)"),
    ("\ud800" + "\u00e9" * 50, "\ud800" + "\u00e9" * 19 + "\u2026" + "\u00e9" * 20 + " (51 characters)"),
    # Not a text: its repr() is what a dict's message shows.
    (b"x" * 200, "b'" + "x" * 18 + "\u2026" + "x" * 19 + "' (203 characters)"),
], ids=["a million letters", "a lone surrogate past 100 bytes", "bytes"])
def test_tokens_metadata_refuses_a_long_key_it_lacks_with_the_key_cut_short(key, shown):
    assert _key_error(wallet(metadata={"USDC": usdc()}).tokens_metadata, key) == (shown,)


READ_ONLY = ("Wallet.tokens_metadata is read-only, a copy of the wallet's token metadata: give a wallet its tokens' "
             "metadata through the constructor, Wallet(holdings, tokens_metadata, erc721_tokens, agent_name); "
             "insert_wallet gives a token the simulation knows its metadata")


@pytest.mark.parametrize("change", [
    lambda got: got.__setitem__("USDC", m.TokenMetadata("Other", "USDC", 18)),  # replacing a token's metadata
    lambda got: got.__setitem__("DAI", m.TokenMetadata("Dai", "DAI", 18)),      # adding a token the wallet lacks
    lambda got: got.__delitem__("USDC"),
    lambda got: got.__delitem__("DAI"),                                         # a key it does not hold
], ids=["replace", "add", "delete", "delete absent"])
def test_tokens_metadata_refuses_a_change_that_would_reach_no_wallet(change):
    w = wallet(holdings={"USDC": 7}, metadata={"USDC": usdc()})
    got = w.tokens_metadata
    with pytest.raises(TypeError) as info:
        change(got)
    assert str(info.value) == READ_ONLY
    for seen in (got, w.tokens_metadata):
        assert list(seen) == ["USDC"] and seen["USDC"].decimals == 6
    assert w.get_balance_of_float("USDC") == 7 / 10**6


def test_tokens_metadata_reads_as_a_mapping_of_its_items():
    import collections.abc

    w = wallet(metadata={"USDC": usdc(), "WETH": m.TokenMetadata("Wrapped Ether", "WETH", 18)})
    got = w.tokens_metadata
    items = {k: (v.name, v.symbol, v.decimals) for k, v in got.items()}
    assert items == {"USDC": ("USD Coin", "USDC", 6), "WETH": ("Wrapped Ether", "WETH", 18)}
    assert isinstance(got, collections.abc.Mapping) and not isinstance(got, collections.abc.MutableMapping)
    assert len(got) == 2 and "WETH" in got and "DAI" not in got and 5 not in got
    assert sorted(got) == sorted(got.keys()) == ["USDC", "WETH"]
    assert [v.decimals for v in got.values()] == [got[k].decimals for k in got.keys()]
    assert got.get("DAI") is None and got.get("DAI", 0) == 0 and got.get("WETH").decimals == 18
    with pytest.raises(KeyError):
        got["DAI"]
    # A plain dict of the same items, to change at will.
    for plain in (dict(got), copy.copy(got), copy.deepcopy(got), pickle.loads(pickle.dumps(got))):
        assert type(plain) is dict and plain.keys() == got.keys()
        assert {k: v.decimals for k, v in plain.items()} == {"USDC": 6, "WETH": 18}
    assert got == dict(got) and not got != dict(got)
    assert got != {} and got != [("USDC", got["USDC"])]
    with pytest.raises(TypeError):
        hash(got)
    assert repr(got).startswith("TokensMetadataMap({")


def test_a_wallet_is_made_with_another_wallets_tokens_metadata():
    source = wallet(metadata={"USDC": usdc(), "WETH": m.TokenMetadata("Wrapped Ether", "WETH", 18)})
    made = m.Wallet({"USDC": 3, "WETH": 10**17}, source.tokens_metadata, [], "bob")
    assert {t: (made.get_balance_of(t), made.get_balance_of_float(t)) for t in made.get_list_tokens()} == {
        "USDC": (3, 3 / 10**6), "WETH": (10**17, 0.1)}
    assert {k: (v.name, v.decimals) for k, v in made.tokens_metadata.items()} == {
        "USDC": ("USD Coin", 6), "WETH": ("Wrapped Ether", 18)}


@pytest.fixture
def vuzeri_state(monkeypatch):
    pkg = types.ModuleType("vuzeri_sdk")
    state = types.ModuleType("vuzeri_sdk.state")

    class StateCERC20(m.TokenMetadata):
        pass

    class StateScaledBalanceToken(m.TokenMetadata):
        pass

    state.StateCERC20 = StateCERC20
    state.StateScaledBalanceToken = StateScaledBalanceToken
    pkg.state = state
    monkeypatch.setitem(sys.modules, "vuzeri_sdk", pkg)
    monkeypatch.setitem(sys.modules, "vuzeri_sdk.state", state)
    return state


def test_cerc20_and_scaled_tokens_by_instance_check(vuzeri_state):
    w = wallet(metadata={"cUSDC": vuzeri_state.StateCERC20("c", "cUSDC", 8), "USDC": usdc(),
                         "aDAI": vuzeri_state.StateScaledBalanceToken("a", "aDAI", 18)})
    assert w.get_cerc20_tokens() == ["cUSDC"]
    assert w.get_scaled_tokens() == ["aDAI"]
    assert m.Wallet().get_cerc20_tokens() == []


def test_cerc20_instance_check_errors_count_as_no_and_a_missing_module_raises(vuzeri_state, monkeypatch):
    class Refusing(type):
        def __instancecheck__(cls, obj):
            raise RuntimeError("no answer")

    vuzeri_state.StateCERC20 = Refusing("StateCERC20", (), {})
    w = wallet(metadata={"USDC": usdc()})
    assert w.get_cerc20_tokens() == []
    monkeypatch.setitem(sys.modules, "vuzeri_sdk.state", None)
    with pytest.raises(ImportError):
        w.get_scaled_tokens()
    del vuzeri_state.StateCERC20
    monkeypatch.setitem(sys.modules, "vuzeri_sdk.state", vuzeri_state)
    with pytest.raises(AttributeError):
        w.get_cerc20_tokens()


class PicklableMeta(m.TokenMetadata):
    """A metadata class that pickle finds by name."""


ROADS = [
    ("pickle", lambda w: pickle.loads(pickle.dumps(w)), "equal"),
    ("copy.copy", copy.copy, "same"),
    ("copy.deepcopy", copy.deepcopy, "equal"),
]


@pytest.mark.parametrize("road, through, kept", ROADS, ids=[r[0] for r in ROADS])
def test_copies_keep_the_record_and_the_metadata_objects(vuzeri_state, road, through, kept):
    cerc = vuzeri_state.StateCERC20("USD Coin", "USDC", 6)  # a local class: pickle cannot find it
    plain = m.TokenMetadata("Wrapped Ether", "WETH", 18)
    own = PicklableMeta("Dai", "DAI", 18)
    w = wallet(metadata={"USDC": cerc, "WETH": plain, "DAI": own}, tokens=[lp(), lp("2")])
    back = through(w)
    assert back.get_list_tokens() == w.get_list_tokens()
    assert back.get_balance_of("WETH") == 10**18
    assert back.agent_name == "alice"
    assert {k: v.decimals for k, v in back.tokens_metadata.items()} == {"USDC": 6, "WETH": 18, "DAI": 18}
    assert back.__getstate__() == w.__getstate__()
    for symbol, original in (("WETH", plain), ("DAI", own)):
        got = back.get_py_metadata(symbol)
        assert type(got) is type(original)
        assert (got.name, got.symbol, got.decimals) == (original.name, original.symbol, original.decimals)
        assert (got is original) == (kept == "same")
    if road == "pickle":
        # Left out (with a warning), so that it never stops the wallet pickling.
        assert back.get_py_metadata("USDC") is None and back.get_cerc20_tokens() == []
    else:
        assert (back.get_py_metadata("USDC") is cerc) == (kept == "same")
        assert back.get_cerc20_tokens() == ["USDC"]


PICKLING_FAILS = """
import pickle, sys
import dur_avivez as m
m.activate_log()
raised = {"ValueError": ValueError, "KeyboardInterrupt": KeyboardInterrupt, "SystemExit": SystemExit}[sys.argv[1]]
class Refuses(m.TokenMetadata):
    def __reduce__(self):
        raise raised("no")
w = m.Wallet(holdings={"USDC": 5}, tokens_metadata={"USDC": Refuses("USD Coin", "USDC", 6),
             "WETH": m.TokenMetadata("Wrapped Ether", "WETH", 18)}, erc721_tokens=[], agent_name="alice")
try:
    back = pickle.loads(pickle.dumps(w))
except BaseException as e:
    print("raised", type(e).__name__)
else:
    print("pickled", back.get_py_metadata("USDC"), back.get_py_metadata("WETH").symbol, back.get_balance_of("USDC"))
"""


# An ordinary error leaves the object out with a warning; an interrupt or an
# exit stops the pickling, as it would anywhere else.
@pytest.mark.parametrize("raised, printed", [
    ("ValueError", "pickled None WETH 5"),
    ("KeyboardInterrupt", "raised KeyboardInterrupt"),
    ("SystemExit", "raised SystemExit"),
])
def test_a_metadata_object_that_fails_to_pickle_is_left_out_unless_it_interrupts(raised, printed):
    child = subprocess.run([sys.executable, "-c", PICKLING_FAILS, raised], capture_output=True, text=True,
                           env={**os.environ, "DUR_AVIVEZ_LOG": "warn", "NO_COLOR": "1"}, timeout=120)
    lines = child.stdout.splitlines()
    assert lines[-1] == printed, child.stdout + child.stderr
    warned = [line for line in lines if "left out of the pickle" in line]
    if raised == "ValueError":
        assert len(warned) == 1 and "Wallet of alice: metadata object of USDC" in warned[0], child.stdout
    else:
        assert warned == [], child.stdout


def test_a_pickle_without_metadata_objects_is_the_records_bytes_and_old_pickles_load():
    bare = wallet(metadata={})
    assert pickle.dumps(bare) == pickle.dumps(bare)
    state = bare.__reduce_ex__(2)[2]
    assert state == bare.__getstate__()  # the bytes alone, as before objects were kept
    w = wallet()
    old = m.Wallet()
    old.__setstate__(w.__getstate__())  # a pickle made before the objects travelled
    assert old.get_balance_of("USDC") == w.get_balance_of("USDC") and old.get_py_metadata("USDC") is None


def test_pickled_state_is_the_named_msgpack_record():
    w = wallet(holdings={"USDC": decimal.Decimal("1.5")}, tokens=[lp()])
    state = msgpack.unpackb(w.__getstate__(), strict_map_key=False)
    assert list(state) == ["holdings", "tokens_metadata", "erc721_tokens", "agent_name", "mapping_token_ids",
                           "user_metadata_store"]
    assert state["holdings"] == {"USDC": {"type": "Unscaled", "value": "1.5"}}
    assert state["tokens_metadata"]["USDC"] == {"name": "USD Coin", "symbol": "USDC", "decimals": 6}
    assert state["erc721_tokens"][0]["token_id"] == "1"
    scaled = dict(state)
    scaled["holdings"] = {"USDC": {"type": "Scaled", "value": "1"}}
    target = wallet()
    with pytest.raises(PyWalletError, match="expected Unscaled, found Scaled"):
        target.__setstate__(msgpack.packb(scaled))
    with pytest.raises(PyWalletError, match="^wallet: Serialization error: "):
        target.__setstate__(b"\x01\x02")
    with pytest.raises(PyWalletError) as info:
        target.__setstate__("text")
    assert "' object cannot be converted to '" in str(info.value) and "PyBytes" in str(info.value)
    assert target.get_balance_of("USDC") == 1_500_000


def test_wallet_state_round_trip_and_restore():
    w = wallet(metadata={"USDC": m.TokenMetadata("Bridged USD Coin", "USDC", 6),
                         "WETH": m.TokenMetadata("Wrapped Ether", "WETH", 18)})
    state = w.get_state()
    other = wallet(holdings={"USDC": 1}, metadata={"USDC": usdc(), "DAI": m.TokenMetadata("Dai", "DAI", 18)})
    other.transfer_to("DAI", 3)
    other.restore_from_state(state)
    assert sorted(other.get_list_tokens()) == ["USDC", "WETH"]
    assert other.get_balance_of("WETH") == 10**18
    assert other.get_balance_of("DAI") == 0
    with pytest.raises(TypeError):
        m.WalletState()
    with pytest.raises(TypeError, match="^argument 'state': "):
        other.restore_from_state({})
    half = wallet(holdings={"USDC": decimal.Decimal("0.5")})
    with pytest.raises(DecimalConversionError, match="non-integer"):
        half.get_state()


def test_restore_from_state_on_a_wallet_made_with_no_arguments_changes_nothing():
    state = wallet().get_state()
    empty = m.Wallet()
    assert empty.restore_from_state(state) is None
    # Still without a record: every member that reads one refuses as before.
    assert repr(empty) == "PyWallet(agent_name=)"
    for read in (lambda: empty.get_balance_of("USDC"), empty.get_state, lambda: pickle.dumps(empty),
                 lambda: empty.tokens_metadata):
        with pytest.raises(PyWalletError) as info:
            read()
        assert str(info.value) == UNINIT
    # The argument is checked all the same.
    with pytest.raises(TypeError, match="^argument 'state': "):
        empty.restore_from_state({})


# ---------------------------------------------------------------------------
# HoldingsMap


def test_holdings_map_is_a_live_view_and_its_iterator_a_snapshot():
    w = wallet()
    h = w.holdings
    it = iter(h)
    assert dict(h) == {"USDC": 1_500_000, "WETH": 10**18}
    assert len(h) == 2 and list(zip(h.keys(), h.values())) == h.items()
    w.transfer_to("USDC", 1)
    w.transfer_to("DAI", 0)
    w.drop_token("WETH")
    assert h["USDC"] == 1_500_001
    assert sorted(h.keys()) == ["DAI", "USDC"]
    assert list(it) == ["USDC", "WETH"]
    assert type(h)(w).keys() == h.keys()


def test_holdings_map_lookups_and_refusals():
    h = wallet().holdings
    with pytest.raises(PyWalletError) as info:
        h["DAI"]
    assert str(info.value) == "wallet: Key not found map: `DAI`"
    assert h.get("DAI") is None and h.get("DAI", 5) == 5
    for key in ("DAI", "USDC"):
        with pytest.raises(OverflowError):
            h.get(key, -1)
    # The default is read once: an __index__ answering differently on a
    # second call is neither checked on one answer and given back as another.
    answers = iter([7, 2**200])
    flaky = type("Flaky", (), {"__index__": lambda self: next(answers)})()
    assert h.get("DAI", flaky) == 7 and type(h.get("DAI", True)) is int
    with pytest.raises(PyWalletError, match="^wallet: TokenSymbol conversion error: A/B$"):
        h.get("A/B")
    assert "A/B" not in h and "USDC" in h
    with pytest.raises(TypeError, match="^argument 'key': "):
        h.get(5)
    with pytest.raises(AttributeError, match="^Holdings map is read-only$"):
        h["USDC"] = 5
    with pytest.raises(NotImplementedError, match="^can't delete item$"):
        del h["USDC"]


@pytest.mark.parametrize(
    "amount, kind, text",
    [(decimal.Decimal("1.5"), "NonInteger", "Cannot convert non-integer value to u128"),
     (-3, "Negative", "Cannot convert negative value to u128")],
)
def test_holdings_map_shows_conversion_failures(amount, kind, text):
    w = wallet(holdings={"USDC": amount})
    h = w.holdings
    assert h.keys() == ["USDC"] and len(h) == 1
    for call in (lambda: h["USDC"], h.values, h.items):
        with pytest.raises(DecimalConversionError) as info:
            call()
        assert str(info.value) == "conversion error: " + text
    assert repr(h) == "HoldingsMap(Err(ConversionU128 { error: %s }))" % kind


def test_a_balance_beyond_the_decimal_range_reads_as_nan_everywhere():
    w = wallet(holdings={"USDC": 7 * 10**28})
    w.transfer_to("USDC", 7 * 10**28)  # the sum exceeds 2**96 - 1
    h = w.holdings
    for call in (lambda: h["USDC"], h.values, h.items, lambda: w.get_balance_of("USDC"), w.get_state):
        with pytest.raises(DecimalConversionError) as info:
            call()
        assert str(info.value) == "conversion error: Cannot convert NaN value to u128"
    assert repr(h) == "HoldingsMap(Err(ConversionU128 { error: NaN }))"
    assert h.keys() == ["USDC"] and len(h) == 1
    assert math.isnan(w.get_balance_of_float("USDC"))
    assert w.has_enough_balance(1, "USDC") is False
    state = msgpack.unpackb(w.__getstate__(), strict_map_key=False)
    assert state["holdings"]["USDC"] == {"type": "Unscaled", "value": "NaN"}
    assert repr(pickle.loads(pickle.dumps(w)).holdings) == repr(h)


def test_holdings_map_repr_and_uninitialised_wallet():
    assert repr(wallet(holdings={"USDC": 7}).holdings) == 'HoldingsMap(Ok([("USDC", 7)]))'
    assert str(wallet(holdings={}).holdings) == "HoldingsMap(Ok([]))"
    h = m.Wallet().holdings
    for call in (h.keys, lambda: len(h), lambda: h["USDC"]):
        with pytest.raises(PyWalletError, match="Uninitialized Wallet"):
            call()


def test_holdings_map_refuses_other_threads():
    import threading
    h = wallet().holdings
    seen = []
    t = threading.Thread(target=lambda: seen.append(pytest.raises(RuntimeError, h.keys)))
    t.start()
    t.join()
    assert seen and h.keys() == ["USDC", "WETH"]


MAP_OPERATIONS = [
    ("get", lambda h: h.get("USDC")),
    ("keys", lambda h: h.keys()),
    ("values", lambda h: h.values()),
    ("items", lambda h: h.items()),
    ("subscript", lambda h: h["USDC"]),
    ("len", len),
    ("iter", iter),
]


@pytest.mark.parametrize("name, operation", MAP_OPERATIONS, ids=[c[0] for c in MAP_OPERATIONS])
def test_every_holdings_map_operation_is_refused_on_another_thread(name, operation):
    import threading
    h = wallet().holdings
    raised = []

    def other_thread():
        try:
            operation(h)
        except RuntimeError as e:
            raised.append(str(e))

    t = threading.Thread(target=other_thread)
    t.start()
    t.join()
    assert raised == ["HoldingsMap is bound to the thread that created it"], name
    operation(h)  # its own thread may


# ---------------------------------------------------------------------------
# Position tokens held by a wallet


def test_position_token_lookup_listing_and_replacement():
    w = wallet(tokens=[lp("7"), lp("7", owed1=5), lp("8")])
    assert [t.tokens_owed_1 for t in w.get_erc721_tokens()] == [0, 5, 0]
    first = w.get_erc721_token("7")
    assert first.tokens_owed_1 == 0
    first.liquidity = 99
    assert w.get_erc721_token("7").liquidity == 0
    assert w.replace_erc721_token(first) is None
    assert [t.liquidity for t in w.get_erc721_tokens()] == [99, 0, 0]
    assert w.replace_erc721_token(lp("nope")) is None and len(w.get_erc721_tokens()) == 3
    assert w.get_erc721_tokens_for_pool_name("p") == w.get_erc721_tokens()
    assert w.get_erc721_tokens_for_pool_name("q") == []
    w.mint_erc721(m.LPTokenUniv3("9", -60, 120, 0, "q", 0.0, 0.0, 0, 0))
    assert w.get_token_id_tick_range("9") == [-60, 120]


@pytest.mark.parametrize(
    "call, text",
    [
        (lambda w: w.get_erc721_token("70"), "wallet: Wallet error: Missing ERC721 token 70 for agent alice"),
        (lambda w: w.get_token_id_tick_range("70", action_name="bu\"rn"),
         'wallet: Wallet error: Missing ERC721 token 70 for agent alice action bu"rn'),
        (lambda w: w.has_enough_liquidity(lp("x"), 1, "burn"),
         'wallet: Wallet error: Insufficient liquidity for token x owned by agent alice action burn'),
        (lambda w: w.get_next_token_id("7", "other"),
         "wallet: Wallet error: Missing ERC721 token 7 for agent alice"),
    ],
)
def test_position_token_errors(call, text):
    w = wallet(tokens=[lp("7")])
    with pytest.raises(PyWalletError) as info:
        call(w)
    assert str(info.value) == text
    assert len(w.get_erc721_tokens()) == 1


def test_liquidity_check_and_derived_ids():
    w = wallet(tokens=[lp("42")])
    big = lp("42")
    big.liquidity = 2**100
    for amount in (0, -5, 2**100):
        assert w.has_enough_liquidity(big, amount) is None
    assert w.has_enough_liquidity(lp("none"), -1) is None
    with pytest.raises(PyWalletError, match="Insufficient liquidity"):
        w.has_enough_liquidity(big, 2**100 + 1)
    assert [w.get_next_token_id("42", "p") for _ in range(3)] == ["42_#1", "42_#2", "42_#3"]
    w.mint_erc721(m.LPTokenUniv3("42", 0, 1, 0, "pool_b", 0.0, 0.0, 0, 0))
    assert w.get_next_token_id("42", "pool_b") == "42_#1"
    state = msgpack.unpackb(w.__getstate__(), strict_map_key=False, use_list=False)
    assert state["mapping_token_ids"] == {("42", "p"): ("42_#1", "42_#2", "42_#3"), ("42", "pool_b"): ("42_#1",)}


def test_derived_ids_count_calls_whatever_the_wallet_holds_and_a_duplicate_id_is_held_twice():
    w = wallet(tokens=[lp("42")])
    # A token minted by hand under the first id the counter will give.
    w.mint_erc721(m.LPTokenUniv3("42_#1", 0, 1, 0, "p", 0.0, 0.0, 0, 0))
    assert w.get_next_token_id("42", "p") == "42_#1"
    w.mint_erc721(m.LPTokenUniv3("42_#1", 5, 6, 0, "p", 0.0, 0.0, 0, 0))
    assert [(t.token_id, t.tick_lower) for t in w.get_erc721_tokens()] == [("42", -60), ("42_#1", 0), ("42_#1", 5)]


def test_a_token_without_metadata_is_dropped_by_the_constructor_and_kept_by_a_transfer():
    w = wallet(holdings={"USDC": 1, "DAI": 7})
    assert w.get_list_tokens() == ["USDC"]
    w.transfer_to("DAI", 9)
    assert w.get_balance_of("DAI") == 9 and "DAI" not in w.tokens_metadata
    assert w.get_balance_of_float("DAI") == 0.0


@pytest.mark.parametrize(
    "liquidity, amount, enough",
    [
        pytest.param(2**64 - 1, 2**64 - 1, True, id="one limb, equal"),
        pytest.param(2**64 - 1, 2**64, False, id="one limb, one more"),
        pytest.param(2**64, 2**64, True, id="two limbs, equal"),
        pytest.param(2**64, 2**64 + 1, False, id="two limbs, one more"),
        pytest.param(2**64, -(2**64 + 1), True, id="two limbs, negative"),
        pytest.param(0, 0, True, id="zero of zero"),
        # longer than the interpreter writes in decimal
        pytest.param(2**100, 10**5000, False, id="5001 digits"),
        pytest.param(2**100, -(10**5000), True, id="5001 digits, negative"),
    ],
)
def test_liquidity_check_compares_ints_of_any_length(liquidity, amount, enough):
    w = wallet()
    token = lp("42")
    token.liquidity = liquidity
    limit = sys.get_int_max_str_digits()
    sys.set_int_max_str_digits(640)  # the interpreter's cap on decimal texts: the check must not depend on it
    try:
        if enough:
            assert w.has_enough_liquidity(token, amount) is None
        else:
            with pytest.raises(PyWalletError, match="^wallet: Wallet error: Insufficient liquidity for token 42 "):
                w.has_enough_liquidity(token, amount)
    finally:
        sys.set_int_max_str_digits(limit)


def test_position_token_methods_on_an_uninitialised_wallet_and_bad_arguments():
    w = m.Wallet()
    for call in (lambda: w.get_erc721_token("1"), w.get_erc721_tokens, lambda: w.replace_erc721_token(lp()),
                 lambda: w.mint_erc721(lp())):
        with pytest.raises(PyWalletError, match="^" + UNINIT + "$"):
            call()
    with pytest.raises(TypeError, match="^argument 'token_id': "):
        w.get_erc721_token(7)
    with pytest.raises(TypeError, match="^argument 'token': "):
        wallet().mint_erc721("1")


@pytest.mark.parametrize(
    "args, kwargs, text",
    [
        ((), {}, "StateERC721 requires either 2 positional arguments (token_id, pool_name) or keyword arguments"),
        (("1",), {"pool_name": "p"},
         "StateERC721 requires either 2 positional arguments (token_id, pool_name) or keyword arguments"),
        ((), {"token_id": "1"}, "Missing required argument: pool_name"),
    ],
)
def test_state_erc721_constructor_refusals(args, kwargs, text):
    with pytest.raises(TypeError) as info:
        m.StateERC721(*args, **kwargs)
    assert str(info.value) == text


def test_state_erc721_fields():
    s = m.StateERC721(pool_name="p", token_id="1", other=3)
    assert (s.token_id, s.pool_name) == ("1", "p")
    assert repr(s) == str(s) == "StateERC721(token_id=1, pool_name=p)"
    with pytest.raises(AttributeError):
        s.token_id = "2"


def test_a_holding_dropped_for_lack_of_metadata_is_warned_once_by_name():
    import os
    import subprocess

    code = (
        "import dur_avivez\n"
        "dur_avivez.activate_log()\n"
        "w = dur_avivez.Wallet({'USDC': 1, 'DAI': 2}, {'USDC': dur_avivez.TokenMetadata('u', 'USDC', 6)}, [], 'zed')\n"
        "assert w.get_list_tokens() == ['USDC']\n"
    )
    env = {k: v for k, v in os.environ.items() if k not in ("DUR_AVIVEZ_LOG", "NO_COLOR")}
    env["PYTHONPATH"] = os.pathsep.join(filter(None, [os.path.dirname(os.path.abspath(m.__file__)),
                                                      env.get("PYTHONPATH")]))
    env.update(DUR_AVIVEZ_LOG="warn", NO_COLOR="yes")
    child = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, timeout=60)
    assert child.returncode == 0, child.stderr
    lines = [line for line in child.stdout.splitlines() if "dur_avivez::wallet" in line]
    assert len(lines) == 1 and "WARN" in lines[0] and "DAI" in lines[0] and "zed" in lines[0], child.stdout
