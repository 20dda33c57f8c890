#include "replay/replay_device.hpp"

#include <cstdio>
#include <deque>
#include <optional>
#include <utility>

#include "core/error_table.hpp"
#include "core/identity.hpp"
#include "recording/recording_text.hpp"

namespace kelox::sim::replay {

namespace srv = kelox::server;
namespace rec = kelox::recording;

namespace {

// The longest line a client may write (the longest a recording keeps).
constexpr std::size_t maxLine = rec::maxRecordedBytes;
// How far ahead a line is looked for among the recorded ones when it is not
// the expected one (the client left lines out).
constexpr std::size_t lookAhead = 8;

std::string displayed(const std::string& line) { return rec::quotedBytes(line); }

bool isStatusQuery(const std::string& line, const char* header) { return headerOf(line) == header; }

// The number a "*ESR?" or "*STB?" reply holds (after an optional header), or -1.
long numberIn(const std::string& reply, std::size_t* start = nullptr, std::size_t* end = nullptr) {
  std::size_t i = reply.find_first_of("0123456789");
  if (i == std::string::npos) return -1;
  std::size_t j = i;
  long value = 0;
  while (j < reply.size() && reply[j] >= '0' && reply[j] <= '9' && value < 1000000) {
    value = value * 10 + (reply[j++] - '0');
  }
  if (start != nullptr) *start = i;
  if (end != nullptr) *end = j;
  return value;
}

}  // namespace

// ---- one client's session ----

class ReplayDevice::Session final : public srv::DeviceSession {
  // Work for the loop (or a completion of the model's) that does nothing
  // once the session has gone. (First in the class: its return type is
  // deduced, so it must be known where it is used.)
  template <class Fn>
  auto guarded(Fn fn) {
    return [alive = std::weak_ptr<bool>(alive_), fn = std::move(fn)](auto&&... args) mutable {
      if (const auto a = alive.lock(); a && *a) fn(std::forward<decltype(args)>(args)...);
    };
  }
  template <class Fn>
  void post(Fn fn) {
    loop_.post(guarded(std::move(fn)));
  }

 public:
  Session(ReplayDevice& device, srv::Executor& loop,
          std::function<void(std::uint8_t)> serviceRequest)
      : device_(device), loop_(loop), serviceRequest_(std::move(serviceRequest)) {}

  ~Session() override {
    *alive_ = false;
    if (script_ != nullptr && !device_.options_.lenient && next_ < script_->steps.size()) {
      const Step& rest = script_->steps[next_];
      const std::size_t left = script_->steps.size() - next_;
      device_.mismatch(name(rest) + ": the client went; the recording goes on with " +
                       displayed(rest.line) + " (" + std::to_string(left) +
                       (left == 1 ? " recorded line" : " recorded lines") + " not sent)");
    }
  }

  void write(std::string bytes, bool end, srv::Deadline,
             std::function<void(srv::Outcome)> done) override {
    for (std::size_t from = 0; from < bytes.size();) {
      const std::size_t lf = bytes.find('\n', from);
      const std::size_t to = lf == std::string::npos ? bytes.size() : lf;
      append(bytes.data() + from, to - from);
      if (lf == std::string::npos) break;
      endLine();
      from = lf + 1;
    }
    if (end && (!input_.empty() || overlong_)) endLine();
    done_ = std::move(done);
    handleLines();
  }

  void read(std::size_t max, int termChar, srv::Deadline deadline,
            std::function<void(srv::ReadResult)> done) override {
    if (read_) {  // one at a time: the device contract's rule
      post([done = std::move(done)] { done(srv::ReadResult{.outcome = srv::Outcome::ioError}); });
      return;
    }
    read_ = PendingRead{max == 0 ? 1 : max, termChar, deadline, std::move(done), ++readIds_};
    serveRead();
    if (!read_) return;
    // It waits: the deadline ends it (set only then, so that reads answered
    // at once leave nothing behind in the loop).
    const std::uint64_t id = read_->id;
    loop_.postAt(deadline, guarded([this, id] {
                   if (read_ && read_->id == id) finishRead(srv::Outcome::timedOut);
                 }));
  }

  void readStatusByte(srv::Deadline,
                      std::function<void(srv::Outcome, std::uint8_t)> done) override {
    claim();
    int value = -1;
    if (script_ != nullptr && next_ < script_->steps.size() &&
        isStatusQuery(script_->steps[next_].line, "*STB?")) {
      // A SOCKET recording asked with the line; its reply is the byte.
      const Step& step = script_->steps[next_++];
      if (!step.replies.empty()) value = static_cast<int>(numberIn(step.replies.front()));
    } else if (script_ != nullptr && nextStatusByte_ < script_->statusBytes.size()) {
      value = script_->statusBytes[nextStatusByte_++];
    }
    if (value < 0 || value > 255) value = (ready() ? 0x10 : 0) | (serviceRequested_ ? 0x40 : 0);
    serviceRequested_ = false;
    post([done = std::move(done), value] {
      done(srv::Outcome::ok, static_cast<std::uint8_t>(value));
    });
  }

  void clear(srv::Deadline, std::function<void(srv::Outcome)> done) override {
    input_.clear();
    overlong_ = false;
    output_.clear();
    if (read_) finishRead(srv::Outcome::cleared);
    dropLines(srv::Outcome::cleared);
    if (model_) model_->clear(srv::Deadline::max(), [](srv::Outcome) {});
    post([done = std::move(done)] { done(srv::Outcome::ok); });
  }

  void trigger(srv::Deadline, std::function<void(srv::Outcome)> done) override {
    lines_.push_back({"*TRG", false, true});
    done_ = std::move(done);
    handleLines();
  }

  void remoteLocal(int, srv::Deadline, std::function<void(srv::Outcome)> done) override {
    post([done = std::move(done)] { done(srv::Outcome::ok); });
  }

  void cancel() override {
    if (read_) finishRead(srv::Outcome::cancelled);
    dropLines(srv::Outcome::cancelled);
  }

  // A write completes once its lines are handled, so the replies due to
  // them are queued by then (or will be, when the recording delays them).
  bool awaitingReply() const override { return !output_.empty(); }
  // The model's drop fault (lenient).
  bool hangUp() const override { return model_ && model_->hangUp(); }

 private:
  struct Line {
    std::string text;
    bool overlong = false;
    bool trigger = false;  // a device trigger, the line "*TRG"
  };
  struct Piece {
    std::string bytes;
    srv::Clock::time_point ready;
  };
  struct PendingRead {
    std::size_t max;
    int termChar;
    srv::Deadline deadline;
    std::function<void(srv::ReadResult)> done;
    std::uint64_t id;
  };
  // What a line sent to the model is: a control line (its answer is the
  // client's, the event status is none of the instrument's), a recorded
  // command the model follows (its answer and events are the recording's
  // to give), or a line the model answers for the recording (lenient).
  enum class ToModel { control, follow, answer };

  void claim() {
    if (claimed_) return;
    claimed_ = true;
    script_ = device_.claim();
  }

  std::string name(const Step& step) const {
    std::string text = rec::exchangeName(script_->pid, script_->number, step.exchange,
                                         device_.script_.manyProcesses);
    if (step.part > 1) text += " (its line " + std::to_string(step.part) + ")";
    return text;
  }

  void append(const char* data, std::size_t n) {
    if (overlong_) return;
    if (input_.size() + n > maxLine) {
      overlong_ = true;
      input_.clear();
      return;
    }
    input_.append(data, n);
  }

  void endLine() {
    std::string line = std::move(input_);
    input_.clear();
    if (std::exchange(overlong_, false)) {
      lines_.push_back({{}, true});
      return;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find_first_not_of(" \t") == std::string::npos) return;
    lines_.push_back({std::move(line)});
  }

  // The lines in order, each once the model has answered the one before
  // it; then the write (or trigger) is done.
  void handleLines() {
    while (!modelBusy_ && !lines_.empty()) {
      const Line line = std::move(lines_.front());
      lines_.pop_front();
      handle(line);
    }
    serveRead();
    if (!modelBusy_ && done_) {
      post([done = std::exchange(done_, nullptr)] { done(srv::Outcome::ok); });
    }
  }

  // Lines not yet handled go, and the write waiting for them ends.
  void dropLines(srv::Outcome outcome) {
    lines_.clear();
    ++generation_;  // what the model answers to a line under way is not this client's now
    if (done_) post([done = std::exchange(done_, nullptr), outcome] { done(outcome); });
  }

  void handle(const Line& line) {
    if (!line.overlong && isControlLine(line.text)) return toModel(line.text, ToModel::control);
    claim();
    if (line.overlong) return overlongLine();
    if (device_.options_.lenient) return lenientLine(line);
    strictLine(line.text);
  }

  void overlongLine() {
    if (!device_.options_.lenient) {
      device_.mismatch("a line longer than " + std::to_string(maxLine) + " bytes" +
                       (script_ != nullptr && next_ < script_->steps.size()
                            ? " where " + name(script_->steps[next_]) + " expects " +
                                  displayed(script_->steps[next_].line)
                            : std::string()));
    }
    addEvents(esrCommandError);
  }

  void strictLine(const std::string& line) {
    if (script_ == nullptr) {
      device_.mismatch("a client beyond the recording's " +
                       std::to_string(device_.script_.sessions.size()) + " sessions sent " +
                       displayed(line));
      addEvents(esrCommandError);
      return;
    }
    const std::vector<Step>& steps = script_->steps;
    if (next_ >= steps.size()) {
      device_.mismatch("session " + std::to_string(script_->number) +
                       " after its last recorded exchange: received " + displayed(line));
      addEvents(esrCommandError);
      return;
    }
    const Step& expected = steps[next_];
    if (line == expected.line) {
      ++next_;
      serve(expected);
      return;
    }
    for (std::size_t k = 1; k <= lookAhead && next_ + k < steps.size(); ++k) {
      if (steps[next_ + k].line != line) continue;
      device_.mismatch(name(expected) + ": expected " + displayed(expected.line) + ", received " +
                       displayed(line) + ", recorded " + std::to_string(k) +
                       (k == 1 ? " line" : " lines") + " later (left out)");
      next_ += k + 1;
      serve(steps[next_ - 1]);
      return;
    }
    device_.mismatch(name(expected) + ": expected " + displayed(expected.line) + ", received " +
                     displayed(line));
    // A changed value takes the recorded line's place; another line was put in.
    if (headerOf(line) == headerOf(expected.line)) ++next_;
    addEvents(esrCommandError);
  }

  void lenientLine(const Line& line) {
    const std::string& text = line.text;
    const bool query = text.find('?') != std::string::npos;
    if (script_ != nullptr && next_ < script_->steps.size() && script_->steps[next_].line == text) {
      if (query) device_.recordedReplies(text);  // served in turn: the next answer is the one after
      serve(script_->steps[next_++]);
      // Every command reaches the model, so that its answers follow the sets.
      if (!query && !line.trigger) toModel(text, ToModel::follow);
      return;
    }
    if (line.trigger) return;  // the model takes a trigger and does nothing
    if (query) {
      if (const std::vector<std::string>* replies = device_.recordedReplies(text)) {
        queue(withEvents(text, *replies), 0);
        return;
      }
      if (isStatusQuery(text, "*ESR?")) {  // the events the model's answers left
        queue({std::to_string(takeEvents()) + "\n"}, 0);
        return;
      }
    }
    toModel(text, ToModel::answer);
  }

  // The recorded answer to a step: its replies (the event status with the
  // events since), its service requests.
  void serve(const Step& step) {
    queue(withEvents(step.line, step.replies), step.delayMicros);
    for (int i = 0; i < step.serviceRequests; ++i) requestService(step.delayMicros);
  }

  // A "*ESR?" reply carries the events the replay added since the last one.
  std::vector<std::string> withEvents(const std::string& line, std::vector<std::string> replies) {
    if (!isStatusQuery(line, "*ESR?") || replies.empty()) return replies;
    std::size_t start = 0, end = 0;
    const long recorded = numberIn(replies.front(), &start, &end);
    const int bits = takeEvents();
    if (recorded >= 0 && bits != 0) {
      replies.front().replace(start, end - start, std::to_string(recorded | bits));
    }
    return replies;
  }

  void queue(const std::vector<std::string>& replies, long long delayMicros) {
    const srv::Clock::time_point at =
        srv::Clock::now() + (device_.options_.timing ? std::chrono::microseconds(delayMicros)
                                                     : std::chrono::microseconds(0));
    for (const std::string& reply : replies) output_.push_back({reply, at});
  }

  void requestService(long long delayMicros) {
    auto raise = guarded([this] {
      serviceRequested_ = true;
      if (serviceRequest_) serviceRequest_(0x40);
    });
    if (device_.options_.timing) {
      loop_.postAt(srv::Clock::now() + std::chrono::microseconds(delayMicros), std::move(raise));
    } else {
      loop_.post(std::move(raise));
    }
  }

  // Event status bits for the next "*ESR?" reply: the command error of a
  // mismatch, the model's bits for the lines it answered (lenient). They
  // are the session's: the next recorded session has its own account.
  void addEvents(int bits) { events_ |= bits & 0xFF; }
  int takeEvents() { return std::exchange(events_, 0); }

  // ---- the model behind the replay ----

  bool openModel() {
    if (!model_ && device_.options_.model != nullptr) {
      model_ = device_.options_.model->open(loop_, guarded([this](std::uint8_t stb) {
                                              serviceRequested_ = true;
                                              if (serviceRequest_) serviceRequest_(stb);
                                            }));
    }
    return model_ != nullptr;
  }

  // The line to the model; the lines after it wait for its answer and, but
  // for a control line, the event status the model gives after it.
  void toModel(const std::string& line, ToModel kind) {
    if (!openModel()) {
      if (kind == ToModel::answer) addEvents(esrCommandError);
      return;
    }
    modelBusy_ = true;
    askModel(line, [this, kind, generation = generation_](std::string reply) {
      const bool current = generation == generation_;
      if (current && kind != ToModel::follow && !reply.empty()) queue({reply}, 0);
      if (!current || kind == ToModel::control) return modelDone();
      askModel("*ESR?", [this, kind](std::string esr) {
        if (kind == ToModel::answer && numberIn(esr) > 0)
          addEvents(static_cast<int>(numberIn(esr)));
        modelDone();
      });
    });
  }

  // One line to the model and its whole reply ("" when it gives none).
  void askModel(const std::string& line, std::function<void(std::string)> then) {
    model_->write(line + "\n", true, srv::Deadline::max(),
                  guarded([this, then = std::move(then)](srv::Outcome o) mutable {
                    if (o != srv::Outcome::ok || !model_->awaitingReply()) return then({});
                    readModel({}, std::move(then));
                  }));
  }

  void readModel(std::string sofar, std::function<void(std::string)> then) {
    model_->read(maxLine, -1, srv::Deadline::max(),
                 guarded([this, sofar = std::move(sofar),
                          then = std::move(then)](srv::ReadResult r) mutable {
                   sofar += r.bytes;
                   if (r.outcome == srv::Outcome::ok && !r.end && sofar.size() < maxLine)
                     return readModel(std::move(sofar), std::move(then));
                   then(std::move(sofar));
                 }));
  }

  void modelDone() {
    modelBusy_ = false;
    handleLines();
  }

  // ---- replies to the client ----

  bool ready() const { return !output_.empty() && output_.front().ready <= srv::Clock::now(); }

  // Completes the read under way from the output that is due, or waits for
  // the next piece's time.
  void serveRead() {
    if (!read_ || output_.empty()) return;
    if (!ready()) {
      const std::uint64_t id = read_->id;
      loop_.postAt(output_.front().ready, guarded([this, id] {
                     if (read_ && read_->id == id) serveRead();
                   }));
      return;
    }
    Piece& piece = output_.front();
    std::size_t take = std::min(read_->max, piece.bytes.size());
    bool termChar = false;
    if (read_->termChar >= 0) {
      const std::size_t at = piece.bytes.find(static_cast<char>(read_->termChar));
      if (at != std::string::npos && at < take) {
        take = at + 1;
        termChar = true;
      }
    }
    srv::ReadResult result;
    result.bytes = piece.bytes.substr(0, take);
    piece.bytes.erase(0, take);
    result.end = piece.bytes.empty();  // each reply is one message
    result.termChar = termChar;
    if (piece.bytes.empty()) output_.pop_front();
    auto done = std::move(read_->done);
    read_.reset();
    post([done = std::move(done), result = std::move(result)]() mutable {
      done(std::move(result));
    });
  }

  void finishRead(srv::Outcome outcome) {
    auto done = std::move(read_->done);
    read_.reset();
    post([done = std::move(done), outcome] { done(srv::ReadResult{.outcome = outcome}); });
  }

  ReplayDevice& device_;
  srv::Executor& loop_;
  std::function<void(std::uint8_t)> serviceRequest_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

  bool claimed_ = false;
  const SessionScript* script_ = nullptr;  // null: no recorded session left for this one
  std::size_t next_ = 0;                   // the next step expected
  std::size_t nextStatusByte_ = 0;
  std::string input_;  // the line being written
  bool overlong_ = false;
  std::deque<Line> lines_;                  // written, not yet handled
  std::function<void(srv::Outcome)> done_;  // the write or trigger they came with
  std::deque<Piece> output_;
  std::optional<PendingRead> read_;
  std::uint64_t readIds_ = 0;
  bool serviceRequested_ = false;              // bit 6 until the next status byte read
  int events_ = 0;                             // for the next "*ESR?" reply
  std::unique_ptr<srv::DeviceSession> model_;  // opened at the first line for the model
  bool modelBusy_ = false;                     // a line is with the model
  // A clear or cancel starts a new generation: the model's answer to a
  // line of an older one is not given to the client.
  std::uint64_t generation_ = 0;
};

// ---- the device ----

ReplayDevice::ReplayDevice(Script script, ReplayOptions options)
    : script_(std::move(script)), options_(std::move(options)) {
  for (const SessionScript& s : script_.sessions) {
    for (const Step& step : s.steps) {
      if (step.query() && !step.replies.empty()) queries_[step.line].push_back(&step);
    }
  }
}

ReplayDevice::~ReplayDevice() = default;

srv::Identity ReplayDevice::identity() const {
  if (script_.identity.empty()) {
    return {std::string(sim::manufacturer), std::string(sim::modelName),
            std::string(sim::serialNumber), std::string(sim::firmwareRevision)};
  }
  // "*IDN MAKER,MODEL,SERIAL,FIRMWARE" or the fields alone.
  std::string text = script_.identity;
  if (const std::size_t blank = text.find(' ');
      headerOf(text) == "*IDN" && blank != std::string::npos) {
    text.erase(0, blank + 1);
  }
  srv::Identity id;
  std::string* fields[] = {&id.manufacturer, &id.model, &id.serialNumber, &id.firmwareRevision};
  std::size_t from = 0;
  for (std::string* f : fields) {
    const std::size_t comma = text.find(',', from);
    *f = text.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
    if (comma == std::string::npos) break;
    from = comma + 1;
  }
  return id;
}

std::unique_ptr<srv::DeviceSession> ReplayDevice::open(
    srv::Executor& loop, std::function<void(std::uint8_t)> serviceRequest) {
  return std::make_unique<Session>(*this, loop, std::move(serviceRequest));
}

const SessionScript* ReplayDevice::claim() {
  std::lock_guard lock(mutex_);
  if (nextSession_ >= script_.sessions.size()) return nullptr;
  return &script_.sessions[nextSession_++];
}

void ReplayDevice::mismatch(const std::string& text) {
  ++mismatches_;
  note("mismatch: " + text);
}

void ReplayDevice::note(const std::string& text) {
  if (options_.report) {
    options_.report("replay: " + text);
  } else {
    std::fprintf(stderr, "kelox-sim: replay: %s\n", text.c_str());
  }
}

const std::vector<std::string>* ReplayDevice::recordedReplies(const std::string& line) {
  std::lock_guard lock(mutex_);
  const auto found = queries_.find(line);
  if (found == queries_.end()) return nullptr;
  std::size_t& served = served_[line];
  const Step* step = found->second[std::min(served, found->second.size() - 1)];
  if (served < found->second.size()) ++served;
  return &step->replies;
}

int ReplayDevice::finish() {
  std::size_t unreplayed = 0;
  {
    std::lock_guard lock(mutex_);
    unreplayed = script_.sessions.size() - nextSession_;
    nextSession_ = script_.sessions.size();
  }
  for (std::size_t i = script_.sessions.size() - unreplayed; i < script_.sessions.size(); ++i) {
    const SessionScript& s = script_.sessions[i];
    const std::string text = "session " + std::to_string(s.number) + " (" + s.resource + ", " +
                             std::to_string(s.steps.size()) +
                             " lines) was not replayed: no client came for it";
    if (options_.lenient) {
      note(text);
    } else {
      mismatch(text);
    }
  }
  return mismatches();
}

std::unique_ptr<ReplayDevice> loadReplay(const std::string& path, ReplayOptions options,
                                         std::string* error) {
  const std::optional<rec::Recording> recording = rec::readFile(path, error);
  if (!recording) return nullptr;
  if (recording->damaged()) {
    *error = path + " " + recording->firstDamage();
    return nullptr;
  }
  Script script = buildScript(*recording);
  if (script.sessions.empty()) {
    *error = path + " holds no session that reached an instrument";
    return nullptr;
  }
  return std::make_unique<ReplayDevice>(std::move(script), std::move(options));
}

}  // namespace kelox::sim::replay
