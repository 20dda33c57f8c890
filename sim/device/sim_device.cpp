#include "device/sim_device.hpp"

#include <algorithm>
#include <cmath>
#include <deque>
#include <optional>
#include <utility>

#include "core/identity.hpp"
#include "core/line_splitter.hpp"
#include "core/simulator.hpp"

namespace kelox::sim {

using server::Clock;
using server::Deadline;
using server::printable;
using server::ReadResult;
namespace srv = kelox::server;

namespace {

// Lines one session runs per turn of the loop before the others get theirs.
constexpr int linesPerTurn = 8;
// Status byte bits the simulator reports.
constexpr std::uint8_t stbMessageAvailable = 0x10, stbServiceRequest = 0x40;
// The event timer never fires more often than this (a run of 1 ms steps at
// --time-scale 1000 would otherwise keep the loop busy for nothing).
constexpr auto shortestEventWait = std::chrono::milliseconds(1);

}  // namespace

class SimSession final : public srv::DeviceSession {
 public:
  SimSession(SimDevice& device, srv::Executor& loop, std::function<void(std::uint8_t)> srq, int id,
             Simulator& sim)
      : device_(device),
        loop_(loop),
        serviceRequest_(std::move(srq)),
        tag_("[" + device.name_ + std::to_string(id) + "] "),
        client_(sim),
        lines_(device.lineCap_) {}

  ~SimSession() override {
    *alive_ = false;
    std::erase(device_.sessions_, this);
  }

  void write(std::string bytes, bool end, Deadline,
             std::function<void(srv::Outcome)> done) override {
    if (hangUp_) return complete(std::move(done), srv::Outcome::ok);
    if (!bytes.empty()) partialLine_ = bytes.back() != '\n';
    for (ReceivedLine& line : lines_.feed(bytes)) todo_.push_back(std::move(line));
    if (end && partialLine_) {  // END ends the line
      for (ReceivedLine& line : lines_.feed("\n")) todo_.push_back(std::move(line));
      partialLine_ = false;
    }
    write_.emplace(Write{std::move(done)});
    work();
  }

  void read(std::size_t max, int termChar, Deadline deadline,
            std::function<void(ReadResult)> done) override {
    read_.emplace(Read{max, termChar, deadline, std::move(done)});
    ++readGeneration_;
    serveRead();
  }

  void readStatusByte(Deadline, std::function<void(srv::Outcome, std::uint8_t)> done) override {
    std::uint8_t stb = output_.empty() ? 0 : stbMessageAvailable;
    if (std::exchange(requestPending_, false)) stb |= stbServiceRequest;
    post([done = std::move(done), stb] { done(srv::Outcome::ok, stb); });
  }

  // This session's unread input and replies go; the instrument itself has
  // nothing to clear.
  void clear(Deadline, std::function<void(srv::Outcome)> done) override {
    todo_.clear();
    lines_ = LineSplitter(device_.lineCap_);
    partialLine_ = false;
    output_.clear();
    endRead(srv::Outcome::cleared);
    if (write_) complete(std::exchange(write_, std::nullopt)->done, srv::Outcome::cleared);
    complete(std::move(done), srv::Outcome::ok);
  }

  void trigger(Deadline, std::function<void(srv::Outcome)> done) override {
    complete(std::move(done), srv::Outcome::ok);  // accepted, nothing to do
  }
  void remoteLocal(int, Deadline, std::function<void(srv::Outcome)> done) override {
    complete(std::move(done), srv::Outcome::ok);
  }

  void cancel() override {
    endRead(srv::Outcome::cancelled);
    if (write_) {
      todo_.clear();
      complete(std::exchange(write_, std::nullopt)->done, srv::Outcome::cancelled);
    }
  }

  bool awaitingReply() const override { return !output_.empty() || write_.has_value(); }
  bool hangUp() const override { return hangUp_; }

  // The device asks for service: reported once by this session's status byte.
  void askForService() {
    requestPending_ = true;
    const std::uint8_t stb = stbServiceRequest | (output_.empty() ? 0 : stbMessageAvailable);
    post([this, stb] { serviceRequest_(stb); });
  }

 private:
  struct Write {
    std::function<void(srv::Outcome)> done;
    std::string reply;  // of the lines run so far
    int delayMs = 0;
    bool drop = false;
  };
  struct Read {
    std::size_t max;
    int termChar;
    Deadline deadline;
    std::function<void(ReadResult)> done;
  };
  struct Reply {
    Deadline due;
    std::string bytes;
    std::size_t taken = 0;
    bool dropAfter = false;  // the drop fault: hang up once it is read
  };

  // Runs fn on the loop unless this session has gone by then.
  void post(std::function<void()> fn) {
    loop_.post([alive = alive_, fn = std::move(fn)] {
      if (*alive) fn();
    });
  }
  void complete(std::function<void(srv::Outcome)> done, srv::Outcome outcome) {
    post([done = std::move(done), outcome] { done(outcome); });
  }

  // The write's lines, a turn's worth at a time.
  void work() {
    if (!write_) return;
    Write& w = *write_;
    bool asked = false;
    double next;
    {
      const Supply::Lease sim = device_.supply_.lease();
      for (int n = 0; n < linesPerTurn && !todo_.empty() && !w.drop; ++n) {
        const ReceivedLine line = std::move(todo_.front());
        todo_.pop_front();
        srv::Log& log = device_.log_;
        if (log.on())
          log.line(tag_ + "<- " + printable(line.text) + (line.overlong ? " (overlong)" : ""));
        sim::Outcome o =
            line.overlong ? client_.handleOverlongLine() : client_.handleLine(line.text);
        if (!o.note.empty() && log.on()) log.line(tag_ + printable(o.note));
        if (!o.reply.empty() && log.on()) log.line(tag_ + "-> " + printable(o.reply));
        w.reply += o.reply;
        w.delayMs = std::max(w.delayMs, o.delayMs);
        w.drop = w.drop || o.drop;
      }
      if (w.drop) todo_.clear();  // nothing after the last line counts
      asked = std::exchange(sim->serviceRequest, false);
      next = sim.realSecondsToNextEvent();
    }
    device_.afterLines(asked, next);
    if (!todo_.empty()) {
      post([this] { work(); });
      return;
    }
    Write done = std::move(*write_);
    write_.reset();
    if (!done.reply.empty()) {
      Deadline due = Clock::now() + std::chrono::milliseconds(done.delayMs);
      if (!output_.empty()) due = std::max(due, output_.back().due);  // later replies wait behind
      output_.push_back({due, std::move(done.reply), 0, done.drop});
    } else if (done.drop) {
      hangUp_ = true;
    }
    complete(std::move(done.done), srv::Outcome::ok);
    serveRead();
  }

  void serveRead() {
    if (!read_) return;
    const Deadline now = Clock::now();
    if (!output_.empty() && output_.front().due <= now) return take();
    if (now >= read_->deadline) return endRead(srv::Outcome::timedOut);
    Deadline wake = read_->deadline;
    if (!output_.empty()) wake = std::min(wake, output_.front().due);
    if (wake == Deadline::max()) return;  // nothing will come by itself
    loop_.postAt(wake, [alive = alive_, this, generation = readGeneration_] {
      if (*alive && read_ && generation == readGeneration_) serveRead();
    });
  }

  // Up to the read's count of the first reply, stopping after the
  // termination character.
  void take() {
    Read r = std::move(*read_);
    read_.reset();
    Reply& reply = output_.front();
    std::size_t n = std::min(r.max, reply.bytes.size() - reply.taken);
    ReadResult result;
    if (r.termChar >= 0) {
      const std::size_t at = reply.bytes.find(static_cast<char>(r.termChar), reply.taken);
      if (at != std::string::npos && at < reply.taken + n) {
        n = at - reply.taken + 1;
        result.termChar = true;
      }
    }
    result.bytes.assign(reply.bytes, reply.taken, n);
    reply.taken += n;
    if (reply.taken == reply.bytes.size()) {
      result.end = true;
      if (reply.dropAfter) hangUp_ = true;
      output_.pop_front();
    }
    post([done = std::move(r.done), result = std::move(result)]() mutable {
      done(std::move(result));
    });
  }

  void endRead(srv::Outcome outcome) {
    if (!read_) return;
    auto done = std::move(read_->done);
    read_.reset();
    ReadResult result;
    result.outcome = outcome;
    post([done = std::move(done), result = std::move(result)]() mutable {
      done(std::move(result));
    });
  }

  SimDevice& device_;
  srv::Executor& loop_;
  std::function<void(std::uint8_t)> serviceRequest_;
  const std::string tag_;  // "[<supply><id>] " for the log
  Client client_;          // used only under the supply's lease
  LineSplitter lines_;
  bool partialLine_ = false;
  std::deque<ReceivedLine> todo_;  // received, not yet run
  std::optional<Write> write_;
  std::optional<Read> read_;
  std::uint64_t readGeneration_ = 0;
  std::deque<Reply> output_;
  bool requestPending_ = false;  // RQS until this session's status byte is read
  bool hangUp_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

SimDevice::SimDevice(Supply& supply, server::Executor& loop, std::size_t lineCap, server::Log& log,
                     std::string name)
    : supply_(supply), loop_(loop), lineCap_(lineCap), log_(log), name_(std::move(name)) {}

SimDevice::~SimDevice() { *alive_ = false; }

server::Identity SimDevice::identity() const {
  return {std::string(manufacturer), std::string(modelName), std::string(serialNumber),
          std::string(firmwareRevision)};
}

std::unique_ptr<server::DeviceSession> SimDevice::open(
    server::Executor& loop, std::function<void(std::uint8_t)> serviceRequest) {
  // The Client reads the fault switches as they stand, so it is made under the lease.
  const Supply::Lease sim = supply_.lease();
  if (sim->faults.dropAfter == 0) return nullptr;
  auto session =
      std::make_unique<SimSession>(*this, loop, std::move(serviceRequest), nextSessionId_++, *sim);
  sessions_.push_back(session.get());
  return session;
}

void SimDevice::afterLines(bool asked, double realSecondsToNextEvent) {
  if (asked) {
    for (SimSession* s : sessions_) s->askForService();
  }
  if (!std::isfinite(realSecondsToNextEvent)) return;
  const auto wait =
      std::max<Clock::duration>(std::chrono::duration_cast<Clock::duration>(
                                    std::chrono::duration<double>(realSecondsToNextEvent)),
                                shortestEventWait);
  const Deadline when = Clock::now() + wait;
  if (when >= eventTimerAt_) return;  // one already set, sooner
  eventTimerAt_ = when;
  loop_.postAt(when, [this, alive = alive_, generation = ++eventTimerGeneration_] {
    if (*alive) onEventTimer(generation);
  });
}

// What simulated time brought by itself: an event that asks for service
// asks now. The lease brings the clock up to the present.
void SimDevice::onEventTimer(std::uint64_t generation) {
  if (generation != eventTimerGeneration_) return;
  eventTimerAt_ = Deadline::max();
  bool asked;
  double next;
  {
    const Supply::Lease sim = supply_.lease();
    sim->noteEnabledEvents();
    asked = std::exchange(sim->serviceRequest, false);
    next = sim.realSecondsToNextEvent();
  }
  afterLines(asked, next);
}

}  // namespace kelox::sim
