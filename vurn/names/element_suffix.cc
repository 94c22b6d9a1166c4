/*
 * Recognises element types and library file names from the text of a host file name alone.
 */
#include "vurn/names/element_suffix.h"

#include <cstring>

namespace vurn {

int suffix_type(const char* file_name) {
  if (file_name == nullptr) return 0;
  const std::string_view name(file_name);
  if (name.size() < 4) return 0;
  const std::string_view tail = name.substr(name.size() - 4);
  for (std::size_t type = 1; type < kElementSuffix.size(); ++type)
    if (tail == kElementSuffix[type]) return static_cast<int>(type);
  return 0;
}

bool is_lib_number_name(const char* name) {
  if (name == nullptr) return false;
  const std::string_view n(name);
  if (n.size() != 6 && n.size() != 7) return false;
  if (n.front() != '.' || !n.ends_with(".lib")) return false;
  // Length less 5 leaves just the digits between the leading '.' and ".lib": 7 - 5 = 2 for
  // ".63.lib".
  for (char c : n.substr(1, n.size() - 5))
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace vurn
