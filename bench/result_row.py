"""The verdict of a row of the table bench/run.sh prints (result_row.hpp's, for
the Python benchmarks): "met", or "not met: " and why, in one clause."""


def verdict(met, why):
    return "met" if met else f"not met: {why}"


def why_short(control, control_ratio, goal):
    """Why a rate missed its goal, told by a control client measured in the same
    rounds against the same reference: if the control misses too, the machine
    or the server holds both back; if not, the difference is the driver's."""
    if control_ratio is None:
        return "no control in this run to tell the machine's share"
    if control_ratio < goal:
        return f"{control} gets only {control_ratio:.2f} of it too, the server's or the machine's limit"
    return f"{control} gets {control_ratio:.2f} of it, so the rest is the driver's own cost"
