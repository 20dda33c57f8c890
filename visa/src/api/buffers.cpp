// viSetBuf and viFlush.
#include "api/operation.hpp"

using namespace kelox::visa;

namespace {

constexpr ViUInt16 knownFlushBits = VI_READ_BUF | VI_WRITE_BUF | VI_READ_BUF_DISCARD |
                                    VI_WRITE_BUF_DISCARD | VI_IO_IN_BUF | VI_IO_OUT_BUF |
                                    VI_IO_IN_BUF_DISCARD | VI_IO_OUT_BUF_DISCARD;

// Two flags for the same buffer in one viFlush are refused.
bool twoForOneBuffer(ViUInt16 mask) {
  auto both = [mask](ViUInt16 a, ViUInt16 b) { return (mask & a) && (mask & b); };
  return both(VI_READ_BUF, VI_READ_BUF_DISCARD) || both(VI_WRITE_BUF, VI_WRITE_BUF_DISCARD) ||
         both(VI_IO_IN_BUF, VI_IO_IN_BUF_DISCARD) || both(VI_IO_OUT_BUF, VI_IO_OUT_BUF_DISCARD);
}

}  // namespace

extern "C" ViStatus viSetBuf(ViSession vi, ViUInt16 mask, ViUInt32 size) {
  trace::Call t("viSetBuf", vi);
  t.number(mask);
  return onInstrument(t, vi, [&](InstrumentCall& call) -> ViStatus {
    constexpr ViUInt16 known = VI_READ_BUF | VI_WRITE_BUF | VI_IO_IN_BUF | VI_IO_OUT_BUF;
    if (mask == 0 || (mask & ~known) != 0) return VI_ERROR_INV_MASK;
    const ViStatus status = call.io().setBufferSizes(mask, size, call.deadline());
    if (status < VI_SUCCESS) return status;
    // The kernel sizes the low-level buffers of sockets and ports itself.
    return (mask & (VI_IO_IN_BUF | VI_IO_OUT_BUF)) ? VI_WARN_NSUP_BUF : VI_SUCCESS;
  });
}

// viFlush(VI_IO_IN_BUF_DISCARD), with or without VI_READ_BUF_DISCARD, is the
// drain before a query: it throws away what has arrived without waiting (one
// non-blocking system call when nothing is there), and the trace says how
// many bytes went where the transport can tell; with nothing there, it says
// nothing.
extern "C" ViStatus viFlush(ViSession vi, ViUInt16 mask) {
  trace::Call t("viFlush", vi);
  t.number(mask);
  std::size_t dropped = 0;
  return onInstrument(t, vi, [&](InstrumentCall& call) -> ViStatus {
    if (mask == 0 || (mask & ~knownFlushBits) != 0 || twoForOneBuffer(mask)) {
      return VI_ERROR_INV_MASK;
    }
    const ViStatus status = call.io().flush(mask, call.deadline(), &dropped);
    if (mask & (VI_IO_IN_BUF | VI_IO_IN_BUF_DISCARD | VI_READ_BUF_DISCARD)) {
      t.reason("input discarded");
      t.value(dropped);
    }
    // A flush that sends nothing and found nothing to discard is no event.
    constexpr ViUInt16 sends = VI_WRITE_BUF | VI_IO_OUT_BUF;
    if (status == VI_SUCCESS && dropped == 0 && (mask & sends) == 0) t.omit();
    return status;
  });
}
