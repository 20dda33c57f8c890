"""A supply as a Python object: settings as attributes, actions as methods.

One ``Supply`` is one driver session. Use a session from one thread at a
time; different sessions may be used from different threads at once (as the
C library allows). The settings are descriptors (``Setting``) on the classes
below; ``kelox.settings`` lists them by the names the ``kelox`` tool uses.
"""

from __future__ import annotations

import ctypes
import difflib
import logging
import math
import re
import threading
import time
import warnings
from typing import (Any, Callable, Dict, Generic, Iterable, Iterator, NamedTuple, Optional,
                    Sequence, Tuple, Type, TypeVar, Union, cast, overload)

from . import _clib, _recording, _wire_log, errors
from ._description import EVENT_STATUS_ERRORS as _EVENT_STATUS_ERRORS
from ._description import SETTINGS as _DESCRIBED
from ._description import WINDOWS as _WINDOWS
from .enums import (AnalogInput, DisplayA, DisplayB, Keyword, MeasurementFilter, OutputMode,
                    PowerOnMode, Register, Regulation, SequenceControl, SequenceFunction,
                    SequenceState, SignalFunction, TriggerMode)

T = TypeVar("T")
_LOG = logging.getLogger("kelox")
VI_ATTR_TMO_VALUE = 0x3FFF001A
VI_TMO_INFINITE = 0xFFFFFFFF
KELOX_MIN, KELOX_MAX = 0, 1
# Text as the kelox tool takes it: on/off words, numbers with an optional
# prefixed unit ("12V", "500mA", "1.5kW", "250ms").
_TRUE_WORDS = {"ON": True, "TRUE": True, "YES": True, "1": True,
               "OFF": False, "FALSE": False, "NO": False, "0": False}
_NUMBER_TEXT = re.compile(r"\s*([-+]?(?:\d+\.?\d*|\.\d+)(?:[eE][-+]?\d+)?)\s*(?:([umk]?)([VAWs]))?\s*")
_PREFIXES = {"": 1.0, "u": 1e-6, "m": 1e-3, "k": 1e3}


class Measurement(NamedTuple):
    """One reading of the output."""
    volts: float
    amps: float
    watts: float
    mode: OutputMode


class Thresholds(NamedTuple):
    """Min/max thresholds of the signal functions SignalFunction.ULOW to .IHIG (V, V, A, A)."""
    min_voltage: float
    max_voltage: float
    min_current: float
    max_current: float


class Extremes(NamedTuple):
    """The extremes the min/max capture recorded (V, V, A, A)."""
    min_voltage: float
    max_voltage: float
    min_current: float
    max_current: float


class Step(NamedTuple):
    """A sequence step; ``time`` in seconds."""
    voltage: float
    current: float
    time: float
    function: SequenceFunction = SequenceFunction.NF


class SequenceStatus(NamedTuple):
    """Where a sequence run is: state, storage number of the step, pass, place in the range."""
    state: SequenceState
    number: int
    repetition: int
    step: int


class Revision(NamedTuple):
    """The driver's revision text and the instrument's firmware; ``package`` is this
    Python package's version beside them."""
    driver: str
    firmware: str

    @property
    def package(self) -> str:
        from ._version import version
        return version()


class Identity(NamedTuple):
    """The four fields of the instrument's identification."""
    manufacturer: str
    model: str
    serial: str
    firmware: str


def _to_bool(value: Any) -> bool:
    if isinstance(value, str):
        word = value.strip().upper()
        if word in _TRUE_WORDS:
            return _TRUE_WORDS[word]
        raise ValueError(f"not on or off: {value!r}")
    if isinstance(value, (bool, int)) and value in (0, 1):
        return bool(value)
    raise TypeError(f"expected a boolean, got {value!r}")


def _to_float(value: Any) -> float:
    if isinstance(value, bool):
        raise TypeError(f"expected a number, got {value!r}")
    if isinstance(value, str):
        match = _NUMBER_TEXT.fullmatch(value)
        if match is None:
            raise ValueError(f"not a number: {value!r}")
        return float(match.group(1)) * _PREFIXES[match.group(2) or ""]
    return float(value)


def _to_int(value: Any) -> int:
    if isinstance(value, str):
        return int(value.strip(), 10)
    if isinstance(value, bool) or not float(value).is_integer():
        raise TypeError(f"expected a whole number, got {value!r}")
    return int(value)


class _Kind:
    """How one C value is passed: its ctypes type and its conversions."""

    def __init__(self, ctype: Any, to_c: Callable[[Any], Any], from_c: Callable[[Any], Any],
                 text: str) -> None:
        self.ctype, self.to_c, self.from_c, self.text = ctype, to_c, from_c, text


_REAL = _Kind(_clib.ViReal64, _to_float, float, "number")
_INT = _Kind(_clib.ViInt32, _to_int, int, "integer")
_SWITCH = _Kind(_clib.ViBoolean, lambda v: 1 if _to_bool(v) else 0, bool, "on/off")


def _keyword(enum: Type[Keyword]) -> _Kind:
    names = getattr(enum, "tool_names", None) or [member.name for member in enum]
    return _Kind(_clib.ViInt32, lambda v: enum(v).code, enum.from_code, " ".join(names))


Check = Union[bool, str]


class _Session:
    """The driver session behind a Supply and its parts; buffers reused by every get.

    With ``check`` True the driver's event-status check is off between calls
    and on for each set or action (``call``); a get (``read``) is one round
    trip. The switch sends nothing; the lock keeps one thread's switch from
    another thread's call on the same session."""

    def __init__(self, lib: _clib.Library, vi: int, resource: str) -> None:
        self.lib, self.vi, self.resource = lib, vi, resource
        self.check_sets = False
        self.lock = threading.Lock()
        self.buffers = {kind: (ctype, ctypes.byref(ctype)) for kind, ctype in
                        ((_clib.ViReal64, _clib.ViReal64()), (_clib.ViInt32, _clib.ViInt32()),
                         (_clib.ViBoolean, _clib.ViBoolean()))}

    def check(self, status: int) -> int:
        return errors.check(self.vi, status, stacklevel=4, resource=self.resource)

    def closed(self) -> errors.Error:
        error = errors.VisaError(errors.VI_ERROR_INV_OBJECT, "the supply is closed")
        error.resource = self.resource
        return error

    def call(self, name: str, *args: Any) -> int:
        """A set or an action: checked unless checking is off altogether."""
        function = getattr(self.lib, name)
        if not self.vi:
            raise self.closed()
        with self.lock:
            if not self.check_sets:
                status = function(self.vi, *args)
            else:
                self.lib.kelox_errorCheckState(self.vi, 1)
                try:
                    status = function(self.vi, *args)
                finally:
                    self.lib.kelox_errorCheckState(self.vi, 0)
        return self.check(status) if status else 0

    def read(self, name: str, *args: Any) -> int:
        """A get: checked only with check="all"."""
        if not self.vi:
            raise self.closed()
        with self.lock:
            status = getattr(self.lib, name)(self.vi, *args)
        return self.check(status) if status else 0


class Setting(Generic[T]):
    """A setting read and written through a pair of driver functions.

    ``kinds`` lists the C values in the functions' order; one value reads as
    itself, several as a tuple (or as ``result`` when given). Its help text
    and units come from the driver's description of the instrument, by the
    setting's name there (``describe``)."""

    def __init__(self, getter: str, setter: Optional[str], kinds: Sequence[_Kind],
                 result: Optional[Callable[..., Any]] = None) -> None:
        self.getter, self.setter, self.kinds = getter, setter, tuple(kinds)
        self.units: Tuple[str, ...] = ()
        self.ranges: Tuple[Optional[Tuple[float, float]], ...] = ()
        self.full_name, self.fields = "", ()
        self.result, self.name = result, ""
        self._single = self.kinds[0] if len(self.kinds) == 1 else None

    def __set_name__(self, owner: type, name: str) -> None:
        self.name = name

    @overload
    def __get__(self, obj: None, owner: Optional[type] = None) -> "Setting[T]": ...
    @overload
    def __get__(self, obj: Any, owner: Optional[type] = None) -> T: ...

    def __get__(self, obj: Any, owner: Optional[type] = None) -> Any:
        if obj is None:
            return self
        session: _Session = obj._session
        if not session.vi:
            raise session.closed()
        function = getattr(session.lib, self.getter)
        single = self._single
        if single is not None:
            out, ref = session.buffers[single.ctype]
            with session.lock:
                status = function(session.vi, ref)
                value = out.value
            if status:
                session.check(status)
            return single.from_c(value)
        outs = [kind.ctype() for kind in self.kinds]
        with session.lock:
            status = function(session.vi, *[ctypes.byref(o) for o in outs])
        if status:
            session.check(status)
        values = tuple(kind.from_c(o.value) for kind, o in zip(self.kinds, outs))
        return self.result(*values) if self.result else values

    # The C parameter of the first value (the session is 1).
    _first_parameter = 2

    def __set__(self, obj: Any, value: T) -> None:
        if self.setter is None:
            raise AttributeError(f"{self.name} is read only")
        obj._session.call(self.setter, *self.to_c(value, obj._session.resource))

    def to_c(self, value: Any, resource: Optional[str] = None) -> Tuple[Any, ...]:
        """The C arguments for a value (a text as the tool takes it is read too). A
        number outside the described range raises ParameterError, nothing sent."""
        if self._single is not None:
            values: Tuple[Any, ...] = (self._single.to_c(value),)
        else:
            if isinstance(value, str):
                value = value.replace(",", " ").split()
            given = tuple(value)
            if len(given) != len(self.kinds):
                raise ValueError(f"{self.name} takes {len(self.kinds)} values, got {len(given)}")
            values = tuple(kind.to_c(v) for kind, v in zip(self.kinds, given))
        for index, (number, limits) in enumerate(zip(values, self.ranges)):
            if limits is not None and self.kinds[index] is _REAL and not (
                    limits[0] <= number <= limits[1]):
                self._out_of_range(index, number, limits, resource)
        return values

    def _out_of_range(self, index: int, number: float, limits: Tuple[float, float],
                      resource: Optional[str]) -> None:
        unit = self.units[index] if index < len(self.units) else ""
        field = f" {self.fields[index]}" if len(self.kinds) > 1 else ""
        def quantity(v: float) -> str:
            return f"{v:g}" + (f" {unit}" if unit else "")
        edge = (f"above the {quantity(limits[1])} maximum" if number > limits[1]
                else f"below the {quantity(limits[0])} minimum")
        position = self._first_parameter + (0 if self._first_parameter == 3 else index)
        error = errors.ParameterError(errors.VI_ERROR_PARAMETER1 + position - 1,
                                      f"{self.full_name or self.name}{field} {quantity(number)} "
                                      f"is {edge}")
        error.resource = resource
        raise error

    @property
    def unit(self) -> str:
        """The unit of the setting's values ("V/A" when they differ, "" for none)."""
        return "/".join(dict.fromkeys(u for u in self.units if u))

    @property
    def values_text(self) -> str:
        """What the setting takes, for tables and help texts."""
        return ", ".join(f"{k.text}{' ' + u if u else ''}" for k, u in zip(self.kinds, self.units))

    def describe(self, description: Tuple[Any, ...]) -> None:
        """Takes help, units and ranges from the description's row of this setting."""
        _name, _group, help_text, read_only, fields = description
        if read_only != (self.setter is None) or len(fields) != len(self.kinds):
            raise TypeError(f"{self.name} does not match its description")
        self.units = tuple(unit for _, _, unit, _, _ in fields)
        self.ranges = tuple(limits for _, kind, _, _, limits in fields)
        self.fields = tuple(field for field, _, _, _, _ in fields)
        self.full_name = _name
        ranges = {(low, high) for _, _, _, _, (low, high) in [f for f in fields if f[4]]}
        extra = ""
        if len(ranges) == 1 and len(set(self.units)) == 1:
            (low, high), = ranges
            extra = f", {low:g} to {high:g}" + (f" {self.units[0]}" if self.units[0] else "")
        self.__doc__ = help_text[0].upper() + help_text[1:] + extra + (
            " (read only)." if read_only else ".")


class Window(Setting[Tuple[float, float]]):
    """A limit window (low, high) set through a function with a limit type,
    moved as ``kelox set`` moves it.

    The set point must lie inside the new window; configure_voltage() and
    configure_current() move set point and window together."""

    _first_parameter = 3  # each edge is the value after the limit type

    def __get__(self, obj: Any, owner: Optional[type] = None) -> Any:
        if obj is None:
            return self
        session: _Session = obj._session
        function = getattr(session.lib, self.getter)
        out = _clib.ViReal64()
        values = []
        for limit in (KELOX_MIN, KELOX_MAX):
            session.read(self.getter, limit, ctypes.byref(out))
            values.append(out.value)
        return (values[0], values[1])

    def __set__(self, obj: Any, value: Tuple[float, float]) -> None:
        """Moves the window edge by edge in an order the instrument accepts
        (the high edge first when the window moves above the old one); when
        the second edge is refused, the first goes back, so the old window stays."""
        session: _Session = obj._session
        new = self.to_c(value, session.resource)
        if new[0] > new[1]:
            raise ValueError(f"{self.name}: low {new[0]} above high {new[1]}")
        old = self.__get__(obj)
        first = KELOX_MAX if new[KELOX_MIN] > old[KELOX_MAX] else KELOX_MIN
        second = KELOX_MIN if first == KELOX_MAX else KELOX_MAX
        session.call(self.setter, first, new[first])
        try:
            session.call(self.setter, second, new[second])
        except errors.Error:
            # Its own failure would hide the one that matters.
            getattr(session.lib, self.setter)(session.vi, first, old[first])
            raise


class Tripped(Setting[bool]):
    """Whether a protection has tripped: one of kelox_actProtectionStatus's two flags."""

    def __init__(self, index: int) -> None:
        super().__init__("kelox_actProtectionStatus", None, [_SWITCH])
        self.index = index

    def __get__(self, obj: Any, owner: Optional[type] = None) -> Any:
        if obj is None:
            return self
        flags = (_clib.ViBoolean(), _clib.ViBoolean())
        obj._session.read(self.getter, *[ctypes.byref(f) for f in flags])
        return bool(flags[self.index].value)


class _Part:
    """A part of the supply (protection, min/max, sequencer) on the same session.

    Only its settings can be assigned: a misspelt name (``supply.voltag = 5``)
    raises AttributeError rather than quietly making an attribute."""

    def __init__(self, session: _Session) -> None:
        self._session = session

    def __setattr__(self, name: str, value: Any) -> None:
        if name.startswith("_") or hasattr(type(self), name) or name in self.__dict__:
            object.__setattr__(self, name, value)
            return
        known = [n for n in dir(type(self)) if isinstance(getattr(type(self), n, None), Setting)]
        close = difflib.get_close_matches(name, known, n=1)
        raise AttributeError(f"{type(self).__name__} has no setting {name!r}"
                             + (f"; did you mean {close[0]!r}?" if close else ""))


class Protection(_Part):
    """Over-voltage or over-current protection: level, delay, on/off, and whether it tripped.

    A trip switches the output off; the instrument re-arms the protection when
    the output goes on again (``rearm()``)."""

    _configure = ""
    level: Setting[float]
    delay: Setting[float]
    enabled: Setting[bool]
    tripped: Setting[bool]

    def rearm(self) -> None:
        """Re-arms the protection the way the instrument does: output on again."""
        self._session.call("kelox_ConfigureOutputState", 1)

    def configure(self, enabled: bool, level: float, delay: float) -> None:
        """Level, then delay, then on/off, in one call."""
        self._session.call(self._configure, _SWITCH.to_c(enabled), _to_float(level),
                           _to_float(delay))


class OvervoltageProtection(Protection):
    _configure = "kelox_ConfigureOvervoltageProtection"
    level = Setting[float]("kelox_GetOvervoltageProtectionValue",
                           "kelox_SetOvervoltageProtectionValue", [_REAL])
    delay = Setting[float]("kelox_GetOvervoltageProtectionDelay",
                           "kelox_SetOvervoltageProtectionDelay", [_REAL])
    enabled = Setting[bool]("kelox_GetOvervoltageProtectionState",
                            "kelox_SetOvervoltageProtectionState", [_SWITCH])
    tripped = Tripped(0)


class OvercurrentProtection(Protection):
    _configure = "kelox_ConfigureOvercurrentProtection"
    level = Setting[float]("kelox_GetOvercurrentProtectionValue",
                           "kelox_SetOvercurrentProtectionValue", [_REAL])
    delay = Setting[float]("kelox_GetOvercurrentProtectionDelay",
                           "kelox_SetOvercurrentProtectionDelay", [_REAL])
    enabled = Setting[bool]("kelox_GetOvercurrentProtectionState",
                            "kelox_SetOvercurrentProtectionState", [_SWITCH])
    tripped = Tripped(1)


class MinMax(_Part):
    """Min/max capture of the measured voltage and current."""

    enabled = Setting[bool]("kelox_GetMinMaxState", "kelox_SetMinMaxState", [_SWITCH])
    thresholds = Setting[Thresholds]("kelox_GetMinMaxValues", "kelox_SetMinMaxValues",
                                     [_REAL] * 4, result=Thresholds)

    def fetch(self) -> Extremes:
        """The recorded extremes."""
        outs = [_clib.ViReal64() for _ in range(4)]
        self._session.read("kelox_fetchMinMax", *[ctypes.byref(o) for o in outs])
        return Extremes(*(o.value for o in outs))

    def reset(self) -> None:
        """Clears the record (with capture on a new one starts at once)."""
        self._session.call("kelox_resetMinMax")

    def configure(self, enabled: bool, thresholds: Iterable[float]) -> None:
        """Thresholds, then the state, in one call."""
        try:
            values = MinMax.thresholds.to_c(thresholds, self._session.resource)
        except errors.ParameterError as error:
            error.status += 1  # the state comes first here
            raise
        self._session.call("kelox_ConfigureMinMax", _SWITCH.to_c(enabled), *values)


StepLike = Union[Step, Tuple[float, float, float], Tuple[float, float, float, Any]]


class Sequencer(_Part):
    """The sequencer: step memories, a run range, repetitions, a default time."""

    repetition = Setting[int]("kelox_GetSeqRepetition", "kelox_SetSeqRepetition", [_INT])
    default_time = Setting[float]("kelox_GetSeqDefaultTime", "kelox_SetSeqDefaultTime", [_REAL])
    range = Setting[Tuple[int, int]]("kelox_GetSeqRange", "kelox_SetSeqRange", [_INT, _INT])

    def store(self, number: int, step: StepLike) -> None:
        """Stores one step (voltage, current, time[, function]) in memory ``number``."""
        s = Step(*step)
        self._session.call("kelox_ConfigureSeqStep", _to_int(number), _to_float(s.voltage),
                           _to_float(s.current), _to_float(s.time),
                           SequenceFunction(s.function).code)

    def program(self, steps: Iterable[StepLike], first: int = 1) -> Tuple[int, int]:
        """Stores the steps from memory ``first`` on and makes them the run range.

        Each step is (voltage, current, time) or (voltage, current, time,
        function); the function defaults to NF (set U and I). The steps go into
        consecutive memories, so the range holds no step from an earlier program
        (the instrument's steps cannot be read back). Returns the range."""
        number = _to_int(first) - 1
        for number, step in enumerate(steps, start=number + 1):
            self.store(number, step)
        if number < first:
            raise ValueError("no steps given")
        self.range = (first, number)
        return (first, number)

    def configure(self, start: int, stop: int, repetition: int, default_time: float) -> None:
        """Repetition, default time and range in one call."""
        self._session.call("kelox_ConfigureSeqSettings", _to_int(start), _to_int(stop),
                           _to_int(repetition), _to_float(default_time))

    def trigger(self, control: Union[SequenceControl, str]) -> None:
        """Sends a sequencer control (a SequenceControl)."""
        self._session.call("kelox_actSendSeqTrigger", SequenceControl(control).code)

    def run(self) -> None:
        """Runs the range from its start (starts over if a run is active)."""
        self.trigger(SequenceControl.START)

    def go(self) -> None:
        """Runs from the start when ready; resumes a held run."""
        self.trigger(SequenceControl.GO)

    def stop(self) -> None:
        """Ends the run."""
        self.trigger(SequenceControl.STOP)

    def hold(self) -> None:
        """Holds the run, keeping the time left in the step."""
        self.trigger(SequenceControl.HOLD)

    def step(self) -> None:
        """Goes to the next step and holds there."""
        self.trigger(SequenceControl.STEP)

    def status(self) -> SequenceStatus:
        """State, storage number, pass and place in the range of the run."""
        outs = [_clib.ViInt32() for _ in range(4)]
        self._session.read("kelox_actSeqStatus", *[ctypes.byref(o) for o in outs])
        return SequenceStatus(cast(SequenceState, SequenceState.from_code(outs[0].value)),
                              outs[1].value, outs[2].value, outs[3].value)

    def wait(self, progress: Optional[Callable[[SequenceStatus], Any]] = None,
             interval: float = 0.05, timeout: Optional[float] = None) -> SequenceStatus:
        """Polls the status until the run has ended (ready) and returns the last status.

        ``progress`` is called with every status read, the last one included.
        A held run does not end by itself: ``timeout`` (seconds) raises
        TimeoutError instead of waiting for ever."""
        deadline = None if timeout is None else time.monotonic() + timeout
        while True:
            status = self.status()
            if progress is not None:
                progress(status)
            if status.state is SequenceState.RDY:
                return status
            if deadline is not None and time.monotonic() >= deadline:
                raise TimeoutError(f"the sequence run did not end within {timeout} s "
                                   f"(last status {status})")
            time.sleep(interval)


class Registers(_Part):
    """The status registers by ``Register``: ``supply.registers[Register.A_COND]``;
    the enable registers A, B and C can be written."""

    def __getitem__(self, register: Union[Register, str]) -> int:
        out = _clib.ViInt32()
        self._session.read("kelox_getStatusRegister", Register(register).code,
                           ctypes.byref(out))
        return out.value

    def __setitem__(self, register: Union[Register, str], enable: int) -> None:
        self._session.call("kelox_SetStatusRegister", Register(register).code, _to_int(enable))

    def __iter__(self) -> Iterator[Register]:
        return iter(Register)  # type: ignore[arg-type]

    def read_all(self) -> Dict[Register, int]:
        """Every register (reading an event register clears it)."""
        return {register: self[register] for register in Register}  # type: ignore[misc]


class Supply(_Part):
    """An open session to one supply. Open with ``kelox.open()``; close with
    ``close()`` or by leaving a ``with`` block."""

    #: Parts of the supply, each on the same session: attribute name -> class.
    PARTS: Dict[str, type] = {"ovp": OvervoltageProtection, "ocp": OvercurrentProtection,
                              "minmax": MinMax, "sequence": Sequencer}

    voltage = Setting[float]("kelox_GetVoltageValue", "kelox_SetVoltageValue", [_REAL])
    current = Setting[float]("kelox_GetCurrentValue", "kelox_SetCurrentValue", [_REAL])
    power = Setting[float]("kelox_GetPowerValue", "kelox_SetPowerValue", [_REAL])
    voltage_limits = Window("kelox_GetVoltageLimitValue", "kelox_SetVoltageLimitValue",
                            [_REAL, _REAL])
    current_limits = Window("kelox_GetCurrentLimitValue", "kelox_SetCurrentLimitValue",
                            [_REAL, _REAL])
    output = Setting[bool]("kelox_GetOutputState", "kelox_ConfigureOutputState", [_SWITCH])
    output_mode = Setting[OutputMode]("kelox_GetOutputMode", None, [_keyword(OutputMode)])
    power_on_mode = Setting[PowerOnMode]("kelox_GetPwrOnMode", "kelox_SetPwrOnMode",
                                         [_keyword(PowerOnMode)])
    display = Setting[Tuple[DisplayA, DisplayB]](
        "kelox_GetDisplayFunction", "kelox_SetDisplayFunction",
        [_keyword(DisplayA), _keyword(DisplayB)])
    measurement_filter = Setting[MeasurementFilter](
        "kelox_GetMeasurementFilter", "kelox_SetMeasurementFilter",
        [_keyword(MeasurementFilter)])
    internal_sink = Setting[bool]("kelox_GetInternalSinkState", "kelox_SetInternalSinkState",
                                  [_SWITCH])
    cc_regulation = Setting[Regulation](
        "kelox_GetConstantCurrentRegulation", "kelox_SetConstantCurrentRegulation",
        [_keyword(Regulation)])
    trigger_mode = Setting[Tuple[TriggerMode, TriggerMode]](
        "kelox_GetTriggerMode", "kelox_ConfigureTriggerMode",
        [_keyword(TriggerMode)] * 2)
    signal_function = Setting[Tuple[SignalFunction, SignalFunction, SignalFunction]](
        "kelox_GetSignalFunction", "kelox_ConfigureSignalFunction",
        [_keyword(SignalFunction)] * 3)
    sset = Setting[bool]("kelox_GetSset", "kelox_SetSset", [_SWITCH])
    analog_interface = Setting[Tuple[AnalogInput, AnalogInput]](
        "kelox_GetAnalogInterfaceState", "kelox_SetAnalogInterfaceState",
        [_keyword(AnalogInput)] * 2)

    ovp: OvervoltageProtection
    ocp: OvercurrentProtection
    minmax: MinMax
    sequence: Sequencer

    def __init__(self, session: _Session, check: Check = True,
                 output_off_on_close: bool = False) -> None:
        super().__init__(session)
        for name, cls in self.PARTS.items():
            object.__setattr__(self, name, cls(session))
        object.__setattr__(self, "registers", Registers(session))
        self._check: Check = _check_mode(check)
        self._output_off_on_close = bool(output_off_on_close)

    # ---- Session -----------------------------------------------------------

    @property
    def resource(self) -> str:
        """The resource name the session was opened with."""
        return self._session.resource

    @property
    def closed(self) -> bool:
        return self._session.vi == 0

    def close(self) -> None:
        """Closes the session; closing again does nothing. Opened with
        ``output_off_on_close=True`` it switches the output off first (and still
        closes when that fails, raising its error afterwards)."""
        session = self._session
        if not session.vi:
            return
        try:
            if self._output_off_on_close:
                self.output = False
        finally:
            vi, session.vi = session.vi, 0
            errors.check(vi, session.lib.kelox_close(vi), resource=session.resource)

    def shutdown(self) -> None:
        """Switches the output off, then closes the session."""
        try:
            if not self.closed:
                self.output = False
        finally:
            self.close()

    def __enter__(self) -> "Supply":
        return self

    def __exit__(self, *exc: Any) -> None:
        self.close()

    def __del__(self) -> None:
        try:
            if self._session.vi:
                self._session.lib.kelox_close(self._session.vi)
        except Exception:  # interpreter shutdown: nothing left to report to
            pass

    def __repr__(self) -> str:
        return f"<kelox.Supply {self.resource!r}{' closed' if self.closed else ''}>"

    @property
    def check(self) -> Check:
        """Which exchanges the instrument's event-status check follows: True (sets and
        actions: a set costs its line and one "*ESR?", a get one round trip), "all" (every
        exchange, as the C functions do with state checking on: a get is three round
        trips) or False (none)."""
        return self._check

    @check.setter
    def check(self, mode: Check) -> None:
        mode = _check_mode(mode)
        session = self._session
        with session.lock:
            session.check(session.lib.kelox_errorCheckState(session.vi, 1 if mode == "all" else 0))
            session.check_sets = mode is True
        self._check = mode

    @property
    def state_checking(self) -> bool:
        """Whether sets are checked (``check`` is not False); True switches ``check`` to
        True, False to False."""
        return self._check is not False

    @state_checking.setter
    def state_checking(self, on: bool) -> None:
        self.check = _to_bool(on)

    def _read_pending(self) -> None:
        """Reads and clears what the instrument held before this session, and warns once."""
        session = self._session
        session.check(session.lib.kelox_errorCheckState(session.vi, 0))
        reply = self.query("*ESR?")
        try:
            event_status = int(reply.split()[-1])
        except (IndexError, ValueError):
            raise errors.ResponseError(errors.VI_ERROR_INV_RESPONSE,
                                       f"unexpected event status {reply!r}") from None
        number = self.error_query()
        if number or event_status & _EVENT_STATUS_ERRORS:
            warnings.warn(errors.PendingErrorWarning(self.resource, number, event_status),
                          stacklevel=3)

    @property
    def timeout(self) -> float:
        """The session's I/O time-out in seconds (VI_ATTR_TMO_VALUE, kept in whole
        milliseconds); ``math.inf`` waits for ever."""
        value = _clib.ViUInt32()
        self._session.check(self._session.lib.viGetAttribute(
            self._session.vi, VI_ATTR_TMO_VALUE, ctypes.byref(value)))
        return math.inf if value.value == VI_TMO_INFINITE else value.value / 1000.0

    @timeout.setter
    def timeout(self, seconds: float) -> None:
        self._session.check(self._session.lib.viSetAttribute(
            self._session.vi, VI_ATTR_TMO_VALUE, _timeout_ms(seconds)))

    # ---- Composite settings and measurements -------------------------------

    def configure_voltage(self, voltage: float, low: float, high: float) -> None:
        """Set point and window together, in an order the instrument accepts from any start."""
        self._session.call("kelox_ConfigureVoltage", _to_float(voltage), _to_float(low),
                           _to_float(high))

    def configure_current(self, current: float, low: float, high: float) -> None:
        """As configure_voltage(), for the current (A)."""
        self._session.call("kelox_ConfigureCurrent", _to_float(current), _to_float(low),
                           _to_float(high))

    #: Settings ramp() can move, each with its limit window (None: it has none).
    RAMPS: Dict[str, Optional[str]] = {name: _WINDOWS.get(name) for name in ("voltage", "current",
                                                                          "power")}

    #: The most sets one ramp() sends (with the default interval, about eleven days).
    RAMP_STEPS_MAX = 10_000_000

    def ramp(self, to: float, rate: float, setting: str = "voltage",
             interval: float = 0.1, widen: bool = False) -> int:
        """Move ``setting`` ("voltage", "current" or "power") to ``to`` at ``rate``
        units per second, one set every ``interval`` seconds (the last step may be
        shorter), and return the number of sets sent.

        A target outside the setting's limit window (``voltage_limits``,
        ``current_limits``; power has none) raises ValueError naming the window,
        since a window is often a guard; with ``widen=True`` the window's near edge
        moves out to ``to`` first (as assigning the window does), so every step
        lies inside it. Every argument is checked before the first set goes out:
        a finite target inside the range, a positive finite rate and interval that
        give at most RAMP_STEPS_MAX steps (the set point and the window are read
        for that, nothing is changed). A refused step raises (with the default
        ``check``) and no further step is sent: the setting stays at the last step
        the instrument took."""
        if setting not in self.RAMPS:
            raise ValueError(f"ramp: {setting!r} is not one of {', '.join(self.RAMPS)}")
        to, rate, interval = _to_float(to), _to_float(rate), _to_float(interval)
        if not (math.isfinite(rate) and rate > 0):
            raise ValueError(f"ramp: rate {rate:g} is not a positive number per second")
        if not (math.isfinite(interval) and interval > 0):
            raise ValueError(f"ramp: interval {interval:g} s is not a positive time")
        stride = rate * interval  # the most one step moves
        if not (math.isfinite(stride) and stride > 0):
            raise ValueError(f"ramp: rate {rate:g} per second and interval {interval:g} s "
                             f"give steps of {stride:g}: no step would move the {setting}")
        descriptor = getattr(type(self), setting)
        # The range check before anything is sent.
        descriptor.to_c(to, self._session.resource)
        unit = descriptor.unit
        start = getattr(self, setting)
        distance = to - start
        count = abs(distance) / stride
        if not count <= self.RAMP_STEPS_MAX:
            raise ValueError(f"ramp: {setting} {start:g} to {to:g} {unit} at {rate:g} {unit}/s, one "
                             f"set every {interval:g} s, is {count:.3g} steps, more than the "
                             f"{self.RAMP_STEPS_MAX} one ramp sends")
        steps = max(1, math.ceil(count - 1e-9)) if distance else 0
        window_name = self.RAMPS[setting]
        widened = None
        if window_name is not None:
            low, high = getattr(self, window_name)
            if not low <= to <= high:
                if not widen:
                    raise ValueError(f"ramp: {to:g} {unit} is outside the {setting} window "
                                     f"{low:g} to {high:g} {unit} ({window_name}); pass "
                                     f"widen=True to move its edge, or change {window_name}")
                widened = (min(low, to), max(high, to))
        if widened is not None:
            setattr(self, cast(str, window_name), widened)
        began = time.monotonic()
        for k in range(1, steps + 1):
            if k > 1:
                # Steps keep to the schedule from the start, not from the last set's reply.
                due = began + (k - 1) * interval
                pause = due - time.monotonic()
                if pause > 0:
                    time.sleep(pause)
            setattr(self, setting, to if k == steps else start + distance * k / steps)
        return steps

    def configure_signal_outputs(self, uext: Union[AnalogInput, str],
                                 iext: Union[AnalogInput, str], sset: bool) -> None:
        """Sset, then the analog interface inputs, in one call."""
        self._session.call("kelox_ConfigureSignalOutputState", AnalogInput(uext).code,
                           AnalogInput(iext).code, _SWITCH.to_c(sset))

    def _measured(self, name: str) -> float:
        out = _clib.ViReal64()
        self._session.read(name, ctypes.byref(out))
        return out.value

    def measure_voltage(self) -> float:
        """Measured output voltage, V."""
        return self._measured("kelox_measOutVolt")

    def measure_current(self) -> float:
        """Measured output current, A."""
        return self._measured("kelox_measOutCurr")

    def measure_power(self) -> float:
        """Measured output power, W."""
        return self._measured("kelox_measOutPower")

    def measure(self) -> Measurement:
        """Volts, amps, watts and the output mode, read one after the other."""
        return Measurement(self.measure_voltage(), self.measure_current(), self.measure_power(),
                           self.output_mode)

    # ---- Setups, identification, errors ------------------------------------

    def save(self, memory: int) -> None:
        """Saves the present setup into memory 1 to 12."""
        self._session.call("kelox_SaveSetup", _to_int(memory))

    def recall(self, memory: int) -> None:
        """Recalls setup memory 1 to 12."""
        self._session.call("kelox_RecallSetup", _to_int(memory))

    def reset(self) -> None:
        """Resets the instrument to its defaults."""
        self._session.call("kelox_reset")

    def self_test(self) -> int:
        """Runs the self-test; 0 means passed."""
        result = _clib.ViInt16()
        self._session.call("kelox_self_test", ctypes.byref(result),
                           ctypes.create_string_buffer(_clib.TEXT_SIZE))
        return result.value

    @property
    def revision(self) -> Revision:
        """Driver revision and instrument firmware revision."""
        driver = ctypes.create_string_buffer(_clib.TEXT_SIZE)
        firmware = ctypes.create_string_buffer(_clib.TEXT_SIZE)
        self._session.read("kelox_revision_query", driver, firmware)
        return Revision(driver.value.decode("ascii", "replace"),
                        firmware.value.decode("ascii", "replace"))

    @property
    def identity(self) -> Identity:
        """The instrument's identification (a raw "*IDN?")."""
        reply = self.query("*IDN?")
        header, _, value = reply.partition(" ")
        fields = [f.strip() for f in (value if header.upper() == "*IDN" else reply).split(",")]
        if len(fields) != 4:
            raise errors.ResponseError(errors.VI_ERROR_INV_RESPONSE,
                                       f"unexpected identification {reply!r}")
        return Identity(*fields)

    def error_query(self) -> int:
        """The instrument's last error number (0 for none); reading clears it."""
        code = _clib.ViInt32()
        self._session.read("kelox_error_query", ctypes.byref(code),
                           ctypes.create_string_buffer(_clib.TEXT_SIZE))
        return code.value

    # ---- Raw I/O ------------------------------------------------------------

    def write(self, text: str) -> None:
        """Sends the text and a line feed, unchecked."""
        self._session.call("kelox_writeInstrData", text.encode("ascii"))

    def read(self, size: int = 4096) -> str:
        """Reads one reply line (up to its line feed, at most ``size`` bytes at a time),
        without the line ending."""
        buffer = ctypes.create_string_buffer(max(1, size))
        count = _clib.ViInt32()
        chunks = []
        while True:
            status = self._session.call("kelox_readInstrData", len(buffer), buffer,
                                        ctypes.byref(count))
            chunk = buffer.raw[:count.value]
            chunks.append(chunk)
            if status != errors.VI_SUCCESS_MAX_CNT or chunk.endswith(b"\n"):
                break
        return b"".join(chunks).decode("ascii", "replace").rstrip("\r\n")

    def query(self, text: str, size: int = 4096) -> str:
        """write() then read()."""
        self.write(text)
        return self.read(size)

    # ---- Settings by name ---------------------------------------------------

    def get(self, name: str) -> Any:
        """A setting by its name in ``kelox.settings`` (``"ovp.level"``)."""
        owner, setting = self._resolve(name)
        return setting.__get__(owner)

    def set(self, name: str, value: Any) -> None:
        """Sets a setting by name; the value may be text as the kelox tool takes it."""
        owner, setting = self._resolve(name)
        setting.__set__(owner, value)

    def read_settings(self) -> Dict[str, Any]:
        """Every setting by name, read one after the other (for a log of the bench's state)."""
        from .settings import SETTINGS
        return {name: self.get(name) for name in SETTINGS}

    def _resolve(self, name: str) -> Tuple[Any, Setting[Any]]:
        from .settings import SETTINGS
        setting = SETTINGS.get(name)
        if setting is None:
            raise KeyError(f"no setting {name!r}; see kelox.settings.SETTINGS")
        owner: Any = self
        for part in name.split(".")[:-1]:
            owner = getattr(owner, part)
        return owner, setting


def _timeout_ms(seconds: float) -> int:
    seconds = _to_float(seconds)
    if seconds == math.inf:
        return VI_TMO_INFINITE
    if not seconds >= 0:
        raise ValueError(f"a time-out is 0 seconds or more, not {seconds}")
    return min(int(math.ceil(seconds * 1000.0)), VI_TMO_INFINITE - 1)


def _check_mode(mode: Check) -> Check:
    if mode is True or mode is False or mode == "all":
        return mode
    if mode in (0, 1):
        return bool(mode)
    raise ValueError(f"check is True, False or \"all\", not {mode!r}")


def open(resource: str, id_query: bool = True, reset: bool = False,
         timeout: Optional[float] = None, check: Check = True,
         output_off_on_close: bool = False, record: Optional[_recording.PathLike] = None) -> Supply:
    """Opens a session to the supply at a VISA resource name.

    ``id_query`` checks that the instrument is one of this family; ``reset=True``
    resets the instrument (output off, every setting at its default): by default
    the supply keeps its state, so opening a live supply to read it changes
    nothing, as with the kelox tool; ``timeout`` (seconds) is the session's I/O
    time-out (VI_ATTR_TMO_VALUE), and with the bundled VISA it bounds every
    exchange of the open too: the identification, the reset, the wait for a port
    another program has (None keeps the driver's, 10 s; ``math.inf`` waits for
    ever; 0 applies once the session is open).

    ``check`` says which exchanges the instrument's event-status check follows:
    True (the default) checks sets and actions, so a refused set raises with its
    instrument error number, and a get costs one round trip; "all" checks every
    exchange as the C library does, a get then costs three ("*ESR?" twice); False
    checks nothing. Unless it is False, what the instrument held from before
    (another program's refused line: the event status is shared by every
    connection) is read and cleared at open and reported once as a
    ``PendingErrorWarning``, never blamed on the first real command.

    ``output_off_on_close`` makes ``close()`` (and so the end of a ``with``
    block, also on an exception) switch the output off first.

    ``record`` names a file the session records every exchange into, from
    the identification on (JSON Lines, appended; ``kelox trace show FILE``
    prints it); ``OSError`` when the file cannot be used, and nothing is opened.

    Use it as a context manager, or call ``close()``."""
    # The arguments are checked before anything reaches the instrument.
    if not isinstance(resource, str):
        raise TypeError(f"resource: expected a VISA resource name as str, got {type(resource).__name__}")
    try:
        name = resource.encode("ascii")
    except UnicodeEncodeError:
        raise ValueError(f"resource: a VISA resource name is ASCII, not {resource!r}") from None
    if timeout is not None:
        _timeout_ms(timeout)
    mode = _check_mode(check)
    lib = _clib.load()
    _wire_log.follow_logger(lib)
    vi = _clib.ViSession(0)
    # kelox_init sets the session's time-out itself: the caller's holds for
    # its exchanges as the thread's own.
    with _recording.opening(lib, record), _clib.thread_timeout(
            None if timeout is None else _timeout_ms(timeout)):
        status = lib.kelox_init(name, 1 if id_query else 0, 1 if reset else 0,
                                ctypes.byref(vi))
    errors.check(vi.value, status, resource=resource)
    session = _Session(lib, vi.value, resource)
    supply = Supply(session, mode, output_off_on_close)
    try:
        if timeout is not None:
            supply.timeout = timeout
        if mode is not False:
            supply._read_pending()
        supply.check = mode
    except BaseException:
        supply._output_off_on_close = False  # the session is not known to work
        supply.close()
        raise
    return supply


def settings_of(cls: type, prefix: str = "") -> Iterator[Tuple[str, Setting[Any]]]:
    """(name, Setting) of a class and its parts, in declaration order; a part's
    settings are named with its attribute and a dot ("ovp.level")."""
    for klass in reversed(cls.__mro__):
        for name, value in vars(klass).items():
            if isinstance(value, Setting):
                yield prefix + name, value
    for part, part_cls in getattr(cls, "PARTS", {}).items():
        yield from settings_of(part_cls, prefix + part + ".")


def _describe() -> None:
    """Every setting takes its help and units from the description, which must
    name exactly the settings Supply has."""
    rows = {row[0]: row for row in _DESCRIBED}
    for name, setting in settings_of(Supply):
        if name not in rows:
            raise TypeError(f"{name} is not in the description")
        setting.describe(rows.pop(name))
    if rows:
        raise TypeError(f"no setting of Supply for {', '.join(rows)}")


_describe()
