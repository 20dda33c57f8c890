"""The interop scripts' way of running their checks: every check runs, each
reports "ok" or "FAIL" with its exception, and the caller learns how many failed."""


def run_checks(checks):
    """checks: (name, function of no arguments) pairs. Returns the number that failed."""
    failed = 0
    for name, check in checks:
        try:
            check()
            print("ok   " + name)
        except Exception as e:  # report every check, not just the first failure
            failed += 1
            print("FAIL %s: %r" % (name, e))
    return failed
