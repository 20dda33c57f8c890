"""The ctypes table against the public header: every exported function, with
argument types that match its prototype, and nothing the header lacks."""
from __future__ import annotations

import ctypes
import re
from pathlib import Path

from kelox import _clib

from conftest import source_dir

_P = ctypes.POINTER
# Header type -> ctypes type in the table.
C_TYPES = {"ViSession": _clib.ViSession, "ViBoolean": _clib.ViBoolean, "ViInt16": _clib.ViInt16,
           "ViInt32": _clib.ViInt32, "ViReal64": _clib.ViReal64, "ViStatus": _clib.ViStatus,
           "ViConstRsrc": ctypes.c_char_p, "ViConstString": ctypes.c_char_p}


def header_prototypes():
    header = Path(source_dir(), "include", "kelox_32.h").read_text(encoding="utf-8")
    for name, params in re.findall(r"_VI_FUNC (kelox_\w+)\(([^)]*)\)", header):
        types = []
        for param in params.split(","):
            words = param.replace("*", " * ").replace("[]", " [] ").split()
            if "[]" in words:  # ViChar name[]: a text buffer
                types.append(ctypes.c_char_p)
            else:
                base = C_TYPES[words[0]]
                types.append(_P(base) if "*" in words else base)
        yield name, types


def test_table_matches_the_header():
    prototypes = dict(header_prototypes())
    assert len(prototypes) == 83
    table = {name: types for name, types in _clib.FUNCTIONS.items() if name.startswith("kelox_")}
    assert set(table) == set(prototypes)
    mismatched = {name: (table[name], types) for name, types in prototypes.items()
                  if table[name] != types}
    assert mismatched == {}


def test_every_function_is_bound_with_its_signature():
    lib = _clib.load()
    for name, argtypes in _clib.FUNCTIONS.items():
        function = getattr(lib, name)
        assert function.argtypes == argtypes and function.restype is _clib.ViStatus, name
