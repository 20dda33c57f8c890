"""The settings by name: the names the ``kelox`` tool takes (``kelox get/set
NAME``) are the attribute paths here, a dot being an attribute step
(``ovp.level`` is ``supply.ovp.level``).

SETTINGS is built from the Setting descriptors of Supply and its parts, whose
names, help texts and units are the driver's description of the instrument
(_description.py); the description's order is the kelox tool's.
"""

from __future__ import annotations

from typing import Any, Dict

from .supply import Setting, Supply, settings_of

#: name -> Setting, in the order of the Supply class.
SETTINGS: Dict[str, Setting[Any]] = dict(settings_of(Supply))

def table() -> str:
    """The settings as a Markdown table (name, values, driver functions, meaning)."""
    rows = ["| name | values | driver functions | meaning |", "|---|---|---|---|"]
    for name, setting in SETTINGS.items():
        functions = " / ".join(f"`{f}`" for f in (setting.setter, setting.getter) if f)
        rows.append(f"| `{name}` | {setting.values_text} | {functions} | {setting.__doc__} |")
    return "\n".join(rows)
