"""The version comes from the project's CMakeLists.txt (its one version);
everything else is in pyproject.toml."""
import importlib.util
import os
from pathlib import Path

from setuptools import setup

here = Path(__file__).resolve().parent
spec = importlib.util.spec_from_file_location("kelox_version", here / "kelox" / "_version.py")
version_module = importlib.util.module_from_spec(spec)
spec.loader.exec_module(version_module)

version = os.environ.get("KELOX_VERSION") or version_module.from_cmake_lists(
    here.parent / "CMakeLists.txt")
if not version:
    raise SystemExit("kelox: no project version: build from the source tree (it reads "
                     "../CMakeLists.txt) or set KELOX_VERSION")
setup(version=version)
