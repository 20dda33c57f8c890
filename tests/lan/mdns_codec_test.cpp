#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "mdns/dns_codec.hpp"

namespace kelox::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
Bytes label(const std::string& s) {
  Bytes b(s.size() + 1, static_cast<std::uint8_t>(s.size()));
  for (std::size_t i = 0; i < s.size(); ++i) b[i + 1] = static_cast<std::uint8_t>(s[i]);
  return b;
}
Bytes header(std::uint16_t id, std::uint16_t flags, std::uint16_t qd, std::uint16_t an,
             std::uint16_t ar = 0) {
  return {std::uint8_t(id >> 8), std::uint8_t(id), std::uint8_t(flags >> 8), std::uint8_t(flags),
          0, std::uint8_t(qd), 0, std::uint8_t(an), 0, 0, 0, std::uint8_t(ar)};
}

TEST(MdnsCodec, QueryIsExactlyTheQuestionsAsked) {
  Bytes out;
  mdns::Writer w(out);
  w.header(0x1234, 0, 2, 0, 0).question("_hislip._tcp.local", mdns::typePtr).question("_lxi._tcp.local", mdns::typePtr);
  ASSERT_TRUE(w.ok());
  const Bytes expected = header(0x1234, 0, 2, 0) + label("_hislip") + label("_tcp") +
                         label("local") + Bytes{0, 0, 12, 0, 1} + label("_lxi") + label("_tcp") +
                         label("local") + Bytes{0, 0, 12, 0, 1};
  EXPECT_EQ(out, expected);
}

TEST(MdnsCodec, WriterRefusesLabelsAndNamesTooLong) {
  Bytes out;
  mdns::Writer w(out);
  w.name(std::string(64, 'a') + ".local");
  EXPECT_FALSE(w.ok());
  Bytes out2;
  mdns::Writer w2(out2);
  std::string name;
  for (int i = 0; i < 5; ++i) name += std::string(60, 'b') + ".";
  w2.name(name + "local");
  EXPECT_FALSE(w2.ok());
}

// A response as responders write it: the instance's name compressed against
// the PTR's, the target host against the SRV's suffix.
TEST(MdnsCodec, ReadsPtrSrvTxtAndAWithCompressedNames) {
  const Bytes type = label("_scpi-raw") + label("_tcp") + label("local") + Bytes{0};
  Bytes m = header(0x0042, 0x8400, 0, 4);
  m = m + type + Bytes{0, 12, 0x80, 1, 0, 0, 0, 120};  // PTR, cache-flush class IN
  const std::size_t ptrData = m.size() + 2;
  const Bytes instance = label("Bench supply.1") + Bytes{0xC0, 12};  // -> the type at 12
  m = m + Bytes{0, std::uint8_t(instance.size())} + instance;
  const std::uint8_t instAt = static_cast<std::uint8_t>(ptrData);
  // SRV: name -> the instance, target "bench.local" with "local" compressed.
  const std::size_t localAt = 12 + label("_scpi-raw").size() + label("_tcp").size();
  const Bytes target = label("bench") + Bytes{0xC0, std::uint8_t(localAt)};
  m = m + Bytes{0xC0, instAt, 0, 33, 0, 1, 0, 0, 0, 120, 0, std::uint8_t(6 + target.size()),
                0, 0, 0, 0, 0x13, 0xA1} + target;
  const std::size_t targetAt = m.size() - target.size();
  const Bytes txt = label("Manufacturer=Example") + label("model=PS 1") + label("flag");
  m = m + Bytes{0xC0, instAt, 0, 16, 0, 1, 0, 0, 0, 120, 0, std::uint8_t(txt.size())} + txt;
  m = m + Bytes{0xC0, std::uint8_t(targetAt), 0, 1, 0, 1, 0, 0, 0, 120, 0, 4, 127, 0, 0, 1};

  mdns::Message msg;
  ASSERT_TRUE(msg.parse(m.data(), m.size()));
  EXPECT_TRUE(msg.isResponse());
  EXPECT_EQ(msg.id, 0x0042);
  ASSERT_EQ(msg.records.size(), 4u);
  std::string name;
  ASSERT_TRUE(msg.ptr(msg.records[0], &name));
  EXPECT_EQ(msg.records[0].name, "_scpi-raw._tcp.local");
  EXPECT_EQ(name, "Bench supply.1._scpi-raw._tcp.local");
  mdns::Srv srv;
  ASSERT_TRUE(msg.srv(msg.records[1], &srv));
  EXPECT_EQ(msg.records[1].name, name);
  EXPECT_EQ(srv.port, 5025);
  EXPECT_EQ(srv.target, "bench.local");
  std::string value;
  EXPECT_TRUE(msg.txt(msg.records[2], "manufacturer", &value));
  EXPECT_EQ(value, "Example");
  EXPECT_TRUE(msg.txt(msg.records[2], "Model", &value));
  EXPECT_EQ(value, "PS 1");
  EXPECT_TRUE(msg.txt(msg.records[2], "flag", &value));
  EXPECT_EQ(value, "");
  EXPECT_FALSE(msg.txt(msg.records[2], "SerialNumber", &value));
  std::uint32_t address = 0;
  ASSERT_TRUE(msg.a(msg.records[3], &address));
  EXPECT_EQ(msg.records[3].name, "bench.local");
  EXPECT_EQ(address, 0x7F000001u);
}

// Every malformed message is refused whole, without reading outside it.
TEST(MdnsCodec, RefusesMalformedMessages) {
  const Bytes rr = Bytes{0, 1, 0, 1, 0, 0, 0, 1, 0, 4, 1, 2, 3, 4};  // A, IN, ttl 1, 4 bytes
  Bytes chain = header(0, 0x8000, 0, 1) + label("x") + Bytes{0};  // "x" at 12
  for (int i = 0; i < 40; ++i) {
    const std::size_t before = chain.size() - (i == 0 ? 3 : 2);
    chain = chain + Bytes{std::uint8_t(0xC0 | (before >> 8)), std::uint8_t(before)};
  }
  chain = chain + rr;
  Bytes longName = header(0, 0x8000, 0, 1);
  for (int i = 0; i < 5; ++i) longName = longName + label(std::string(60, 'n'));
  longName = longName + Bytes{0} + rr;
  const struct {
    const char* what;
    Bytes message;
  } cases[] = {
      {"shorter than a header", Bytes{0, 1, 0x80, 0}},
      {"a question counted but missing", header(0, 0, 1, 0)},
      {"a pointer to itself", header(0, 0x8000, 0, 1) + Bytes{0xC0, 12} + rr},
      {"a pointer forward", header(0, 0x8000, 0, 1) + Bytes{0xC0, 14, 0} + rr},
      {"a pointer past the end", header(0, 0x8000, 0, 1) + Bytes{0xC0, 0xFF} + rr},
      {"a pointer cut in half", header(0, 0x8000, 0, 1) + Bytes{0xC0}},
      {"more pointers than any name needs", chain},
      {"a name longer than 255", longName},
      {"a label past the end", header(0, 0x8000, 0, 1) + Bytes{9, 'a', 'b'}},
      {"a reserved label type", header(0, 0x8000, 0, 1) + Bytes{0x40, 0} + rr},
      {"record data past the end", header(0, 0x8000, 0, 1) + Bytes{0, 0, 1, 0, 1, 0, 0, 0, 1, 0, 9, 1}},
      {"a record's fixed part cut", header(0, 0x8000, 0, 1) + Bytes{0, 0, 1, 0, 1}},
  };
  for (const auto& c : cases) {
    mdns::Message m;
    EXPECT_FALSE(m.parse(c.message.data(), c.message.size())) << c.what;
  }
}

// Record data that is wrong for its type reads as nothing, the rest stands.
TEST(MdnsCodec, BadRecordDataReadsAsNothing) {
  Bytes m = header(0, 0x8000, 0, 3);
  m = m + Bytes{0, 0, 33, 0, 1, 0, 0, 0, 1, 0, 3, 0, 0, 0};             // SRV too short
  m = m + Bytes{0, 0, 16, 0, 1, 0, 0, 0, 1, 0, 2, 5, 'a'};              // TXT string past its record
  m = m + Bytes{0, 0, 12, 0, 1, 0, 0, 0, 1, 0, 2, 0xC0, 60};            // PTR forward
  mdns::Message msg;
  ASSERT_TRUE(msg.parse(m.data(), m.size()));
  ASSERT_EQ(msg.records.size(), 3u);
  mdns::Srv srv;
  std::string text;
  EXPECT_FALSE(msg.srv(msg.records[0], &srv));
  EXPECT_FALSE(msg.txt(msg.records[1], "a", &text));
  EXPECT_FALSE(msg.ptr(msg.records[2], &text));
}

}  // namespace
}  // namespace kelox::test
