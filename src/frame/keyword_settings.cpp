// Keyword settings: the keyword at an index is sent; a reply's keyword is
// looked up in the table.
#include "frame/settings.hpp"

ViStatus kelox_setKeywordSetting(ViSession vi, const char* header, ViInt32 index,
                                 KeywordTable table, ViStatus code) noexcept {
  // Tested here directly, not through the status, so that no code passed
  // by a caller can let a bad index reach the table.
  if (index < 0 || index >= kelox_keywordCount(table)) return code;
  return kelox_sendCommandWithText(vi, header, table[index], code);
}

// No second status check here. After a reply too long for the value text the
// text stays empty, so the lookup fails and the output gets the keyword count.
ViStatus kelox_getKeywordSetting(ViSession vi, const char* query, ViInt32* output,
                                 KeywordTable table, ViStatus code) noexcept {
  if (output == nullptr) return code;
  char valueText[kelox_valueTextCapacity] = {};
  const ViStatus status = kelox_queryReply(vi, query, valueText, kelox_valueTextCapacity, code);
  if (status < VI_SUCCESS) return status;
  return kelox_lookupKeyword(valueText, table, output);
}
