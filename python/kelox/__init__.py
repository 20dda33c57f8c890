"""kelox: programmable DC power supplies of the kelox_32 family from Python.

    import kelox

    with kelox.open("TCPIP0::127.0.0.1::5025::SOCKET") as supply:
        supply.voltage = 12.0
        supply.output = True
        print(supply.measure())

    with kelox.open_all(["psu1", "psu2"]) as rack:   # aliases or resource names
        rack.each(kelox.Supply.ramp, [12.0, 6.0], rate=24.0)

The package calls libkelox_32 through ctypes (no compiled extension). The
library is found through KELOX_LIBRARY, else the prefix the package was
installed into with cmake --install, else the build tree of a source checkout,
else the system's library search.

Thread safety is the C library's: use one Supply from one thread at a time;
different Supply objects may be used from different threads at once.
"""

from ._clib import LibraryNotFound
from ._version import version as _version
from .enums import (AnalogInput, DisplayA, DisplayB, Keyword, MeasurementFilter, OutputMode,
                    PowerOnMode, Register, Regulation, SequenceControl, SequenceFunction,
                    SequenceState, SignalFunction, TriggerMode)
from .errors import (AccessDenied, CertificateRefused, ConnectionLost, DriverError, Error,
                     IdentificationError, InstrumentError, KeloxWarning, ParameterError,
                     ResourceNotFound, ResponseError, SetupError, Timeout, VisaError)
from .supply import (Extremes, Identity, Measurement, Revision, SequenceStatus, Step, Supply,
                     Thresholds, open)
from .rack import Rack, RackError, open_all

__version__ = _version()

__all__ = [
    "open", "open_all", "Rack", "RackError", "Supply", "Measurement", "Thresholds", "Extremes",
    "Step", "SequenceStatus",
    "Revision", "Identity", "Keyword", "OutputMode", "PowerOnMode", "DisplayA", "DisplayB",
    "MeasurementFilter", "Regulation", "TriggerMode", "SignalFunction", "AnalogInput",
    "SequenceControl", "SequenceState", "SequenceFunction", "Register", "Error", "DriverError",
    "ParameterError", "IdentificationError", "ResponseError", "InstrumentError", "VisaError",
    "Timeout", "ConnectionLost", "ResourceNotFound", "AccessDenied", "CertificateRefused",
    "SetupError", "KeloxWarning", "LibraryNotFound",
    "__version__",
]
