// viGetAttribute and viSetAttribute: one switch says which attributes the
// VISA layer holds, their type (so exactly the declared width is written),
// whether they can be set, and on which objects; a session's transport adds
// the attributes of its entry's table. The attributes every object has are
// read without the object's mutex.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>

#include "api/operation.hpp"

using namespace kelox::visa;

namespace {

constexpr ViVersion implementationVersion = 0x00100000;  // 1.0.0
constexpr const char* manufacturerName = "kelox_32 bundled VISA";
constexpr ViUInt16 manufacturerId = 0x3FFF;  // not a registered vendor id

using Kind = AttrType;
enum Where : unsigned { rm = 1, instr = 2, any = 3, event = 4, found = 8 };
enum class Mode { ro, rw };

struct AttrInfo {
  Kind kind;
  Mode access;
  unsigned where;
  bool transport;  // the transport holds the value
  bool common;     // every object has it (no mutex needed)
};

// The attributes that exist, as a switch rather than a table scanned in
// order: every driver call reads VI_ATTR_USER_DATA, and the compiler turns
// the cases into a few comparisons.
std::optional<AttrInfo> sessionAttribute(ViAttr id) {
  switch (id) {
    case VI_ATTR_EVENT_TYPE: return AttrInfo{Kind::u32, Mode::ro, event, false, true};
    case VI_ATTR_JOB_ID: return AttrInfo{Kind::u32, Mode::ro, event, false, true};
    case VI_ATTR_STATUS: return AttrInfo{Kind::u32, Mode::ro, event, false, true};
    case VI_ATTR_RET_COUNT_32: return AttrInfo{Kind::u32, Mode::ro, event, false, true};
    case VI_ATTR_RET_COUNT_64: return AttrInfo{Kind::u64, Mode::ro, event, false, true};
    case VI_ATTR_BUFFER: return AttrInfo{Kind::u64, Mode::ro, event, false, true};
    case VI_ATTR_OPER_NAME: return AttrInfo{Kind::text, Mode::ro, event, false, true};
    case VI_ATTR_RSRC_CLASS: return AttrInfo{Kind::text, Mode::ro, instr, false, false};
    case VI_ATTR_RSRC_NAME: return AttrInfo{Kind::text, Mode::ro, instr, false, false};
    case VI_ATTR_RSRC_IMPL_VERSION: return AttrInfo{Kind::u32, Mode::ro, any, false, true};
    case VI_ATTR_RSRC_SPEC_VERSION: return AttrInfo{Kind::u32, Mode::ro, any, false, true};
    case VI_ATTR_RSRC_LOCK_STATE: return AttrInfo{Kind::u32, Mode::ro, any, false, false};
    case VI_ATTR_RSRC_MANF_NAME: return AttrInfo{Kind::text, Mode::ro, any, false, true};
    case VI_ATTR_RSRC_MANF_ID: return AttrInfo{Kind::u16, Mode::ro, any, false, true};
    case VI_ATTR_INTF_TYPE: return AttrInfo{Kind::u16, Mode::ro, instr, false, false};
    case VI_ATTR_INTF_NUM: return AttrInfo{Kind::u16, Mode::ro, instr, false, false};
    case VI_ATTR_INTF_INST_NAME: return AttrInfo{Kind::text, Mode::ro, instr, false, false};
    case VI_ATTR_TMO_VALUE: return AttrInfo{Kind::u32, Mode::rw, any, false, true};
    case VI_ATTR_USER_DATA_32: return AttrInfo{Kind::u32, Mode::rw, any, false, true};
    case VI_ATTR_USER_DATA_64: return AttrInfo{Kind::u64, Mode::rw, any, false, true};
    case VI_ATTR_MAX_QUEUE_LENGTH: return AttrInfo{Kind::u32, Mode::rw, any, false, true};
    // The process's one I/O observer, set through any resource manager.
    case KELOX_ATTR_IO_OBSERVER: return AttrInfo{Kind::u64, Mode::rw, rm, false, true};
    // Whether this resource manager's viFindRsrc names resources by alias.
    case KELOX_ATTR_FIND_ALIASES: return AttrInfo{Kind::boolean, Mode::rw, rm, false, true};
    // The file that sessions opened from now on record into.
    case KELOX_ATTR_RECORD: return AttrInfo{Kind::u64, Mode::rw, rm, false, true};
    // What discovery learned of the name a find list returned last.
    case KELOX_ATTR_FIND_INSTRUMENT:
    case KELOX_ATTR_FIND_HOSTNAME:
    case KELOX_ATTR_FIND_HOST_ADDR:
    case KELOX_ATTR_FIND_MANF_NAME:
    case KELOX_ATTR_FIND_MODEL_NAME:
    case KELOX_ATTR_FIND_SERIAL_NUM:
    case KELOX_ATTR_FIND_FIRMWARE_REV: return AttrInfo{Kind::text, Mode::ro, found, false, true};
    case KELOX_ATTR_FIND_WEB_PORT: return AttrInfo{Kind::u16, Mode::ro, found, false, true};
    // The calling thread's time-out, set through any resource manager.
    case KELOX_ATTR_THREAD_TMO_VALUE: return AttrInfo{Kind::u32, Mode::rw, rm, false, true};
    // A failure's cause: the session's, or (on a resource manager) the thread's.
    case KELOX_ATTR_CAUSE: return AttrInfo{Kind::text, Mode::ro, any, false, false};
    case KELOX_ATTR_CAUSE_STATUS: return AttrInfo{Kind::u32, Mode::ro, any, false, false};
    case VI_ATTR_RM_SESSION: return AttrInfo{Kind::u32, Mode::ro, instr, false, false};
    case VI_ATTR_SEND_END_EN: return AttrInfo{Kind::boolean, Mode::rw, instr, false, false};
    case VI_ATTR_TERMCHAR: return AttrInfo{Kind::u8, Mode::rw, instr, false, false};
    case VI_ATTR_TERMCHAR_EN: return AttrInfo{Kind::boolean, Mode::rw, instr, false, false};
    case VI_ATTR_SUPPRESS_END_EN: return AttrInfo{Kind::boolean, Mode::rw, instr, false, false};
    case VI_ATTR_IO_PROT: return AttrInfo{Kind::u16, Mode::rw, instr, false, false};
    case VI_ATTR_RD_BUF_OPER_MODE: return AttrInfo{Kind::u16, Mode::rw, instr, false, false};
    case VI_ATTR_RD_BUF_SIZE: return AttrInfo{Kind::u32, Mode::ro, instr, false, false};
    case VI_ATTR_WR_BUF_OPER_MODE: return AttrInfo{Kind::u16, Mode::rw, instr, false, false};
    case VI_ATTR_WR_BUF_SIZE: return AttrInfo{Kind::u32, Mode::ro, instr, false, false};
    default: return std::nullopt;
  }
}

unsigned whereOf(const Object& obj) {
  if (obj.kind == ObjectKind::resourceManager) return rm;
  if (obj.kind == ObjectKind::event) return event;
  if (obj.kind == ObjectKind::findList) return found;
  return obj.kind == ObjectKind::instrument ? static_cast<unsigned>(instr) : 0u;
}

// The attribute as obj has it: one of the VISA layer's, or one of the
// session's transport.
std::optional<AttrInfo> lookup(const Object& obj, ViAttr id) {
  std::optional<AttrInfo> info = sessionAttribute(id);
  if (info) {
    if ((info->where & whereOf(obj)) == 0) return std::nullopt;
    return info;
  }
  if (obj.kind != ObjectKind::instrument) return std::nullopt;
  for (const TransportAttribute& a : static_cast<const Session&>(obj).name.transport->attributes) {
    if (a.id == id) return AttrInfo{a.type, a.writable ? Mode::rw : Mode::ro, instr, true, false};
  }
  return std::nullopt;
}

bool fitsKind(Kind kind, ViAttrState v) {
  switch (kind) {
    case Kind::u8: return v <= 0xFF;
    case Kind::u16: return v <= 0xFFFF;
    case Kind::u32: return v <= 0xFFFFFFFFu;
    case Kind::boolean: return v == VI_TRUE || v == VI_FALSE;
    case Kind::u64: return true;
    case Kind::text:
    case Kind::bytes: return false;
  }
  return false;
}

void store(Kind kind, const AttrValue& v, void* out) {
  switch (kind) {
    case Kind::u8: { const ViUInt8 x = static_cast<ViUInt8>(v.number); std::memcpy(out, &x, sizeof x); break; }
    case Kind::u16:
    case Kind::boolean: { const ViUInt16 x = static_cast<ViUInt16>(v.number); std::memcpy(out, &x, sizeof x); break; }
    case Kind::u32: { const ViUInt32 x = static_cast<ViUInt32>(v.number); std::memcpy(out, &x, sizeof x); break; }
    case Kind::u64: { const ViUInt64 x = v.number; std::memcpy(out, &x, sizeof x); break; }
    case Kind::text: std::snprintf(static_cast<char*>(out), VI_FIND_BUFLEN, "%s", v.text ? v.text : ""); break;
    // A block the caller sized from its _SIZE attribute (the server's certificate).
    case Kind::bytes: if (v.text != nullptr) std::memcpy(out, v.text, static_cast<std::size_t>(v.number)); break;
  }
}

// A find list's details of the name it returned last; the details do not
// change once the list is made, so the text stays valid while the list does.
bool foundValue(FindList& list, ViAttr id, AttrValue* v) {
  std::size_t current = 0;
  {
    std::lock_guard lock(list.mutex);
    current = list.next;
  }
  if (current == 0 || current > list.details.size()) return false;
  const FoundDetails& d = list.details[current - 1];
  switch (id) {
    case KELOX_ATTR_FIND_INSTRUMENT: v->text = d.instrument.c_str(); return true;
    case KELOX_ATTR_FIND_HOSTNAME: v->text = d.hostname.c_str(); return true;
    case KELOX_ATTR_FIND_HOST_ADDR: v->text = d.address.c_str(); return true;
    case KELOX_ATTR_FIND_WEB_PORT: v->number = d.webPort; return true;
    case KELOX_ATTR_FIND_MANF_NAME: v->text = d.manufacturer.c_str(); return true;
    case KELOX_ATTR_FIND_MODEL_NAME: v->text = d.model.c_str(); return true;
    case KELOX_ATTR_FIND_SERIAL_NUM: v->text = d.serialNumber.c_str(); return true;
    case KELOX_ATTR_FIND_FIRMWARE_REV: v->text = d.firmwareRevision.c_str(); return true;
    default: return false;
  }
}

// Attributes every object has.
bool commonValue(Object& obj, ViAttr id, AttrValue* v) {
  switch (id) {
    case VI_ATTR_RSRC_IMPL_VERSION: v->number = implementationVersion; return true;
    case VI_ATTR_RSRC_SPEC_VERSION: v->number = VI_SPEC_VERSION; return true;
    case VI_ATTR_RSRC_MANF_NAME: v->text = manufacturerName; return true;
    case VI_ATTR_RSRC_MANF_ID: v->number = manufacturerId; return true;
    case VI_ATTR_TMO_VALUE: v->number = obj.common.timeoutMs.load(std::memory_order_relaxed); return true;
    case VI_ATTR_USER_DATA_32: v->number = obj.common.userData32.load(std::memory_order_relaxed); return true;
    case VI_ATTR_USER_DATA_64: v->number = obj.common.userData64.load(std::memory_order_relaxed); return true;
    case VI_ATTR_MAX_QUEUE_LENGTH: v->number = obj.common.maxQueueLength.load(std::memory_order_relaxed); return true;
    case VI_ATTR_RSRC_LOCK_STATE: v->number = VI_NO_LOCK; return true;
    case KELOX_ATTR_IO_OBSERVER:
      v->number = reinterpret_cast<std::uintptr_t>(trace::observer.load(std::memory_order_acquire));
      return true;
    case KELOX_ATTR_FIND_ALIASES:
      if (obj.kind != ObjectKind::resourceManager) return false;
      v->number = static_cast<ResourceManager&>(obj).findAliases.load(std::memory_order_relaxed);
      return true;
    case KELOX_ATTR_RECORD: v->number = record::recordingNewSessions() ? VI_TRUE : VI_FALSE; return true;
    case KELOX_ATTR_THREAD_TMO_VALUE: v->number = thread_timeout::get(); return true;
    default: break;
  }
  if (obj.kind == ObjectKind::findList) return foundValue(static_cast<FindList&>(obj), id, v);
  if (obj.kind == ObjectKind::resourceManager) {
    // The calling thread's last failure (the session's own is in sessionValue).
    const trace::Cause& cause = trace::threadCause();
    if (id == KELOX_ATTR_CAUSE) {
      v->text = cause.text;
      return true;
    }
    if (id == KELOX_ATTR_CAUSE_STATUS) {
      v->number = static_cast<ViUInt32>(cause.status);
      return true;
    }
  }
  if (obj.kind != ObjectKind::event) return false;
  // What the event carries (the job's fields are 0 for other events).
  const EventData& e = static_cast<const EventObject&>(obj).data;
  switch (id) {
    case VI_ATTR_EVENT_TYPE: v->number = e.type; return true;
    case VI_ATTR_JOB_ID: v->number = e.job; return true;
    case VI_ATTR_STATUS: v->number = static_cast<ViUInt32>(e.status); return true;
    case VI_ATTR_RET_COUNT_32: v->number = static_cast<ViUInt32>(e.count); return true;
    case VI_ATTR_RET_COUNT_64: v->number = e.count; return true;
    case VI_ATTR_BUFFER: v->number = reinterpret_cast<std::uintptr_t>(e.buffer); return true;
    case VI_ATTR_OPER_NAME: v->text = e.operName; return true;
    default: return false;
  }
}

ViStatus sessionValue(Session& s, ViAttr id, AttrValue* v) {
  const IoSettings& io = s.io->settings;
  switch (id) {
    case VI_ATTR_RSRC_CLASS: v->text = s.name.rsrcClass.c_str(); break;
    case VI_ATTR_RSRC_NAME: v->text = s.name.canonical.c_str(); break;
    case VI_ATTR_RSRC_LOCK_STATE: v->number = lockState(*s.locks); break;
    case VI_ATTR_INTF_TYPE: v->number = s.name.intfType; break;
    case VI_ATTR_INTF_NUM: v->number = s.name.board; break;
    case VI_ATTR_INTF_INST_NAME: v->text = s.name.transport->instanceName; break;
    case VI_ATTR_RM_SESSION: v->number = s.owner; break;
    case VI_ATTR_SEND_END_EN: v->number = io.sendEndEn; break;
    case VI_ATTR_TERMCHAR: v->number = io.termChar; break;
    case VI_ATTR_TERMCHAR_EN: v->number = io.termCharEn; break;
    case VI_ATTR_SUPPRESS_END_EN: v->number = io.suppressEndEn; break;
    case VI_ATTR_IO_PROT: v->number = io.ioProt; break;
    case VI_ATTR_RD_BUF_OPER_MODE: v->number = io.rdBufMode; break;
    case VI_ATTR_RD_BUF_SIZE: v->number = s.io->readBufferSize(); break;
    case VI_ATTR_WR_BUF_OPER_MODE: v->number = io.wrBufMode; break;
    case VI_ATTR_WR_BUF_SIZE: v->number = s.io->writeBufferSize(); break;
    case KELOX_ATTR_CAUSE: v->text = s.cause.text; break;
    case KELOX_ATTR_CAUSE_STATUS: v->number = static_cast<ViUInt32>(s.cause.status); break;
    default:
      if (!commonValue(s, id, v)) return VI_ERROR_NSUP_ATTR;
  }
  return VI_SUCCESS;
}

ViStatus setCommon(Object& obj, ViAttr id, ViAttrState value) {
  switch (id) {
    case VI_ATTR_TMO_VALUE: obj.common.timeoutMs.store(static_cast<ViUInt32>(value), std::memory_order_relaxed); return VI_SUCCESS;
    case VI_ATTR_USER_DATA_32: obj.common.userData32.store(static_cast<ViUInt32>(value), std::memory_order_relaxed); return VI_SUCCESS;
    case VI_ATTR_USER_DATA_64: obj.common.userData64.store(value, std::memory_order_relaxed); return VI_SUCCESS;
    case VI_ATTR_MAX_QUEUE_LENGTH:
      if (value == 0) return VI_ERROR_NSUP_ATTR_STATE;
      obj.common.maxQueueLength.store(static_cast<ViUInt32>(value), std::memory_order_relaxed);
      return VI_SUCCESS;
    case KELOX_ATTR_IO_OBSERVER:
      trace::setObserver(reinterpret_cast<KeloxIoObserver>(static_cast<std::uintptr_t>(value)));
      return VI_SUCCESS;
    case KELOX_ATTR_FIND_ALIASES:
      if (obj.kind != ObjectKind::resourceManager) return VI_ERROR_NSUP_ATTR;
      static_cast<ResourceManager&>(obj).findAliases.store(value == VI_TRUE, std::memory_order_relaxed);
      return VI_SUCCESS;
    case KELOX_ATTR_THREAD_TMO_VALUE:
      thread_timeout::set(static_cast<ViUInt32>(value));
      return VI_SUCCESS;
    default: return VI_ERROR_NSUP_ATTR;
  }
}

ViStatus setSession(Session& s, ViAttr id, ViAttrState value, const Deadline& deadline) {
  IoSettings& io = s.io->settings;
  switch (id) {
    case VI_ATTR_SEND_END_EN: io.sendEndEn = value != 0; return VI_SUCCESS;
    case VI_ATTR_TERMCHAR: io.termChar = static_cast<ViUInt8>(value); return VI_SUCCESS;
    case VI_ATTR_TERMCHAR_EN: io.termCharEn = value != 0; return VI_SUCCESS;
    case VI_ATTR_SUPPRESS_END_EN: io.suppressEndEn = value != 0; return VI_SUCCESS;
    case VI_ATTR_IO_PROT:
      if (value != VI_PROT_NORMAL && value != VI_PROT_4882_STRS) return VI_ERROR_NSUP_ATTR_STATE;
      io.ioProt = static_cast<ViUInt16>(value);
      return VI_SUCCESS;
    case VI_ATTR_RD_BUF_OPER_MODE:
      if (value != VI_FLUSH_ON_ACCESS && value != VI_FLUSH_DISABLE) return VI_ERROR_NSUP_ATTR_STATE;
      io.rdBufMode = static_cast<ViUInt16>(value);
      return VI_SUCCESS;
    case VI_ATTR_WR_BUF_OPER_MODE: {
      if (value != VI_FLUSH_ON_ACCESS && value != VI_FLUSH_WHEN_FULL) return VI_ERROR_NSUP_ATTR_STATE;
      io.wrBufMode = static_cast<ViUInt16>(value);
      // Switching to on-access sends what is waiting, as the next access would.
      if (value == VI_FLUSH_ON_ACCESS) return s.io->sendWriteBuffer(deadline);
      return VI_SUCCESS;
    }
    default: return setCommon(s, id, value);
  }
}


// Writes the value's text or number into the trace line t.
void traceValue(trace::Call& t, Kind kind, const AttrValue& v) {
  if (kind == Kind::text) t.textValue(v.text != nullptr ? v.text : "");
  else t.value(v.number);  // bytes: their count
}

}  // namespace

extern "C" ViStatus viGetAttribute(ViObject vi, ViAttr attrName, void* attrValue) {
  trace::Call t("viGetAttribute", vi);
  t.attribute(attrName);
  return onObject(t, [&]() -> ViStatus {
    const handles::Ref obj = handles::find(vi);
    if (!obj) return VI_ERROR_INV_OBJECT;
    const std::optional<AttrInfo> info = lookup(*obj, attrName);
    if (!info) return VI_ERROR_NSUP_ATTR;
    if (attrValue == nullptr) return VI_ERROR_USER_BUF;
    AttrValue v;
    if (info->common || obj->kind != ObjectKind::instrument) {
      // Atomics: no wait for a call that holds the session (a blocked read).
      if (!commonValue(*obj, attrName, &v)) return VI_ERROR_NSUP_ATTR;
    } else {
      std::lock_guard lock(obj->mutex);
      auto& s = static_cast<Session&>(*obj);
      if (s.closed) return VI_ERROR_INV_OBJECT;
      const ViStatus status = info->transport ? s.transport->getAttribute(attrName, &v)
                                              : sessionValue(s, attrName, &v);
      if (status < VI_SUCCESS) return status;
      store(info->kind, v, attrValue);  // text points into the session: copied under its mutex
      traceValue(t, info->kind, v);
      if (info->kind == Kind::text) t.textValue(static_cast<const char*>(attrValue));
      return VI_SUCCESS;
    }
    store(info->kind, v, attrValue);
    traceValue(t, info->kind, v);
    return VI_SUCCESS;
  });
}

extern "C" ViStatus viSetAttribute(ViObject vi, ViAttr attrName, ViAttrState attrValue) {
  trace::Call t("viSetAttribute", vi);
  t.attribute(attrName);
  t.value(attrValue);
  return onObject(t, [&]() -> ViStatus {
    handles::Ref obj = handles::find(vi);
    if (!obj) return VI_ERROR_INV_OBJECT;
    const std::optional<AttrInfo> info = lookup(*obj, attrName);
    if (!info) return VI_ERROR_NSUP_ATTR;
    if (info->access == Mode::ro) return VI_ERROR_ATTR_READONLY;
    if (!fitsKind(info->kind, attrValue)) return VI_ERROR_NSUP_ATTR_STATE;
    if (attrName == KELOX_ATTR_RECORD) {
      const char* path = reinterpret_cast<const char*>(static_cast<std::uintptr_t>(attrValue));
      if (path != nullptr) t.textValue(path);
      const char* why = nullptr;
      const ViStatus status = record::setFile(path, &why);
      t.reason(why);
      return status;
    }
    if (obj->kind != ObjectKind::instrument) return setCommon(*obj, attrName, attrValue);
    InstrumentCall call(std::move(obj), vi, Access::io);  // the same lookup
    if (call.status() != VI_SUCCESS) return call.status();
    Session& s = call.session();
    const ViStatus status = info->transport ? s.transport->setAttribute(attrName, attrValue)
                                            : setSession(s, attrName, attrValue, call.deadline());
    // Switching the write buffer to flush on access sends what it holds.
    if (trace::recorded() && s.tap) record::writeCallOf(*s.tap, t, status);
    return status;
  });
}
