/*
 * kelox_visa_io.h: this VISA's own I/O observer, outside the standard's API.
 * A program (a logging front end, a test) sets a function on any resource
 * manager session and it is called after each read and write of every
 * instrument session in the process, with the bytes the call moved:
 *
 *   viSetAttribute(rm, KELOX_ATTR_IO_OBSERVER, (ViAttrState)observer);
 *
 * 0 removes it, and once viSetAttribute returns no other thread is inside
 * the function removed (it waits up to 2 s for them), so what the function
 * uses may then go. The function runs on the thread of the call, after the call
 * has let go of its session, once for the bytes sent and once for the bytes
 * received: viWrite and viRead what they moved, viPrintf what it formatted,
 * viScanf and viQueryf what they sent and what they read from the device.
 * bytes holds the first `shown` of `count` bytes (all of them for viRead and
 * viWrite, at most 256 for the formatted calls); bytes and rsrcName are valid
 * during the call only. Another VISA answers VI_ERROR_NSUP_ATTR.
 */
#ifndef KELOX_VISA_IO_H
#define KELOX_VISA_IO_H

#include "visatype.h"

#define KELOX_ATTR_IO_OBSERVER (0x3FFF8001UL)

#define KELOX_IO_SENT (1)
#define KELOX_IO_RECEIVED (2)

#ifdef __cplusplus
extern "C" {
#endif

typedef void(_VI_FUNCH _VI_PTR KeloxIoObserver)(ViSession vi, ViConstRsrc rsrcName,
                                                ViUInt16 direction, ViConstBuf bytes,
                                                ViUInt32 shown, ViUInt32 count);

#ifdef __cplusplus
}
#endif

#endif
