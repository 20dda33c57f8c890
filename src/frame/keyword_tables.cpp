// Keyword tables: constant arrays ended by a null entry; a value is the
// index of its keyword.
#include "frame/settings.hpp"

ViInt32 kelox_keywordCount(KeywordTable table) noexcept {
  ViInt32 count = 0;
  if (table != nullptr)
    while (table[count] != nullptr) ++count;
  return count;
}

ViStatus kelox_checkTableIndex(ViInt32 index, KeywordTable table, ViStatus code) noexcept {
  return (index < 0 || index >= kelox_keywordCount(table)) ? code : VI_SUCCESS;
}

// The first keyword equal to the whole text (case counts) wins.
ViStatus kelox_lookupKeyword(std::string_view text, KeywordTable table, ViInt32* output) noexcept {
  const ViInt32 count = kelox_keywordCount(table);
  ViInt32 index = 0;
  while (index < count && text != table[index]) ++index;
  if (output != nullptr) *output = index;
  return index < count ? VI_SUCCESS : VI_ERROR_INSTR_INTERPRETING_RESPONSE;
}
