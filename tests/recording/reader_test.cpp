// The recording reader: a file cut mid-record, damaged lines named by their
// number (and the lines after them still read), kinds and fields of a later
// version passed over, lines over the cap skipped, sessions told apart.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "recording/recording_reader.hpp"

namespace kelox::test {
namespace {

namespace rec = kelox::recording;

const std::string header =
    R"({"kind":"header","format":1,"pid":7,"program":"demo","visa":"1.0.0","driver":null,"mono":1.0,"wall":"2026-01-05T09:12:44.000000Z"})";
std::string call(int n, const std::string& op, const std::string& more, int pid = 7, int s = 1) {
  return R"({"kind":"call","pid":)" + std::to_string(pid) + R"(,"s":)" + std::to_string(s) +
         R"(,"n":)" + std::to_string(n) + R"(,"op":")" + op +
         R"(","rsrc":"TCPIP0::127.0.0.1::5025::SOCKET","mono":2.5,"us":40,"status":"VI_SUCCESS","code":0)" +
         more + "}";
}

rec::Recording readText(const std::string& text, std::size_t maxLine = rec::maxLineBytes) {
  std::istringstream in(text);
  return rec::read(in, maxLine);
}

TEST(RecordingReader, ReadsTheFieldsOfEachKind) {
  const rec::Recording r = readText(
      header + "\n" +
      call(1, "write", R"(,"sent":"USET 1\n\u0000\u00ff","sent_end":true,"sent_count":9)") + "\n" +
      call(2, "stb", R"(,"stb":80)") + "\n" +
      R"({"kind":"event","pid":7,"s":1,"n":3,"event":"service_request","rsrc":"X"})" + "\n");
  ASSERT_TRUE(r.problems.empty()) << r.problems.front().text;
  ASSERT_EQ(r.records.size(), 4u);
  EXPECT_EQ(r.records[0].kind, rec::Record::Kind::header);
  EXPECT_EQ(r.records[0].program, "demo");
  EXPECT_EQ(r.records[0].driverVersion, "");
  const rec::Record& w = r.records[1];
  EXPECT_EQ(w.line, 2u);
  EXPECT_EQ(w.op, "write");
  EXPECT_EQ(w.sent, std::string("USET 1\n\0\xff", 9));
  EXPECT_TRUE(w.sentEnd);
  EXPECT_FALSE(w.hasGot);
  EXPECT_FALSE(w.cut());
  EXPECT_EQ(w.micros, 40);
  EXPECT_EQ(r.records[2].statusByte, 80);
  EXPECT_EQ(r.records[3].kind, rec::Record::Kind::event);
  EXPECT_EQ(r.records[3].event, "service_request");
}

TEST(RecordingReader, AFileCutAnywhereInItsLastRecordReadsUpToTheRecordBefore) {
  const std::string whole = header + "\n" +
                            call(1, "write", R"(,"sent":"USET 1\n","sent_end":false)") + "\n" +
                            call(2, "read", R"(,"got":"0\n","got_end":false)") + "\n";
  const std::size_t lastStart = whole.rfind('\n', whole.size() - 2) + 1;
  for (std::size_t cut = lastStart + 1; cut < whole.size(); ++cut) {
    const rec::Recording r = readText(whole.substr(0, cut));
    EXPECT_FALSE(r.damaged()) << "cut at " << cut << ": " << r.firstDamage();
    if (cut == whole.size() - 1) {
      // Only the line end is missing: the record itself is whole.
      EXPECT_EQ(r.records.size(), 3u);
      continue;
    }
    ASSERT_EQ(r.records.size(), 2u) << "cut at " << cut;
    EXPECT_EQ(r.records[1].op, "write");
    ASSERT_EQ(r.problems.size(), 1u) << "cut at " << cut;
    EXPECT_EQ(r.problems[0].line, 3u);
    EXPECT_NE(r.problems[0].text.find("cut short"), std::string::npos);
  }
}

TEST(RecordingReader, NamesEachDamagedLineAndReadsOnPastIt) {
  struct Case {
    std::string line, says;
  };
  const std::vector<Case> cases = {
      {R"({"kind":"call", "pid":)", "not JSON (at byte"},
      {R"([1,2])", "not a JSON object"},
      // JSON's grammar has no bound on a number; a double has.
      {call(2, "write", R"(,"us":2e913)"), "a number out of range"},
      {R"({"pid":7})", "a record without \"kind\""},
      {R"({"kind":"call","pid":7,"s":1,"n":2,"code":0})", "a call record without \"op\""},
      {call(2, "write", R"(,"sent":12)"), "\"sent\" is not a string"},
      {call(2, "write", R"(,"sent":"\u0100")"), "\"sent\" holds a character that is no byte"},
      {call(2, "stb", R"(,"stb":300)"), "\"stb\" is not a status byte"},
      {call(2, "write", R"(,"sent_end":"yes")"), "\"sent_end\" is not true or false"},
      {R"({"kind":"header","format":2,"pid":7})",
       "a recording of format 2; this reader knows format 1"},
  };
  for (const Case& c : cases) {
    const rec::Recording r = readText(header + "\n" + c.line + "\n" + call(3, "close", "") + "\n");
    ASSERT_TRUE(r.damaged()) << c.line;
    EXPECT_EQ(r.problems.front().line, 2u) << c.line;
    EXPECT_NE(r.firstDamage().find("line 2: " + c.says), std::string::npos) << r.firstDamage();
    ASSERT_FALSE(r.records.empty());
    EXPECT_EQ(r.records.back().op, "close") << "the line after the damage is read";
  }
}

TEST(RecordingReader, PassesOverKindsAndFieldsOfALaterVersion) {
  const rec::Recording r = readText(header + "\n" + R"({"kind":"annotation","text":"x"})" + "\n" +
                                    call(1, "write", R"(,"sent":"A\n","color":"blue")") + "\n");
  EXPECT_TRUE(r.problems.empty());
  ASSERT_EQ(r.records.size(), 3u);
  EXPECT_EQ(r.records[1].kind, rec::Record::Kind::other);
  EXPECT_EQ(r.records[2].sent, "A\n");
  EXPECT_EQ(rec::sessionsOf(r).size(), 1u);
}

TEST(RecordingReader, SkipsALineOverTheCapAndNamesIt) {
  const std::string big = call(2, "write", R"(,"sent":")" + std::string(200, 'x') + "\"");
  for (const std::string& tail : {std::string("\n") + call(3, "close", "") + "\n", std::string()}) {
    const rec::Recording r = readText(call(1, "open", "") + "\n" + big + tail, 180);
    ASSERT_TRUE(r.damaged());
    EXPECT_EQ(r.firstDamage(), "line 2: longer than 180 bytes; skipped");
    EXPECT_EQ(r.records.size(), tail.empty() ? 1u : 2u);
  }
}

TEST(RecordingReader, TellsSessionsApartByProcessAndNumber) {
  const rec::Recording r =
      readText(call(1, "open", "", 7, 1) + "\n" + call(1, "open", "", 8, 1) + "\n" +
               call(1, "open", "", 7, 2) + "\n" + call(2, "write", "", 8, 1) + "\n" +
               call(2, "close", "", 7, 1) + "\n");
  const std::vector<rec::RecordedSession> sessions = rec::sessionsOf(r);
  ASSERT_EQ(sessions.size(), 3u);
  EXPECT_EQ(sessions[0].pid, 7);
  EXPECT_EQ(sessions[0].records.size(), 2u);
  EXPECT_EQ(sessions[1].pid, 8);
  EXPECT_EQ(sessions[1].records.back()->op, "write");
  EXPECT_EQ(sessions[2].number, 2);
}

}  // namespace
}  // namespace kelox::test
