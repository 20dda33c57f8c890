"""Several supplies at once: a Rack of Supply objects, opened together.

    with kelox.open_all(["psu1", "psu2"]) as rack:
        left, right = rack                      # or rack["psu1"], rack[0]
        rack.each(kelox.Supply.ramp, [12.0, 6.0], rate=24.0)   # both at once

Each supply is a Supply as kelox.open() gives it, on its own session, with the
same calls. ``each`` runs one call on every supply at once, a thread each (as
different sessions may be used from different threads at once), waits for
all of them, and raises RackError naming every supply whose call failed, so
none is left half done unnoticed.
"""

from __future__ import annotations

import threading
from typing import Any, Callable, Dict, Iterable, Iterator, List, Sequence, Tuple, Union

from . import _clib
from .supply import Supply, open as open_supply


class RackError(Exception):
    """A call failed on some supplies of a rack. ``failures`` maps each of their names
    to its exception (in the rack's order); ``results`` maps the others' names to
    what their call returned (empty for open_all, which closes them again)."""

    def __init__(self, what: str, failures: Dict[str, BaseException], results: Dict[str, Any],
                 total: int) -> None:
        self.failures = failures
        self.results = results
        listed = "; ".join(f"{name}: {type(e).__name__}: {e}" for name, e in failures.items())
        super().__init__(f"{what} failed on {len(failures)} of {total} supplies: {listed}")


def _on_each(names: Sequence[str], call: Callable[[int], Any]) -> Tuple[List[Any], Dict[str, BaseException]]:
    """call(i) for every i at once, a thread each; (results, failures by name)."""
    results: List[Any] = [None] * len(names)
    failures: Dict[int, BaseException] = {}

    def run(i: int) -> None:
        try:
            results[i] = call(i)
        except BaseException as e:  # reported with the others, never lost
            failures[i] = e

    threads = [threading.Thread(target=run, args=(i,), name=f"kelox {names[i]}", daemon=True)
               for i in range(len(names))]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    return results, {names[i]: failures[i] for i in sorted(failures)}


class Rack(Sequence[Supply]):
    """Supplies by position (``rack[0]``, iteration, unpacking) or by the name they
    were opened with (``rack["psu1"]``); ``names`` lists those names in order. A
    context manager: the end of a ``with`` block closes every supply."""

    def __init__(self, names: Sequence[str], supplies: Sequence[Supply]) -> None:
        self.names: Tuple[str, ...] = tuple(names)
        self._supplies: Tuple[Supply, ...] = tuple(supplies)

    def __len__(self) -> int:
        return len(self._supplies)

    def __iter__(self) -> Iterator[Supply]:
        return iter(self._supplies)

    def __getitem__(self, key: Union[int, str, slice]) -> Any:  # type: ignore[override]
        if isinstance(key, str):
            if key not in self.names:
                raise KeyError(f"no supply {key!r} in the rack; it has {', '.join(self.names)}")
            return self._supplies[self.names.index(key)]
        return self._supplies[key]

    def items(self) -> List[Tuple[str, Supply]]:
        """(name, supply) pairs in the rack's order."""
        return list(zip(self.names, self._supplies))

    def each(self, function: Callable[..., Any], *per_supply: Iterable[Any],
             **common: Any) -> List[Any]:
        """``function(supply, *values, **common)`` on every supply at once, each on its
        own thread, where ``values`` are the supply's items of the ``per_supply``
        iterables (one item per supply, in the rack's order); returns the results in
        that order once every call has ended. When any call raised, RackError names
        each one that did (the others ran to their end)."""
        columns = [list(values) for values in per_supply]
        for values in columns:
            if len(values) != len(self):
                raise ValueError(f"each: {len(values)} values for {len(self)} supplies")
        results, failures = _on_each(
            self.names, lambda i: function(self._supplies[i], *[c[i] for c in columns], **common))
        if failures:
            name = getattr(function, "__name__", "the call")
            raise RackError(name, failures, {n: r for n, r in zip(self.names, results)
                                             if n not in failures}, len(self))
        return results

    def close(self) -> None:
        """Closes every supply (each is tried); RackError when any close failed."""
        failures: Dict[str, BaseException] = {}
        for name, supply in self.items():
            try:
                supply.close()
            except Exception as e:
                failures[name] = e
        if failures:
            raise RackError("close", failures, {}, len(self))

    def __enter__(self) -> "Rack":
        return self

    def __exit__(self, *exc: Any) -> None:
        self.close()

    def __repr__(self) -> str:
        return f"<kelox.Rack {', '.join(self.names)}>"


def open_all(resources: Iterable[str], **options: Any) -> Rack:
    """Opens a session to each supply (resource names or aliases), all at once, with
    kelox.open()'s options (the same for each), and returns them as a Rack in the
    order given. A name given twice is a ValueError, before anything is opened.
    When any fails to open, the others are closed again and RackError names each
    failure (nothing else was sent to them beyond the opening exchanges)."""
    names = list(resources)
    if not names:
        raise ValueError("open_all: no supply named")
    for name in names:
        if not isinstance(name, str):
            raise TypeError(f"open_all: a resource name or alias is a str, not {name!r}")
    repeated = sorted({n for n in names if names.count(n) > 1})
    if repeated:
        raise ValueError(f"open_all: named twice: {', '.join(repeated)}")
    _clib.load()  # a library not found is no supply's failure: it raises as itself
    opened, failures = _on_each(names, lambda i: open_supply(names[i], **options))
    if failures:
        for supply in opened:
            if supply is not None:
                supply.close()
        raise RackError("open", failures, {}, len(names))
    return Rack(names, opened)
