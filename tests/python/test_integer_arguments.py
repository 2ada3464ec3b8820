"""Integers given to the module are read by one rule everywhere: through
__index__, out of range an OverflowError with the interpreter's text, which
passes unchanged like every argument failure other than a TypeError (the
spot queries' limit and block_timestamp name their argument)."""
import pytest

import dur_avivez as d

B = d.vediduzo.BlockNumberOrTimestamp


class Index:
    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


@pytest.mark.parametrize("call, error, text", [
    (lambda: B.block_number(-1), OverflowError, "can't convert negative int to unsigned"),
    (lambda: B.block_number(2**64), OverflowError, "int too big to convert"),
    (lambda: B.block_number(n=-2**70), OverflowError, "can't convert negative int to unsigned"),
    (lambda: B.block_number(Index(2**64)), OverflowError, "int too big to convert"),
    (lambda: B.block_number("1"), TypeError, "argument 'n': 'str' object cannot be converted to 'PyInt'"),
    (lambda: B.block_number(1.0), TypeError, "argument 'n': 'float' object cannot be converted to 'PyInt'"),
    # A field of a value class has no argument name: the interpreter's text alone.
    (lambda: d.TokenMetadata("a", "b", 256), OverflowError, "out of range integral type conversion attempted"),
    (lambda: d.TokenMetadata("a", "b", 2**64), OverflowError, "Python int too large to convert to C long"),
], ids=["block -1", "block 2**64", "block by keyword", "block through __index__", "block text", "block float",
        "decimals 256", "decimals 2**64"])
def test_out_of_range_and_wrong_types_raise_their_exact_errors(call, error, text):
    with pytest.raises(Exception) as info:
        call()
    assert type(info.value) is error
    assert str(info.value) == text


@pytest.mark.parametrize("value", [0, 2**64 - 1, True, Index(17)])
def test_every_integer_in_range_is_taken(value):
    assert isinstance(B.block_number(value), B)
