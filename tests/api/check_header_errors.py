#!/usr/bin/env python3
"""The header's table of instrument error numbers (C users read it there) says
what the description says: each number and its meaning."""
import pathlib
import re
import sys

header = pathlib.Path(sys.argv[1]).read_text()
module = {}
exec(pathlib.Path(sys.argv[2]).read_text(), module)
table = header.split(" * | Number | Bit | Meaning |", 1)[1].split("\n * @{", 1)[0]
rows = re.findall(r"^ \* \| (\d+) \| ?(0x[0-9A-F]{2})? ?\| (.+?) \|$", table, re.M)
shown = {int(number): meaning for number, _, meaning in rows}
if shown != module["INSTRUMENT_ERRORS"]:
    print("include/kelox_32.h's error table differs from the description:")
    for number in sorted(set(shown) | set(module["INSTRUMENT_ERRORS"])):
        if shown.get(number) != module["INSTRUMENT_ERRORS"].get(number):
            print(f"  {number}: header {shown.get(number)!r}, description "
                  f"{module['INSTRUMENT_ERRORS'].get(number)!r}")
    sys.exit(1)
