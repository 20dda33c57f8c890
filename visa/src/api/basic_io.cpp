// viRead, viWrite, viClear, viReadSTB, viAssertTrigger, viGpibControlREN and
// viGpibSendIFC.
#include "api/operation.hpp"

using namespace kelox::visa;

// The count is zeroed before the session is looked up, so a call refused for a bad handle or
// buffer still leaves a defined 0 in retCnt.
extern "C" ViStatus viRead(ViSession vi, ViPBuf buf, ViUInt32 cnt, ViPUInt32 retCnt) {
  trace::Call t("viRead", vi);
  std::size_t got = 0;
  if (retCnt != nullptr) *retCnt = 0;
  return onInstrument(t, vi, [&](InstrumentCall& call) -> ViStatus {
    if (buf == nullptr && cnt > 0) return VI_ERROR_USER_BUF;
    // Asking for nothing counts as having reached the requested count. It returns without touching
    // the device, and a null buffer is accepted in this case.
    if (cnt == 0) return VI_SUCCESS_MAX_CNT;
    const ViStatus status = call.io().read(buf, cnt, call.deadline(), &got);
    // Stored whatever the status is, so a read that fails part way still tells the caller how many
    // bytes arrived.
    if (retCnt != nullptr) *retCnt = static_cast<ViUInt32>(got);
    t.bytes(buf, got, trace::received);
    return status;
  });
}

// Works like viRead with one difference: a zero cnt is not answered here but still handed to
// write().
extern "C" ViStatus viWrite(ViSession vi, ViConstBuf buf, ViUInt32 cnt, ViPUInt32 retCnt) {
  trace::Call t("viWrite", vi);
  std::size_t written = 0;
  if (retCnt != nullptr) *retCnt = 0;
  return onInstrument(t, vi, [&](InstrumentCall& call) -> ViStatus {
    if (buf == nullptr && cnt > 0) return VI_ERROR_USER_BUF;
    const ViStatus status = call.io().write(buf, cnt, true, call.deadline(), &written);
    if (retCnt != nullptr) *retCnt = static_cast<ViUInt32>(written);
    t.bytes(buf, written, trace::sent);
    return status;
  });
}

extern "C" ViStatus viClear(ViSession vi) {
  trace::Call t("viClear", vi);
  return onInstrument(t, vi, [&](InstrumentCall& call) { return call.io().clear(call.deadline()); });
}

extern "C" ViStatus viAssertTrigger(ViSession vi, ViUInt16 protocol) {
  trace::Call t("viAssertTrigger", vi);
  return onInstrument(t, vi, [&](InstrumentCall& call) -> ViStatus {
    MessageIo& io = call.io();
    if (io.settings.ioProt != VI_PROT_4882_STRS) {
      return call.session().transport->assertTrigger(protocol, call.deadline());
    }
    // A text command has no way to carry another trigger protocol, so only the default one is
    // accepted on this path.
    if (protocol != VI_TRIG_PROT_DEFAULT) return VI_ERROR_INV_PROT;
    return io.sendCommand("*TRG\n", call.deadline());
  });
}

namespace {

// The status byte of a "*STB?" reply line: 0..255 after optional blanks and '+'.
ViStatus parseStatusByte(const ViByte* reply, std::size_t got, ViUInt16* status) {
  // For "+16\n" the sign is skipped, the digits give 1 and then 16, and the newline ends the loop.
  // What follows the digits is not looked at.
  unsigned value = 0;
  std::size_t i = 0;
  while (i < got && (reply[i] == ' ' || reply[i] == '+')) ++i;
  const std::size_t digits = i;
  // Stopping once value passes 255 keeps a long run of digits from overflowing: "2560" stops at
  // 256 and is refused below.
  while (i < got && reply[i] >= '0' && reply[i] <= '9' && value <= 255) {
    value = value * 10 + (reply[i++] - '0');
  }
  // i still equal to digits means there was no digit, as in an empty reply or "-1". The caller's
  // status is then left alone.
  if (i == digits || value > 255) return VI_ERROR_IO;
  *status = static_cast<ViUInt16>(value);
  return VI_SUCCESS;
}

}  // namespace

extern "C" ViStatus viReadSTB(ViSession vi, ViPUInt16 status) {
  trace::Call t("viReadSTB", vi);
  return onInstrument(t, vi, [&](InstrumentCall& call) -> ViStatus {
    MessageIo& io = call.io();
    if (io.settings.ioProt != VI_PROT_4882_STRS) {
      // The interface's own status byte read (it checks status for null).
      const ViStatus st = call.session().transport->readStatusByte(call.deadline(), status);
      if (st >= VI_SUCCESS && status != nullptr) t.value(*status);
      return st;
    }
    // Checked before anything is sent, so a bad pointer does not leave a "*STB?" reply waiting for
    // the next read.
    if (status == nullptr) return VI_ERROR_USER_BUF;
    ViStatus st = io.sendCommand("*STB?\n", call.deadline());
    if (st < VI_SUCCESS) return st;
    ViByte reply[32];
    std::size_t got = 0;
    // Command and reply share the call's one deadline; the reply does not get a fresh timeout.
    st = io.readLine(reply, sizeof reply, call.deadline(), &got);
    if (st < VI_SUCCESS) return st;
    if (st != VI_SUCCESS_TERM_CHAR) return VI_ERROR_IO;  // not a status byte line
    st = parseStatusByte(reply, got, status);
    if (st == VI_SUCCESS) t.value(*status);
    return st;
  });
}

extern "C" ViStatus viGpibControlREN(ViSession vi, ViUInt16 mode) {
  trace::Call t("viGpibControlREN", vi);
  t.number(mode);
  return onInstrument(t, vi, [&](InstrumentCall& call) -> ViStatus {
    // Modes that assert REN set remote; the deassert and go-to-local modes leave it false. The
    // transport receives both, the exact mode and this summary.
    bool remote = false;
    switch (mode) {
      case VI_GPIB_REN_ASSERT:
      case VI_GPIB_REN_ASSERT_ADDRESS:
      case VI_GPIB_REN_ASSERT_LLO:
      case VI_GPIB_REN_ASSERT_ADDRESS_LLO:
        remote = true;
        break;
      case VI_GPIB_REN_DEASSERT:
      case VI_GPIB_REN_DEASSERT_GTL:
      case VI_GPIB_REN_ADDRESS_GTL:
        break;
      default:
        return VI_ERROR_INV_MODE;
    }
    return call.session().transport->controlRenMode(mode, remote, call.deadline());
  });
}

extern "C" ViStatus viGpibSendIFC(ViSession vi) {
  trace::Call t("viGpibSendIFC", vi);
  return onInstrument(t, vi, [&](InstrumentCall& call) -> ViStatus {
    return call.session().transport->sendInterfaceClear(call.deadline());
  });
}
