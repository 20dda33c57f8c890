// Names and descriptions of VISA statuses and attributes.
#pragma once

#include <visa.h>

#include <span>

namespace kelox::visa {

struct StatusInfo {
  ViStatus code;
  const char* name;  // "VI_ERROR_TMO"
  const char* text;  // viStatusDesc's description
};

// The status visa.h defines under code, or null.
const StatusInfo* findStatus(ViStatus code);
// Every status visa.h defines, in the table's order.
std::span<const StatusInfo> allStatuses();
// "VI_ATTR_TMO_VALUE" for its id, or null for an id visa.h does not define.
const char* attributeName(ViAttr id);

}  // namespace kelox::visa
