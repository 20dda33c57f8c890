// The byte transport under a VISA session. A transport only moves bytes; the
// VISA semantics (termination, END, pending input, time-outs, buffers) are
// written once above it, in basic_io.cpp and buffers.cpp.
#pragma once

#include <visa.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "deadline.hpp"

namespace kvisa {

struct ResourceName;

// How an interface marks the end of a message in its input.
enum class InputEnd {
  none,      // no END on this interface (raw TCP)
  termChar,  // the termination character is the END (serial END_IN termchar)
  lastBit,   // a byte with the top data bit set is the END (serial END_IN last bit)
};

// A transport attribute value: a number, or text owned by the transport.
struct AttrValue {
  ViAttrState number = 0;
  const char* text = nullptr;
};

class Transport {
 public:
  virtual ~Transport() = default;

  // Sends all count bytes before the deadline. end asks for the interface's
  // END with the last byte (termChar for interfaces that mark END with it).
  // *written holds the bytes sent, on error too.
  virtual ViStatus write(const ViByte* data, std::size_t count, bool end, ViUInt8 termChar,
                         const Deadline& deadline, std::size_t* written) = 0;

  // Waits until at least one byte is available or the deadline passes, then
  // takes up to max bytes: VI_SUCCESS with *got > 0, VI_ERROR_TMO with
  // *got == 0, VI_ERROR_CONN_LOST when the peer has gone, VI_ERROR_IO.
  virtual ViStatus read(ViByte* buffer, std::size_t max, const Deadline& deadline,
                        std::size_t* got) = 0;

  // Throws away input that has arrived and not been read.
  virtual void discardInput() = 0;

  // Waits until queued output has left (drain) or throws it away.
  virtual ViStatus flushOutput(bool discard, const Deadline&) {
    (void)discard;
    return VI_SUCCESS;
  }

  virtual InputEnd inputEnd() const { return InputEnd::none; }
  // The top data bit, for InputEnd::lastBit.
  virtual ViUInt8 lastBitMask() const { return 0x80; }

  // Attributes this transport owns (VI_ERROR_NSUP_ATTR for the others).
  // Values are already checked against the attribute's width.
  virtual ViStatus getAttribute(ViAttr attr, AttrValue* value) const {
    (void)attr;
    (void)value;
    return VI_ERROR_NSUP_ATTR;
  }
  virtual ViStatus setAttribute(ViAttr attr, ViAttrState value) {
    (void)attr;
    (void)value;
    return VI_ERROR_NSUP_ATTR;
  }

  // Message-based interfaces (VXI-11) send the read's termination with each
  // read request; called before a message is read.
  virtual void setReadTermination(ViUInt8 termChar, bool enabled) {
    (void)termChar;
    (void)enabled;
  }
  // Whether the last read() delivered the device's END with its bytes.
  virtual bool lastReadEnded() const { return false; }

  // Device operations of interfaces that carry them (VXI-11); the others
  // answer VI_ERROR_NSUP_OPER and the VISA layer does what the interface allows.
  enum class DeviceCall { clear, trigger, remote, local };
  virtual ViStatus deviceCall(DeviceCall call, const Deadline& deadline) {
    (void)call;
    (void)deadline;
    return VI_ERROR_NSUP_OPER;
  }
  virtual ViStatus readStatusByte(ViUInt16* stb, const Deadline& deadline) {
    (void)stb;
    (void)deadline;
    return VI_ERROR_NSUP_OPER;
  }
  // The device's own lock, which keeps other clients (other processes) out;
  // waits up to lockTimeoutMs for it. Interfaces without one lock nothing.
  virtual ViStatus lockDevice(ViUInt32 lockTimeoutMs, const Deadline& deadline) {
    (void)lockTimeoutMs;
    (void)deadline;
    return VI_SUCCESS;
  }
  virtual ViStatus unlockDevice(const Deadline& deadline) {
    (void)deadline;
    return VI_SUCCESS;
  }

  // Called from another thread while an operation may be blocked in this
  // transport, just before the session closes: makes that operation return.
  virtual void interrupt() {}

  virtual void close() = 0;
};

// TCPIP SOCKET (tcpip_socket.cpp): connects before the deadline.
std::unique_ptr<Transport> openTcpipSocket(const ResourceName& name, const Deadline& deadline,
                                           ViStatus* status);

// A blocking TCP connection with TCP_NODELAY, made before the deadline: the
// descriptor, or -1 with *status VI_ERROR_RSRC_NFOUND (nothing there),
// VI_ERROR_TMO or VI_ERROR_SYSTEM_ERROR. Shared by the TCP-based transports.
int connectTcp(const std::string& host, ViUInt16 port, bool ipv6Literal, const Deadline& deadline,
               ViStatus* status);
// The numeric address of a connected socket's peer.
std::string numericAddress(int fd);

// TCPIP INSTR (transport/vxi11): port mapper, core channel, create_link.
std::unique_ptr<Transport> openVxi11(const ResourceName& name, const Deadline& deadline,
                                     ViStatus* status);

// ASRL INSTR (serial.cpp): opens the port exclusively, in raw mode.
std::unique_ptr<Transport> openSerial(const ResourceName& name, ViStatus* status);

// The canonical names of the serial ports present on this machine.
std::vector<std::string> presentSerialResources();

}  // namespace kvisa
