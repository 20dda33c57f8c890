// The JSON the tool prints (--json): one compact line each. Its strings carry
// what instruments, files and users gave, which need not be UTF-8 (an *IDN?
// reply, a resource name typed in another encoding): every byte that is not
// is written as U+FFFD, where a strict dump would throw, and from inside the
// error report end the tool.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace kelox::tool {

inline std::string jsonLine(const nlohmann::json& j) {
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace kelox::tool
