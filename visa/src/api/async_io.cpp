// viReadAsync, viWriteAsync and viTerminate. A job waits in its session's
// queue (session/jobs.cpp) and runs on the session's worker as viRead or
// viWrite would (the session's mutex, deadline and locks); its end is the
// session's VI_EVENT_IO_COMPLETION event with the job's status, id, buffer,
// count and operation name. viTerminate ends a job: a queued one at once,
// without any I/O; the running one where the interface can end a call under
// way (VXI-11's abort channel) at once, else when the call ends. Either way
// the job completes with VI_ERROR_ABORT.
#include "api/operation.hpp"
#include "recording/recording_format.hpp"
#include "session/jobs.hpp"

using namespace kelox::visa;

namespace {

void complete(const AsyncJob& job, ViStatus status, std::size_t done) {
  EventData event;
  event.type = VI_EVENT_IO_COMPLETION;
  event.status = status;
  event.job = job.id;
  event.buffer = job.buffer;
  event.count = done;
  event.operName = job.read ? "viReadAsync" : "viWriteAsync";
  job.events->post(event, job.maxQueue);
}

void runJob(JobQueue& queue, const AsyncJob& job) {
  std::size_t done = 0;
  ViStatus status;
  {
    const auto start = std::chrono::steady_clock::now();
    InstrumentCall call(job.session, Access::io);
    status = call.status();
    if (status == VI_SUCCESS && !queue.enterCall()) status = VI_ERROR_ABORT;
    if (status == VI_SUCCESS) {
      status = job.read ? call.io().read(job.buffer, job.count, call.deadline(), &done)
                        : call.io().write(job.buffer, job.count, true, call.deadline(), &done);
      if (queue.leaveCall()) status = VI_ERROR_ABORT;
      if (record::Tap* tap = call.session().tap.get()) {
        record::writeCall(*tap, record::CallFacts{
                                    .op = job.read ? kelox::recording::opRead : kelox::recording::opWrite,
                                    .start = start, .status = status, .async = true});
      }
    }
  }
  queue.finish();
  complete(job, status, done);
}

ViStatus start(trace::Call& t, ViSession vi, bool read, ViBuf buf, ViUInt32 count, ViPJobId jobId) {
  const handles::Ref ref = handles::find(vi);
  auto* s = handles::as<Session>(ref, ObjectKind::instrument);
  if (s == nullptr || !s->events || !s->jobs) return VI_ERROR_INV_OBJECT;
  if (buf == nullptr && count > 0) return VI_ERROR_USER_BUF;
  AsyncJob job;
  job.session = vi;
  job.read = read;
  job.buffer = buf;
  job.count = count;
  job.events = s->events;
  job.maxQueue = s->common.maxQueueLength.load(std::memory_order_relaxed);
  job.run = runJob;
  ViJobId id = 0;
  const ViStatus status = s->jobs->submit(std::move(job), &id);
  if (status == VI_ERROR_QUEUE_OVERFLOW) t.reason("job queue full");
  if (status == VI_SUCCESS && jobId != nullptr) *jobId = id;
  return status;
}

}  // namespace

extern "C" ViStatus viReadAsync(ViSession vi, ViPBuf buf, ViUInt32 cnt, ViPJobId jobId) {
  trace::Call t("viReadAsync", vi);
  if (jobId != nullptr) *jobId = 0;
  return onObject(t, [&] { return start(t, vi, true, buf, cnt, jobId); });
}

extern "C" ViStatus viWriteAsync(ViSession vi, ViConstBuf buf, ViUInt32 cnt, ViPJobId jobId) {
  trace::Call t("viWriteAsync", vi);
  if (jobId != nullptr) *jobId = 0;
  // The job only reads the caller's buffer, which stays the caller's until it completes.
  return onObject(t, [&] { return start(t, vi, false, const_cast<ViBuf>(buf), cnt, jobId); });
}

extern "C" ViStatus viTerminate(ViSession vi, ViUInt16 degree, ViJobId jobId) {
  trace::Call t("viTerminate", vi);
  t.number(jobId);
  return onObject(t, [&]() -> ViStatus {
    const handles::Ref ref = handles::find(vi);
    auto* s = handles::as<Session>(ref, ObjectKind::instrument);
    if (s == nullptr || !s->jobs) return VI_ERROR_INV_OBJECT;
    if (degree != VI_NULL) return VI_ERROR_INV_DEGREE;
    AsyncJob removed;
    // The running job holds the session's mutex while its call runs: the
    // transport ends that call from here.
    const auto abortCall = [&] { s->transport->abortCall(); };
    switch (s->jobs->terminate(jobId, abortCall, &removed)) {
      case JobQueue::Found::none:
        return VI_ERROR_INV_JOB_ID;
      case JobQueue::Found::queued:
        complete(removed, VI_ERROR_ABORT, 0);
        return VI_SUCCESS;
      case JobQueue::Found::running:
        return VI_SUCCESS;
    }
    return VI_SUCCESS;
  });
}
