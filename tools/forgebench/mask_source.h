// Mask sources of formstamp: screen text with attribute markers, coded into
// the mask records the toolkit draws (layout and codes in
// tio/mask_records.h). Read character by character:
//
//   '#'            starts a comment: the rest of the line and its newline
//                  are passed over
//   newline        kMaskNewLine
//   one blank      kMaskBlank
//   n >= 2 blanks  kMaskBlanks n (at most 255 a code)
//   '\' c          kMaskAttribute and the code of c: 'N' 0, 'P' 130,
//                  'R' 138, 'p' 134, 'r' 142, any other character its own
//   other          the character with bit 7 set
//
// RECORDS. Byte 0 is kMaskLanguageBase + the language, then at most
// kMaskCodedMax coded bytes, then a 0. A record is finished when it is
// full (length kMaskRecordMax) and at the end of the source, where the last
// record is finished whatever it holds (also nothing: length 2). A two-byte
// code never straddles two records: with one byte left, the record is
// finished short and the pair opens the next one; a run of blanks that
// meets the end of a record puts a single blank into its last byte and goes
// on in the next record.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace forgebench {

// Codes `source` for `language` (0 .. 255 - kMaskLanguageBase) and hands
// every finished record, in order, to `sink`; a sink returning false stops
// the coding. Returns false when the sink stopped it.
bool code_mask(std::span<const std::uint8_t> source, int language,
               const std::function<bool(std::span<const std::uint8_t> record)>& sink);

// The attribute code of the letter after a backslash.
std::uint8_t mask_attribute_code(std::uint8_t letter);

// The highest language number a mask record can carry.
int mask_language_max();

}  // namespace forgebench
