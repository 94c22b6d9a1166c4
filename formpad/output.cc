/*
 * Turns the form's fields into results for the calling script. out_modified walks the gadgets of
 * all screens and sends each selected field to one destination picked by global_flags: a line with
 * an SQL literal from p_dbtype_cvt in the -A, -W or -U file, or a shell assignment passed to
 * p_out. The flags, file handles and outcount are shared globals; the command line fills in the
 * first two before the form runs, and outcount keeps the separators right across every caller of
 * p_out.
 */
#include "formpad/output.h"

#include <cstring>

#include "formpad/form.h"
#include "formpad/screen.h"

namespace formpad {
namespace {

// Optional '-', digits, optional '.' followed by digits.
bool is_plain_number(std::string_view s) {
  // "-12.5" passes; "", "+5", ".5", "5." and "1e3" do not and end up quoted.
  std::size_t i = 0;
  if (i < s.size() && s[i] == '-') ++i;
  const auto digits = [&] {
    const std::size_t start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    return i > start;
  };
  if (!digits()) return false;
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (!digits()) return false;
  }
  return i == s.size();
}

// 'value' with every single quote doubled.
std::string quoted(std::string_view value) {
  // O'Brien becomes 'O''Brien', so the quote stays inside the literal.
  std::string out = "'";
  for (char c : value) {
    if (c == '\'') out += '\'';
    out += c;
  }
  out += '\'';
  return out;
}

// The handle is null when its option was not given; the line is then dropped.
void put_line(std::FILE* f, const char* s) {
  if (f != nullptr) std::fputs(s, f);
}

}  // namespace

void p_out(const char* s) {
  if (outcount != 0) std::fputc(';', stdout);
  std::fputs(s, stdout);
  outcount += 1;
}

void p_sql_add_out(const char* s) { put_line(afd, s); }
void p_sql_update_out(const char* s) { put_line(ufd, s); }
void p_sql_where_out(const char* s) { put_line(wfd, s); }

const char* p_dbtype_cvt(const gadget_list* g, int with_operator) {
  // Each call overwrites this buffer, so a caller must copy the result before the next call, as
  // out_modified does by building a std::string.
  static char buf[1024];
  const std::string_view value(g->text);
  std::string out;
  switch (g->dbtype & kDbTypeMask) {
    case kDbChar:
    case kDbVarchar2:
      out = (with_operator ? "like " : "") + quoted(value);
      break;
    case kDbDate:
      // A lone * in a date field stands for null rather than for a date.
      if (value == "*")
        out = with_operator ? "IS NULL" : "NULL";
      else
        out = (with_operator ? "like " : "") + ("to_date(" + quoted(value)) +
              ",'MM/DD/YYYY HH24 MI SS')";
      break;
    default:
      out = (with_operator ? "= " : "") +
            (is_plain_number(value) ? std::string(value) : quoted(value));
      break;
  }
  // A field holds 79 characters, so even with every one doubled the
  // literal fits; copy_field keeps the bound regardless.
  copy_field(buf, out);
  return buf;
}

std::string shell_assignment(std::string_view name, std::string_view value) {
  std::string out(name);
  out += "=\"";
  for (char c : value) {
    // These four stay special between double quotes in the shell: a$b is written as a\$b.
    if (c == '"' || c == '\\' || c == '$' || c == '`') out += '\\';
    out += c;
  }
  out += "\";export ";
  out += name;
  return out;
}

int out_modified(int checkflag) {
  if (checkflag != 0 && check_fields() != 0) return 0;
  for (int s = 0; s < screens; ++s) {
    for (const gadget_list* g = screen_list[s].gadget_lp; g != nullptr; g = g->next) {
      const bool typed_field =
          (global_flags & kSqlAdd) && (g->flags & kFlagEdit) && (g->dbtype & kDbTypeMask) != 0;
      if (!(g->flags & kFlagModified) && !typed_field) continue;
      // A gadget without a name (a scrolling window may have none) has no
      // variable to assign.
      if (g->op[0] == '\0') continue;
      std::string line;
      // Add wins over where, and where over update, so a field is written to one place only.
      if (global_flags & kSqlAdd) {
        line = std::string(g->op) + " " + p_dbtype_cvt(g, 0) + "\n";
        p_sql_add_out(line.c_str());
      } else if (global_flags & kSqlWhere) {
        line = std::string(g->op) + " " + p_dbtype_cvt(g, 1) + "\n";
        p_sql_where_out(line.c_str());
      } else if (global_flags & kSqlUpdate) {
        line = std::string(g->op) + " = " + p_dbtype_cvt(g, 0) + "\n";
        p_sql_update_out(line.c_str());
      } else {
        p_out(shell_assignment(g->op, g->text).c_str());
      }
    }
  }
  return 1;
}

}  // namespace formpad
