// GPIB INSTR and INTFC: one transport over two kinds of board, a
// linux-gpib board through its C library loaded at run time
// (linux_gpib.cpp), or a Prologix adapter on TCP or a serial port
// (prologix.cpp). boards.hpp says which board is which.
#pragma once

#include <string>
#include <vector>

#include "transport/resource_name.hpp"
#include "transport/transport.hpp"

namespace kelox::visa {

// A GPIB name's addresses on its board; board is true for GPIB<n>::INTFC.
struct GpibAddress final : TransportAddress {
  ViUInt16 primary = 0;
  ViUInt16 secondary = VI_NO_SEC_ADDR;  // 0-30 when given
  bool board = false;
};

extern const TransportEntry gpibTransport;

namespace gpib {

struct Board;

// What every GPIB session holds, whichever the board: its addresses and the
// GPIB attributes.
class GpibSession : public Transport {
 public:
  explicit GpibSession(const GpibAddress& a);
  ViStatus getAttribute(ViAttr attr, AttrValue* value) const override;
  ViStatus setAttribute(ViAttr attr, ViAttrState value) override;
  InputEnd inputEnd() const override { return InputEnd::message; }
  // Nothing came: the device at this address gave no reply.
  const char* silenceReason() const override { return silence_.c_str(); }

 protected:
  GpibAddress address_;
  std::string silence_;
  ViInt16 renState_ = VI_STATE_UNKNOWN;
  bool readdressEnabled_ = true;
  bool unaddressEnabled_ = false;
};

// Whether a viGpibControlREN mode leaves the device remote, and the REN
// state it leaves.
bool renModeRemote(ViUInt16 mode);
ViInt16 renStateAfter(ViUInt16 mode);

std::unique_ptr<Transport> openPrologix(unsigned boardNumber, const Board& board,
                                        const GpibAddress& address, const Deadline& deadline,
                                        OpenFailure* why);
void discoverPrologix(unsigned boardNumber, const Board& board, std::vector<std::string>* names);

std::unique_ptr<Transport> openLinuxGpib(unsigned boardNumber, const Board& board,
                                         const GpibAddress& address, const Deadline& deadline,
                                         OpenFailure* why);
void discoverLinuxGpib(unsigned boardNumber, const Board& board, std::vector<std::string>* names);

}  // namespace gpib
}  // namespace kelox::visa
