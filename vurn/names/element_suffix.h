// Element types and the host file suffixes that carry them. An element of
// a volume is the host file {host name}{suffix}; a program library is
// stored as ".{library number}.lib".
#pragma once

#include <array>
#include <string_view>

namespace vurn {

// Frozen: the suffixes name every element file of existing data trees.
inline constexpr std::array<std::string_view, 7> kElementSuffix = {
    "",      // 0 none
    ".res",  // 1 resident area
    ".dat",  // 2 data file
    ".tfa",  // 3 text file area (a directory)
    ".lib",  // 4 program library
    ".dir",  // 5 directory
    ".tmp",  // 6 work file
};

// Suffix of element type `type`; "" for a type outside 0-6.
constexpr std::string_view element_suffix(int type) {
  return type >= 0 && type < static_cast<int>(kElementSuffix.size()) ? kElementSuffix[static_cast<std::size_t>(type)]
                                                                     : std::string_view{};
}

// Element type 1-6 of the suffix of `file_name` (its last four characters),
// 0 for none of them.
int suffix_type(const char* file_name);

// A library file name: '.', one or two digits, ".lib" (".7.lib", ".63.lib").
bool is_lib_number_name(const char* name);

}  // namespace vurn
