"""A JSON cache file is read a part at a time and its data section checked
as UTF-8 as each part arrives: the reader takes the header's reach first
(the call line, its line feed and 4,096 bytes more), then 256 KiB a read.
A bad sequence placed across each of those cuts, starting at every byte around
it, and a file whose data ends inside a sequence cut across the last one,
are refused with the description and the index (counted in the data
section) that Python's own decoder gives; a well-formed sequence across a
cut is never refused as UTF-8."""

from provider_support import read_one_block_intervals, readme_cache_file_name

HEADER_REACH = 4096
READ_SIZE = 256 << 10


# Each replaces as many bytes of the rows' text.
SEQUENCES = [
    b"\xff",                 # never a lead byte
    b"\x80",                 # a continuation byte alone
    b"\xc3\x28",             # a second byte that does not continue
    b"\xe2\x82\x28",         # a third byte that does not continue
    b"\xe0\x80\x80",         # overlong
    b"\xed\xa0\x80",         # a surrogate
    b"\xf0\x9f\x98\x28",     # a fourth byte that does not continue
    b"\xf4\x90\x80\x80",     # past U+10FFFF
    b"\xf0\x9f\x98\x80",     # well-formed
    b"\xf0\x9f\x98\x80\xff", # well-formed, then a stray byte
    b"\xc0\x80",             # overlong in two bytes
    b"\xe0\x9f\xbf",         # overlong in three bytes
    b"\xf0\x8f\xbf\xbf",     # overlong in four bytes
    b"\xed\xbf\xbf",         # the last surrogate
    b"\xf5\x80\x80\x80",     # a lead byte past U+10FFFF
    b"\xf4\x8f\xbf\xbf",     # well-formed: U+10FFFF
    b"\x00",                 # well-formed: a NUL byte, refused by the syntax alone
]


def call_line(begin):
    return (f"blocks_from_interval(blockchain = Ethereum, begin = Some(BlockNumber({begin})), "
            f"end = Some(BlockNumber({begin + 1})), limit = None, offset = None)")


def rows_text(count):
    rows = ['  {\n    "number": %d,\n    "timestamp": "2024-01-01T00:00:00Z"\n  }' % n for n in range(count)]
    return ("[\n" + ",\n".join(rows) + "\n]").encode()


def description(data):
    """The module's words for Python's verdict on the data section."""
    try:
        data.decode("utf-8")
    except UnicodeDecodeError as e:
        if e.reason == "unexpected end of data":
            return "incomplete utf-8 byte sequence from index %d" % e.start
        return "invalid utf-8 sequence of %d bytes from index %d" % (e.end - e.start, e.start)
    return None


def header(line, size):
    return line.encode() + b"\ncount=0, size=%d\n__DATA(JSON)__\n" % size


def data_index(line, size, file_offset):
    """The index in the data section of a file's byte `file_offset`."""
    return file_offset - len(header(line, size))


def test_bad_utf8_across_the_reads_is_refused_as_pythons_decoder_refuses_it(tmp_path):
    name_of = readme_cache_file_name()
    # Past the header's reach and two reads more.
    base = rows_text(9000)
    cases = []

    def add(line, data):
        path = tmp_path / name_of(line)
        path.write_bytes(header(line, len(data)) + data)
        cases.append((path, data))

    for cut in range(3):
        for sequence in SEQUENCES:
            # From the sequence wholly before the cut to its first byte after it.
            for shift in range(-len(sequence), 2):
                line = call_line(len(cases))
                at = data_index(line, len(base), len(line) + 1 + HEADER_REACH + cut * READ_SIZE) + shift
                assert 0 < at and at + len(sequence) + 100 < len(base)
                add(line, base[:at] + sequence + base[at + len(sequence):])
    # The data ends inside a sequence cut across the last read's start (two
    # bytes of the file in that read), or a whole one ends it there.
    for kept in (1, 2, 3, 4):
        line = call_line(len(cases))
        size = 300_000  # as many digits as the size written
        end = data_index(line, size, len(line) + 1 + HEADER_REACH + READ_SIZE) + 2
        data = base[:end - kept] + b"\xf0\x9f\x98\x80"[:kept]
        assert len(str(len(data))) == len(str(size))
        add(line, data)

    read = read_one_block_intervals(tmp_path, len(cases))
    refused = 0
    for (path, data), got in zip(cases, read, strict=True):
        expected = description(data)
        assert got[0] == "err", (path, expected)
        if expected is None:
            # Well-formed throughout: refused only for what the sequence
            # spoils (a time, the syntax, the data cut short), never as UTF-8.
            assert "utf-8" not in got[1], got[1]
            continue
        refused += 1
        assert str(path) in got[1], got[1]
        assert got[1].endswith(expected), (got[1], expected)
    assert refused > 100
