/*
 * kelox_visa_io.h: this VISA's own attributes, outside the standard's API.
 * Another VISA answers VI_ERROR_NSUP_ATTR to each.
 *
 * KELOX_ATTR_FIND_ALIASES (ViBoolean, on a resource manager session): while
 * VI_TRUE, viFindRsrc on that session lists a resource that has an alias
 * (visa.conf, KELOX_VISA_ALIASES) by its alias, and a search expression
 * matches either the alias or the resource name. VI_ATTR_RSRC_NAME of a
 * session stays the full resource name. A new resource manager starts
 * VI_TRUE when KELOX_VISA_FIND_ALIASES is "on" or "1", else VI_FALSE.
 *
 * KELOX_ATTR_IO_OBSERVER, the I/O observer:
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
 * during the call only.
 *
 * KELOX_ATTR_THREAD_TMO_VALUE (ViUInt32, milliseconds, set on any resource
 * manager session): the calling thread's time-out. While it is not 0, every
 * operation that thread makes waits this long instead of its session's
 * VI_ATTR_TMO_VALUE, and viOpen this long instead of its openTimeout
 * (VI_TMO_INFINITE waits for ever); the sessions' own values stay as they
 * are. For a front end whose time-out must hold from the first exchange of
 * a library that opens and configures the session itself:
 *
 *   viSetAttribute(rm, KELOX_ATTR_THREAD_TMO_VALUE, 500);
 *   status = kelox_init(name, VI_TRUE, VI_FALSE, &vi);  (each exchange 500 ms)
 *   viSetAttribute(rm, KELOX_ATTR_THREAD_TMO_VALUE, 0);
 *
 * Other threads, viWaitOnEvent's and viLock's own time-outs and the
 * asynchronous jobs are not affected.
 *
 * KELOX_ATTR_CAUSE (text, ViChar[256]) and KELOX_ATTR_CAUSE_STATUS
 * (ViStatus): why a call failed, in words, where the status alone does not
 * say it ("no answer to *IDN? within 500 ms", "port in use by process 1234
 * (minicom)"), as the trace line of the call says it. On an instrument
 * session: of the session's last operation that failed; on a resource
 * manager session: of the calling thread's last call that failed (a viOpen
 * included). The text is empty when that call gave no cause; both are kept
 * until the next failure, so compare the status with the one you got.
 */
#ifndef KELOX_VISA_IO_H
#define KELOX_VISA_IO_H

#include "visatype.h"

#define KELOX_ATTR_IO_OBSERVER (0x3FFF8001UL)
#define KELOX_ATTR_FIND_ALIASES (0x3FFF8002UL)
#define KELOX_ATTR_THREAD_TMO_VALUE (0x3FFF8010UL)
#define KELOX_ATTR_CAUSE (0x3FFF8011UL)
#define KELOX_ATTR_CAUSE_STATUS (0x3FFF8012UL)

/*
 * KELOX_ATTR_RECORD: the recording file of the sessions opened from now on,
 * set on any resource manager session as the address of its path (a
 * NUL-terminated string, read during the call):
 *
 *   viSetAttribute(rm, KELOX_ATTR_RECORD, (ViAttrState)"session.jsonl");
 *
 * Each instrument session opened after that appends a record of every
 * exchange to the file (the format: the recordings page of the
 * documentation), until it closes; 0 or "" stops it for the sessions opened
 * later. The file is created (mode 0600) or appended to; what is there must
 * be a regular file of the user's, else VI_ERROR_FILE_ACCESS. Reading the
 * attribute (a ViAttrState) gives VI_TRUE while sessions opened now are
 * recorded, else VI_FALSE.
 * KELOX_VISA_RECORD=FILE in the environment does the same from the start.
 */
#define KELOX_ATTR_RECORD (0x3FFF8003UL)

/*
 * KELOX_ATTR_FIND_*: what viFindRsrc learned of a resource beyond its name,
 * read with viGetAttribute on the find list for the name viFindRsrc or
 * viFindNext returned last. LAN instruments announced by multicast DNS have
 * them (TXT keys Manufacturer, Model, SerialNumber, FirmwareVersion, the
 * host's name, its web server's port); a VXI-11 instrument that answered
 * the broadcast has its address (and the announcement's details when one
 * instrument is announced at that address); other resources "" and 0.
 * The texts are ViString (at most 255 characters and the NUL, as the
 * announcement sent them, to its first NUL: make them safe before showing
 * them); FIND_WEB_PORT is a ViUInt16.
 *
 *   FIND_INSTRUMENT   the same text for every name of one instrument, so a
 *                     list can show each instrument once with all its names
 *   FIND_HOSTNAME     the announced host name ("psu-7.local")
 *   FIND_HOST_ADDR    the address it was found at ("10.0.0.5")
 *   FIND_WEB_PORT     its web server's port (_lxi._tcp, else _http._tcp;
 *                     the LXI identification document is GET
 *                     /lxi/identification there); 0: none announced
 *   FIND_MANF_NAME, FIND_MODEL_NAME, FIND_SERIAL_NUM, FIND_FIRMWARE_REV
 *                     the instrument's identity as announced
 */
#define KELOX_ATTR_FIND_INSTRUMENT (0x3FFF8020UL)
#define KELOX_ATTR_FIND_HOSTNAME (0x3FFF8021UL)
#define KELOX_ATTR_FIND_HOST_ADDR (0x3FFF8022UL)
#define KELOX_ATTR_FIND_WEB_PORT (0x3FFF8023UL)
#define KELOX_ATTR_FIND_MANF_NAME (0x3FFF8024UL)
#define KELOX_ATTR_FIND_MODEL_NAME (0x3FFF8025UL)
#define KELOX_ATTR_FIND_SERIAL_NUM (0x3FFF8026UL)
#define KELOX_ATTR_FIND_FIRMWARE_REV (0x3FFF8027UL)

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
