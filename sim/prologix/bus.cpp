#include "prologix/bus.hpp"

#include <algorithm>
#include <charconv>
#include <utility>

namespace kelox::sim::prologix {

namespace codec = ::kelox::prologix;

BusDevice::BusDevice(Supply& s, std::size_t cap) : supply(s), lineCap(cap), lines(cap) {
  const Supply::Lease sim = supply.lease();
  client = std::make_unique<Client>(*sim);
}

Bus::Bus(Rack& rack, std::size_t lineCap, Log& l) : log(l) {
  for (int i = 0; i < rack.size(); ++i)
    devices_.push_back(std::make_unique<BusDevice>(rack[i], lineCap));
}

BusDevice* Bus::at(int primary) {
  if (primary < 1 || primary > static_cast<int>(devices_.size())) return nullptr;
  return devices_[static_cast<std::size_t>(primary - 1)].get();
}

std::size_t Bus::waitingBytes() const {
  std::size_t n = 0;
  for (const auto& d : devices_)
    for (const BusDevice::Reply& r : d->output) n += r.bytes.size();
  return n;
}

std::size_t Adapter::heldBytes() const {
  std::size_t n = 0;
  for (const Out& o : out_) n += o.bytes.size();
  return n;
}

bool Bus::anyServiceRequest() {
  for (auto& d : devices_) {
    if (!d->serviceRequest) {
      // An enabled event may have come on by itself since the last line.
      Supply::Lease sim = d->supply.lease();
      sim->noteEnabledEvents();
      d->serviceRequest = std::exchange(sim->serviceRequest, false);
    }
    if (d->serviceRequest) return true;
  }
  return false;
}

namespace {

// "N" or nothing: the optional number after a command word.
bool argument(std::string_view text, int* value) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  if (text.empty()) return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *value);
  return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

void Adapter::receive(std::string_view bytes, Clock::time_point now) {
  if (!bytes.empty() && reading_) {
    reading_ = false;  // the host interrupts a read by sending anything
    bus_.log.line("adapter: read interrupted");
  }
  codec::LineReader::Line line;
  for (char c : bytes) {
    if (!reader_.feed(c, &line)) continue;
    if (line.command && line.overlong) {
      bus_.log.line("adapter: overlong command dropped");
    } else if (line.command) {
      command(line.bytes, now);
    } else {
      data(line.bytes, now);
    }
  }
}

void Adapter::reply(std::string text, Clock::time_point now) {
  if (faults_.silent) return;
  out_.push_back({now + std::chrono::milliseconds(faults_.delayMs), std::move(text)});
}

void Adapter::data(std::string_view bytes, Clock::time_point now) {
  BusDevice* d = bus_.at(primary_);
  if (bus_.log.on())
    bus_.log.line("adapter: to " + std::to_string(primary_) + ": " + printable(bytes));
  if (d == nullptr) return;  // nobody listens there
  std::string message(bytes);
  message += codec::eosSuffix(eos_);
  {
    Supply::Lease sim = d->supply.lease();
    auto feed = [&](std::string_view chunk) {
      if (!chunk.empty()) d->partialLine = chunk.back() != '\n';
      for (ReceivedLine& l : d->lines.feed(chunk)) {
        Outcome o = l.overlong ? d->client->handleOverlongLine() : d->client->handleLine(l.text);
        if (!o.reply.empty()) {
          d->output.push_back({now + std::chrono::milliseconds(o.delayMs), std::move(o.reply)});
        }
      }
    };
    feed(message);
    if (eoi_ && d->partialLine) feed("\n");  // EOI ends the line
    if (std::exchange(sim->serviceRequest, false)) d->serviceRequest = true;
  }
  if (autoRead_) startRead(-1, now);
}

void Adapter::startRead(int until, Clock::time_point now) {
  reading_ = true;
  readUntil_ = until;
  readEnds_ = now + std::chrono::milliseconds(readTmoMs_);
  advance(now);
}

void Adapter::advance(Clock::time_point now) {
  if (!reading_) return;
  BusDevice* d = bus_.at(primary_);
  if (d != nullptr && !d->output.empty() && d->output.front().due <= now) {
    BusDevice::Reply& r = d->output.front();
    std::size_t n = r.bytes.size();
    if (readUntil_ >= 0) {
      const std::size_t at = r.bytes.find(static_cast<char>(readUntil_));
      if (at != std::string::npos) n = at + 1;
    }
    std::string sent = r.bytes.substr(0, n);
    const bool eoi = n == r.bytes.size();  // the device marks its last byte
    r.bytes.erase(0, n);
    if (r.bytes.empty()) d->output.pop_front();
    if (eoi && eotEnable_) sent.push_back(static_cast<char>(eotChar_));
    reply(std::move(sent), now);
    reading_ = false;
    return;
  }
  if (now >= readEnds_) {
    reading_ = false;  // the adapter's read time-out: nothing more is sent
    bus_.log.line("adapter: read timed out at " + std::to_string(primary_));
  }
}

Clock::time_point Adapter::wake() const {
  if (!reading_) return Clock::time_point::max();
  Clock::time_point w = readEnds_;
  BusDevice* d = bus_.at(primary_);
  if (d != nullptr && !d->output.empty()) w = std::min(w, d->output.front().due);
  return w;
}

std::string Adapter::takeOutput(Clock::time_point now) {
  std::string bytes;
  while (!out_.empty() && out_.front().due <= now) {
    bytes += out_.front().bytes;
    out_.pop_front();
  }
  return bytes;
}

Clock::time_point Adapter::outputDue() const {
  return out_.empty() ? Clock::time_point::max() : out_.front().due;
}

void Adapter::command(std::string_view text, Clock::time_point now) {
  if (bus_.log.on()) bus_.log.line("adapter: ++" + printable(text));
  const std::size_t space = text.find(' ');
  const std::string_view word = text.substr(0, space);
  const std::string_view rest = space == std::string_view::npos ? "" : text.substr(space + 1);
  int value = 0;
  const bool given = argument(rest, &value);
  // The settings a command word sets, or reports when it has no argument.
  struct Setting {
    std::string_view word;
    int* field;
    int min, max;
  };
  const Setting settings[] = {
      {"mode", &mode_, 0, 1},
      {"auto", &autoRead_, 0, 1},
      {"eoi", &eoi_, 0, 1},
      {"eos", &eos_, 0, 3},
      {"eot_enable", &eotEnable_, 0, 1},
      {"eot_char", &eotChar_, 0, 255},
      {"read_tmo_ms", &readTmoMs_, codec::minReadTimeoutMs, codec::maxReadTimeoutMs},
  };
  for (const Setting& s : settings) {
    if (word != s.word) continue;
    if (!given) {
      reply(std::to_string(*s.field) + "\r\n", now);
    } else if (value >= s.min && value <= s.max) {
      *s.field = value;
    }
    return;
  }
  if (word == "addr") {
    if (!given && rest.empty()) {
      reply(std::to_string(primary_) + "\r\n", now);
      return;
    }
    int pad = 0, sad = -1;
    const std::size_t sp = rest.find(' ');
    if (!argument(rest.substr(0, sp), &pad) || pad < 0 || pad > 30) return;
    if (sp != std::string_view::npos &&
        (!argument(rest.substr(sp + 1), &sad) || sad < codec::secondaryBase ||
         sad > codec::secondaryBase + 30)) {
      return;
    }
    primary_ = pad;
    secondary_ = sad;
  } else if (word == "read") {
    int until = -1;
    if (!rest.empty() && rest != "eoi" && argument(rest, &value) && value >= 0 && value <= 255)
      until = value;
    startRead(until, now);
  } else if (word == "spoll") {
    int pad = primary_;
    int sad = secondary_;
    if (!rest.empty()) {
      const std::size_t sp = rest.find(' ');
      if (!argument(rest.substr(0, sp), &pad)) return;
      sad = -1;
      if (sp != std::string_view::npos && !argument(rest.substr(sp + 1), &sad)) return;
    }
    BusDevice* d = bus_.at(pad);
    if (d == nullptr) return;  // no device answers the poll: the adapter times out silently
    bus_.anyServiceRequest();  // brings the device's own request up to date
    int stb = d->output.empty() ? 0 : 0x10;
    if (std::exchange(d->serviceRequest, false)) stb |= 0x40;
    reply(std::to_string(stb) + "\r\n", now);
  } else if (word == "srq") {
    reply(bus_.anyServiceRequest() ? "1\r\n" : "0\r\n", now);
  } else if (word == "clr") {
    if (BusDevice* d = bus_.at(primary_)) {
      d->output.clear();
      d->lines = LineSplitter(d->lineCap);
      d->partialLine = false;
    }
  } else if (word == "ver") {
    reply("kelox-sim GPIB adapter version 1.0\r\n", now);
  } else if (word == "trg" || word == "loc" || word == "llo" || word == "ifc" ||
             word == "savecfg" || word == "rst") {
    // Accepted; the simulated supplies have no trigger or front panel to lock.
  } else {
    bus_.log.line("adapter: unknown command ++" + printable(word));
  }
}

}  // namespace kelox::sim::prologix
