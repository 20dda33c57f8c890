// The recorder: the sessions opened while a recording file is set record
// every exchange into it, one JSON Lines record each, written whole with one
// write() to a file opened for appending (protocols/recording/, the format;
// docs/recording.md). The file is named by KELOX_VISA_RECORD, read once when
// the library loads, or by KELOX_ATTR_RECORD set on a resource manager
// (kelox_visa_io.h); a session keeps the file it opened with until it
// closes. Several sessions and processes may append to one file: a record
// never mixes with another.
//
// A session's Tap gathers what its call under way moved on the wire
// (MessageIo adds the bytes sent and received, with END), and the operation
// wrapper writes the call's record from it (writeCall) before it lets go of
// the session. Only instrument messages reach a tap: never a protocol's own
// bytes (a HiSLIP SASL exchange, a lock's access key).
//
// With no recording file the calls pay nothing beyond the trace's one test
// (trace::on(), whose word holds trace::recording while any file is open)
// and a null tap.
#pragma once

#include <visa.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace kelox::visa {
namespace trace {
class Call;
}

namespace record {

class File;  // one open recording file

class Tap {
 public:
  Tap(std::shared_ptr<File> file, unsigned number, std::string resource);
  ~Tap();
  Tap(const Tap&) = delete;
  Tap& operator=(const Tap&) = delete;

  // The bytes of the call under way as they went on the wire (end: with the
  // interface's END), and as they came (end: the message's END came with the
  // last of them). Each way keeps at most recording::maxRecordedBytes.
  void sent(const void* data, std::size_t n, bool end) noexcept;
  void received(const void* data, std::size_t n, bool end) noexcept;

 private:
  friend struct Writer;
  std::shared_ptr<File> file_;
  const unsigned number_;
  const std::string resource_;  // escaped for the records
  std::mutex mutex_;            // one record of this session at a time
  unsigned exchanges_ = 0;      // records written, guarded by mutex_
  std::string sent_, got_;
  std::size_t sentCount_ = 0, gotCount_ = 0;
  bool sentEnd_ = false, gotEnd_ = false;
};

// What a call record says besides the tap's bytes.
struct CallFacts {
  std::string_view op;  // recording::op*
  std::chrono::steady_clock::time_point start;
  ViStatus status = VI_SUCCESS;
  int statusByte = -1;      // viReadSTB's value
  long mode = -1;           // viGpibControlREN's mode
  std::string_view lock;    // viLock's type: "exclusive" or "shared"
  std::size_t dropped = 0;  // bytes a flush threw away
  bool async = false;       // viReadAsync, viWriteAsync
};

// Writes the call's record with the tap's bytes and empties the tap.
void writeCall(Tap& tap, const CallFacts& facts) noexcept;
// The record of the vi* call t on the session (the wrapper's call): its
// operation by name; calls that the format has no operation for are
// recorded only when they sent buffered bytes (as a flush), a flush only
// when it moved bytes.
void writeCallOf(Tap& tap, const trace::Call& t, ViStatus status) noexcept;
// A service request the transport reported.
void writeEvent(Tap& tap, std::string_view event) noexcept;

// For a session being opened on resource: a tap onto the file that sessions
// record into now, or null when none.
std::unique_ptr<Tap> tapForNewSession(const std::string& resource);
// The record of a viOpen that failed while sessions record, under a number
// of its own.
void writeFailedOpen(std::string_view resource, std::chrono::steady_clock::time_point start,
                     ViStatus status) noexcept;

// KELOX_ATTR_RECORD: sessions opened from now on record into path (null or
// "": none). VI_ERROR_FILE_ACCESS with *why when the file cannot be used.
ViStatus setFile(const char* path, const char** why) noexcept;
// Whether sessions opened now record.
bool recordingNewSessions() noexcept;

}  // namespace record
}  // namespace kelox::visa
