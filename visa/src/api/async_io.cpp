// viReadAsync, viWriteAsync and viTerminate. A job runs on a thread of its
// own as viRead or viWrite would (the session's mutex, deadline and locks),
// and its end is the session's VI_EVENT_IO_COMPLETION event with the job's
// status, id, buffer, count and operation name. viTerminate ends a job:
// where the interface can end a call under way (VXI-11's abort channel) at
// once, else when the call ends; the job completes with VI_ERROR_ABORT.
#include <map>
#include <thread>

#include "api/operation.hpp"

using namespace kelox::visa;

namespace {

struct Job {
  ViSession session;
  bool terminated = false;
};

// The jobs not yet completed, by id; ids rise and are not reused.
std::mutex jobsMutex;
std::map<ViJobId, Job>& jobs() {
  static auto* table = new std::map<ViJobId, Job>;
  return *table;
}
ViJobId lastJob = 0;  // guarded by jobsMutex

ViStatus start(ViSession vi, bool read, ViBuf buf, ViUInt32 count, ViPJobId jobId) {
  const handles::Ref ref = handles::find(vi);
  auto* s = handles::as<Session>(ref, ObjectKind::instrument);
  if (s == nullptr || !s->events) return VI_ERROR_INV_OBJECT;
  if (buf == nullptr && count > 0) return VI_ERROR_USER_BUF;
  ViJobId id;
  {
    std::lock_guard lock(jobsMutex);
    if (++lastJob == 0) ++lastJob;  // 0 is no job
    id = lastJob;
    jobs()[id] = Job{vi};
  }
  if (jobId != nullptr) *jobId = id;
  std::thread([vi, id, read, buf, count, events = s->events,
               maxQueue = s->common.maxQueueLength.load(std::memory_order_relaxed)] {
    std::size_t done = 0;
    ViStatus status;
    {
      InstrumentCall call(vi, Access::io);
      status = call.status();
      if (status == VI_SUCCESS) {
        status = read ? call.io().read(buf, count, call.deadline(), &done)
                      : call.io().write(buf, count, true, call.deadline(), &done);
      }
    }
    {
      std::lock_guard lock(jobsMutex);
      const auto it = jobs().find(id);
      if (it != jobs().end() && it->second.terminated) status = VI_ERROR_ABORT;
      jobs().erase(id);
    }
    EventData event;
    event.type = VI_EVENT_IO_COMPLETION;
    event.status = status;
    event.job = id;
    event.buffer = buf;
    event.count = done;
    event.operName = read ? "viReadAsync" : "viWriteAsync";
    events->post(event, maxQueue);
  }).detach();
  return VI_SUCCESS;
}

}  // namespace

extern "C" ViStatus viReadAsync(ViSession vi, ViPBuf buf, ViUInt32 cnt, ViPJobId jobId) {
  trace::Call t("viReadAsync", vi);
  if (jobId != nullptr) *jobId = 0;
  return onObject(t, [&] { return start(vi, true, buf, cnt, jobId); });
}

extern "C" ViStatus viWriteAsync(ViSession vi, ViConstBuf buf, ViUInt32 cnt, ViPJobId jobId) {
  trace::Call t("viWriteAsync", vi);
  if (jobId != nullptr) *jobId = 0;
  // The job only reads the caller's buffer, which stays the caller's until it completes.
  return onObject(t, [&] { return start(vi, false, const_cast<ViBuf>(buf), cnt, jobId); });
}

extern "C" ViStatus viTerminate(ViSession vi, ViUInt16 degree, ViJobId jobId) {
  trace::Call t("viTerminate", vi);
  t.number(jobId);
  return onObject(t, [&]() -> ViStatus {
    const handles::Ref ref = handles::find(vi);
    auto* s = handles::as<Session>(ref, ObjectKind::instrument);
    if (s == nullptr) return VI_ERROR_INV_OBJECT;
    if (degree != VI_NULL) return VI_ERROR_INV_DEGREE;
    {
      std::lock_guard lock(jobsMutex);
      const auto it = jobs().find(jobId);
      if (it == jobs().end() || it->second.session != vi) return VI_ERROR_INV_JOB_ID;
      it->second.terminated = true;
    }
    // The job holds the session's mutex while its call runs: end that call.
    s->transport->abortCall();
    return VI_SUCCESS;
  });
}
