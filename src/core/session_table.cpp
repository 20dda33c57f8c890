// Opening and closing driver sessions, and the table that keeps each
// session's record alive while calls are inside it.
#include "core/session_table.hpp"

#include <clocale>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>
#include <unordered_map>

#include "core/exchange.hpp"

namespace kelox::driver {
namespace {

constexpr std::uint32_t closingBit = 0x80000000u;

// A shard's lock is held for one hash look-up and a count, never across a
// VISA call: a spin lock, one atomic instruction each way when free (a
// std::mutex costs some 75 instructions a pair, on every driver call), that
// yields while another thread holds it.
class ShardLock {
 public:
  void lock() noexcept {
    while (held_.exchange(true, std::memory_order_acquire)) {
      while (held_.load(std::memory_order_relaxed)) std::this_thread::yield();
    }
  }
  void unlock() noexcept { held_.store(false, std::memory_order_release); }

 private:
  std::atomic<bool> held_{false};
};

// Session to record, in shards by handle so that calls on different
// sessions rarely meet on one lock. A call counts itself in under its
// shard's lock, and kelox_close marks the record closing under the same
// lock, so no call can enter a record once its close has begun.
class SessionTable {
 public:
  bool add(ViSession vi, SessionRecord* record) noexcept {
    Shard& shard = shardOf(vi);
    try {
      std::lock_guard lock(shard.mutex);
      return shard.records.emplace(vi, record).second;
    } catch (...) {
      return false;
    }
  }
  // The record a call may use, counted in; null when there is none.
  SessionRecord* enter(ViSession vi, bool* closing) noexcept {
    Shard& shard = shardOf(vi);
    std::lock_guard lock(shard.mutex);
    const auto found = shard.records.find(vi);
    if (found == shard.records.end()) return nullptr;
    SessionRecord* record = found->second;
    if ((record->users.load(std::memory_order_relaxed) & closingBit) != 0) {
      *closing = true;
      return nullptr;
    }
    record->users.fetch_add(1, std::memory_order_relaxed);
    return record;
  }
  // The record is not touched after its count drops: kelox_close may free
  // it at once. The last call out of a closing record wakes the close.
  void leave(SessionRecord* record) noexcept {
    if (record->users.fetch_sub(1, std::memory_order_release) == (closingBit | 1u)) {
      std::lock_guard lock(leftMutex_);
      left_.notify_all();
    }
  }
  // Marks the record closing; null when the session has none, or when its
  // close has already begun (*closing then true).
  SessionRecord* beginClose(ViSession vi, bool* closing) noexcept {
    Shard& shard = shardOf(vi);
    std::lock_guard lock(shard.mutex);
    const auto found = shard.records.find(vi);
    if (found == shard.records.end()) return nullptr;
    SessionRecord* record = found->second;
    if ((record->users.fetch_or(closingBit, std::memory_order_acq_rel) & closingBit) != 0) {
      *closing = true;
      return nullptr;
    }
    return record;
  }
  // Waits until every call inside the record has left, then drops it from
  // the table; the caller frees it.
  void finishClose(ViSession vi, SessionRecord* record) noexcept {
    {
      std::unique_lock lock(leftMutex_);
      left_.wait(lock,
                 [record] { return record->users.load(std::memory_order_acquire) == closingBit; });
    }
    Shard& shard = shardOf(vi);
    std::lock_guard lock(shard.mutex);
    shard.records.erase(vi);
  }
  // Drops a record no call can have reached yet (kelox_init's failure path).
  SessionRecord* remove(ViSession vi) noexcept {
    Shard& shard = shardOf(vi);
    std::lock_guard lock(shard.mutex);
    const auto found = shard.records.find(vi);
    if (found == shard.records.end()) return nullptr;
    SessionRecord* record = found->second;
    shard.records.erase(found);
    return record;
  }

 private:
  struct alignas(64) Shard {
    ShardLock mutex;
    std::unordered_map<ViSession, SessionRecord*> records;
  };
  static constexpr std::size_t shardCount = 16;

  Shard& shardOf(ViSession vi) noexcept { return shards_[vi % shardCount]; }

  Shard shards_[shardCount];
  std::mutex leftMutex_;
  std::condition_variable left_;
};

// Never destroyed: a thread still inside a call while the process exits (an
// interpreter's daemon thread) must not meet a table freed under it.
SessionTable& table() noexcept {
  static SessionTable& instance = *new SessionTable;
  return instance;
}

constexpr ViUInt32 ioTimeoutMs = 10000;
constexpr ViUInt32 formattedBufferSize = 4000;

struct AttributeStep {
  ViAttr attribute;
  ViAttrState value;
};

// After the record and the buffers: the written I/O settings, then the
// termination character, since replies are lines and a raw socket has no
// other way to show where one ends.
constexpr AttributeStep ioAttributes[] = {
    {VI_ATTR_WR_BUF_OPER_MODE, VI_FLUSH_ON_ACCESS},
    {VI_ATTR_RD_BUF_OPER_MODE, VI_FLUSH_ON_ACCESS},
    {VI_ATTR_SEND_END_EN, VI_TRUE},
    {VI_ATTR_TERMCHAR, '\n'},
    {VI_ATTR_TERMCHAR_EN, VI_TRUE},
};

// Record, time-out, buffers and I/O attributes, in this order. The record is
// deleted here when it could not be attached (nothing else could find it).
ViStatus configureSession(ViSession vi, SessionRecord* record) noexcept {
  ViStatus status = viSetAttribute(
      vi, VI_ATTR_USER_DATA, static_cast<ViAttrState>(reinterpret_cast<std::uintptr_t>(record)));
  if (status < VI_SUCCESS || !table().add(vi, record)) {
    delete record;
    return status < VI_SUCCESS ? status : VI_ERROR_ALLOC;
  }
  status = viSetAttribute(vi, VI_ATTR_TMO_VALUE, ioTimeoutMs);
  if (status < VI_SUCCESS) return status;
  status = viSetBuf(vi, VI_READ_BUF | VI_WRITE_BUF, formattedBufferSize);
  if (status < VI_SUCCESS) return status;
  for (const AttributeStep& step : ioAttributes) {
    status = viSetAttribute(vi, step.attribute, step.value);
    if (status < VI_SUCCESS) return status;
  }
  return status;
}

// Every interface this driver knows delivers "line\n*ESR?\n" to an
// instrument that reads lines as two program messages: a raw socket and a
// serial port by the line feeds alone, VXI-11, HiSLIP, USBTMC and GPIB as
// one message with END on its last byte. So a checked set sends its line
// and "*ESR?" in one write. An unknown interface keeps the two writes.
bool takesCheckInOneWrite(ViSession vi) noexcept {
  ViUInt16 interfaceType = 0;
  if (viGetAttribute(vi, VI_ATTR_INTF_TYPE, &interfaceType) < VI_SUCCESS) return false;
  switch (interfaceType) {
    case VI_INTF_ASRL:
    case VI_INTF_TCPIP:
    case VI_INTF_USB:
    case VI_INTF_GPIB:
      return true;
    default:
      return false;
  }
}

// Only kelox_init comes here, before the handle has reached its caller, so
// no other call can be inside the record.
ViStatus releaseOpened(ViSession rmSession, ViSession* instrSession, ViStatus status) noexcept {
  if (instrSession != nullptr && *instrSession != VI_NULL) {
    if (SessionRecord* record = table().remove(*instrSession); record != nullptr) {
      viSetAttribute(*instrSession, VI_ATTR_USER_DATA, 0);
      delete record;
    }
    viClose(*instrSession);
  }
  viClose(rmSession);
  if (instrSession != nullptr) *instrSession = VI_NULL;
  return status;
}

}  // namespace

SessionUse::SessionUse(ViSession vi) noexcept : vi_(vi), record_(table().enter(vi, &closing_)) {}

SessionUse::~SessionUse() {
  if (record_ != nullptr) table().leave(record_);
}

ViStatus SessionUse::lookupStatus() noexcept {
  if (record_ != nullptr) return VI_SUCCESS;
  if (closing_) return VI_ERROR_INV_OBJECT;
  if (!lookedUp_) {
    ViAttrState ignored = 0;
    lookupStatus_ = viGetAttribute(vi_, VI_ATTR_USER_DATA, &ignored);
    lookedUp_ = true;
  }
  return lookupStatus_;
}

ViStatus openSession(ViConstRsrc resourceName, ViSession* instrSession) noexcept {
  std::setlocale(LC_ALL, "C");
  ViSession rmSession = VI_NULL;
  ViStatus status = viOpenDefaultRM(&rmSession);
  if (status < VI_SUCCESS) {
    *instrSession = VI_NULL;
    return status;
  }
  status = viOpen(rmSession, resourceName, VI_LOAD_CONFIG, 0, instrSession);
  if (status < VI_SUCCESS) {
    viClose(rmSession);
    *instrSession = VI_NULL;
    return status;
  }

  // From here on every failure releases the record and both sessions.
  SessionRecord* record = new (std::nothrow) SessionRecord{};
  if (record == nullptr) return releaseOpened(rmSession, instrSession, VI_ERROR_ALLOC);
  record->rmSession = rmSession;
  status = configureSession(*instrSession, record);
  if (status < VI_SUCCESS) return releaseOpened(rmSession, instrSession, status);
  record->packStatusQuery = takesCheckInOneWrite(*instrSession);
  return status;
}

ViStatus abortInit(ViSession* instrSession, ViStatus status) noexcept {
  ViSession rmSession = VI_NULL;
  if (SessionUse use(*instrSession); use.record() != nullptr) rmSession = use.record()->rmSession;
  return releaseOpened(rmSession, instrSession, status);
}

// The VISA session is closed first: that interrupts a call blocked in the
// transport (an infinite time-out included) without waiting for the session
// lock it holds. Then the close waits for every call to leave the record,
// and frees it.
ViStatus closeSession(ViSession instrSession) noexcept {
  bool alreadyClosing = false;
  SessionRecord* record = table().beginClose(instrSession, &alreadyClosing);
  if (alreadyClosing) return VI_ERROR_INV_OBJECT;
  if (record == nullptr) {
    // No driver session: close it and its resource manager as VISA knows them.
    ViSession rmSession = VI_NULL;
    const ViStatus status = viGetAttribute(instrSession, VI_ATTR_RM_SESSION, &rmSession);
    if (status < VI_SUCCESS) return status;
    const ViStatus closed = viClose(instrSession);
    viClose(rmSession);
    return closed;
  }
  // After a viClose of the resource manager the session is gone already and
  // this reports it; the record is freed all the same.
  const ViStatus status = viClose(instrSession);
  table().finishClose(instrSession, record);
  viClose(record->rmSession);
  delete record;
  return status;
}

ViStatus setStateChecking(ViSession vi, ViBoolean stateChecking) noexcept {
  SessionUse use(vi);
  const ViStatus status = use.lookupStatus();
  if (status < VI_SUCCESS) return status;
  if (use.record() == nullptr) return VI_ERROR_PARAMETER1;
  use.record()->stateChecking.store(stateChecking, std::memory_order_relaxed);
  return status;
}

ViStatus applyInitDefaults(ViSession vi) noexcept {
  SessionUse use(vi);
  const ViStatus status = use.lookupStatus();
  if (status < VI_SUCCESS) return status;
  SessionRecord* record = use.record();
  if (record == nullptr) return VI_ERROR_PARAMETER1;
  record->stateChecking.store(VI_TRUE, std::memory_order_relaxed);
  std::strncpy(record->driverRevision, driverRevisionText, driverRevisionCapacity - 1);
  record->driverRevision[driverRevisionCapacity - 1] = '\0';
  return status;
}

}  // namespace kelox::driver
