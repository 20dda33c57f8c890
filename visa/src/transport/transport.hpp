// The byte transport under a VISA session, and what a registered transport
// supplies (TransportEntry). A transport only moves bytes and runs the
// operations its interface has; the VISA semantics (termination, END,
// pending input, time-outs, buffers) are written once above it, in io/.
#pragma once

#include <visa.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/deadline.hpp"

namespace kelox::visa {

struct ResourceName;
struct NameParts;

// How an interface marks the end of a message in its input.
enum class InputEnd {
  none,      // no END on this interface (raw TCP)
  termChar,  // the termination character is the END (serial END_IN termchar)
  lastBit,   // a byte with the top data bit set is the END (serial END_IN last bit)
  message,   // the transport says where a message ends (read's *end: VXI-11's END)
};

// A transport attribute value: a number, or text owned by the transport
// (AttrType::bytes: text points at `number` bytes).
struct AttrValue {
  ViAttrState number = 0;
  const char* text = nullptr;
};

// The C type of an attribute: exactly this width is written by viGetAttribute.
enum class AttrType { u8, u16, u32, u64, boolean, text, bytes };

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
  // *got == 0, VI_ERROR_CONN_LOST when the peer has gone, VI_ERROR_IO. With
  // an expired deadline it takes what has arrived without waiting. *end is
  // set when the last byte taken carries the interface's END (only for
  // InputEnd::message; *end is false on entry).
  virtual ViStatus read(ViByte* buffer, std::size_t max, const Deadline& deadline,
                        std::size_t* got, bool* end) = 0;

  // Throws away input that has arrived and not been read, without waiting:
  // one non-blocking system call when nothing is there. Returns the bytes
  // dropped where the transport can tell (0 otherwise).
  virtual std::size_t discardInput() = 0;
  // The same within an operation: a transport whose discard has to ask the
  // device (VXI-11) spends no more than what is left of the deadline.
  virtual std::size_t discardInputWithin(const Deadline&) { return discardInput(); }

  // Waits until queued output has left (drain) or throws it away.
  virtual ViStatus flushOutput(bool discard, const Deadline&) {
    (void)discard;
    return VI_SUCCESS;
  }

  virtual InputEnd inputEnd() const { return InputEnd::none; }

  // Whether a message written makes the input not yet read stale (HiSLIP's
  // synchronized mode: the server interrupts the response it belongs to).
  virtual bool writeEndsUnreadInput() const { return false; }

  // Message-based interfaces (VXI-11) send the read's termination with each
  // read request; called before a message is read.
  virtual void setReadTermination(ViUInt8 termChar, bool enabled) {
    (void)termChar;
    (void)enabled;
  }
  // The top data bit, for InputEnd::lastBit.
  virtual ViUInt8 lastBitMask() const { return 0x80; }

  // Attributes of the entry's attribute table (values already checked
  // against the attribute's width).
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

  // The operations of the interface itself. The defaults are those of a
  // byte stream (SOCKET, serial): viClear throws queued output away; no
  // status byte, trigger, device lock or service request of its own
  // (VI_ERROR_NSUP_OPER; with VI_PROT_4882_STRS the session sends the
  // IEEE 488.2 strings instead).
  virtual ViStatus clear(const Deadline& deadline) { return flushOutput(true, deadline); }
  virtual ViStatus readStatusByte(const Deadline&, ViUInt16*) { return VI_ERROR_NSUP_OPER; }
  virtual ViStatus assertTrigger(ViUInt16 protocol, const Deadline&) {
    (void)protocol;
    return VI_ERROR_NSUP_OPER;
  }
  // A lock held by the device for this link (viLock of an exclusive lock);
  // VI_ERROR_NSUP_OPER: the lock among this process's sessions is all there is.
  virtual ViStatus lockDevice(const Deadline&) { return VI_ERROR_NSUP_OPER; }
  virtual ViStatus unlockDevice() { return VI_ERROR_NSUP_OPER; }
  // The same for a shared lock under its access key (HiSLIP's shared
  // locks hold between processes and machines).
  virtual ViStatus lockShared(std::string_view key, const Deadline&) {
    (void)key;
    return VI_ERROR_NSUP_OPER;
  }
  virtual ViStatus unlockShared() { return VI_ERROR_NSUP_OPER; }
  // Remote or local state of the device (viGpibControlREN).
  virtual ViStatus controlRen(bool remote, const Deadline&) {
    (void)remote;
    return VI_ERROR_NSUP_OPER;
  }
  // The same with the viGpibControlREN mode, for interfaces that tell the
  // modes apart (GPIB: local lockout, go to local); remote as above.
  virtual ViStatus controlRenMode(ViUInt16 mode, bool remote, const Deadline& deadline) {
    (void)mode;
    return controlRen(remote, deadline);
  }
  // Interface clear on a GPIB board (viGpibSendIFC of an INTFC session).
  virtual ViStatus sendInterfaceClear(const Deadline&) { return VI_ERROR_NSUP_OPER; }
  virtual ViStatus enableServiceRequests(bool on) {
    (void)on;
    return VI_ERROR_NSUP_OPER;
  }
  // Why the last call above failed, for the trace, where the status does
  // not say it all (a static text, or null).
  virtual const char* failureReason() const { return nullptr; }
  // What a read that timed out with nothing received says about the peer,
  // where the interface can tell more than the time-out ("no device answers
  // at GPIB address 5"); null otherwise. Valid while the transport lives.
  virtual const char* silenceReason() const { return nullptr; }
  // What the trace line of the call just made should also say (stale
  // responses passed over, say); empty when nothing. Asked only while
  // tracing, once per call: the transport counts from the last time.
  virtual std::string takeNote() { return {}; }

  // Where the transport reports events (a service request), from any
  // thread; set when the session opens.
  std::function<void(ViEventType)> onEvent;

  // Called from another thread: ends the call under way on the device, if
  // the interface can (VXI-11's abort channel), leaving the connection as
  // it is. The default does nothing; the call then ends in its own time.
  virtual void abortCall() {}

  // Called from another thread while an operation may be blocked in this
  // transport, just before the session closes: makes that operation return.
  virtual void interrupt() {}

  virtual void close() = 0;
};

// How a resource name relates to a transport's grammar.
enum class NameMatch {
  notMine,  // another transport's name: try the next entry
  invalid,  // this transport's name, but malformed (VI_ERROR_INV_RSRC_NAME)
  matched,  // parsed; the ResourceName is filled in
};

// Why an open failed: the status viOpen returns and, for the trace, the
// reason in a few words ("connection refused", "no such host" ...).
struct OpenFailure {
  ViStatus status = VI_ERROR_RSRC_NFOUND;
  const char* reason = nullptr;
};

// A reason made up at run time ("port in use by process 1234 (minicom)"),
// kept for this thread until its next one: the trace keeps reasons by
// pointer until the call's line is written.
const char* keepReason(std::string text);

// Session attributes whose defaults depend on the interface.
struct SessionDefaults {
  bool termCharEn = false;
  bool suppressEndEn = false;
};

// An attribute the transport holds (viGetAttribute/viSetAttribute pass it on).
struct TransportAttribute {
  ViAttr id;
  AttrType type;
  bool writable;
};

// What discovery learned of a resource beyond its name: who the instrument
// says it is and where its web page is (LAN announcements). viFindRsrc's
// list keeps it beside each name (kelox_visa_io.h, KELOX_ATTR_FIND_*).
struct FoundDetails {
  // The same text for every name of one instrument; empty: nothing known.
  std::string instrument;
  std::string hostname;  // the announced host name ("psu-7.local"), lower case
  std::string address;   // the address it answered from or announced
  std::uint16_t webPort = 0;  // its _lxi._tcp (else _http._tcp) port; 0: none
  std::string manufacturer, model, serialNumber, firmwareRevision;
};

struct FoundResource {
  std::string name;
  FoundDetails details;
};

// One registered transport (transport/registry.cpp holds the list). Adding
// an interface costs a folder under transport/ and one entry.
struct TransportEntry {
  const char* name;          // "TCPIP SOCKET", for the trace and the README
  const char* prefix;        // the resource names' interface keyword: "TCPIP", "ASRL"
  const char* instanceName;  // VI_ATTR_INTF_INST_NAME
  // The resource-name grammar: board is the text after the prefix ("0" of
  // "TCPIP0"), parts the "::" fields (part 0 is the interface field itself).
  NameMatch (*parse)(std::string_view board, const NameParts& parts, ResourceName* out);
  // Opens the resource before the deadline; null *out and *why on failure.
  // A null open: a name this VISA understands but has no interface for.
  std::unique_ptr<Transport> (*open)(const ResourceName& name, const Deadline& deadline,
                                     OpenFailure* why);
  SessionDefaults defaults;
  std::span<const TransportAttribute> attributes;
  // The resources viFindRsrc lists (appended to *names); null: none.
  void (*discover)(std::vector<std::string>* names);
  // The same, with what was learned of each beyond its name; a transport
  // has this one or the other.
  void (*discoverDescribed)(std::vector<FoundResource>* found) = nullptr;
};

}  // namespace kelox::visa
