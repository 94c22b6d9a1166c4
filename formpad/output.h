// Results for the calling script: assignments on standard output and the
// SQL output files of -A, -U and -W.
#pragma once

#include <cstdio>

namespace formpad {

inline constexpr int kSqlWhere = 1;   // -W
inline constexpr int kSqlUpdate = 2;  // -U
inline constexpr int kSqlAdd = 4;     // -A
inline int global_flags = 0;          // kSql* of the options given

inline std::FILE* afd = nullptr;  // -A file
inline std::FILE* ufd = nullptr;  // -U file
inline std::FILE* wfd = nullptr;  // -W file
inline int outcount = 0;          // items written to standard output

// s on standard output; every item after the first is preceded by ';', so
// the whole output is one line of commands for the shell.
void p_out(const char* s);

}  // namespace formpad
