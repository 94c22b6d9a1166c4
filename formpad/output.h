// Results for the calling script: assignments on standard output and the
// SQL output files of -A, -U and -W.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace formpad {

struct gadget_list;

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
void p_sql_add_out(const char* s);
void p_sql_update_out(const char* s);
void p_sql_where_out(const char* s);

// The field's value as an SQL literal by its type; with_operator adds the
// comparison for a where clause. Values are always quoted (quotes doubled)
// unless they are plain numbers, so no typed text changes the statement.
const char* p_dbtype_cvt(const gadget_list* g, int with_operator);

// name="value";export name, the value escaped so that the shell assigns
// exactly the text, whatever it holds.
std::string shell_assignment(std::string_view name, std::string_view value);

// Writes every changed field (and in add mode every typed edit field) to
// the first of the add, where and update files that was asked for, else as
// shell assignments. checkflag: run the field checks first; 0 when one
// failed (nothing written), else 1.
int out_modified(int checkflag);

}  // namespace formpad
