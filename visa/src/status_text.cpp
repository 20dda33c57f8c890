// viStatusDesc: a short description of every status visa.h defines.
#include <cstdio>

#include "api_guard.hpp"
#include "trace.hpp"

namespace {

struct StatusText {
  ViStatus code;
  const char* text;
};

constexpr StatusText statusTexts[] = {
    {VI_SUCCESS, "Operation completed successfully."},
    {VI_SUCCESS_EVENT_EN, "The event was already enabled."},
    {VI_SUCCESS_EVENT_DIS, "The event was already disabled."},
    {VI_SUCCESS_QUEUE_EMPTY, "The event queue was empty."},
    {VI_SUCCESS_TERM_CHAR, "The read ended on the termination character."},
    {VI_SUCCESS_MAX_CNT, "The read ended because the requested count was reached."},
    {VI_WARN_CONFIG_NLOADED, "The configuration could not be loaded."},
    {VI_SUCCESS_DEV_NPRESENT, "The session is open but the device did not answer."},
    {VI_WARN_NULL_OBJECT, "The object reference was VI_NULL."},
    {VI_WARN_NSUP_ATTR_STATE, "The attribute value is not supported, but was accepted."},
    {VI_WARN_UNKNOWN_STATUS, "The status code is not known."},
    {VI_WARN_NSUP_BUF, "That buffer is not supported; the request was ignored."},
    {VI_SUCCESS_NESTED_SHARED, "Lock changed; the session still holds nested shared locks."},
    {VI_SUCCESS_NESTED_EXCLUSIVE, "Lock changed; the session still holds nested exclusive locks."},
    {VI_SUCCESS_SYNC, "The asynchronous operation completed synchronously."},
    {VI_ERROR_SYSTEM_ERROR, "Unexpected system error in the VISA library."},
    {VI_ERROR_INV_OBJECT, "The session or object reference is not valid."},
    {VI_ERROR_RSRC_LOCKED, "Another session holds a lock on the resource."},
    {VI_ERROR_INV_EXPR, "The search expression is not valid."},
    {VI_ERROR_RSRC_NFOUND, "The resource is not present or not reachable."},
    {VI_ERROR_INV_RSRC_NAME, "The resource name is not valid."},
    {VI_ERROR_INV_ACC_MODE, "The access mode is not valid."},
    {VI_ERROR_TMO, "The operation timed out."},
    {VI_ERROR_CLOSING_FAILED, "The session could not be closed."},
    {VI_ERROR_INV_DEGREE, "The degree is not valid."},
    {VI_ERROR_INV_JOB_ID, "The job id is not valid."},
    {VI_ERROR_NSUP_ATTR, "The attribute is not supported by this object."},
    {VI_ERROR_NSUP_ATTR_STATE, "The attribute value is not supported."},
    {VI_ERROR_ATTR_READONLY, "The attribute is read-only."},
    {VI_ERROR_INV_LOCK_TYPE, "The lock type is not valid."},
    {VI_ERROR_INV_ACCESS_KEY, "The access key is not valid."},
    {VI_ERROR_INV_EVENT, "The event type is not valid."},
    {VI_ERROR_INV_MECH, "The event mechanism is not valid."},
    {VI_ERROR_HNDLR_NINSTALLED, "No handler is installed."},
    {VI_ERROR_INV_HNDLR_REF, "The handler reference is not valid."},
    {VI_ERROR_INV_CONTEXT, "The event context is not valid."},
    {VI_ERROR_QUEUE_OVERFLOW, "The event queue overflowed."},
    {VI_ERROR_NENABLED, "The session is not enabled for this event."},
    {VI_ERROR_ABORT, "The operation was aborted."},
    {VI_ERROR_RAW_WR_PROT_VIOL, "Protocol violation while writing."},
    {VI_ERROR_RAW_RD_PROT_VIOL, "Protocol violation while reading."},
    {VI_ERROR_OUTP_PROT_VIOL, "Output protocol violation."},
    {VI_ERROR_INP_PROT_VIOL, "Input protocol violation."},
    {VI_ERROR_BERR, "Bus error."},
    {VI_ERROR_IN_PROGRESS, "An operation is already in progress."},
    {VI_ERROR_INV_SETUP, "The setup is not valid for this operation."},
    {VI_ERROR_QUEUE_ERROR, "The event could not be queued."},
    {VI_ERROR_ALLOC, "Not enough memory for the operation."},
    {VI_ERROR_INV_MASK, "The buffer mask is not valid."},
    {VI_ERROR_IO, "Input/output error."},
    {VI_ERROR_INV_FMT, "The format specifier is not valid."},
    {VI_ERROR_NSUP_FMT, "The format specifier is not supported."},
    {VI_ERROR_LINE_IN_USE, "The trigger line is in use."},
    {VI_ERROR_NSUP_MODE, "The mode is not supported."},
    {VI_ERROR_SRQ_NOCCURRED, "No service request has occurred."},
    {VI_ERROR_INV_SPACE, "The address space is not valid."},
    {VI_ERROR_INV_OFFSET, "The offset is not valid."},
    {VI_ERROR_INV_WIDTH, "The access width is not valid."},
    {VI_ERROR_NSUP_OFFSET, "The offset is not accessible."},
    {VI_ERROR_NSUP_VAR_WIDTH, "Variable widths are not supported."},
    {VI_ERROR_WINDOW_NMAPPED, "The window is not mapped."},
    {VI_ERROR_RESP_PENDING, "A response is still pending."},
    {VI_ERROR_NLISTENERS, "No listeners are present."},
    {VI_ERROR_NCIC, "The interface is not the controller in charge."},
    {VI_ERROR_NSYS_CNTLR, "The interface is not the system controller."},
    {VI_ERROR_NSUP_OPER, "The operation is not supported by this session."},
    {VI_ERROR_INTR_PENDING, "An interrupt is still pending."},
    {VI_ERROR_ASRL_PARITY, "Serial parity error."},
    {VI_ERROR_ASRL_FRAMING, "Serial framing error."},
    {VI_ERROR_ASRL_OVERRUN, "Serial overrun error."},
    {VI_ERROR_TRIG_NMAPPED, "The trigger line is not mapped."},
    {VI_ERROR_NSUP_ALIGN_OFFSET, "The offset is not aligned as required."},
    {VI_ERROR_USER_BUF, "The user buffer is not valid."},
    {VI_ERROR_RSRC_BUSY, "The resource is in use and cannot be opened now."},
    {VI_ERROR_NSUP_WIDTH, "The width is not supported."},
    {VI_ERROR_INV_PARAMETER, "A parameter is not valid."},
    {VI_ERROR_INV_PROT, "The protocol is not valid."},
    {VI_ERROR_INV_SIZE, "The size is not valid."},
    {VI_ERROR_WINDOW_MAPPED, "A window is already mapped."},
    {VI_ERROR_NIMPL_OPER, "The operation is not implemented."},
    {VI_ERROR_INV_LENGTH, "The length is not valid."},
    {VI_ERROR_INV_MODE, "The mode is not valid."},
    {VI_ERROR_SESN_NLOCKED, "The session does not hold a lock on the resource."},
    {VI_ERROR_MEM_NSHARED, "The memory is not shared."},
    {VI_ERROR_LIBRARY_NFOUND, "A required library was not found."},
    {VI_ERROR_NSUP_INTR, "The interrupt is not supported."},
    {VI_ERROR_INV_LINE, "The line is not valid."},
    {VI_ERROR_FILE_ACCESS, "The file could not be accessed."},
    {VI_ERROR_FILE_IO, "File input/output error."},
    {VI_ERROR_NSUP_LINE, "The line is not supported."},
    {VI_ERROR_NSUP_MECH, "The mechanism is not supported."},
    {VI_ERROR_INTF_NUM_NCONFIG, "The interface number is not configured."},
    {VI_ERROR_CONN_LOST, "The connection was lost."},
    {VI_ERROR_MACHINE_NAVAIL, "The remote machine is not available."},
    {VI_ERROR_NPERMISSION, "Permission denied."},
};

}  // namespace

// Any object, VI_NULL included, may ask: the text depends on the code only.
extern "C" ViStatus viStatusDesc(ViObject vi, ViStatus status, ViChar desc[]) {
  kvisa::trace::Call t("viStatusDesc", vi);
  return t.done(kvisa::guarded([&]() -> ViStatus {
    if (desc == nullptr) return VI_ERROR_USER_BUF;
    for (const StatusText& s : statusTexts) {
      if (s.code == status) {
        std::snprintf(desc, VI_FIND_BUFLEN, "%s", s.text);
        return VI_SUCCESS;
      }
    }
    std::snprintf(desc, VI_FIND_BUFLEN, "Unknown status code 0x%08X.", static_cast<unsigned>(status));
    return VI_WARN_UNKNOWN_STATUS;
  }));
}
