#!/usr/bin/env python3
"""The driver's layers, checked on the source text: src/api over src/model
over src/core. A lower folder includes nothing of a higher one and calls no
exported function (every exported function lives in src/api); the core also
includes nothing of the model, and neither gives a name of its own the
public prefix."""
import pathlib
import re
import sys

src = pathlib.Path(sys.argv[1])
header = pathlib.Path(sys.argv[2]).read_text()
exported = set(re.findall(r"\b(kelox_\w+)\s*\(", header))
# Higher folders, by folder.
above = {"core": ("model", "api"), "model": ("api",)}

faults = []
for folder, higher in above.items():
    for path in sorted((src / folder).rglob("*.[ch]pp")):
        text = path.read_text()
        # Comments may name the functions they serve.
        code = re.sub(r"//[^\n]*|/\*.*?\*/", "", text, flags=re.S)
        code = re.sub(r"#include\s*<[^>]*>", "", code)
        for include in re.findall(r'#include\s+"([^"]+)"', code):
            if include.split("/")[0] in higher:
                faults.append(f"{path}: includes {include}")
        names = set(re.findall(r"\b(kelox_\w+)\b", code))
        for name in sorted(names & exported):
            faults.append(f"{path}: calls {name}")
        # The public prefix belongs to the exported functions alone.
        for name in sorted(names - exported):
            faults.append(f"{path}: names {name} with the public prefix")
for fault in faults:
    print(fault)
sys.exit(1 if faults else 0)
