// The bytes a HiSLIP peer sends on one channel. First byte: the payload cap
// in 64-byte steps; second: where the stream is split in two deliveries;
// then the stream. The framer must give the same messages however the bytes
// arrive, never a payload over the cap, and every payload inside what it was fed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "hislip/hislip_codec.hpp"

namespace {

using namespace kelox::hislip;

void require(bool condition) {
  if (!condition) std::abort();
}

struct Seen {
  std::vector<std::string> messages;  // header fields and payload, flattened
  Framer::Result last = Framer::Result::needMore;
};

void drain(Framer& f, std::uint64_t cap, Seen* seen) {
  Header h;
  while (true) {
    const Framer::Result r = f.next(&h);
    if (r != Framer::Result::message) {
      seen->last = r;
      if (r == Framer::Result::tooLarge) require(h.length > cap);
      return;
    }
    require(h.length <= cap && f.payload().size() == h.length);
    std::uint64_t size = 0;
    getU64Payload(f.payload(), &size);
    std::string flat(reinterpret_cast<const char*>(&h.type), 1);
    flat += static_cast<char>(h.control);
    flat += std::to_string(h.parameter);
    flat += f.payload();
    seen->messages.push_back(std::move(flat));
    // What the header codec writes it reads back the same.
    std::uint8_t again[headerSize];
    putHeader(h, again);
    Header back;
    require(getHeader(again, &back) && back.type == h.type && back.control == h.control &&
            back.parameter == h.parameter && back.length == h.length);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::uint64_t cap = std::uint64_t(data[0]) * 64;
  const std::size_t stream = size - 2;
  const std::size_t split = stream == 0 ? 0 : data[1] % (stream + 1);
  const std::uint8_t* bytes = data + 2;

  Framer whole(cap);
  Seen a;
  whole.feed(bytes, stream);
  drain(whole, cap, &a);

  Framer pieces(cap);
  Seen b;
  std::uint8_t* room = pieces.reserve(split);
  for (std::size_t i = 0; i < split; ++i) room[i] = bytes[i];
  pieces.commit(split);
  drain(pieces, cap, &b);
  if (b.last == Framer::Result::needMore) {
    pieces.feed(bytes + split, stream - split);
    drain(pieces, cap, &b);
  }
  require(a.messages == b.messages && a.last == b.last);
  return 0;
}
