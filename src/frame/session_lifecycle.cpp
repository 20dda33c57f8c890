// Opening and closing a session: kelox_init, kelox_close and their helpers.
#include "frame/session_lifecycle.hpp"

#include <clocale>
#include <cstdint>
#include <cstring>
#include <new>

#include "frame/session_record.hpp"
#include "frame/settings.hpp"

namespace {

constexpr ViUInt32 ioTimeoutMs = 10000;
constexpr ViUInt32 formattedBufferSize = 4000;
constexpr ViUInt32 identificationCapacity = 2048;
constexpr const char* expectedManufacturer = "TARVELL-OSTRANIK";
constexpr std::size_t manufacturerLength = 16;

struct AttributeStep {
  ViAttr attribute;
  ViAttrState value;
};

// After the record and the buffers: the written I/O settings, then the
// termination character, since replies are lines and a raw socket has no
// other way to show where one ends.
constexpr AttributeStep ioAttributes[] = {
    {VI_ATTR_WR_BUF_OPER_MODE, VI_FLUSH_ON_ACCESS},
    {VI_ATTR_RD_BUF_OPER_MODE, VI_FLUSH_ON_ACCESS},
    {VI_ATTR_SEND_END_EN, VI_TRUE},
    {VI_ATTR_TERMCHAR, '\n'},
    {VI_ATTR_TERMCHAR_EN, VI_TRUE},
};

// Record, time-out, buffers and I/O attributes, in this order. The record is
// deleted here when it could not be attached (nothing else could find it).
ViStatus configureSession(ViSession vi, SessionRecord* record) noexcept {
  ViStatus status = viSetAttribute(
      vi, VI_ATTR_USER_DATA, static_cast<ViAttrState>(reinterpret_cast<std::uintptr_t>(record)));
  if (status < VI_SUCCESS) {
    delete record;
    return status;
  }
  status = viSetAttribute(vi, VI_ATTR_TMO_VALUE, ioTimeoutMs);
  if (status < VI_SUCCESS) return status;
  status = viSetBuf(vi, VI_READ_BUF | VI_WRITE_BUF, formattedBufferSize);
  if (status < VI_SUCCESS) return status;
  for (const AttributeStep& step : ioAttributes) {
    status = viSetAttribute(vi, step.attribute, step.value);
    if (status < VI_SUCCESS) return status;
  }
  return status;
}

// The manufacturer field of "*IDN?" must begin with the expected name.
ViStatus checkIdentification(ViSession vi) noexcept {
  ViChar manufacturer[identificationCapacity] = {};
  const ViStatus status = viQueryf(vi, "*IDN?\n", "%*[^ ] %2047[^,],%*[\r\n]", manufacturer);
  if (status < VI_SUCCESS) return status;
  if (std::strncmp(manufacturer, expectedManufacturer, manufacturerLength) != 0)
    return VI_ERROR_FAIL_ID_QUERY;
  return status;
}

}  // namespace

ViStatus kelox_applyInitDefaults(ViSession vi) noexcept {
  SessionRecord* record = nullptr;
  const ViStatus status = kelox_getSessionRecord(vi, &record);
  if (status < VI_SUCCESS) return status;
  if (record == nullptr) return VI_ERROR_PARAMETER1;
  record->stateChecking = VI_TRUE;
  std::strncpy(record->driverRevision, kelox_driverRevisionText, kelox_driverRevisionCapacity - 1);
  record->driverRevision[kelox_driverRevisionCapacity - 1] = '\0';
  return status;
}

ViStatus kelox_abortInit(ViSession rmSession, ViSession* instrSession, ViStatus status) noexcept {
  if (instrSession != nullptr && *instrSession != VI_NULL) {
    SessionRecord* record = nullptr;
    if (kelox_getSessionRecord(*instrSession, &record) >= VI_SUCCESS && record != nullptr) {
      viSetAttribute(*instrSession, VI_ATTR_USER_DATA, 0);
      delete record;
    }
    viClose(*instrSession);
  }
  viClose(rmSession);
  if (instrSession != nullptr) *instrSession = VI_NULL;
  return status;
}

// Exported functions are declared by the C header, which cannot say
// noexcept; their bodies call only noexcept code and C functions.
ViStatus _VI_FUNC kelox_init(ViConstRsrc resourceName, ViBoolean idQuery, ViBoolean resetDevice,
                             ViSession* instrSession) noexcept {
  std::setlocale(LC_ALL, "C");
  if (kelox_isInvalidBoolean(idQuery)) return VI_ERROR_PARAMETER2;
  if (kelox_isInvalidBoolean(resetDevice)) return VI_ERROR_PARAMETER3;
  // Nowhere to put the session: refuse before anything is opened.
  if (instrSession == nullptr) return VI_ERROR_PARAMETER4;

  ViSession rmSession = VI_NULL;
  ViStatus status = viOpenDefaultRM(&rmSession);
  if (status < VI_SUCCESS) {
    *instrSession = VI_NULL;
    return status;
  }
  status = viOpen(rmSession, resourceName, VI_LOAD_CONFIG, 0, instrSession);
  if (status < VI_SUCCESS) {
    viClose(rmSession);
    *instrSession = VI_NULL;
    return status;
  }

  // From here on every failure releases the record and both sessions.
  SessionRecord* record = new (std::nothrow) SessionRecord{};
  if (record == nullptr) return kelox_abortInit(rmSession, instrSession, VI_ERROR_ALLOC);
  status = configureSession(*instrSession, record);
  if (status < VI_SUCCESS) return kelox_abortInit(rmSession, instrSession, status);

  if (idQuery == VI_TRUE) {
    status = checkIdentification(*instrSession);
    if (status < VI_SUCCESS) return kelox_abortInit(rmSession, instrSession, status);
  }
  if (resetDevice == VI_TRUE) {
    status = kelox_reset(*instrSession);
    if (status < VI_SUCCESS) return kelox_abortInit(rmSession, instrSession, status);
    status = kelox_applyInitDefaults(*instrSession);
    if (status < VI_SUCCESS) return kelox_abortInit(rmSession, instrSession, status);
  }
  return status;
}

ViStatus _VI_FUNC kelox_close(ViSession instrSession) noexcept {
  ViSession rmSession = VI_NULL;
  ViStatus status = viGetAttribute(instrSession, VI_ATTR_RM_SESSION, &rmSession);
  if (status < VI_SUCCESS) return status;
  SessionRecord* record = nullptr;
  status = kelox_getSessionRecord(instrSession, &record);
  if (status < VI_SUCCESS) return status;

  if (record != nullptr) {
    viSetAttribute(instrSession, VI_ATTR_USER_DATA, 0);
    delete record;
  }
  status = viClose(instrSession);
  viClose(rmSession);
  return status;
}
