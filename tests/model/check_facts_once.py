#!/usr/bin/env python3
"""Each fact of the instrument is written in one place: every command header
word, keyword spelling, rating and instrument error number of the driver's
model (src/model/) is found in no other source file of the project, outside
the places listed below. A fact found elsewhere is a copy that can drift.

usage: check_facts_once.py <source tree>
"""
import pathlib
import re
import subprocess
import sys

root = pathlib.Path(sys.argv[1])

# Where the facts live.
HOME = "src/model/"

# Not searched, and why.
OUT_OF_SCOPE = (
    ("tests/", "tests state the bytes they expect on purpose"),
    ("sim/", "the simulator is the driver's independent oracle"),
    ("bench/", "benchmarks drive the instrument with fixed lines"),
    ("fuzz/", "fuzz seeds and targets speak the wire format"),
    ("examples/", "user programs, written against the header alone"),
    ("visa/", "the VISA library knows no instrument: its numbers are VISA's and GPIB's"),
    ("protocols/", "wire codecs of the interfaces, for any instrument"),
    ("server/", "the protocol servers serve any instrument through the device interface"),
    ("tools/kelox/web/vendor/", "third-party code"),
)
# Written from the model by kelox-describe and checked against it by
# python.description, api.header_description (the header's marked regions;
# the rest of the header is searched) and tools.cli (the table of
# docs/settings.md).
GENERATED = ("python/kelox/_description.py",)
GENERATED_REGIONS = {"include/kelox_32.h"}
# Source files: code and scripts. Documents (Markdown, the man pages) are not
# searched: they show wire lines and settings as worked examples, and their
# tables of settings are generated and checked (docs/settings.md by tools.cli,
# python/README.md by python.settings).
SOURCE = re.compile(r"(\.(c|cpp|hpp|h|py|js|html|css|sh|cmake|in)|CMakeLists\.txt)$")

# Spellings that are ordinary words or code words in upper case (CMake's
# OFF and OUTPUT, C's FILE-style names, a label "OVP"): a match says nothing
# about a copied fact. The model's own tables are still their one home.
COMMON_WORDS = {
    "ON", "OFF", "OUT", "OUTPUT", "MODE", "ERROR", "RESET", "RECALL", "START", "STOP",
    "STEP", "HOLD", "RUN", "MIN", "MINMAX", "DISPLAY", "SEQUENCE", "SINK", "STORE",
    "OVP", "OCP", "SEQ", "LOC",
}

# Single places outside the model that state a fact on purpose, and why.
EXCEPTIONS = {
    ("src/core/exchange.cpp", "CRA"):
        "the core reads condition register A through the formatted I/O in its own "
        "format string (a probe of the reply shape), which cannot take a table's text",
    ("src/core/exchange.hpp", "CRA"): "the comment of that probe",
    ("tools/kelox/main.cpp", "USET"): "the help's example of kelox raw, a line as a user types it",
    ("tools/kelox/main.cpp", "UOUT"): "the help's example of kelox set display, as a user types it",
    ("tools/kelox/main.cpp", "IOUT"): "the same example",
    ("tools/kelox/web/panel.js", "RDY"):
        "the panel tells a finished run by the state word the tool serves it",
}


def tracked_files():
    listing = subprocess.run(["git", "ls-files"], cwd=root, capture_output=True, text=True,
                             check=True).stdout.split()
    for name in listing:
        if name.startswith(HOME) or name in GENERATED or not SOURCE.search(name):
            continue
        if any(name.startswith(prefix) or f"/{prefix}" in name for prefix, _ in OUT_OF_SCOPE):
            continue
        path = root / name
        if path.is_file():
            yield name, path.read_text(errors="replace")


def without_generated_regions(text):
    return re.sub(r"<!-- generated: .*? -->.*?<!-- /generated -->", "", text, flags=re.S)


def facts():
    """(what, pattern) for every fact of the model's tables."""
    tables = re.sub(r"//[^\n]*", "", (root / HOME / "supply_tables.hpp").read_text())
    words = set()
    tables = re.sub(r"#include[^\n]*", "", tables)
    for literal in re.findall(r'"([^"]*)"', tables):
        for word in literal.split():
            words.add(word.rstrip("?"))
    for word in sorted(words):
        # Units and one- or two-letter spellings (V, A, R, CV, UO) are too short to find.
        if len(word) < 3 or word in COMMON_WORDS:
            continue
        # An attribute (SequenceState.RDY) uses a generated name; it is no copy.
        yield f"spelling {word}", word, re.compile(r"(?<![\w*.])" + re.escape(word) + r"(?!\w)")
    number = r"{}(?:\.0+)?"
    for low, high in sorted(set(re.findall(r"Range \w+\{([\d.]+), ([\d.]+)\}", tables))):
        lo, hi = (re.escape(v[:-2] if v.endswith(".0") else v) for v in (low, high))
        yield (f"rating {low} to {high}", None,
               re.compile(r"(?<![\w.])" + number.format(lo) + r"\s*(?:to|\.\.|-)\s*" +
                          number.format(hi) + r"(?![\w.])"))
    description = (root / HOME / "description.hpp").read_text()
    for code in re.findall(r"^\s*\{(\d{3}), 0x", description, re.M):
        yield (f"error {code}", None,
               re.compile(r"(?i:error[^\n]{0,40}?)(?<!\w)" + code + r"(?!\w)|\|\s*" + code + r"\s*\|"))


def main():
    files = [(name, without_generated_regions(text) if name in GENERATED_REGIONS else text)
             for name, text in tracked_files()]
    copies = []
    for what, word, pattern in facts():
        for name, text in files:
            if (name, word) in EXCEPTIONS:
                continue
            for line_number, line in enumerate(text.splitlines(), 1):
                if pattern.search(line):
                    copies.append(f"{name}:{line_number}: {what}: {line.strip()}")
    if copies:
        print(f"facts of the instrument stated outside {HOME} "
              "(read them from the model, or give the exception and its reason here):")
        print("\n".join(copies))
        return 1
    print(f"every fact of {HOME} is stated there only ({len(files)} files searched)")
    return 0


sys.exit(main())
