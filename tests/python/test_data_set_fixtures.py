"""The data sets' generated fixtures are what their generators write today:
the MariaDB rows of the exchange-rate, slot0 and liquidity-position data sets,
the pool's signature hashes, the exchange rates of square-root prices and the
readings of cached decimal texts."""
import pathlib
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[1] / "fixtures"


@pytest.mark.parametrize(
    "generator, output",
    [
        ("sql/uniswap_v3_series_gen.py", "sql/uniswap_v3_series.mariadb.sql"),
        ("vediduzo/decimal_texts_gen.py", "vediduzo/decimal_texts.txt"),
        ("vediduzo/pool_signatures_gen.py", "vediduzo/pool_signatures.txt"),
        ("vediduzo/sqrt_price_rates_gen.py", "vediduzo/sqrt_price_rates.txt"),
    ],
)
def test_generated_fixture_is_reproducible(generator, output):
    written = subprocess.run([sys.executable, str(ROOT / generator)], capture_output=True, check=True, text=True)
    assert written.stdout == (ROOT / output).read_text()
