// viOpenDefaultRM, viOpen, viClose, viParseRsrc and viParseRsrcEx.
#include <cstdio>
#include <cstring>
#include <mutex>

#include "api/operation.hpp"
#include "recording/recording_format.hpp"
#include "transport/aliases.hpp"

using namespace kelox::visa;

namespace {

// A handle of another kind fails here just as an unknown one does, so callers answer both with
// VI_ERROR_INV_OBJECT.
bool isResourceManager(ViSession vi) {
  return handles::as<ResourceManager>(handles::find(vi), ObjectKind::resourceManager) != nullptr;
}

// A resource name or an alias (transport/aliases.hpp).
ViStatus lookUp(ViConstRsrc name, NameLookup* out) {
  if (name == nullptr) return VI_ERROR_INV_RSRC_NAME;
  const std::size_t length = strnlen(name, VI_FIND_BUFLEN);
  if (length >= VI_FIND_BUFLEN) return VI_ERROR_INV_RSRC_NAME;
  return lookUpName(std::string_view(name, length), out);
}

// A null dest means the caller does not want this text. Otherwise dest needs room for
// VI_FIND_BUFLEN characters; longer text is cut and still ends in a NUL.
void copyText(ViChar* dest, const std::string& text) {
  if (dest != nullptr) std::snprintf(dest, VI_FIND_BUFLEN, "%s", text.c_str());
}

// The open record of the session (its first), or of an open that failed.
void recordOpen(ViSession vi, const std::string& resource, const trace::Call& t, ViStatus status) {
  if (status < VI_SUCCESS) {
    record::writeFailedOpen(resource, t.started(), status);
    return;
  }
  const handles::Ref ref = handles::find(vi);
  auto* s = handles::as<Session>(ref, ObjectKind::instrument);
  if (s == nullptr || !s->tap) return;
  std::lock_guard lock(s->mutex);  // a viClose on another thread writes the session's last record
  if (s->closed) return;
  record::writeCall(*s->tap, record::CallFacts{.op = kelox::recording::opOpen, .start = t.started(),
                                               .status = status});
}

}  // namespace

extern "C" ViStatus viOpenDefaultRM(ViPSession vi) {
  trace::Call t("viOpenDefaultRM", VI_NULL);
  return onObject(t, [&]() -> ViStatus {
    if (vi == nullptr) return VI_ERROR_USER_BUF;
    *vi = VI_NULL;
    const ViSession rm = handles::add(new ResourceManager);
    if (rm == VI_NULL) return VI_ERROR_ALLOC;
    *vi = rm;
    return VI_SUCCESS;
  });
}

extern "C" ViStatus viOpen(ViSession sesn, ViConstRsrc name, ViAccessMode mode, ViUInt32 timeout,
                           ViPSession vi) {
  NameLookup lookup;  // before the trace line, which shows its reason
  trace::Call t("viOpen", sesn);
  t.note(name);
  return onObject(t, [&]() -> ViStatus {
    if (vi != nullptr) *vi = VI_NULL;
    if (!isResourceManager(sesn)) return VI_ERROR_INV_OBJECT;
    if (vi == nullptr) return VI_ERROR_USER_BUF;
    constexpr ViAccessMode known = VI_EXCLUSIVE_LOCK | VI_SHARED_LOCK | VI_LOAD_CONFIG;
    if ((mode & ~known) != 0 ||
        (mode & (VI_EXCLUSIVE_LOCK | VI_SHARED_LOCK)) == (VI_EXCLUSIVE_LOCK | VI_SHARED_LOCK)) {
      return VI_ERROR_INV_ACC_MODE;
    }
    const ViStatus status = lookUp(name, &lookup);
    if (!lookup.reason.empty()) t.reason(lookup.reason.c_str());
    if (status != VI_SUCCESS) return status;
    const char* why = nullptr;
    const ViStatus opened = openSession(sesn, lookup.name, mode, timeout, vi, &why);
    if (why != nullptr) t.reason(why);  // the open's own words outrank the alias note
    if (trace::recorded()) recordOpen(*vi, lookup.name.canonical, t, opened);
    return opened;
  });
}

extern "C" ViStatus viClose(ViObject vi) {
  trace::Call t("viClose", vi);
  return onObject(t, [&]() -> ViStatus {
    if (vi == VI_NULL) return VI_WARN_NULL_OBJECT;
    const std::vector<handles::Ref> removed = handles::remove(vi);
    if (removed.empty()) return VI_ERROR_INV_OBJECT;
    for (const handles::Ref& obj : removed) {
      auto* session = handles::as<Session>(obj, ObjectKind::instrument);
      if (session == nullptr) continue;
      Session& s = *session;
      // Queued jobs are dropped before they reach the device; like the
      // session's other events, their completions go with it.
      if (s.jobs) s.jobs->stop();
      {
        std::unique_lock lock(s.mutex, std::try_to_lock);
        if (!lock.owns_lock()) {
          // An operation is under way (a read waiting for ever, say): end it.
          if (s.transport) s.transport->interrupt();
          lock.lock();
        }
        shutDown(s);
        // Its last record: what the write buffer still sent.
        if (s.tap) {
          record::writeCall(*s.tap, record::CallFacts{.op = kelox::recording::opClose,
                                                      .start = t.started()});
        }
      }
      // No job touches its buffer once viClose has returned.
      if (s.jobs) s.jobs->waitIdle();
    }
    return VI_SUCCESS;
  });
}

namespace {

// viParseRsrc and viParseRsrcEx: the texts are filled where given. The alias
// is the one given, else the resource's first alias, else empty.
ViStatus parseOn(const char* operation, ViSession rmSesn, ViConstRsrc rsrcName,
                 ViPUInt16 intfType, ViPUInt16 intfNum, ViChar rsrcClass[],
                 ViChar expandedUnaliasedName[], ViChar aliasIfExists[]) {
  NameLookup lookup;
  trace::Call t(operation, rmSesn);
  t.note(rsrcName);
  return onObject(t, [&]() -> ViStatus {
    if (!isResourceManager(rmSesn)) return VI_ERROR_INV_OBJECT;
    const ViStatus status = lookUp(rsrcName, &lookup);
    if (!lookup.reason.empty()) t.reason(lookup.reason.c_str());
    if (status != VI_SUCCESS) return status;
    const ResourceName& parsed = lookup.name;
    if (intfType != nullptr) *intfType = parsed.intfType;
    if (intfNum != nullptr) *intfNum = parsed.board;
    copyText(rsrcClass, parsed.rsrcClass);
    copyText(expandedUnaliasedName, parsed.canonical);
    if (aliasIfExists != nullptr) {
      std::string alias = lookup.alias;
      if (alias.empty()) {
        // Malformed declarations name no alias here; opening by one says why.
        const config::AliasTable table = aliasTable();
        if (const config::Alias* a = config::aliasOfResource(table, parsed.canonical)) alias = a->name;
      }
      copyText(aliasIfExists, alias);
    }
    return VI_SUCCESS;
  });
}

}  // namespace

extern "C" ViStatus viParseRsrc(ViSession rmSesn, ViConstRsrc rsrcName, ViPUInt16 intfType,
                                ViPUInt16 intfNum) {
  // The three null texts make copyText skip them, which leaves the interface type and number as
  // the results.
  return parseOn("viParseRsrc", rmSesn, rsrcName, intfType, intfNum, nullptr, nullptr, nullptr);
}

extern "C" ViStatus viParseRsrcEx(ViSession rmSesn, ViConstRsrc rsrcName, ViPUInt16 intfType,
                                  ViPUInt16 intfNum, ViChar rsrcClass[],
                                  ViChar expandedUnaliasedName[], ViChar aliasIfExists[]) {
  return parseOn("viParseRsrcEx", rmSesn, rsrcName, intfType, intfNum, rsrcClass,
                 expandedUnaliasedName, aliasIfExists);
}
