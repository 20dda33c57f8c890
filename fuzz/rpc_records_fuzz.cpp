// The bytes a VXI-11 peer sends on a connection: record marks and fragments,
// then RPC replies (what the bundled VISA decodes) and calls (what the
// simulator decodes). First byte: the record cap in 16-byte steps (its bit 3
// also picks a fragment bound of 1-8, from bits 0-2); second: where the
// stream is split in two deliveries; then the stream.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "rpc/rpc_codec.hpp"

namespace {

using namespace kelox::rpc;

void require(bool condition) {
  if (!condition) std::abort();
}

// An opaque read from a record lies inside it.
void inside(std::string_view v, const std::vector<std::uint8_t>& record) {
  if (v.empty()) return;
  const auto* p = reinterpret_cast<const std::uint8_t*>(v.data());
  require(p >= record.data() && p + v.size() <= record.data() + record.size());
}

void decodeReply(const std::vector<std::uint8_t>& record) {
  Reader r(record.data(), record.size());
  const ReplyHeader h = getReplyHeader(r);
  if (h.status != ReplyStatus::success) return;
  Reader forRead = r;
  ReadResp read;
  if (get(forRead, &read)) inside(read.data, record);
  Reader forLink = r;
  CreateLinkResp link;
  get(forLink, &link);
}

void decodeCall(const std::vector<std::uint8_t>& record) {
  Reader r(record.data(), record.size());
  CallHeader h;
  if (!getCallHeader(r, &h)) return;
  Reader forWrite = r;
  WriteParms write;
  if (get(forWrite, &write)) inside(write.data, record);
  Reader forLink = r;
  CreateLinkParms link;
  if (get(forLink, &link)) inside(link.device, record);
  Reader forRead = r;
  ReadParms read;
  get(forRead, &read);
}

// The records of a stream delivered in pieces, and the bytes left over.
std::vector<std::vector<std::uint8_t>> records(const std::uint8_t* data, std::size_t size,
                                               std::size_t split, std::size_t cap,
                                               std::size_t fragments, bool* refused) {
  std::vector<std::vector<std::uint8_t>> out;
  std::vector<std::uint8_t> in, record;
  *refused = false;
  for (const auto& [from, to] : {std::pair{std::size_t{0}, split}, std::pair{split, size}}) {
    in.insert(in.end(), data + from, data + to);
    while (!*refused) {
      const std::size_t before = in.size();
      const RecordStatus s = takeRecord(in, cap, &record, fragments);
      if (s == RecordStatus::incomplete) {
        require(in.size() == before);
        break;
      }
      if (s == RecordStatus::tooLong) {
        *refused = true;
        break;
      }
      // Bodies and marks together within the cap: empty fragments count.
      require(record.size() + 4 <= before - in.size() && before - in.size() <= cap);
      out.push_back(record);
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t cap = (std::size_t(data[0]) + 1) * 16;
  const std::uint8_t* stream = data + 2;
  const std::size_t length = size - 2;
  const std::size_t split = length == 0 ? 0 : data[1] % (length + 1);
  // The fragment bound: small ones from the low bits of the first byte, or
  // the default the clients use.
  const std::size_t fragments = data[0] & 0x08 ? (data[0] & 0x07) + 1 : maxFragments;

  bool refusedWhole = false, refusedSplit = false;
  const auto whole = records(stream, length, length, cap, fragments, &refusedWhole);
  const auto pieces = records(stream, length, split, cap, fragments, &refusedSplit);
  // How the bytes arrive changes nothing.
  require(whole == pieces && refusedWhole == refusedSplit);
  for (const auto& record : whole) {
    decodeReply(record);
    decodeCall(record);
  }
  return 0;
}
