// Names and descriptions of statuses and attributes, for viStatusDesc and
// the trace: each stated once, spelled as visa.h spells it.
#include "core/names.hpp"

#include <kelox_visa_io.h>

namespace kelox::visa {
namespace {

#define S(code, text) {code, #code, text}
constexpr StatusInfo statuses[] = {
    S(VI_SUCCESS, "Operation completed successfully."),
    S(VI_SUCCESS_EVENT_EN, "The event was already enabled."),
    S(VI_SUCCESS_EVENT_DIS, "The event was already disabled."),
    S(VI_SUCCESS_QUEUE_EMPTY, "The event queue was empty."),
    S(VI_SUCCESS_QUEUE_NEMPTY, "An event was taken; more remain in the queue."),
    S(VI_SUCCESS_TERM_CHAR, "The read ended on the termination character."),
    S(VI_SUCCESS_MAX_CNT, "The read ended because the requested count was reached."),
    S(VI_WARN_CONFIG_NLOADED, "The configuration could not be loaded."),
    S(VI_SUCCESS_DEV_NPRESENT, "The session is open but the device did not answer."),
    S(VI_WARN_NULL_OBJECT, "The object reference was VI_NULL."),
    S(VI_WARN_NSUP_ATTR_STATE, "The attribute value is not supported, but was accepted."),
    S(VI_WARN_UNKNOWN_STATUS, "The status code is not known."),
    S(VI_WARN_NSUP_BUF, "That buffer is not supported; the request was ignored."),
    S(VI_SUCCESS_NESTED_SHARED, "Lock changed; the session still holds nested shared locks."),
    S(VI_SUCCESS_NESTED_EXCLUSIVE, "Lock changed; the session still holds nested exclusive locks."),
    S(VI_SUCCESS_SYNC, "The asynchronous operation completed synchronously."),
    S(VI_ERROR_SYSTEM_ERROR, "Unexpected system error in the VISA library."),
    S(VI_ERROR_INV_OBJECT, "The session or object reference is not valid."),
    S(VI_ERROR_RSRC_LOCKED, "Another session holds a lock on the resource."),
    S(VI_ERROR_INV_EXPR, "The search expression is not valid."),
    S(VI_ERROR_RSRC_NFOUND, "The resource is not present or not reachable."),
    S(VI_ERROR_INV_RSRC_NAME, "The resource name is not valid."),
    S(VI_ERROR_INV_ACC_MODE, "The access mode is not valid."),
    S(VI_ERROR_TMO, "The operation timed out."),
    S(VI_ERROR_CLOSING_FAILED, "The session could not be closed."),
    S(VI_ERROR_INV_DEGREE, "The degree is not valid."),
    S(VI_ERROR_INV_JOB_ID, "The job id is not valid."),
    S(VI_ERROR_NSUP_ATTR, "The attribute is not supported by this object."),
    S(VI_ERROR_NSUP_ATTR_STATE, "The attribute value is not supported."),
    S(VI_ERROR_ATTR_READONLY, "The attribute is read-only."),
    S(VI_ERROR_INV_LOCK_TYPE, "The lock type is not valid."),
    S(VI_ERROR_INV_ACCESS_KEY, "The access key is not valid."),
    S(VI_ERROR_INV_EVENT, "The event type is not valid."),
    S(VI_ERROR_INV_MECH, "The event mechanism is not valid."),
    S(VI_ERROR_HNDLR_NINSTALLED, "No handler is installed."),
    S(VI_ERROR_INV_HNDLR_REF, "The handler reference is not valid."),
    S(VI_ERROR_INV_CONTEXT, "The event context is not valid."),
    S(VI_ERROR_QUEUE_OVERFLOW, "The event queue overflowed."),
    S(VI_ERROR_NENABLED, "The session is not enabled for this event."),
    S(VI_ERROR_ABORT, "The operation was aborted."),
    S(VI_ERROR_RAW_WR_PROT_VIOL, "Protocol violation while writing."),
    S(VI_ERROR_RAW_RD_PROT_VIOL, "Protocol violation while reading."),
    S(VI_ERROR_OUTP_PROT_VIOL, "Output protocol violation."),
    S(VI_ERROR_INP_PROT_VIOL, "Input protocol violation."),
    S(VI_ERROR_BERR, "Bus error."),
    S(VI_ERROR_IN_PROGRESS, "An operation is already in progress."),
    S(VI_ERROR_INV_SETUP, "The setup is not valid for this operation."),
    S(VI_ERROR_QUEUE_ERROR, "The event could not be queued."),
    S(VI_ERROR_ALLOC, "Not enough memory for the operation."),
    S(VI_ERROR_INV_MASK, "The buffer mask is not valid."),
    S(VI_ERROR_IO, "Input/output error."),
    S(VI_ERROR_INV_FMT, "The format specifier is not valid."),
    S(VI_ERROR_NSUP_FMT, "The format specifier is not supported."),
    S(VI_ERROR_LINE_IN_USE, "The trigger line is in use."),
    S(VI_ERROR_NSUP_MODE, "The mode is not supported."),
    S(VI_ERROR_SRQ_NOCCURRED, "No service request has occurred."),
    S(VI_ERROR_INV_SPACE, "The address space is not valid."),
    S(VI_ERROR_INV_OFFSET, "The offset is not valid."),
    S(VI_ERROR_INV_WIDTH, "The access width is not valid."),
    S(VI_ERROR_NSUP_OFFSET, "The offset is not accessible."),
    S(VI_ERROR_NSUP_VAR_WIDTH, "Variable widths are not supported."),
    S(VI_ERROR_WINDOW_NMAPPED, "The window is not mapped."),
    S(VI_ERROR_RESP_PENDING, "A response is still pending."),
    S(VI_ERROR_NLISTENERS, "No listeners are present."),
    S(VI_ERROR_NCIC, "The interface is not the controller in charge."),
    S(VI_ERROR_NSYS_CNTLR, "The interface is not the system controller."),
    S(VI_ERROR_NSUP_OPER, "The operation is not supported by this session."),
    S(VI_ERROR_INTR_PENDING, "An interrupt is still pending."),
    S(VI_ERROR_ASRL_PARITY, "Serial parity error."),
    S(VI_ERROR_ASRL_FRAMING, "Serial framing error."),
    S(VI_ERROR_ASRL_OVERRUN, "Serial overrun error."),
    S(VI_ERROR_TRIG_NMAPPED, "The trigger line is not mapped."),
    S(VI_ERROR_NSUP_ALIGN_OFFSET, "The offset is not aligned as required."),
    S(VI_ERROR_USER_BUF, "The user buffer is not valid."),
    S(VI_ERROR_RSRC_BUSY, "The resource is in use and cannot be opened now."),
    S(VI_ERROR_NSUP_WIDTH, "The width is not supported."),
    S(VI_ERROR_INV_PARAMETER, "A parameter is not valid."),
    S(VI_ERROR_INV_PROT, "The protocol is not valid."),
    S(VI_ERROR_INV_SIZE, "The size is not valid."),
    S(VI_ERROR_WINDOW_MAPPED, "A window is already mapped."),
    S(VI_ERROR_NIMPL_OPER, "The operation is not implemented."),
    S(VI_ERROR_INV_LENGTH, "The length is not valid."),
    S(VI_ERROR_INV_MODE, "The mode is not valid."),
    S(VI_ERROR_SESN_NLOCKED, "The session does not hold a lock on the resource."),
    S(VI_ERROR_MEM_NSHARED, "The memory is not shared."),
    S(VI_ERROR_LIBRARY_NFOUND, "A required library was not found."),
    S(VI_ERROR_NSUP_INTR, "The interrupt is not supported."),
    S(VI_ERROR_INV_LINE, "The line is not valid."),
    S(VI_ERROR_FILE_ACCESS, "The file could not be accessed."),
    S(VI_ERROR_FILE_IO, "File input/output error."),
    S(VI_ERROR_NSUP_LINE, "The line is not supported."),
    S(VI_ERROR_NSUP_MECH, "The mechanism is not supported."),
    S(VI_ERROR_INTF_NUM_NCONFIG, "The interface number is not configured."),
    S(VI_ERROR_CONN_LOST, "The connection was lost."),
    S(VI_ERROR_MACHINE_NAVAIL, "The remote machine is not available."),
    S(VI_ERROR_NPERMISSION, "Permission denied."),
};
#undef S

struct AttributeName {
  ViAttr id;
  const char* name;
};

#define A(id) {id, #id}
constexpr AttributeName attributes[] = {
    A(VI_ATTR_RSRC_CLASS),
    A(VI_ATTR_RSRC_NAME),
    A(VI_ATTR_RSRC_IMPL_VERSION),
    A(VI_ATTR_RSRC_LOCK_STATE),
    A(VI_ATTR_MAX_QUEUE_LENGTH),
    A(KELOX_ATTR_IO_OBSERVER),
    A(KELOX_ATTR_FIND_ALIASES),
    A(KELOX_ATTR_FIND_INSTRUMENT),
    A(KELOX_ATTR_FIND_HOSTNAME),
    A(KELOX_ATTR_FIND_HOST_ADDR),
    A(KELOX_ATTR_FIND_WEB_PORT),
    A(KELOX_ATTR_FIND_MANF_NAME),
    A(KELOX_ATTR_FIND_MODEL_NAME),
    A(KELOX_ATTR_FIND_SERIAL_NUM),
    A(KELOX_ATTR_FIND_FIRMWARE_REV),
    A(VI_ATTR_EVENT_TYPE),
    A(VI_ATTR_JOB_ID),
    A(VI_ATTR_STATUS),
    A(VI_ATTR_RET_COUNT_32),
    A(VI_ATTR_BUFFER),
    A(VI_ATTR_RET_COUNT_64),
    A(VI_ATTR_OPER_NAME),
    A(VI_ATTR_USER_DATA_32),
    A(VI_ATTR_USER_DATA_64),
    A(VI_ATTR_SEND_END_EN),
    A(VI_ATTR_TERMCHAR),
    A(VI_ATTR_TMO_VALUE),
    A(VI_ATTR_IO_PROT),
    A(VI_ATTR_ASRL_BAUD),
    A(VI_ATTR_ASRL_DATA_BITS),
    A(VI_ATTR_ASRL_PARITY),
    A(VI_ATTR_ASRL_STOP_BITS),
    A(VI_ATTR_ASRL_FLOW_CNTRL),
    A(VI_ATTR_RD_BUF_OPER_MODE),
    A(VI_ATTR_RD_BUF_SIZE),
    A(VI_ATTR_WR_BUF_OPER_MODE),
    A(VI_ATTR_WR_BUF_SIZE),
    A(VI_ATTR_SUPPRESS_END_EN),
    A(VI_ATTR_TERMCHAR_EN),
    A(VI_ATTR_ASRL_AVAIL_NUM),
    A(VI_ATTR_ASRL_END_IN),
    A(VI_ATTR_ASRL_END_OUT),
    A(VI_ATTR_RM_SESSION),
    A(VI_ATTR_RSRC_SPEC_VERSION),
    A(VI_ATTR_INTF_TYPE),
    A(VI_ATTR_RSRC_MANF_NAME),
    A(VI_ATTR_RSRC_MANF_ID),
    A(VI_ATTR_INTF_NUM),
    A(VI_ATTR_INTF_INST_NAME),
    A(VI_ATTR_TCPIP_ADDR),
    A(VI_ATTR_TCPIP_HOSTNAME),
    A(VI_ATTR_TCPIP_PORT),
    A(VI_ATTR_TCPIP_NODELAY),
    A(VI_ATTR_TCPIP_KEEPALIVE),
    A(VI_ATTR_GPIB_PRIMARY_ADDR),
    A(VI_ATTR_GPIB_SECONDARY_ADDR),
    A(VI_ATTR_GPIB_READDR_EN),
    A(VI_ATTR_GPIB_REN_STATE),
    A(VI_ATTR_GPIB_UNADDR_EN),
    A(VI_ATTR_MANF_ID),
    A(VI_ATTR_MODEL_CODE),
    A(VI_ATTR_MANF_NAME),
    A(VI_ATTR_MODEL_NAME),
    A(VI_ATTR_4882_COMPLIANT),
    A(VI_ATTR_USB_SERIAL_NUM),
    A(VI_ATTR_USB_INTFC_NUM),
    A(VI_ATTR_USB_PROTOCOL),
    A(VI_ATTR_USER_DATA),
    A(VI_ATTR_USER_DATA),
};
#undef A

}  // namespace

const StatusInfo* findStatus(ViStatus code) {
  for (const StatusInfo& s : statuses) {
    if (s.code == code) return &s;
  }
  return nullptr;
}

std::span<const StatusInfo> allStatuses() { return statuses; }

const char* attributeName(ViAttr id) {
  for (const AttributeName& a : attributes) {
    if (a.id == id) return a.name;
  }
  return nullptr;
}

}  // namespace kelox::visa
