"""The examples' report of a run: how many metrics it gave and how many
observations each has, and the first and last value of each metric, by name.

Each metric's count and values are its own series': a metric that starts
later (a position's, from the block it is opened) has fewer observations than
the others, and its row says how many."""


def print_first_and_last(outputs):
    """Prints the outputs of run_to_dict() as a table sorted by metric name."""
    counts = {name: len(series["values"]) for name, series in outputs.items()}
    most = max(counts.values(), default=0)
    least = min(counts.values(), default=0)
    each = f"{most}" if least == most else f"from {least} to {most}"
    print(f"{len(outputs)} metrics, {each} observations each; first and last values:")
    width = max((len(name) for name in outputs), default=0)
    for name in sorted(outputs):
        values = outputs[name]["values"]
        row = f"  {name:<{width}}"
        if values:
            row += f"  {values[0]:>18.6f}  {values[-1]:>18.6f}"
        if counts[name] != most:
            row += f"  ({counts[name]} observations)"
        print(row)
