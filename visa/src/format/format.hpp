// The format engine behind viPrintf, viScanf, viQueryf, viSPrintf and
// viSScanf: printf-style and scanf-style conversions over an abstract byte
// sink and source, so that the same engine serves sessions and caller buffers.
// Numbers are formatted and parsed without the process locale.
#pragma once

#include <visa.h>

#include <cstdarg>
#include <cstddef>

namespace kelox::visa::format {

// Where formatted output goes.
class Sink {
 public:
  virtual ~Sink() = default;
  // Appends bytes to the message being built.
  virtual ViStatus put(const char* data, std::size_t count) = 0;
  // The format wrote a line feed (already passed to put): the message ends
  // here and is flushed with END.
  virtual ViStatus endOfMessage() = 0;
};

// Where scanned input comes from: the bytes of one message.
class Source {
 public:
  virtual ~Source() = default;
  // The next byte without consuming it, in *byte (0..255), or -1 in *byte
  // once the message has ended (END or termination character consumed and
  // nothing buffered). May read from the device; a time-out or a lost
  // connection comes back as that error status.
  virtual ViStatus peek(int* byte) = 0;
  // Consumes the byte that peek returned.
  virtual void consume() = 0;
};

// printf-style formatting of format with the arguments in *args.
// VI_ERROR_INV_FMT for a malformed conversion, VI_ERROR_NSUP_FMT for one the
// engine does not support; errors of the sink pass through.
ViStatus print(Sink& sink, const char* format, va_list* args) noexcept;

// scanf-style scanning. A literal or conversion that does not match stops the
// scan and leaves the remaining arguments untouched (still VI_SUCCESS); every
// destination write is bounded by its width or its # size.
ViStatus scan(Source& source, const char* format, va_list* args) noexcept;

namespace detail {
// scan() without its shortcut for "%ld" (for the tests that compare the two).
ViStatus scanGeneral(Source& source, const char* format, va_list* args) noexcept;
}  // namespace detail

}  // namespace kelox::visa::format
