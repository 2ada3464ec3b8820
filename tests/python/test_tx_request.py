"""TxRequest as Python makes it: constructors, attributes and the sender of
new_random, checked against an independent xoshiro256++ / SplitMix64 and
the EIP-55 checksum computed with pycryptodomex's Keccak."""
import math

import pytest
from Cryptodome.Hash import keccak

import dur_avivez as m

MASK = (1 << 64) - 1


def rotl(x, k):
    return ((x << k) | (x >> (64 - k))) & MASK


def splitmix_state(seed):
    out = []
    for _ in range(4):
        seed = (seed + 0x9E3779B97F4A7C15) & MASK
        z = seed
        z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & MASK
        z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & MASK
        out.append(z ^ (z >> 31))
    return out


def name_address(name):
    seed = name.encode()[:32].ljust(32, b"\0")
    s = splitmix_state(0) if not any(seed) else [int.from_bytes(seed[i:i + 8], "little") for i in range(0, 32, 8)]
    out = bytearray()
    for _ in range(20):
        result = (rotl((s[0] + s[3]) & MASK, 23) + s[0]) & MASK
        t = (s[1] << 17) & MASK
        s[2] ^= s[0]
        s[3] ^= s[1]
        s[1] ^= s[2]
        s[0] ^= s[3]
        s[2] ^= t
        s[3] = rotl(s[3], 45)
        out.append((result >> 32) & 0xFF)
    return bytes(out)


def eip55(raw):
    hexed = raw.hex()
    digest = keccak.new(digest_bits=256, data=hexed.encode()).hexdigest()
    return "0x" + "".join(c.upper() if int(d, 16) >= 8 else c for c, d in zip(hexed, digest))


@pytest.mark.parametrize("source", ["alice", "", "x" * 32 + "tail", "ünïcødé"])
def test_new_random_sender_is_the_agents_address_in_checksum_form(source):
    r = m.TxRequest.new_random("pool", source, None)
    assert r.sender == eip55(name_address(source))
    assert len(r.sender) == 42 and r.sender.startswith("0x")
    assert r.order == 0.0 and r.source == source and r.protocol == "pool"
    assert m.TxRequest.new_random("pool", source, None).sender == r.sender


def test_senders_of_sources_sharing_32_bytes_agree():
    a = m.TxRequest.new_random("p", "y" * 32 + "a", None).sender
    b = m.TxRequest.new_random("p", "y" * 32 + "b", None).sender
    assert a == b != m.TxRequest.new_random("p", "y" * 31, None).sender


def test_constructors_and_attributes():
    payload = object()
    r = m.TxRequest("pool", "gen", "0x" + "00" * 20, payload)
    assert r.order == 0.0 and r.payload is payload
    w = m.TxRequest.new_with_order(protocol="pool", source="gen", sender="s", order=3, payload={})
    assert w.order == 3.0 and type(w.order) is float
    w.order = float("nan")
    assert math.isnan(w.order)
    other = [1]
    w.payload = other
    assert w.payload is other

    class Text(str):
        pass

    w.protocol = Text("p2")
    assert w.protocol == "p2" and type(w.protocol) is str


@pytest.mark.parametrize(
    "action, exc, text",
    [
        (lambda r: delattr(r, "protocol"), AttributeError, "can't delete attribute"),
        (lambda r: setattr(r, "protocol", 5), TypeError, None),
        (lambda r: setattr(r, "order", "1.0"), TypeError, None),
        (lambda r: m.TxRequest("p", "s", 1, None), TypeError, "argument 'sender'"),
        (lambda r: m.TxRequest.new_with_order("p", "s", "x", "z", None), TypeError, "argument 'order'"),
        (lambda r: m.TxRequest("p", "s", "x"), TypeError, None),
    ],
)
def test_bad_writes_raise_and_keep_the_value(action, exc, text):
    r = m.TxRequest("pool", "gen", "0xab", None)
    with pytest.raises(exc) as info:
        action(r)
    if text is not None:
        assert text in str(info.value)
    assert (r.protocol, r.order) == ("pool", 0.0)
