"""PyVISA's own instrument-assisted suite (its TCPIP INSTR test class), run
against a virtual test instrument of ours: the echo language that suite
expects of its instrument, over whole messages, and the runner that points
the suite at a resource name and checks its failures against a list of the
expected ones. The transports' scripts (pyvisa_suite_hislip.py, and
tests/usbtmc/pyvisa_suite_usb.py) carry the message framing around it.

The language: RECEIVE ... SEND hands back the messages in between, as they
came (terminations and all); RCVSLOWSRQ ... SENDSLOWSRQ the same, a moment
later, with a service request; "*IDN?" answers the identity."""

import os
import threading
import time

SKIP = 77
IDN = b"KELOX,VIRTUAL TEST INSTRUMENT,0,1.0\n"
SLOW_REPLY_DELAY = 0.2

# Failures every transport shares: how this VISA differs from the one the
# suite's authors ran it against, not the transport.
KNOWN_FAILURES = {
    # The suite expects VI_TMO_IMMEDIATE (0) to read back as 1, what its
    # authors' VISA rounds it to; this VISA keeps the standard's 0.
    "test_timeout": "VI_TMO_IMMEDIATE reads back as 0",
    "test_attribute_handling": "VI_TMO_IMMEDIATE reads back as 0",
    # PyVISA's own registry of asynchronous reads still holds job 1 from
    # the suite's earlier asynchronous read: this VISA numbers jobs from 1.
    "test_getting_unknown_buffer": "job ids start at 1",
}


class EchoLanguage:
    """One session's state of the language. message() takes one complete
    message (up to its END) and answers through reply(data); a slow answer
    comes from another thread, followed by service_request()."""

    def __init__(self):
        self.collecting = None  # the messages between RECEIVE and SEND

    def clear(self):
        self.collecting = None

    def message(self, text, reply, service_request=None):
        command = text.rstrip(b"\r\n")
        if self.collecting is not None and command not in (b"SEND", b"SENDSLOWSRQ"):
            self.collecting += text
        elif command in (b"RECEIVE", b"RCVSLOWSRQ"):
            self.collecting = b""
        elif command == b"SEND":
            data, self.collecting = self.collecting or b"", None
            reply(data)
        elif command == b"SENDSLOWSRQ":
            data, self.collecting = self.collecting or b"", None

            def later():
                time.sleep(SLOW_REPLY_DELAY)
                reply(data)
                if service_request is not None:
                    service_request()

            threading.Thread(target=later, daemon=True).start()
        elif command == b"*IDN?":
            reply(IDN)


def run(library, resource, known_failures):
    """Runs the suite's TCPIP INSTR class through the VISA library (a path,
    or "@py" for the pure-Python backend) against resource, the name that
    takes the place of the suite's own TCPIP INSTR address. Prints pytest's
    summary, each failure, and a line "passed P of N"; returns 0 when the
    failures are exactly known_failures' keys, 1 when not, 77 when PyVISA
    or pytest is missing. known_failures=None only reports."""
    os.environ["PYVISA_LIBRARY"] = library if library == "@py" else os.path.abspath(library)
    os.environ["KELOX_VISA_DISCOVERY"] = "off"
    try:
        import importlib
        import pkgutil
        import pytest
        import pyvisa.testsuite
    except ImportError:
        print("SKIP: needs python3-pyvisa and python3-pytest")
        return SKIP
    # The instrument-assisted package is named after the test instrument it
    # was written for, and so is the variable that lets it run: both are
    # found from the package's name, "<instrument>_assisted_tests".
    packages = [m.name for m in pkgutil.iter_modules(pyvisa.testsuite.__path__)
                if m.name.endswith("_assisted_tests")]
    if not packages:
        print("SKIP: this PyVISA has no instrument-assisted tests")
        return SKIP
    instrument = packages[0][: -len("_assisted_tests")]
    # Read by the suite as its modules load.
    os.environ["PYVISA_%s_VIRTUAL_INSTR" % instrument.upper()] = "1"
    assisted = importlib.import_module("pyvisa.testsuite." + packages[0])
    assisted.RESOURCE_ADDRESSES["TCPIP::INSTR"] = resource
    print("# PyVISA's TCPIP INSTR tests through %s against %s" % (library, resource), flush=True)
    failed, ran = set(), set()

    class Outcomes:
        @staticmethod
        def pytest_runtest_logreport(report):
            name = report.nodeid.rsplit("::", 1)[-1]
            if report.when == "call" or report.failed:
                ran.add(name)
            if report.failed:
                failed.add(name)

    # A report alone gives each failure one line.
    traceback = "--tb=line" if known_failures is None else "--tb=long"
    pytest.main(["-q", "-p", "no:cacheprovider", "-rfEx", traceback,
                 os.path.join(os.path.dirname(assisted.__file__), "test_tcpip_resources.py"),
                 "-k", "TestTCPIPInstr"], plugins=[Outcomes()])
    print("passed %d of %d" % (len(ran - failed), len(ran)))
    if known_failures is None:
        for name in sorted(failed):
            print("failed %s" % name)
        return 0
    unexpected = failed - set(known_failures)
    passing = set(known_failures) - failed
    for name in sorted(failed & set(known_failures)):
        print("expected failure %s: %s" % (name, known_failures[name]))
    for name in sorted(unexpected):
        print("FAIL unexpected failure: %s" % name)
    for name in sorted(passing):
        print("FAIL %s passes now: take it out of the known failures" % name)
    return 1 if unexpected or passing or not ran else 0
