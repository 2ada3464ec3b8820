"""docs/metrics.md's facts held to the module: a burned position's fee
metrics keep their values until a collect moves them."""
from reference_facts_support import FEES_OWED, FEES_PAID, MAX, after, flat, provider_series


def test_a_burned_labels_fees_keep_their_values_until_a_collect_moves_them():
    got = provider_series({1: ("raw_mint", {"amount": 10**15, "token_id": "q"}),
                           5: ("raw_burn", {"amount": 10**15}),
                           8: ("raw_collect", {"amount_0_requested": MAX, "amount_1_requested": MAX})})
    owed, paid = got[FEES_OWED], got[FEES_PAID]
    assert after(owed, 5) == after(owed, 7) > 0 and after(paid, 7) == 0
    assert after(paid, 8) == after(owed, 7) and after(owed, 8) == 0
    page = flat("docs/metrics.md")
    assert ("`fees_collected` and `fees_not_collected` keep theirs until a `collect`, which moves the fees it pays "
            "from `fees_not_collected` to `fees_collected`") in page
    assert "fee counts there only once a `collect` has paid it into the wallet" in page
