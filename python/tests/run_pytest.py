"""ctest's entry to the pytest suite: runs pytest on the given files with the
package from this source tree; exit status 77 (skipped) only when pytest is
not installed. pytest's own statuses pass through, so "no tests ran" (5)
fails the ctest entry."""
import sys

try:
    import pytest
except ImportError:
    print("pytest is not installed (Debian: python3-pytest); skipped")
    sys.exit(77)

sys.exit(pytest.main(["-q", "-p", "no:cacheprovider", "-p", "kelox.pytest_plugin",
                      "-W", "error::pytest.PytestUnraisableExceptionWarning", *sys.argv[1:]]))
