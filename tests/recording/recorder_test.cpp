// The bundled VISA's recorder: what the file of a recorded session holds,
// record by record, read back with the recording reader; which sessions
// record; threads and processes appending to one file; a recorder killed
// while it records.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <kelox_visa_io.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <visa.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "recording/recording_reader.hpp"
#include "rpc/rpc_codec.hpp"
#include "support/fake_instrument.hpp"
#include "support/fake_vxi11.hpp"
#include "support/visa_status.hpp"
#include "visa/visa_session.hpp"

extern char** environ;

namespace kelox::test {
namespace {

namespace rec = kelox::recording;

std::string tempPath(const std::string& name) {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir ? dir : "/tmp") + "/kelox_rec_" + std::to_string(getpid()) + "_" + name;
}

std::string fileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

rec::Recording readBack(const std::string& path) {
  std::string error;
  std::optional<rec::Recording> r = rec::readFile(path, &error);
  EXPECT_TRUE(r.has_value()) << error;
  if (!r) return {};
  EXPECT_FALSE(r->damaged()) << r->firstDamage();
  EXPECT_TRUE(r->problems.empty()) << r->problems.front().text;
  return *r;
}

std::vector<const rec::Record*> callsOf(const rec::Recording& r) {
  std::vector<const rec::Record*> calls;
  for (const rec::Record& x : r.records)
    if (x.kind == rec::Record::Kind::call) calls.push_back(&x);
  return calls;
}

// Sessions opened while an object of this lives record into its file.
class RecordingFile {
 public:
  explicit RecordingFile(const std::string& name) : path(tempPath(name)) {
    ::unlink(path.c_str());
    EXPECT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
    EXPECT_STATUS(VI_SUCCESS, viSetAttribute(rm, KELOX_ATTR_RECORD,
                                             reinterpret_cast<ViAttrState>(path.c_str())));
  }
  ~RecordingFile() {
    viSetAttribute(rm, KELOX_ATTR_RECORD, 0);
    viClose(rm);
    ::unlink(path.c_str());
  }
  std::string path;
  ViSession rm = VI_NULL;
};

// What one call record says, for a table of expectations.
struct Seen {
  std::string op, sent, got;
  std::string status;
  bool operator==(const Seen&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Seen& s) {
  return os << "{" << s.op << " sent=\"" << s.sent << "\" got=\"" << s.got << "\" " << s.status
            << "}";
}

std::vector<Seen> seen(const rec::Recording& r) {
  std::vector<Seen> out;
  for (const rec::Record* c : callsOf(r)) out.push_back({c->op, c->sent, c->got, c->status});
  return out;
}

TEST(Recorder, SocketSessionRecordsEveryExchangeAsItWentOnTheWire) {
  FakeInstrument fake;
  fake.on("USET 1.000000", "");
  fake.esr(0);
  fake.on("UOUT?", "UOUT 1.5\n");
  RecordingFile file("socket.jsonl");
  {
    VisaSession s(fake.resource(), 300);
    ASSERT_STATUS(VI_SUCCESS, s.openStatus);
    s.set(VI_ATTR_TERMCHAR_EN, VI_TRUE);
    EXPECT_STATUS(VI_SUCCESS, s.write("USET 1.000000\n*ESR?\n"));
    EXPECT_EQ(s.read().bytes, "0\n");
    double volts = 0;
    EXPECT_STATUS(VI_SUCCESS, viQueryf(s.vi, "UOUT?\n", "%*s %lf", &volts));
    // The drain with nothing there is no record; a format without a line
    // feed stays in the write buffer until the flush sends it.
    EXPECT_STATUS(VI_SUCCESS, viFlush(s.vi, VI_IO_IN_BUF_DISCARD));
    EXPECT_STATUS(VI_SUCCESS, viPrintf(s.vi, "USET %d", 2));
    EXPECT_STATUS(VI_SUCCESS, viFlush(s.vi, VI_WRITE_BUF));
    EXPECT_STATUS(VI_ERROR_TMO, s.read().status);
    // Switching the buffer to flush on access sends what it holds.
    EXPECT_STATUS(VI_SUCCESS, viPrintf(s.vi, "USET %d", 3));
    EXPECT_STATUS(VI_SUCCESS, s.set(VI_ATTR_WR_BUF_OPER_MODE, VI_FLUSH_ON_ACCESS));
  }
  const rec::Recording r = readBack(file.path);
  const std::vector<Seen> expected = {
      {"open", "", "", "VI_SUCCESS"},
      {"write", "USET 1.000000\n*ESR?\n", "", "VI_SUCCESS"},
      {"read", "", "0\n", "VI_SUCCESS_TERM_CHAR"},
      {"queryf", "UOUT?\n", "UOUT 1.5\n", "VI_SUCCESS"},
      {"printf", "", "", "VI_SUCCESS"},
      {"flush", "USET 2", "", "VI_SUCCESS"},
      {"read", "", "", "VI_ERROR_TMO"},
      {"printf", "", "", "VI_SUCCESS"},
      {"flush", "USET 3", "", "VI_SUCCESS"},
      {"close", "", "", "VI_SUCCESS"},
  };
  EXPECT_EQ(seen(r), expected);

  ASSERT_FALSE(r.records.empty());
  const rec::Record& header = r.records.front();
  EXPECT_EQ(header.kind, rec::Record::Kind::header);
  EXPECT_EQ(header.format, rec::formatVersion);
  EXPECT_EQ(header.pid, getpid());
  EXPECT_FALSE(header.visaVersion.empty());
  EXPECT_TRUE(header.json.at("driver").is_null());  // no driver in this program
  long long n = 0;
  for (const rec::Record* c : callsOf(r)) {
    EXPECT_EQ(c->exchange, ++n);
    EXPECT_EQ(c->session, callsOf(r).front()->session);
    EXPECT_EQ(c->resource, fake.resource());
    EXPECT_GE(c->micros, 0);
  }
  EXPECT_GE(callsOf(r)[6]->micros, 300000) << "the time-out read waited its 300 ms";
  EXPECT_LT(callsOf(r)[6]->micros, 1300000);
  // The bytes as the file spells them, and the read's END (none on a socket).
  const std::string text = fileText(file.path);
  EXPECT_NE(text.find(R"("op":"write","rsrc":")" + fake.resource() + "\""), std::string::npos);
  EXPECT_NE(text.find(R"("sent":"USET 1.000000\n*ESR?\n","sent_end":false})"), std::string::npos);
  EXPECT_NE(
      text.find(
          R"("status":"VI_SUCCESS_TERM_CHAR","code":1073676293,"got":"0\n","got_end":false})"),
      std::string::npos);
}

TEST(Recorder, EveryByteValueIsWrittenAsItselfOrEscapedAndReadsBackTheSame) {
  FakeInstrument fake;
  RecordingFile file("bytes.jsonl");
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  {
    VisaSession s(fake.resource());
    ASSERT_STATUS(VI_SUCCESS, s.write(all));
    fake.waitLines(1);
  }
  const std::string text = fileText(file.path);
  for (unsigned char c : text) ASSERT_LT(c, 0x80) << "the file is ASCII";
  EXPECT_NE(text.find(R"(\u0000\u0001)"), std::string::npos);
  EXPECT_NE(text.find(R"(\t\n\u000b\u000c\r\u000e)"), std::string::npos);
  EXPECT_NE(text.find(R"( !\"#)"), std::string::npos);
  EXPECT_NE(text.find(R"([\\])"), std::string::npos);
  EXPECT_NE(text.find(R"(}~\u007f\u0080)"), std::string::npos);
  EXPECT_NE(text.find(R"(\u00fe\u00ff")"), std::string::npos);
  const rec::Recording r = readBack(file.path);
  const std::vector<const rec::Record*> calls = callsOf(r);
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[1]->sent, all);
}

TEST(Recorder, Vxi11SessionRecordsEndStatusByteClearTriggerAndLocksWithoutTheirKey) {
  FakeVxi11 fake;
  setenv("KELOX_VXI11_PORTMAPPER_PORT", std::to_string(fake.port()).c_str(), 1);
  fake.plan(kelox::rpc::deviceReadStb, {.data = "\x50"});
  RecordingFile file("vxi11.jsonl");
  {
    VisaSession s(fake.resource(), 500);
    ASSERT_STATUS(VI_SUCCESS, s.openStatus);
    EXPECT_STATUS(VI_SUCCESS, s.write("USET 1\n"));
    EXPECT_EQ(s.read().bytes, "USET 1\n");  // the fake echoes, with END
    ViUInt16 stb = 0;
    EXPECT_STATUS(VI_SUCCESS, viReadSTB(s.vi, &stb));
    EXPECT_STATUS(VI_SUCCESS, viClear(s.vi));
    EXPECT_STATUS(VI_SUCCESS, viAssertTrigger(s.vi, VI_TRIG_PROT_DEFAULT));
    ViChar key[VI_FIND_BUFLEN] = {};
    EXPECT_STATUS(VI_SUCCESS, viLock(s.vi, VI_SHARED_LOCK, 100, "k3y-of-the-bench", key));
    EXPECT_STATUS(VI_SUCCESS, viUnlock(s.vi));
    EXPECT_STATUS(VI_SUCCESS, viGpibControlREN(s.vi, VI_GPIB_REN_ASSERT));
  }
  const rec::Recording r = readBack(file.path);
  const std::vector<const rec::Record*> calls = callsOf(r);
  std::vector<std::string> ops;
  for (const rec::Record* c : calls) ops.push_back(c->op);
  EXPECT_EQ(ops, (std::vector<std::string>{"open", "write", "read", "stb", "clear", "trigger",
                                           "lock", "unlock", "ren", "close"}));
  ASSERT_EQ(calls.size(), 10u);
  EXPECT_TRUE(calls[1]->sentEnd);
  EXPECT_TRUE(calls[2]->gotEnd);
  EXPECT_EQ(calls[2]->status, "VI_SUCCESS");
  EXPECT_EQ(calls[3]->statusByte, 0x50);
  EXPECT_EQ(calls[6]->lock, "shared");
  EXPECT_EQ(calls[8]->mode, VI_GPIB_REN_ASSERT);
  EXPECT_EQ(fileText(file.path).find("k3y"), std::string::npos)
      << "a lock's access key is never recorded";
  unsetenv("KELOX_VXI11_PORTMAPPER_PORT");
}

TEST(Recorder, SessionsOpenedWhileTheFileIsSetRecordUntilTheyClose) {
  FakeInstrument before, during1, during2, after;
  ViSession rm = VI_NULL;
  ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
  ViAttrState on = VI_TRUE;
  ASSERT_STATUS(VI_SUCCESS, viGetAttribute(rm, KELOX_ATTR_RECORD, &on));
  EXPECT_EQ(on, VI_FALSE);
  const std::string path = tempPath("which.jsonl");
  ::unlink(path.c_str());
  VisaSession a(before.resource());
  ASSERT_STATUS(VI_SUCCESS,
                viSetAttribute(rm, KELOX_ATTR_RECORD, reinterpret_cast<ViAttrState>(path.c_str())));
  ASSERT_STATUS(VI_SUCCESS, viGetAttribute(rm, KELOX_ATTR_RECORD, &on));
  EXPECT_EQ(on, VI_TRUE);
  VisaSession b(during1.resource());
  VisaSession c(during2.resource());
  // An open that fails is recorded too, under a number of its own: a port
  // bound but not listening refuses the connection.
  const int bound = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(bound, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::getsockname(bound, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string refusing =
      "TCPIP0::127.0.0.1::" + std::to_string(ntohs(address.sin_port)) + "::SOCKET";
  ViSession refused = VI_NULL;
  EXPECT_STATUS(VI_ERROR_RSRC_NFOUND, viOpen(rm, refusing.c_str(), VI_NULL, 500, &refused));
  ::close(bound);
  // It is the resource manager's attribute, no session's.
  EXPECT_STATUS(VI_ERROR_NSUP_ATTR, viSetAttribute(b.vi, KELOX_ATTR_RECORD, 0));
  ASSERT_STATUS(VI_SUCCESS, viSetAttribute(rm, KELOX_ATTR_RECORD, 0));
  VisaSession d(after.resource());
  for (const VisaSession* s : {&a, &b, &c, &d}) EXPECT_STATUS(VI_SUCCESS, s->write("X\n"));
  viClose(b.vi);
  viClose(c.vi);
  viClose(rm);

  const rec::Recording r = readBack(path);
  const std::vector<rec::RecordedSession> sessions = rec::sessionsOf(r);
  ASSERT_EQ(sessions.size(), 3u);
  EXPECT_EQ(sessions[0].resource, during1.resource());
  EXPECT_EQ(sessions[1].resource, during2.resource());
  EXPECT_EQ(sessions[2].resource, refusing);
  EXPECT_NE(sessions[0].number, sessions[1].number);
  EXPECT_NE(sessions[1].number, sessions[2].number);
  EXPECT_EQ(sessions[0].records.size(), 3u);  // open, write, close
  EXPECT_EQ(sessions[2].records.size(), 1u);
  EXPECT_EQ(sessions[2].records[0]->op, "open");
  EXPECT_EQ(sessions[2].records[0]->status, "VI_ERROR_RSRC_NFOUND");
  ::unlink(path.c_str());
}

TEST(Recorder, RefusesAFileThatIsNotARegularFileOfTheUsers) {
  const std::string dir = tempPath("refused.d"), fifo = tempPath("refused.fifo"),
                    link = tempPath("refused.link");
  ::mkdir(dir.c_str(), 0700);
  ::mkfifo(fifo.c_str(), 0600);
  ::symlink("/dev/null", link.c_str());
  ViSession rm = VI_NULL;
  ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
  for (const std::string& path : {dir, fifo, link, tempPath("no/such/folder/x.jsonl")}) {
    SCOPED_TRACE(path);
    EXPECT_STATUS(
        VI_ERROR_FILE_ACCESS,
        viSetAttribute(rm, KELOX_ATTR_RECORD, reinterpret_cast<ViAttrState>(path.c_str())));
    ViAttrState on = VI_TRUE;
    viGetAttribute(rm, KELOX_ATTR_RECORD, &on);
    EXPECT_EQ(on, VI_FALSE) << path;
  }
  viClose(rm);
  ::rmdir(dir.c_str());
  ::unlink(fifo.c_str());
  ::unlink(link.c_str());
}

// Each session's records, in the order of the file: numbered 1, 2, 3 ...
void expectWholeAndInOrder(const rec::Recording& r, std::size_t sessions, std::size_t exchanges) {
  const std::vector<rec::RecordedSession> all = rec::sessionsOf(r);
  ASSERT_EQ(all.size(), sessions);
  for (const rec::RecordedSession& s : all) {
    ASSERT_EQ(s.records.size(), exchanges + 2) << "open, the exchanges, close";
    for (std::size_t i = 0; i < s.records.size(); ++i) {
      EXPECT_EQ(s.records[i]->exchange, static_cast<long long>(i + 1));
    }
  }
}

TEST(Recorder, ThreadsOnTheirOwnSessionsAppendWholeRecordsToOneFile) {
  constexpr int threads = 4, exchanges = 150;
  std::vector<std::unique_ptr<FakeInstrument>> fakes;
  for (int i = 0; i < threads; ++i) {
    fakes.push_back(std::make_unique<FakeInstrument>());
    fakes.back()->on("Q?", "A " + std::string(40, static_cast<char>('a' + i)) + "\n");
  }
  RecordingFile file("threads.jsonl");
  std::vector<std::thread> running;
  for (int i = 0; i < threads; ++i) {
    running.emplace_back([&, i] {
      VisaSession s(fakes[i]->resource());
      s.set(VI_ATTR_TERMCHAR_EN, VI_TRUE);
      for (int k = 0; k < exchanges / 2; ++k) {
        s.write("Q?\n");
        s.read();
      }
    });
  }
  for (std::thread& t : running) t.join();
  expectWholeAndInOrder(readBack(file.path), threads, exchanges);
}

constexpr const char* childFlag = "KELOX_REC_TEST_CHILD";

// A process of the two tests below: records its exchanges with a fake of
// its own (KELOX_VISA_RECORD in its environment), `KELOX_REC_TEST_CHILD`
// times, or until it is killed when that is "forever".
TEST(RecorderChild, RecordsExchanges) {
  const char* flag = std::getenv(childFlag);
  if (flag == nullptr) GTEST_SKIP() << "runs as a child of the Recorder tests";
  FakeInstrument fake;
  fake.on("Q?", "A 1\n");
  VisaSession s(fake.resource());
  s.set(VI_ATTR_TERMCHAR_EN, VI_TRUE);
  const bool forever = std::string(flag) == "forever";
  const int exchanges = forever ? 1 << 30 : std::atoi(flag);
  for (int k = 0; k < exchanges / 2; ++k) {
    ASSERT_STATUS(VI_SUCCESS, s.write("Q?\n"));
    ASSERT_EQ(s.read().bytes, "A 1\n");
  }
}

pid_t spawnChild(const std::string& recordPath, const std::string& flag) {
  std::string self(4096, '\0');
  const ssize_t n = readlink("/proc/self/exe", self.data(), self.size() - 1);
  if (n <= 0) return -1;
  self.resize(static_cast<std::size_t>(n));
  std::string filter = "--gtest_filter=RecorderChild.*";
  char* argv[] = {self.data(), filter.data(), nullptr};
  std::vector<std::string> vars = {"KELOX_VISA_RECORD=" + recordPath,
                                   std::string(childFlag) + "=" + flag};
  std::vector<char*> env;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::string(*e).rfind("KELOX_VISA_RECORD=", 0) != 0) env.push_back(*e);
  }
  for (std::string& v : vars) env.push_back(v.data());
  env.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, env.data()) != 0) return -1;
  return pid;
}

// The child's exit status, or -2 when it has not ended within 20 s (killed).
int waitChild(pid_t pid) {
  int status = 0;
  for (int waited = 0; waitpid(pid, &status, WNOHANG) == 0; ++waited) {
    if (waited == 2000) {
      ::kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -2;
    }
    ::usleep(10000);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Recorder, ProcessesNamedByTheEnvironmentAppendToOneFile) {
  constexpr int processes = 3, exchanges = 100;
  const std::string path = tempPath("processes.jsonl");
  ::unlink(path.c_str());
  std::vector<pid_t> children;
  for (int i = 0; i < processes; ++i)
    children.push_back(spawnChild(path, std::to_string(exchanges)));
  for (pid_t pid : children) {
    ASSERT_GT(pid, 0);
    EXPECT_EQ(waitChild(pid), 0);
  }
  const rec::Recording r = readBack(path);
  std::set<long long> headerPids, recordPids;
  for (const rec::Record& x : r.records) {
    (x.kind == rec::Record::Kind::header ? headerPids : recordPids).insert(x.pid);
  }
  EXPECT_EQ(headerPids.size(), static_cast<std::size_t>(processes));
  EXPECT_EQ(headerPids, recordPids);
  expectWholeAndInOrder(r, processes, exchanges);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "a new recording is the user's alone";
  ::unlink(path.c_str());
}

TEST(Recorder, AKilledRecorderLeavesAFileOfWholeRecords) {
  const std::string path = tempPath("killed.jsonl");
  ::unlink(path.c_str());
  const pid_t pid = spawnChild(path, "forever");
  ASSERT_GT(pid, 0);
  // Killed while it records, once a few hundred records are in.
  for (int i = 0; i < 1000 && fileText(path).size() < 100000; ++i) ::usleep(5000);
  ::kill(pid, SIGKILL);
  waitChild(pid);
  std::string error;
  const std::optional<rec::Recording> r = rec::readFile(path, &error);
  ASSERT_TRUE(r.has_value()) << error;
  EXPECT_FALSE(r->damaged()) << r->firstDamage();
  EXPECT_GT(callsOf(*r).size(), 200u);
  ::unlink(path.c_str());
}

}  // namespace
}  // namespace kelox::test
