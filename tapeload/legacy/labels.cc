/*
 * Lays high-bit strings one behind another in a zeroed buffer. The position that each put returns
 * is where the next string begins, so the order of the calls is the layout of the label.
 */
#include "tapeload/legacy/labels.h"

#include <cstdio>
#include <string>
#include <string_view>

namespace tapeload {
namespace {

constexpr std::uint8_t kHighBit = 0x80;
constexpr int kCentury = 100;

// Puts `text` as a high-bit string at `at`, as far as the label has room.
std::size_t put(Label& label, std::size_t at, std::string_view text) {
  for (std::size_t i = 0; i < text.size() && at < label.size(); ++i, ++at) {
    const auto c = static_cast<std::uint8_t>(text[i]);
    // Bit 7 says that more bytes follow, so the last byte goes without it: "LABEL" becomes CC C1
    // C2 C5 4C, and "S" alone stays 53.
    label[at] = i + 1 < text.size() ? static_cast<std::uint8_t>(c | kHighBit) : c;
  }
  return at;
}

std::string label_date(const std::tm& date) {
  char text[16];
  // The remainders keep two digits: tm_year 105 is 2005, printed as 05.
  std::snprintf(text, sizeof text, "%02d/%02d/%02d", (date.tm_mon + 1) % kCentury, date.tm_mday % kCentury,
                (date.tm_year + 1900) % kCentury);
  return text;
}

}  // namespace

Label cnv_make_label(const cat_entry& entry, const std::tm& date) {
  Label label = {};
  const std::string day = label_date(date);
  std::size_t at = 0;
  if (entry.is_device()) {
    at = put(label, at, "STREAMER");
    at = put(label, at, "S");
    at = put(label, at, day);
    (void)put(label, at, "00/00/00");
  } else if (entry.is_volume()) {
    at = put(label, at, "LABEL");
    at = put(label, at, "STREAMER CONVERSION ");
    at = put(label, at, "S");
    at = put(label, at, day);
    at = put(label, at, "00/00/00");
    (void)put(label, at, entry.name1.data());
  }
  return label;
}

}  // namespace tapeload
