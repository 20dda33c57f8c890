"""The settings by name: the names the ``kelox`` tool takes (``kelox get/set
NAME``) are the attribute paths here, a dot being an attribute step
(``ovp.level`` is ``supply.ovp.level``).

SETTINGS is built from the Setting descriptors of Supply and its parts, so a
setting is declared once, on its class.
"""

from __future__ import annotations

from typing import Dict, Iterator, Tuple

from .supply import Setting, Supply


def _walk(cls: type, prefix: str = "") -> Iterator[Tuple[str, Setting]]:
    for klass in reversed(cls.__mro__):
        for name, value in vars(klass).items():
            if isinstance(value, Setting):
                yield prefix + name, value
    for part, part_cls in getattr(cls, "PARTS", {}).items():
        yield from _walk(part_cls, prefix + part + ".")


#: name -> Setting, in the order of the Supply class.
SETTINGS: Dict[str, Setting] = dict(_walk(Supply))

def table() -> str:
    """The settings as a Markdown table (name, values, driver functions, meaning)."""
    rows = ["| name | values | driver functions | meaning |", "|---|---|---|---|"]
    for name, setting in SETTINGS.items():
        functions = " / ".join(f"`{f}`" for f in (setting.setter, setting.getter) if f)
        rows.append(f"| `{name}` | {setting.values_text} | {functions} | {setting.__doc__} |")
    return "\n".join(rows)
