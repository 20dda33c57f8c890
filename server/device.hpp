// The instrument a protocol server serves, as every server sees it: a
// message in, a reply out, the status byte, device clear, trigger,
// remote/local, service requests, and who it is. The raw-socket, VXI-11 and
// HiSLIP servers keep their own per-client state (links, sessions, message
// ids, locks) and call a device only for these.
//
// Devices: the simulated supply (kelox-sim), a session of the bundled VISA
// on any resource it opens (the gateway, kelox serve), a recorded session
// (kelox-sim --replay).
//
// Threading: a server runs on an event loop (an Executor) and never waits
// for a device. Every request returns at once; its completion runs later on
// the executor the session was opened with, never inside the call that made
// the request. A device whose work may block (a VISA call) does it on
// threads of its own and posts the completion; the simulated supply does its
// bounded work at once and posts it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace kelox::server {

using Clock = std::chrono::steady_clock;
using Deadline = Clock::time_point;

// The thread a server's event loop runs on. Thread-safe.
class Executor {
 public:
  virtual ~Executor() = default;
  // Runs fn on the executor's thread, after whatever runs there now returns.
  virtual void post(std::function<void()> fn) = 0;
  // The same, not before `when`.
  virtual void postAt(Deadline when, std::function<void()> fn) = 0;
};

// How a request ended. Each server maps these onto its protocol's errors.
enum class Outcome {
  ok,
  timedOut,     // the deadline passed first (a read may still carry bytes)
  cleared,      // a device clear of this session ended it
  cancelled,    // cancel() ended it (VXI-11 device_abort, the client went)
  lost,         // the device is gone (the gateway's upstream connection)
  ioError,      // the device refused or failed it
  unsupported,  // this device has no such operation
};

struct ReadResult {
  Outcome outcome = Outcome::ok;
  std::string bytes;
  bool end = false;       // the message ends with these bytes
  bool termChar = false;  // the read stopped after the termination character
};

// Who the device says it is (the *IDN? fields), for announcements and the
// LXI identification document.
struct Identity {
  std::string manufacturer, model, serialNumber, firmwareRevision;
};

// One client's session with the device (a raw-socket connection, a VXI-11
// link, a HiSLIP session). Used from its executor's thread only.
//
// At most one of write, read and trigger is under way at a time;
// readStatusByte, clear and remoteLocal may be asked while one is.
// Destroying the session abandons what it has under way: no completion of
// it runs after the destructor has returned.
class DeviceSession {
 public:
  virtual ~DeviceSession() = default;

  // Bytes of a message; `end` when the message ends with them (END, EOI,
  // HiSLIP DataEnd). A message may come in several pieces.
  virtual void write(std::string bytes, bool end, Deadline deadline,
                     std::function<void(Outcome)> done) = 0;
  // Up to `max` bytes of the reply, stopping after `termChar` when it is a
  // byte's value (-1: none). Bytes past `max` stay for the next read. At the
  // deadline: timedOut with whatever has arrived.
  virtual void read(std::size_t max, int termChar, Deadline deadline,
                    std::function<void(ReadResult)> done) = 0;
  // The status byte as this session sees it: a service request the device
  // raised is reported (bit 6) once to each session, by its first read.
  virtual void readStatusByte(Deadline deadline,
                              std::function<void(Outcome, std::uint8_t)> done) = 0;
  // Device clear: this session's unread input and output are dropped, a
  // read under way ends with `cleared`, and the instrument is cleared.
  virtual void clear(Deadline deadline, std::function<void(Outcome)> done) = 0;
  // A group execute trigger (HiSLIP Trigger, VXI-11 device_trigger).
  virtual void trigger(Deadline deadline, std::function<void(Outcome)> done) = 0;
  // Remote/local as viGpibControlREN's modes (VI_GPIB_REN_*, 0..6), which
  // is also HiSLIP's AsyncRemoteLocalControl code; VXI-11 device_remote is
  // 1 (assert), device_local 6 (address and go to local).
  virtual void remoteLocal(int renMode, Deadline deadline, std::function<void(Outcome)> done) = 0;
  // Ends the write, read or trigger under way with `cancelled`, soon.
  virtual void cancel() = 0;

  // Whether a reply to what was written is still to come (the device has
  // it queued, or delayed). A server that hands out replies in the order of
  // the messages (HiSLIP) holds the next message until it has read that
  // reply. The default, false, suits a device that cannot tell (a VISA
  // session): the server then ends a read under way (cancel) when the next
  // message comes.
  virtual bool awaitingReply() const { return false; }
  // Whether the device asks for this client's connection to be closed (the
  // simulator's drop fault). A server looks after each completion: it sends
  // what that completion carried, then closes the connection.
  virtual bool hangUp() const { return false; }
  // The client went without closing this session: its connection was reset
  // or timed out (or, over VXI-11, closed without destroy_link). Called once,
  // just before the session is destroyed; a session its client closed is
  // destroyed without it. (The gateway's --off-when-abandoned hears of it.)
  virtual void abandoned() {}
};

class Device {
 public:
  virtual ~Device() = default;
  virtual Identity identity() const = 0;
  // A new session whose completions run on `loop`, or null when the device
  // takes no more: the server then refuses the client (closes its
  // connection, or refuses the link or session). `serviceRequest` runs on `loop` each time the device asks
  // for service, with the status byte when the device knows it (bit 6 set),
  // else 0x40.
  virtual std::unique_ptr<DeviceSession> open(Executor& loop,
                                              std::function<void(std::uint8_t)> serviceRequest) = 0;
};

}  // namespace kelox::server
