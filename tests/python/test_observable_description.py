"""ObservableDescription: three lists of texts, copied in and out."""
import pytest

import dur_avivez

Description = dur_avivez.ObservableDescription


def test_lists_are_copies_and_tuples_are_accepted():
    d = Description(("pool",), [], aggregation_outputs=[])
    assert (d.protocol_ids, d.aggregation_targets, d.aggregation_outputs) == (["pool"], [], [])
    d.protocol_ids.append("other")
    assert d.protocol_ids == ["pool"]
    d.protocol_ids = ["a", "b"]
    assert d.protocol_ids == ["a", "b"]
    assert d.protocol_ids is not d.protocol_ids


def test_class_identity_and_attribute_docs():
    assert Description.__text_signature__ == "(protocol_ids, aggregation_targets, aggregation_outputs)"
    assert not Description.__doc__
    assert Description.aggregation_outputs.__doc__ == "all the different metrics that will be output into aggregations"


@pytest.mark.parametrize(
    "action, error, text",
    [
        (lambda: Description("pool", [], []), TypeError, "argument 'protocol_ids': Can't extract `str` to a sequence"),
        (lambda: Description([], [1], []), TypeError,
         "argument 'aggregation_targets': 'int' object cannot be converted to 'PyString'"),
        (lambda: Description([], []), TypeError, None),
        (lambda: setattr(Description([], [], []), "aggregation_outputs", "x"), TypeError,
         "argument 'aggregation_outputs': Can't extract `str` to a sequence"),
        (lambda: delattr(Description([], [], ["a -> b"]), "aggregation_outputs"), AttributeError,
         "can't delete attribute"),
    ],
)
def test_refusals(action, error, text):
    with pytest.raises(error) as info:
        action()
    if text is not None:
        assert str(info.value) == text
