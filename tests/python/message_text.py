"""What a message may carry: printable text. A text quoted from outside has
its control characters escaped as a quoted text shows them ("\\u{1b}",
"\\0", "\\n"), so that no message holds a terminal escape or a NUL; the only
control character a message may carry raw is its own line break."""
import unicodedata

# A text of control characters: a terminal's colour escapes, a NUL, a C1
# control (CSI), DEL, a tab and a line break inside words, so that a break
# left raw shows as "\nLINE".
CONTROLS = "\x1b[31mRED\x1b[0m\x00\x9b\x7f\tTAB\nLINE"
# The same as a message shows it.
CONTROLS_SHOWN = "\\u{1b}[31mRED\\u{1b}[0m\\0\\u{9b}\\u{7f}\\tTAB\\nLINE"


def raw_controls(message, given="\nLINE"):
    """The control characters `message` holds raw, its own line breaks aside,
    and "line break" when the break of the text `given` is there raw."""
    found = sorted({"%r" % c for c in message if unicodedata.category(c) == "Cc" and c != "\n"})
    if given in message:
        found.append("line break")
    return found
