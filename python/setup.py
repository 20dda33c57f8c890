"""The version comes from the project's CMakeLists.txt (its one version);
everything else is in pyproject.toml."""
import os
import runpy
from pathlib import Path

from setuptools import setup

here = Path(__file__).resolve().parent
from_cmake_lists = runpy.run_path(str(here / "kelox" / "_version.py"))["from_cmake_lists"]

version = os.environ.get("KELOX_VERSION") or from_cmake_lists(here.parent / "CMakeLists.txt")
if not version:
    raise SystemExit("kelox: no project version: build from the source tree (it reads "
                     "../CMakeLists.txt) or set KELOX_VERSION")
setup(version=version)
