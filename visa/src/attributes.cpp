// viGetAttribute and viSetAttribute: one switch says which attributes exist,
// their type (so exactly the declared width is written), whether they can be
// set, and on which objects.
#include <cstdio>
#include <cstring>
#include <optional>

#include "api_guard.hpp"
#include "buffers.hpp"
#include "operation.hpp"
#include "session.hpp"
#include "trace.hpp"

using namespace kvisa;

namespace {

// The major number sits in the top 12 bits, the minor in the next 12 and the sub-minor in the low
// 8, so 0x00100000 reads as 1.0.0.
constexpr ViVersion implementationVersion = 0x00100000;  // 1.0.0
constexpr const char* manufacturerName = "kelox_32 bundled VISA";
constexpr ViUInt16 manufacturerId = 0x3FFF;  // not a registered vendor id

// Decides both which values fitsKind accepts and how many bytes store writes. A kind wider than
// the attribute's declared type would overwrite memory next to the caller's variable; a narrower
// one would leave part of it unset.
enum class Kind { u8, u16, u32, u64, boolean, text };
// One bit for each sort of object, so that a single AND tells whether an attribute applies. instr
// is 2 | 4 = 6 and any is 7. VI_ATTR_ASRL_BAUD has where = 4; on a socket session whereOf gives 2,
// and 4 & 2 = 0 makes it unsupported.
enum Where : unsigned { rm = 1, socket = 2, serial = 4, instr = socket | serial, any = 7 };
enum class Access { ro, rw };

// What both entry points need to know before they touch the object: width, direction, and who
// answers.
struct AttrInfo {
  Kind kind;
  Access access;
  unsigned where;
  // When true the request goes to the transport's getAttribute or setAttribute; when false
  // sessionValue or setSession handles it.
  bool transport;  // the transport holds the value
};

// The attributes that exist, as a switch rather than a table scanned in
// order: every driver call reads VI_ATTR_USER_DATA, and the compiler turns
// the cases into a few comparisons.
std::optional<AttrInfo> lookup(ViAttr id) {
  // An entry here only admits the attribute. Unless the transport holds it, it also needs a case
  // in sessionValue or commonValue, and in setSession or setCommon if it is writable; otherwise
  // the call still ends in VI_ERROR_NSUP_ATTR.
  switch (id) {
    case VI_ATTR_RSRC_CLASS:        return AttrInfo{Kind::text, Access::ro, instr, false};
    case VI_ATTR_RSRC_NAME:         return AttrInfo{Kind::text, Access::ro, instr, false};
    case VI_ATTR_RSRC_IMPL_VERSION: return AttrInfo{Kind::u32, Access::ro, any, false};
    case VI_ATTR_RSRC_SPEC_VERSION: return AttrInfo{Kind::u32, Access::ro, any, false};
    // Answered in two places: sessionValue asks the resource's locks, while the resource manager
    // gets a fixed answer from commonValue.
    case VI_ATTR_RSRC_LOCK_STATE:   return AttrInfo{Kind::u32, Access::ro, any, false};
    case VI_ATTR_RSRC_MANF_NAME:    return AttrInfo{Kind::text, Access::ro, any, false};
    case VI_ATTR_RSRC_MANF_ID:      return AttrInfo{Kind::u16, Access::ro, any, false};
    case VI_ATTR_INTF_TYPE:         return AttrInfo{Kind::u16, Access::ro, instr, false};
    case VI_ATTR_INTF_NUM:          return AttrInfo{Kind::u16, Access::ro, instr, false};
    case VI_ATTR_INTF_INST_NAME:    return AttrInfo{Kind::text, Access::ro, instr, false};
    case VI_ATTR_TMO_VALUE:         return AttrInfo{Kind::u32, Access::rw, any, false};
    case VI_ATTR_USER_DATA_32:      return AttrInfo{Kind::u32, Access::rw, any, false};
    case VI_ATTR_USER_DATA_64:      return AttrInfo{Kind::u64, Access::rw, any, false};
    case VI_ATTR_MAX_QUEUE_LENGTH:  return AttrInfo{Kind::u32, Access::rw, any, false};
    case VI_ATTR_RM_SESSION:        return AttrInfo{Kind::u32, Access::ro, instr, false};
    case VI_ATTR_SEND_END_EN:       return AttrInfo{Kind::boolean, Access::rw, instr, false};
    case VI_ATTR_TERMCHAR:          return AttrInfo{Kind::u8, Access::rw, instr, false};
    case VI_ATTR_TERMCHAR_EN:       return AttrInfo{Kind::boolean, Access::rw, instr, false};
    case VI_ATTR_SUPPRESS_END_EN:   return AttrInfo{Kind::boolean, Access::rw, instr, false};
    case VI_ATTR_IO_PROT:           return AttrInfo{Kind::u16, Access::rw, instr, false};
    case VI_ATTR_RD_BUF_OPER_MODE:  return AttrInfo{Kind::u16, Access::rw, instr, false};
    case VI_ATTR_RD_BUF_SIZE:       return AttrInfo{Kind::u32, Access::ro, instr, false};
    case VI_ATTR_WR_BUF_OPER_MODE:  return AttrInfo{Kind::u16, Access::rw, instr, false};
    case VI_ATTR_WR_BUF_SIZE:       return AttrInfo{Kind::u32, Access::ro, instr, false};
    case VI_ATTR_TCPIP_ADDR:        return AttrInfo{Kind::text, Access::ro, socket, true};
    case VI_ATTR_TCPIP_HOSTNAME:    return AttrInfo{Kind::text, Access::ro, socket, true};
    case VI_ATTR_TCPIP_PORT:        return AttrInfo{Kind::u16, Access::ro, socket, true};
    case VI_ATTR_TCPIP_DEVICE_NAME: return AttrInfo{Kind::text, Access::ro, socket, true};
    case VI_ATTR_TCPIP_NODELAY:     return AttrInfo{Kind::boolean, Access::rw, socket, true};
    case VI_ATTR_TCPIP_KEEPALIVE:   return AttrInfo{Kind::boolean, Access::rw, socket, true};
    case VI_ATTR_ASRL_BAUD:         return AttrInfo{Kind::u32, Access::rw, serial, true};
    case VI_ATTR_ASRL_DATA_BITS:    return AttrInfo{Kind::u16, Access::rw, serial, true};
    case VI_ATTR_ASRL_PARITY:       return AttrInfo{Kind::u16, Access::rw, serial, true};
    case VI_ATTR_ASRL_STOP_BITS:    return AttrInfo{Kind::u16, Access::rw, serial, true};
    case VI_ATTR_ASRL_FLOW_CNTRL:   return AttrInfo{Kind::u16, Access::rw, serial, true};
    case VI_ATTR_ASRL_END_IN:       return AttrInfo{Kind::u16, Access::rw, serial, true};
    case VI_ATTR_ASRL_END_OUT:      return AttrInfo{Kind::u16, Access::rw, serial, true};
    case VI_ATTR_ASRL_AVAIL_NUM:    return AttrInfo{Kind::u32, Access::ro, serial, true};
    default: return std::nullopt;
  }
}

// Gives the one Where bit of this object. Kinds other than resource manager and instrument get 0,
// which matches no mask, so they have no attributes at all. An instrument that is not a serial
// port counts as socket.
unsigned whereOf(const Object& obj) {
  if (obj.kind == ObjectKind::resourceManager) return rm;
  if (obj.kind != ObjectKind::instrument) return 0;
  const auto& s = static_cast<const Session&>(obj);
  return s.name.kind == ResourceName::Kind::asrl ? serial : socket;
}

// Guards the narrowing casts in setCommon and setSession: a value that would lose bits is refused
// instead. For a 16-bit attribute 70000 is above 0xFFFF and is rejected; cast, it would have
// become 4464.
bool fitsKind(Kind kind, ViAttrState v) {
  switch (kind) {
    case Kind::u8: return v <= 0xFF;
    case Kind::u16: return v <= 0xFFFF;
    case Kind::u32: return v <= 0xFFFFFFFFu;
    case Kind::boolean: return v == VI_TRUE || v == VI_FALSE;
    case Kind::u64: return true;
    // Text attributes are all read-only in lookup, so no value can be right for one.
    case Kind::text: return false;
  }
  return false;
}

// Narrows the number to the attribute's width first and copies just that many bytes, so a
// termination character of 10 writes one byte and a baud rate of 115200 writes four. memcpy also
// makes no demand on the alignment of out.
void store(Kind kind, const AttrValue& v, void* out) {
  switch (kind) {
    case Kind::u8: { const ViUInt8 x = static_cast<ViUInt8>(v.number); std::memcpy(out, &x, sizeof x); break; }
    case Kind::u16:
    // A ViBoolean is 16 bits wide, so booleans share the u16 case.
    case Kind::boolean: { const ViUInt16 x = static_cast<ViUInt16>(v.number); std::memcpy(out, &x, sizeof x); break; }
    case Kind::u32: { const ViUInt32 x = static_cast<ViUInt32>(v.number); std::memcpy(out, &x, sizeof x); break; }
    case Kind::u64: { const ViUInt64 x = v.number; std::memcpy(out, &x, sizeof x); break; }
    // The caller's buffer must hold VI_FIND_BUFLEN characters. Longer text is cut, and a null text
    // becomes an empty string.
    case Kind::text: std::snprintf(static_cast<char*>(out), VI_FIND_BUFLEN, "%s", v.text ? v.text : ""); break;
  }
}

// Attributes every object has.
bool commonValue(Object& obj, ViAttr id, AttrValue* v) {
  switch (id) {
    case VI_ATTR_RSRC_IMPL_VERSION: v->number = implementationVersion; return true;
    case VI_ATTR_RSRC_SPEC_VERSION: v->number = VI_SPEC_VERSION; return true;
    case VI_ATTR_RSRC_MANF_NAME: v->text = manufacturerName; return true;
    case VI_ATTR_RSRC_MANF_ID: v->number = manufacturerId; return true;
    case VI_ATTR_TMO_VALUE: v->number = obj.common.timeoutMs; return true;
    case VI_ATTR_USER_DATA_32: v->number = obj.common.userData32; return true;
    case VI_ATTR_USER_DATA_64: v->number = obj.common.userData64; return true;
    case VI_ATTR_MAX_QUEUE_LENGTH: v->number = obj.common.maxQueueLength; return true;
    // Reached for the resource manager; sessions never get this far, because sessionValue has its
    // own case for the lock state.
    case VI_ATTR_RSRC_LOCK_STATE: v->number = VI_NO_LOCK; return true;
    default: return false;
  }
}

// Covers what the session itself holds and falls back to commonValue for the rest. The texts are
// pointers into the session's own strings, not copies, so the caller must store them before it
// releases the mutex.
ViStatus sessionValue(Session& s, ViAttr id, AttrValue* v) {
  switch (id) {
    case VI_ATTR_RSRC_CLASS: v->text = s.name.rsrcClass.c_str(); break;
    case VI_ATTR_RSRC_NAME: v->text = s.name.canonical.c_str(); break;
    case VI_ATTR_RSRC_LOCK_STATE: v->number = lockState(*s.locks); break;
    case VI_ATTR_INTF_TYPE: v->number = s.name.intfType; break;
    case VI_ATTR_INTF_NUM: v->number = s.name.board; break;
    case VI_ATTR_INTF_INST_NAME:
      v->text = s.name.kind == ResourceName::Kind::asrl ? "serial port" : "TCP/IP socket";
      break;
    case VI_ATTR_RM_SESSION: v->number = s.owner; break;
    case VI_ATTR_SEND_END_EN: v->number = s.io.sendEndEn; break;
    case VI_ATTR_TERMCHAR: v->number = s.io.termChar; break;
    case VI_ATTR_TERMCHAR_EN: v->number = s.io.termCharEn; break;
    case VI_ATTR_SUPPRESS_END_EN: v->number = s.io.suppressEndEn; break;
    case VI_ATTR_IO_PROT: v->number = s.io.ioProt; break;
    case VI_ATTR_RD_BUF_OPER_MODE: v->number = s.io.rdBufMode; break;
    case VI_ATTR_RD_BUF_SIZE: v->number = s.rdBuf.size(); break;
    case VI_ATTR_WR_BUF_OPER_MODE: v->number = s.io.wrBufMode; break;
    case VI_ATTR_WR_BUF_SIZE: v->number = s.wrBuf.size(); break;
    default:
      if (!commonValue(s, id, v)) return VI_ERROR_NSUP_ATTR;
  }
  return VI_SUCCESS;
}

// Expects a value that has passed fitsKind, so the casts to 32 bits lose nothing. Serves the
// resource manager directly and sessions through the default case of setSession.
ViStatus setCommon(Object& obj, ViAttr id, ViAttrState value) {
  switch (id) {
    case VI_ATTR_TMO_VALUE: obj.common.timeoutMs = static_cast<ViUInt32>(value); return VI_SUCCESS;
    case VI_ATTR_USER_DATA_32: obj.common.userData32 = static_cast<ViUInt32>(value); return VI_SUCCESS;
    case VI_ATTR_USER_DATA_64: obj.common.userData64 = value; return VI_SUCCESS;
    case VI_ATTR_MAX_QUEUE_LENGTH:
      // A queue length of 0 has the right width but is refused, and the old length stays.
      if (value == 0) return VI_ERROR_NSUP_ATTR_STATE;
      obj.common.maxQueueLength = static_cast<ViUInt32>(value);
      return VI_SUCCESS;
    default: return VI_ERROR_NSUP_ATTR;
  }
}

// fitsKind has checked the width by now; what remains are the attributes that take just certain
// values. Those are tested before the assignment, so a refused value leaves the old setting in
// place. The deadline is used by the one case that does I/O.
ViStatus setSession(Session& s, ViAttr id, ViAttrState value, const Deadline& deadline) {
  switch (id) {
    case VI_ATTR_SEND_END_EN: s.io.sendEndEn = value != 0; return VI_SUCCESS;
    case VI_ATTR_TERMCHAR: s.io.termChar = static_cast<ViUInt8>(value); return VI_SUCCESS;
    case VI_ATTR_TERMCHAR_EN: s.io.termCharEn = value != 0; return VI_SUCCESS;
    case VI_ATTR_SUPPRESS_END_EN: s.io.suppressEndEn = value != 0; return VI_SUCCESS;
    case VI_ATTR_IO_PROT:
      if (value != VI_PROT_NORMAL && value != VI_PROT_4882_STRS) return VI_ERROR_NSUP_ATTR_STATE;
      s.io.ioProt = static_cast<ViUInt16>(value);
      return VI_SUCCESS;
    case VI_ATTR_RD_BUF_OPER_MODE:
      // The two buffers accept different modes: reading allows VI_FLUSH_DISABLE, writing allows
      // VI_FLUSH_WHEN_FULL, and each refuses the other's.
      if (value != VI_FLUSH_ON_ACCESS && value != VI_FLUSH_DISABLE) return VI_ERROR_NSUP_ATTR_STATE;
      s.io.rdBufMode = static_cast<ViUInt16>(value);
      return VI_SUCCESS;
    case VI_ATTR_WR_BUF_OPER_MODE: {
      if (value != VI_FLUSH_ON_ACCESS && value != VI_FLUSH_WHEN_FULL) return VI_ERROR_NSUP_ATTR_STATE;
      // The mode is stored before the flush. If sending fails, the caller gets that error, but
      // this function does not put the old mode back.
      s.io.wrBufMode = static_cast<ViUInt16>(value);
      // Switching to on-access sends what is waiting, as the next access would.
      if (value == VI_FLUSH_ON_ACCESS) return flushWriteBuffer(s, false, deadline);
      return VI_SUCCESS;
    }
    default: return setCommon(s, id, value);
  }
}

}  // namespace

// Checks the handle, then the attribute, then the pointer, so an unsupported attribute is reported
// as such even when attrValue is null. The value is collected in an AttrValue and written out
// once, at the end, so an error leaves the caller's variable untouched.
extern "C" ViStatus viGetAttribute(ViObject vi, ViAttr attrName, void* attrValue) {
  trace::Call t("viGetAttribute", vi);
  t.number(attrName);
  return t.done(guarded([&]() -> ViStatus {
    // The shared_ptr keeps the object alive if another thread closes it during this call.
    const std::shared_ptr<Object> obj = registry::find(vi);
    if (!obj) return VI_ERROR_INV_OBJECT;
    const std::optional<AttrInfo> info = lookup(attrName);
    if (!info || (info->where & whereOf(*obj)) == 0) return VI_ERROR_NSUP_ATTR;
    if (attrValue == nullptr) return VI_ERROR_USER_BUF;
    // Held until the value has been stored, since v.text may point into the session. A read
    // therefore waits while another call holds the object's mutex.
    std::lock_guard lock(obj->mutex);
    AttrValue v;
    ViStatus status = VI_SUCCESS;
    if (obj->kind == ObjectKind::instrument) {
      auto& s = static_cast<Session&>(*obj);
      // Has to be tested under the mutex: the session may have been closed between the lookup and
      // the lock.
      if (s.closed) return VI_ERROR_INV_OBJECT;
      status = info->transport ? s.transport->getAttribute(attrName, &v)
                               : sessionValue(s, attrName, &v);
    } else if (!commonValue(*obj, attrName, &v)) {
      status = VI_ERROR_NSUP_ATTR;
    }
    // Errors are negative. A warning from the transport passes this test, the value is stored, and
    // the caller gets VI_SUCCESS.
    if (status < VI_SUCCESS) return status;
    store(info->kind, v, attrValue);
    return VI_SUCCESS;
  }));
}

// Support, read-only and width are settled from the lookup entry alone, before a mutex is taken or
// the transport is asked, so a request refused there changes nothing.
extern "C" ViStatus viSetAttribute(ViObject vi, ViAttr attrName, ViAttrState attrValue) {
  trace::Call t("viSetAttribute", vi);
  t.number(attrName);
  return t.done(guarded([&]() -> ViStatus {
    const std::shared_ptr<Object> obj = registry::find(vi);
    if (!obj) return VI_ERROR_INV_OBJECT;
    const std::optional<AttrInfo> info = lookup(attrName);
    if (!info || (info->where & whereOf(*obj)) == 0) return VI_ERROR_NSUP_ATTR;
    if (info->access == Access::ro) return VI_ERROR_ATTR_READONLY;
    if (!fitsKind(info->kind, attrValue)) return VI_ERROR_NSUP_ATTR_STATE;
    // Of the non-instrument objects, just the resource manager gets here, because whereOf gives 0
    // for the others. It has no transport or I/O settings, so setCommon is enough.
    if (obj->kind != ObjectKind::instrument) {
      std::lock_guard lock(obj->mutex);
      return setCommon(*obj, attrName, attrValue);
    }
    // Used instead of a bare lock because setting the write buffer mode may send data, and that
    // needs the call's deadline.
    InstrumentCall call(vi);
    if (call.status() != VI_SUCCESS) return call.status();
    Session& s = call.session();
    // The transport's own status is returned unchanged.
    return info->transport ? s.transport->setAttribute(attrName, attrValue)
                           : setSession(s, attrName, attrValue, call.deadline());
  }));
}
