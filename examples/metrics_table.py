"""The examples' report of a run: how many metrics and observations it
gave, and the first and last value of each metric, by name."""


def print_first_and_last(outputs):
    """Prints the outputs of run_to_dict() as a table sorted by metric name."""
    width = max(len(name) for name in outputs)
    points = len(next(iter(outputs.values()))["values"])
    print(f"{len(outputs)} metrics, {points} observations each; first and last values:")
    for name in sorted(outputs):
        values = outputs[name]["values"]
        print(f"  {name:<{width}}  {values[0]:>18.6f}  {values[-1]:>18.6f}")
