// printf-style appending to a std::string, for the trace and report texts
// whose formats are fixed character for character.
#pragma once

#include <string>

namespace vurn {

void appendf(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace vurn
