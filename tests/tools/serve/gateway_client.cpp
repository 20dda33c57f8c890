// A client process of the gateway for the end-to-end tests (test_gateway.py):
// the bundled VISA driven by one command a line on standard input, one answer
// a line on standard output ("ok [text]" or "error <status name>"), so that a
// test runs several client processes and kills one where it likes.
//
//   open RESOURCE [TIMEOUT_MS]   lock [TIMEOUT_MS]   unlock   close
//   write LINE   query LINE   read   stb   clear   enable-srq   wait-srq MS
//   repeat SECONDS PREFIX LINE   (queries LINE until SECONDS pass: "ok <count>",
//                                 or "error mismatch ..." for a reply not
//                                 starting with PREFIX)
#include <visa.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>

#include "names.hpp"

namespace {

ViSession rm = VI_NULL, vi = VI_NULL;

std::string name(ViStatus status) {
  if (const kelox::visa::StatusInfo* info = kelox::visa::findStatus(status)) return info->name;
  return std::to_string(status);
}

std::string answer(ViStatus status, const std::string& text = "") {
  if (status < VI_SUCCESS) return "error " + name(status);
  return text.empty() ? "ok" : "ok " + text;
}

ViStatus query(const std::string& line, std::string& reply) {
  const std::string out = line + "\n";
  ViUInt32 count = 0;
  ViStatus status = viWrite(vi, reinterpret_cast<ViConstBuf>(out.data()),
                            static_cast<ViUInt32>(out.size()), &count);
  if (status < VI_SUCCESS) return status;
  char buffer[4096];
  status = viRead(vi, reinterpret_cast<ViPBuf>(buffer), sizeof buffer, &count);
  reply.assign(buffer, count);
  while (!reply.empty() && (reply.back() == '\n' || reply.back() == '\r')) reply.pop_back();
  return status;
}

std::string run(const std::string& command, std::istringstream& args) {
  std::string rest;
  if (command == "open") {
    std::string resource;
    ViUInt32 timeout = 2000;
    args >> resource >> timeout;
    ViStatus status = viOpen(rm, resource.c_str(), VI_NULL, VI_NULL, &vi);
    if (status >= VI_SUCCESS) {
      viSetAttribute(vi, VI_ATTR_TMO_VALUE, timeout);
      viSetAttribute(vi, VI_ATTR_TERMCHAR_EN, VI_TRUE);
    }
    return answer(status);
  }
  std::getline(args >> std::ws, rest);
  if (command == "write") {
    const std::string out = rest + "\n";
    ViUInt32 count = 0;
    return answer(viWrite(vi, reinterpret_cast<ViConstBuf>(out.data()),
                          static_cast<ViUInt32>(out.size()), &count));
  }
  if (command == "query") {
    std::string reply;
    const ViStatus status = query(rest, reply);
    return answer(status, reply);
  }
  if (command == "read") {
    char buffer[4096];
    ViUInt32 count = 0;
    const ViStatus status = viRead(vi, reinterpret_cast<ViPBuf>(buffer), sizeof buffer, &count);
    std::string reply(buffer, count);
    while (!reply.empty() && reply.back() == '\n') reply.pop_back();
    return answer(status, reply);
  }
  if (command == "lock")
    return answer(
        viLock(vi, VI_EXCLUSIVE_LOCK, rest.empty() ? 0 : std::stoul(rest), VI_NULL, VI_NULL));
  if (command == "unlock") return answer(viUnlock(vi));
  if (command == "stb") {
    ViUInt16 stb = 0;
    const ViStatus status = viReadSTB(vi, &stb);
    return answer(status, std::to_string(stb));
  }
  if (command == "clear") return answer(viClear(vi));
  if (command == "enable-srq")
    return answer(viEnableEvent(vi, VI_EVENT_SERVICE_REQ, VI_QUEUE, VI_NULL));
  if (command == "wait-srq") {
    ViEventType type = 0;
    ViEvent event = VI_NULL;
    const ViStatus status =
        viWaitOnEvent(vi, VI_EVENT_SERVICE_REQ, std::stoul(rest), &type, &event);
    if (status >= VI_SUCCESS) viClose(event);
    return answer(status);
  }
  if (command == "repeat") {
    std::istringstream words(rest);
    double seconds = 0;
    std::string prefix, line;
    words >> seconds >> prefix;
    std::getline(words >> std::ws, line);
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    long count = 0;
    while (std::chrono::steady_clock::now() < end) {
      std::string reply;
      const ViStatus status = query(line, reply);
      if (status < VI_SUCCESS) return answer(status, "") + " after " + std::to_string(count);
      if (reply.rfind(prefix, 0) != 0)
        return "error mismatch after " + std::to_string(count) + ": " + reply;
      ++count;
    }
    return "ok " + std::to_string(count);
  }
  if (command == "close") {
    const ViStatus status = viClose(vi);
    vi = VI_NULL;
    return answer(status);
  }
  return "error unknown command " + command;
}

}  // namespace

int main() {
  if (viOpenDefaultRM(&rm) < VI_SUCCESS) {
    std::puts("error no resource manager");
    return 1;
  }
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream args(line);
    std::string command;
    args >> command;
    if (command.empty()) continue;
    std::printf("%s\n", run(command, args).c_str());
    std::fflush(stdout);
  }
  viClose(rm);
  return 0;
}
