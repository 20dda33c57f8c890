// The keyword sets of the command language, in the order the instrument
// numbers them. A setting holds the index of its keyword.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string_view>

namespace kelox::sim {

using KeywordList = std::span<const std::string_view>;

inline constexpr std::array<std::string_view, 5> outputModeKeywords{"OFF", "CV", "CC", "OL", "CP"};
inline constexpr std::array<std::string_view, 3> powerOnModeKeywords{"RST", "RCL", "SBY"};
inline constexpr std::array<std::string_view, 4> displayAKeywords{"OFF", "UO", "US", "PS"};
inline constexpr std::array<std::string_view, 4> displayBKeywords{"OFF", "IO", "IS", "PO"};
inline constexpr std::array<std::string_view, 2> regulationKeywords{"R", "L"};
inline constexpr std::array<std::string_view, 9> triggerModeKeywords{
    "OFF", "OUT", "SQS", "SEQ", "LLO", "MIN", "AIX", "AIU", "AII"};
inline constexpr std::array<std::string_view, 10> signalFunctionKeywords{
    "OFF", "ON", "OUT", "MODE", "SEQ", "SSET", "U_LO", "U_HI", "I_LO", "I_HI"};
// beginStep() writes these indices as bare numbers, AUOF as 0, AUON as 1 and AUSS as 2, so
// reordering the list would change what such steps set.
inline constexpr std::array<std::string_view, 3> analogInterfaceKeywords{"OFF", "ON", "SSET"};
inline constexpr std::array<std::string_view, 3> seqStatusKeywords{"RDY", "RUN", "HALT"};
// Instrument::sequenceControl() switches on these positions through its own enum, so both must
// keep the same order or a keyword runs another action.
inline constexpr std::array<std::string_view, 5> seqControlKeywords{"GO", "STRT", "STOP", "STEP",
                                                                    "HOLD"};
// beginStep() chooses the action from the text, not the index: the two digits of Rnn and Snn name
// the memory, so R12 reads memories[11]. CLR must stay first because a default SequenceStep has
// function 0.
inline constexpr std::array<std::string_view, 36> seqFunctionKeywords{
    "CLR", "NF",  "RU",  "RI",  "SOFF", "S_ON", "AUOF", "AUON", "AUSS", "AIOF", "AION", "AISS",
    "R01", "R02", "R03", "R04", "R05",  "R06",  "R07",  "R08",  "R09",  "R10",  "R11",  "R12",
    "S01", "S02", "S03", "S04", "S05",  "S06",  "S07",  "S08",  "S09",  "S10",  "S11",  "S12"};

// Index of an exact (already upper-cased) keyword.
inline std::optional<int> keywordIndex(KeywordList list, std::string_view word) {
  // Whole words are compared, case included: "CV" gives 1 in outputModeKeywords, "cv" gives
  // nothing.
  for (std::size_t i = 0; i < list.size(); ++i)
    if (list[i] == word) return static_cast<int>(i);
  return std::nullopt;
}

}  // namespace kelox::sim
