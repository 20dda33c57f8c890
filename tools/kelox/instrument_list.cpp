// kelox list and kelox list --details. The VISA finds the names and, through
// its own find-list attributes (kelox_visa_io.h), what the announcements
// said; this file groups the names by instrument, asks the instruments that
// announced no whole identity for their identification documents (over
// plain sockets and one poll loop, so that one slow instrument delays none
// of the others and none delays the command past its deadline), and prints.
#include "instrument_list.hpp"

#include <arpa/inet.h>
#include <expat.h>
#include <fcntl.h>
#include <kelox_visa_io.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <visa.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>

#include "commands.hpp"
#include "errors.hpp"
#include "http/http_codec.hpp"
#include "utf8/utf8.hpp"

namespace kelox::tool {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t maxDocument = 64 * 1024;  // a document is a few KiB
constexpr std::size_t maxField = 255;           // of each identity text kept
constexpr std::chrono::milliseconds documentWait{1000};

std::string textAttribute(ViFindList list, ViAttr id) {
  ViChar text[VI_FIND_BUFLEN] = {};
  if (viGetAttribute(list, id, text) < VI_SUCCESS) return {};
  return text;
}

FoundName describe(ViFindList list, const char* name) {
  FoundName f;
  f.name = name;
  f.instrument = textAttribute(list, KELOX_ATTR_FIND_INSTRUMENT);
  f.hostname = textAttribute(list, KELOX_ATTR_FIND_HOSTNAME);
  f.address = textAttribute(list, KELOX_ATTR_FIND_HOST_ADDR);
  ViUInt16 port = 0;
  if (viGetAttribute(list, KELOX_ATTR_FIND_WEB_PORT, &port) >= VI_SUCCESS) f.webPort = port;
  f.manufacturer = textAttribute(list, KELOX_ATTR_FIND_MANF_NAME);
  f.model = textAttribute(list, KELOX_ATTR_FIND_MODEL_NAME);
  f.serial = textAttribute(list, KELOX_ATTR_FIND_SERIAL_NUM);
  f.firmware = textAttribute(list, KELOX_ATTR_FIND_FIRMWARE_REV);
  return f;
}

void takeFirst(std::string* field, const std::string& value) {
  if (field->empty()) *field = value.substr(0, maxField);
}

// ---------------------------------------------------------------- the document

struct DocumentReader {
  XML_Parser parser = nullptr;
  Instrument* out = nullptr;
  int depth = 0;
  bool isDocument = false, refused = false;
  std::string* field = nullptr;

  static std::string_view localName(const XML_Char* name) {
    const std::string_view n(name);
    const std::size_t space = n.rfind(' ');  // "namespace local"
    return space == std::string_view::npos ? n : n.substr(space + 1);
  }
  static void start(void* self, const XML_Char* name, const XML_Char**) {
    auto& r = *static_cast<DocumentReader*>(self);
    ++r.depth;
    const std::string_view local = localName(name);
    if (r.depth == 1) {
      r.isDocument = local == "LXIDevice";
      if (!r.isDocument) XML_StopParser(r.parser, XML_FALSE);
    } else if (r.depth == 2) {
      r.field = local == "Manufacturer"       ? &r.out->manufacturer
                : local == "Model"            ? &r.out->model
                : local == "SerialNumber"     ? &r.out->serial
                : local == "FirmwareRevision" ? &r.out->firmware
                                              : nullptr;
      if (r.field != nullptr) r.field->clear();
    }
  }
  static void end(void* self, const XML_Char*) {
    auto& r = *static_cast<DocumentReader*>(self);
    if (r.depth == 2) r.field = nullptr;
    --r.depth;
  }
  static void text(void* self, const XML_Char* s, int n) {
    auto& r = *static_cast<DocumentReader*>(self);
    if (r.field != nullptr && r.depth == 2 && r.field->size() < maxField)
      r.field->append(
          s, std::min<std::size_t>(static_cast<std::size_t>(n), maxField - r.field->size()));
  }
  // A document type, and with it any entity, is not what an instrument sends.
  static void doctype(void* self, const XML_Char*, const XML_Char*, const XML_Char*, int) {
    auto& r = *static_cast<DocumentReader*>(self);
    r.refused = true;
    XML_StopParser(r.parser, XML_FALSE);
  }
};

// ---------------------------------------------------------------- fetching

// One GET of an identification document, as a state machine on a
// non-blocking socket.
struct Fetch {
  Instrument* instrument = nullptr;
  int fd = -1;
  bool connected = false, done = false;
  std::string request, received;
  std::size_t sent = 0;

  ~Fetch() {
    if (fd >= 0) ::close(fd);
  }
  void finish() {
    if (fd >= 0) ::close(fd);
    fd = -1;
    done = true;
  }
  bool start(const std::string& address, std::uint16_t port) {
    addrinfo hints{};
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(address.c_str(), std::to_string(port).c_str(), &hints, &found) != 0)
      return false;
    fd = ::socket(found->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const bool ok =
        fd >= 0 && (::connect(fd, found->ai_addr, found->ai_addrlen) == 0 || errno == EINPROGRESS);
    const bool v6 = found->ai_family == AF_INET6;
    ::freeaddrinfo(found);
    if (!ok) return false;
    const std::string host = v6 ? "[" + address + "]" : address;
    request = "GET /lxi/identification HTTP/1.0\r\nHost: " + host +
              (port == 80 ? "" : ":" + std::to_string(port)) +
              "\r\nAccept: text/xml, application/xml\r\nUser-Agent: kelox/" + toolVersion() +
              "\r\nConnection: close\r\n\r\n";
    return true;
  }
  short events() const { return !connected || sent < request.size() ? POLLOUT : POLLIN; }
  void onReady(short revents) {
    if (!connected) {
      int error = 0;
      socklen_t length = sizeof error;
      if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0)
        return finish();
      connected = true;
    }
    if (sent < request.size()) {
      const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
      if (n < 0 && errno != EAGAIN && errno != EINTR) return finish();
      if (n > 0) sent += static_cast<std::size_t>(n);
      return;
    }
    if (!(revents & (POLLIN | POLLHUP | POLLERR))) return;
    char buffer[8192];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    if (n > 0) received.append(buffer, static_cast<std::size_t>(n));
    take(n <= 0);
  }
  // Reads the document once the response is whole (or the peer has gone).
  void take(bool closed) {
    http::Limits limits;
    limits.maxBody = maxDocument;
    http::ResponseHead head;
    const http::Parse p = http::parseResponseHead(received, limits, &head);
    if (p == http::Parse::incomplete && !closed) return;
    if (p != http::Parse::complete || head.status != 200) return finish();
    std::string body;
    const http::Body b = http::readBody(head, std::string_view(received).substr(head.headLength),
                                        closed, limits, &body);
    if (b == http::Body::incomplete) return;
    finish();
    if (b != http::Body::complete) return;
    Instrument read;
    if (!readIdentification(body, &read)) return;
    Instrument& i = *instrument;
    const std::string before = i.manufacturer + i.model + i.serial + i.firmware;
    takeFirst(&i.manufacturer, read.manufacturer);
    takeFirst(&i.model, read.model);
    takeFirst(&i.serial, read.serial);
    takeFirst(&i.firmware, read.firmware);
    if (i.manufacturer + i.model + i.serial + i.firmware != before) i.fromDocument = true;
  }
};

// ---------------------------------------------------------------- printing

nlohmann::json jsonText(const std::string& text) {
  return text.empty() ? nlohmann::json(nullptr) : nlohmann::json(utf8::valid(text));
}

std::string heading(const Instrument& i) {
  std::string who = i.manufacturer;
  if (!i.model.empty()) who += (who.empty() ? "" : " ") + i.model;
  std::string out = who.empty() ? "unidentified instrument" : terminalSafe(who);
  if (!i.serial.empty()) out += ", serial " + terminalSafe(i.serial);
  if (!i.firmware.empty()) out += ", firmware " + terminalSafe(i.firmware);
  if (!i.hostname.empty()) {
    out += " at " + terminalSafe(i.hostname) +
           (i.address.empty() ? "" : " (" + terminalSafe(i.address) + ")");
  } else if (!i.address.empty()) {
    out += " at " + terminalSafe(i.address);
  }
  return out;
}

}  // namespace

std::vector<FoundName> findResources(bool aliases, bool details) {
  ViSession rm = VI_NULL;
  if (const ViStatus st = viOpenDefaultRM(&rm); st < VI_SUCCESS)
    throw DriverError("open the VISA resource manager: " + statusName(st), st, 0);
  // This VISA's own switch (kelox_visa_io.h); another VISA refuses it, and lists names.
  if (aliases) viSetAttribute(rm, KELOX_ATTR_FIND_ALIASES, VI_TRUE);
  std::vector<FoundName> found;
  for (const char* expression : {"?*INSTR", "?*SOCKET"}) {
    ViFindList list = VI_NULL;
    ViUInt32 count = 0;
    ViChar desc[VI_FIND_BUFLEN] = {};
    const ViStatus st = viFindRsrc(rm, expression, &list, &count, desc);
    if (st == VI_ERROR_RSRC_NFOUND) continue;
    if (st < VI_SUCCESS) {
      viClose(rm);
      throw DriverError(std::string("find ") + expression + ": " + statusName(st), st, 0);
    }
    for (ViUInt32 i = 0; i < count; ++i) {
      if (i > 0 && viFindNext(list, desc) < VI_SUCCESS) break;
      const bool seen = std::any_of(found.begin(), found.end(),
                                    [&](const FoundName& f) { return f.name == desc; });
      if (seen) continue;
      if (details) {
        found.push_back(describe(list, desc));
      } else {
        found.push_back({desc});
      }
    }
    viClose(list);
  }
  viClose(rm);
  return found;
}

std::vector<Instrument> groupInstruments(const std::vector<FoundName>& found) {
  std::vector<Instrument> out;
  std::vector<std::string> keys;
  for (const FoundName& f : found) {
    // A name with nothing known of it is an instrument of its own.
    const std::string key = f.instrument.empty() ? "\n" + f.name : f.instrument;
    auto at = std::find(keys.begin(), keys.end(), key);
    if (at == keys.end()) {
      keys.push_back(key);
      out.emplace_back();
      at = keys.end() - 1;
    }
    Instrument& i = out[static_cast<std::size_t>(at - keys.begin())];
    i.names.push_back(f.name);
    takeFirst(&i.hostname, f.hostname);
    takeFirst(&i.address, f.address);
    if (i.webPort == 0) i.webPort = f.webPort;
    takeFirst(&i.manufacturer, f.manufacturer);
    takeFirst(&i.model, f.model);
    takeFirst(&i.serial, f.serial);
    takeFirst(&i.firmware, f.firmware);
  }
  return out;
}

bool readIdentification(std::string_view xml, Instrument* out) {
  if (xml.size() > maxDocument) return false;
  std::unique_ptr<std::remove_pointer_t<XML_Parser>, decltype(&XML_ParserFree)> parser(
      XML_ParserCreateNS(nullptr, ' '), XML_ParserFree);
  if (!parser) return false;
  Instrument read;
  DocumentReader r;
  r.parser = parser.get();
  r.out = &read;
  XML_SetUserData(parser.get(), &r);
  XML_SetElementHandler(parser.get(), DocumentReader::start, DocumentReader::end);
  XML_SetCharacterDataHandler(parser.get(), DocumentReader::text);
  XML_SetStartDoctypeDeclHandler(parser.get(), DocumentReader::doctype);
  XML_SetParamEntityParsing(parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);
  const XML_Status status =
      XML_Parse(parser.get(), xml.data(), static_cast<int>(xml.size()), XML_TRUE);
  if (status != XML_STATUS_OK || r.refused || !r.isDocument) return false;
  out->manufacturer = read.manufacturer;
  out->model = read.model;
  out->serial = read.serial;
  out->firmware = read.firmware;
  return true;
}

void completeFromDocuments(std::vector<Instrument>& instruments, Clock::time_point deadline) {
  std::vector<std::unique_ptr<Fetch>> fetches;
  for (Instrument& i : instruments) {
    const bool whole = !i.manufacturer.empty() && !i.model.empty() && !i.serial.empty();
    if (whole || i.webPort == 0 || i.address.empty()) continue;
    auto f = std::make_unique<Fetch>();
    f->instrument = &i;
    if (f->start(i.address, i.webPort)) fetches.push_back(std::move(f));
  }
  std::vector<pollfd> fds;
  std::vector<Fetch*> polled;
  while (Clock::now() < deadline) {
    fds.clear();
    polled.clear();
    for (const auto& f : fetches) {
      if (f->done) continue;
      fds.push_back({f->fd, f->events(), 0});
      polled.push_back(f.get());
    }
    if (fds.empty()) return;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    const int ready =
        ::poll(fds.data(), fds.size(), static_cast<int>(std::max<long long>(left, 0) + 1));
    if (ready < 0 && errno != EINTR) return;
    for (std::size_t k = 0; ready > 0 && k < fds.size(); ++k) {
      if (fds[k].revents != 0) polled[k]->onReady(fds[k].revents);
    }
  }
}

std::string terminalSafe(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    std::uint32_t cp = 0;
    const std::size_t n = utf8::sequenceAt(text, i, &cp);
    if (n == 0) {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned char>(text[i]));
      out += hex;
      ++i;
      continue;
    }
    if (cp == '\\') {
      out += "\\\\";
    } else if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0) || (cp >= 0x202A && cp <= 0x202E) ||
               (cp >= 0x2066 && cp <= 0x2069) || cp == 0x200E || cp == 0x200F) {
      char escaped[12];
      std::snprintf(escaped, sizeof escaped, cp < 0x80 ? "\\x%02X" : "\\u%04X", cp);
      out += escaped;
    } else {
      out.append(text.substr(i, n));
    }
    i += n;
  }
  return out;
}

int listInstrumentDetails(const Context& ctx, bool aliases) {
  std::vector<Instrument> instruments = groupInstruments(findResources(aliases, true));
  completeFromDocuments(instruments, Clock::now() + documentWait);
  nlohmann::json list = nlohmann::json::array();
  std::string text;
  for (const Instrument& i : instruments) {
    nlohmann::json names = nlohmann::json::array();
    for (const std::string& n : i.names) names.push_back(utf8::valid(n));
    const bool identified = !(i.manufacturer + i.model + i.serial + i.firmware).empty();
    list.push_back(
        {{"names", names},
         {"manufacturer", jsonText(i.manufacturer)},
         {"model", jsonText(i.model)},
         {"serial", jsonText(i.serial)},
         {"firmware", jsonText(i.firmware)},
         {"host", jsonText(i.hostname)},
         {"address", jsonText(i.address)},
         {"identity", identified ? (i.fromDocument ? "identification document" : "announcement")
                                 : nlohmann::json(nullptr)}});
    if (!text.empty()) text += "\n";
    if (i.names.size() == 1 && !identified && i.address.empty()) {
      text += i.names.front();  // nothing known beyond its name
      continue;
    }
    text += heading(i);
    for (const std::string& n : i.names) text += "\n  " + n;
  }
  printResult(ctx, {{"instruments", list}}, text);
  return kExitOk;
}

}  // namespace kelox::tool
