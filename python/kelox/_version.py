"""The package's version: the project's one version, from CMakeLists.txt's project().

cmake --install writes it into _build_info.py; pip records it in the package
metadata (setup.py reads CMakeLists.txt); from a source checkout it is read
from CMakeLists.txt directly.
"""

from __future__ import annotations

import re
from pathlib import Path
from typing import Optional

_PROJECT_VERSION = re.compile(r"project\s*\(\s*kelox_32\b[^)]*?\bVERSION\s+([0-9][0-9.]*)", re.S)


def from_cmake_lists(path: Path) -> Optional[str]:
    """The VERSION of project(kelox_32 ...) in a CMakeLists.txt, if it has one."""
    try:
        match = _PROJECT_VERSION.search(path.read_text(encoding="utf-8"))
    except OSError:
        return None
    return match.group(1) if match else None


def version() -> str:
    try:
        from ._build_info import VERSION  # type: ignore[import-not-found]
        return str(VERSION)
    except ImportError:
        pass
    found = from_cmake_lists(Path(__file__).resolve().parent.parent.parent / "CMakeLists.txt")
    if found:
        return found
    try:
        from importlib.metadata import PackageNotFoundError, version as installed
        return installed("kelox")
    except (ImportError, PackageNotFoundError):
        return "0+unknown"
