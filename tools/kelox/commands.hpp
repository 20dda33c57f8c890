// The subcommands that open a session, do one job and print its result.
#pragma once

#include <string>
#include <vector>

#include "measure.hpp"
#include "session.hpp"

namespace kelox::tool {

// The tool's version: the driver header's it was built with.
std::string toolVersion();  // "1.0.0"

struct Context {
  SessionOptions session;  // session.resource: the one supply (empty: KELOX_RESOURCE)
  // Every supply named (-r, --bench); more than one only for the commands
  // that take several (set, measure --log, sequence load, run and stop, serve, panel).
  std::vector<std::string> resources;
  bool json = false;
  double settle = 0;  // seconds to wait before reading (set, measure)
  bool several() const { return resources.size() > 1; }
};

int identify(const Context& ctx);
int reset(const Context& ctx);
int selfTest(const Context& ctx);
int errors(const Context& ctx);
int listSettings(const Context& ctx, bool markdown);
int getSettings(const Context& ctx, std::vector<std::string> names);
int setSetting(const Context& ctx, const std::string& name, const std::vector<std::string>& values);
int measure(const Context& ctx, bool watch, double watchInterval, const LogOptions& log);
int sequenceLoad(const Context& ctx, const std::string& file);
int sequenceRun(const Context& ctx, bool wait);
int sequenceStop(const Context& ctx);
int sequenceStatus(const Context& ctx);
int raw(const Context& ctx, const std::string& line);
// Lines from the terminal (with editing and history) or a pipe until its end.
int rawInteractive(const Context& ctx);
// The resource names the VISA finds: serial, USB, VXI-11, LAN discovery, declared GPIB boards;
// with aliases, those that have one by their alias; with details, each instrument once with
// all its names and its identity (instrument_list.hpp).
int listInstruments(const Context& ctx, bool aliases, bool details);

// Prints the object as one line of JSON, or each key and value as text.
void printResult(const Context& ctx, const nlohmann::json& result, const std::string& text);

}  // namespace kelox::tool
