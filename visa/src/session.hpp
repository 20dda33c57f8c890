// The objects behind VISA handles: resource managers, instrument sessions
// and find lists.
#pragma once

#include <visa.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "locks.hpp"
#include "registry.hpp"
#include "resource_name.hpp"
#include "transport.hpp"

namespace kvisa {

constexpr std::size_t defaultFormattedBufferSize = 4096;

struct ResourceManager : Object {
  ResourceManager() : Object(ObjectKind::resourceManager) {}
};

struct FindList : Object {
  FindList() : Object(ObjectKind::findList) {}
  std::vector<std::string> names;
  std::size_t next = 0;
};

// Attributes of an instrument session that the VISA layer itself interprets.
struct IoSettings {
  ViUInt8 termChar = '\n';
  bool termCharEn = false;
  bool sendEndEn = true;
  bool suppressEndEn = false;
  ViUInt16 ioProt = VI_PROT_NORMAL;
  ViUInt16 rdBufMode = VI_FLUSH_DISABLE;
  ViUInt16 wrBufMode = VI_FLUSH_WHEN_FULL;
};

struct Session : Object {
  Session() : Object(ObjectKind::instrument) {}

  ResourceName name;
  std::unique_ptr<Transport> transport;
  std::shared_ptr<ResourceLocks> locks;
  IoSettings io;
  bool closed = false;

  // Input that arrived after a read ended (past a termination character).
  std::vector<ViByte> pending;
  std::size_t pendingPos = 0;
  // The last read timed out: a reply may still arrive, and is discarded
  // before the next write.
  bool lateInputPossible = false;

  // Formatted-I/O write buffer: wrBuf.size() is its capacity.
  std::vector<ViByte> wrBuf;
  std::size_t wrLen = 0;
  // Formatted-I/O read buffer: rdBuf.size() is its capacity; bytes
  // [rdPos, rdLen) are unread; rdEnded once the message's END is in it.
  std::vector<ViByte> rdBuf;
  std::size_t rdPos = 0;
  std::size_t rdLen = 0;
  bool rdEnded = false;
};

// Opens name for the resource manager rm. On success *out is registered.
ViStatus openSession(ViSession rm, const ResourceName& name, ViAccessMode mode,
                     ViUInt32 openTimeoutMs, ViSession* out);

// Flushes, releases the locks and closes the transport (idempotent); the
// caller holds the session's mutex.
void shutDown(Session& s);

}  // namespace kvisa
