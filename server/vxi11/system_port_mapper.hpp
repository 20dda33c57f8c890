// The machine's own port mapper (rpcbind), when it holds port 111: the
// simulator registers its core channel there (PMAPPROC_SET) instead of
// serving a port mapper of its own on another port, so clients that always
// ask port 111 find it; the mapping is withdrawn (PMAPPROC_UNSET) at exit.
#pragma once

#include <cstdint>
#include <string>

namespace kelox::server::vxi11 {

class SystemPortMapper {
 public:
  SystemPortMapper() = default;
  SystemPortMapper(const SystemPortMapper&) = delete;
  SystemPortMapper& operator=(const SystemPortMapper&) = delete;
  ~SystemPortMapper() { withdraw(); }

  // Maps the core program to corePort on 127.0.0.1:111; false when nothing
  // answers there in time, or it refuses (another program holds the mapping).
  bool registerCore(std::uint16_t corePort);
  // Undoes registerCore's mapping, once.
  void withdraw();

 private:
  bool registered_ = false;
};

}  // namespace kelox::server::vxi11
