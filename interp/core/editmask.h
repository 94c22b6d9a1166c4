// Numbers as text under masks: a 64-bit value edited under an edit mask, a
// text read back under a digit mask, and the mask texts the format operands
// of the IL code stand for. Pure functions of their arguments; convert.h
// applies them to the machine's buffers and locale bytes.
//
// Edit mask (a text; each character read once, left to right):
//   digits    a count of digit positions; consecutive digits are one decimal
//             number ("12" = 12); counts before the point are integer
//             positions I, after it fraction positions F
//   .         the point, written as the decimal character
//   ,         the integer part grouped in threes by the thousands character
//   -         sign position: leading when it is the mask's first character,
//             else trailing
//   ( )       negative numbers in parentheses (a leading and a trailing place)
//   *  Z      fill unused integer positions with '*', '0' (else blanks)
//   other     ignored
// The edited text is sign, separators kept free, I positions, point, F
// positions, sign: a value with more digits than I + F loses its leading
// ones ("567" for 1234567 under "3"). A mask of more than kEditDigitsMax
// positions is refused (EditedText::ok false): its digits would come from
// before the start of the 15-character number text.
//
// Digit mask (parse): digits before a '.' are the allowed integer digits D,
// after it the fraction digits E; '-' allows a minus, '.' a point.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace interp::core {

inline constexpr int kEditDigitsMax = 15;  // digit positions of a mask
inline constexpr int kEditTextMax = 23;    // characters of an edited text
// Longest text of a picture byte ("-15.07") and of an edit format
// ("(*,15.07)"), each with its terminating 0.
inline constexpr int kPictureTextBytes = 8;
inline constexpr int kEditFormatTextBytes = 12;

// The locale characters and the grouping option of one edit.
struct NumberStyle {
  char decimal = '.';
  char thousands = ',';
  // Bit 0 of the process option word: every third integer position, the
  // first included, may take a separator (I / 3 kept free instead of
  // (I - 1) / 3).
  bool group_from_first = false;
};

struct [[nodiscard]] EditedText {
  bool ok = false;  // false: the mask has more than kEditDigitsMax positions
  int length = 0;
  char text[kEditTextMax + 1] = {};  // NUL-terminated
  std::string_view view() const { return {text, static_cast<std::size_t>(length)}; }
};

EditedText edit_text(std::string_view mask, std::int64_t value, const NumberStyle& style);
// The same edit as a processor without SSSE3 (byte shuffles) makes it with
// edit_text: by the shorter writer for every mask.
EditedText edit_text_scalar(std::string_view mask, std::int64_t value, const NumberStyle& style);
// The same edit with the mask read afresh and written by the general writer
// only: the reference the tests hold edit_text's shorter writer to.
EditedText edit_text_general(std::string_view mask, std::int64_t value, const NumberStyle& style);

struct [[nodiscard]] ParsedNumber {
  bool ok = false;  // false: the text is no number under the mask
  std::int64_t value = 0;  // scaled by 10^E
};

// Reads text (the low 7 bits of each byte; the whole span is the text) under
// a digit mask. Blanks and ',' are skipped, 0 bytes ignored, a '-' anywhere
// makes the value negative; a value beyond 64 bits does not fit.
ParsedNumber parse_text(std::string_view mask, std::span<const std::uint8_t> text,
                        char decimal);

// Picture byte (bit 7 sign, bits 6-3 digits, bits 2-0 decimals) as a digit
// mask: "-" for the sign, the digits as two, ".dd" when there are decimals.
// Returns the length; out holds kPictureTextBytes.
int fmt_picture_text(std::uint8_t picture, char* out);
// Edit format (flag byte and picture byte) as an edit mask. Flag bits:
// 5 "(" else 4 "-" in front; 2 "*" else 1 "Z"; 0 ","; then the picture's
// digits and decimals; 7 ")" else 6 "-" at the end. Returns the length; out
// holds kEditFormatTextBytes.
int edit_format_text(std::uint8_t flag, std::uint8_t picture, char* out);

}  // namespace interp::core
