"""The tool's and panel's suites end as ctest should count them: a suite whose
every test skipped ends with 77 (skipped), one with a failure beside a skip
ends with pytest's failure status, one with a skip beside passes with 0.
Each case runs pytest on a small suite next to a link to their conftest.py."""
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SKIP = "import pytest\n\ndef test_skips():\n    pytest.skip('no browser here')\n"
CASES = [("all skipped", SKIP, 77),
         ("a failure beside a skip", SKIP + "\ndef test_fails():\n    assert False\n", 1),
         ("a pass beside a skip", SKIP + "\ndef test_passes():\n    pass\n", 0)]

try:
    import pytest  # noqa: F401
except ImportError:
    print("skipped: pytest missing (Debian package python3-pytest)")
    sys.exit(77)

wrong = 0
for name, suite, expected in CASES:
    with tempfile.TemporaryDirectory() as folder:
        os.symlink(os.path.join(HERE, "conftest.py"), os.path.join(folder, "conftest.py"))
        with open(os.path.join(folder, "test_case.py"), "w") as f:
            f.write(suite)
        status = subprocess.run([sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider",
                                 folder], capture_output=True, timeout=60).returncode
    if status != expected:
        print(f"{name}: exit {status}, expected {expected}")
        wrong += 1
sys.exit(1 if wrong else 0)
