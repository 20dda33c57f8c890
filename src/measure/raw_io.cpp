// Raw text to and from the instrument, straight through VISA on the driver's
// own session: nothing added but the write's line feed, no status check.
#include <kelox_32.h>

// The text and one line feed, as it is (a text that already ends in a line
// feed goes out with two). A NULL text is refused with nothing sent.
ViStatus _VI_FUNC kelox_writeInstrData(ViSession instrSession, ViConstString writeBuffer) noexcept {
  if (writeBuffer == nullptr) return VI_ERROR_PARAMETER2;
  return viPrintf(instrSession, "%s\n", writeBuffer);
}

// At most numberBytesToRead bytes, no terminator added. The count is 0 until
// a read succeeds; a negative count or a NULL buffer is refused unread.
ViStatus _VI_FUNC kelox_readInstrData(ViSession instrSession, ViInt32 numberBytesToRead,
                                      ViChar readBuffer[], ViInt32* numbytesRead) noexcept {
  if (numbytesRead != nullptr) *numbytesRead = 0;
  if (numberBytesToRead < 0) return VI_ERROR_PARAMETER2;
  if (readBuffer == nullptr) return VI_ERROR_PARAMETER3;

  ViUInt32 received = 0;
  const ViStatus status = viRead(instrSession, reinterpret_cast<ViPBuf>(readBuffer),
                                 static_cast<ViUInt32>(numberBytesToRead), &received);
  if (status < VI_SUCCESS) return status;
  if (numbytesRead != nullptr) *numbytesRead = static_cast<ViInt32>(received);
  return status;
}
