/*
 * Classifies names by their text alone, without looking at the disk. Device and volume names have
 * their own rules, while element and area names share one classification based on the suffix
 * table.
 */
#include "tools/mokalpath/tree_names.h"

#include <charconv>

#include "vurn/names/element_suffix.h"
#include "vurn/names/names.h"

namespace mokalpath {
namespace {

constexpr std::string_view kDeviceSuffix = ".device";
constexpr int kDevices = 32;
constexpr std::size_t kVolumeNameMax = 8;
constexpr int kAreaType = 3;

}  // namespace

int device_number(std::string_view name) {
  if (!name.ends_with(kDeviceSuffix)) return -1;
  const std::string_view digits = name.substr(0, name.size() - kDeviceSuffix.size());
  // "7.device" and "31.device" go on to the number; ".device", "07.device" and "100.device" stop
  // here.
  if (digits.empty() || digits.size() > 2 || (digits.size() == 2 && digits[0] == '0')) return -1;
  int number = -1;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  // The end test rejects trailing characters as in "3x.device", the range test "32.device".
  if (ec != std::errc() || end != digits.data() + digits.size() || number >= kDevices) return -1;
  return number;
}

bool is_volume_name(std::string_view name) { return !name.empty() && name.size() <= kVolumeNameMax; }

int element_type(std::string_view name) {
  if (name.empty() || name.size() > kElementNameMax) return -1;
  if (name.find('.') == std::string_view::npos) return 0;
  const std::string text(name);
  const int type = vurn::suffix_type(text.c_str());
  // Type 0 is kept for names without a dot, so a dotted name for which the table gives 0 or less
  // is foreign.
  return type > 0 ? type : -1;
}

bool is_area_name(std::string_view name) { return element_type(name) == kAreaType; }

std::string mokal_name_of(std::string_view host_name, std::string_view suffix) {
  if (!host_name.ends_with(suffix)) return {};
  const std::string base(host_name.substr(0, host_name.size() - suffix.size()));
  char name[kElementNameMax + 1];
  if (!vurn::hostname_to_name(base.c_str(), name)) return {};
  return name;
}

}  // namespace mokalpath
