// A multicast DNS packet as the bundled VISA's discovery and the simulator's
// responder receive it: header, questions, records with compressed names,
// and the PTR, SRV, TXT and A data read from them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "mdns/dns_codec.hpp"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kelox::mdns;
  Message m;
  if (!m.parse(data, size)) return 0;
  for (const Question& q : m.questions) require(q.name.size() < maxNameLength);
  for (const Record& r : m.records) {
    require(r.name.size() < maxNameLength);
    require(r.data <= size && r.length <= size - r.data);
    std::string text;
    Srv srv;
    std::uint32_t address = 0;
    if (m.ptr(r, &text)) require(text.size() < maxNameLength);
    if (m.srv(r, &srv)) require(srv.target.size() < maxNameLength);
    m.a(r, &address);
    m.txt(r, "Manufacturer", &text);
    if (m.txt(r, "Model", &text)) require(text.size() < r.length);
  }
  return 0;
}
