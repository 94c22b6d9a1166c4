// Field checks before the values are written: required edit fields must
// hold something, DATE fields must follow "MM/DD/YYYY HH mm SS", where a
// one-digit month or day gets its '0', a two-digit year becomes 19yy, a
// missing time becomes " 00 00 00" and '*' stands for a whole part.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "formpad/draw.h"
#include "formpad/form.h"

namespace formpad {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool digit_or_star(char c) { return is_digit(c) || c == '*'; }

// Month and day of the text being checked; 0 when not read (a wildcard).
int date_month = 0;
int date_day = 0;

// Opens n cells at position at by moving the rest of s right; false when
// the text would no longer fit its field.
bool open_cells(char* s, int capacity, int at, int n) {
  const int len = static_cast<int>(std::strlen(s));
  if (len + n >= capacity) return false;
  std::memmove(s + at + n, s + at, static_cast<std::size_t>(len - at + 1));
  return true;
}

// Month (at 0, slash at 1) or day (at 3, slash at 4): a one-digit part gets
// its '0' ('*' is doubled instead); '*' is valid; otherwise 1 to limit.
int check_part(char* s, int capacity, int at, int limit, const char* range_error, int& value,
               const char** errmsg) {
  if (!digit_or_star(s[at])) return 1;
  if (s[at + 1] == '/') {
    if (!open_cells(s, capacity, at, 1)) return 1;
    if (s[at] != '*') s[at] = '0';
  }
  if (s[at] == '*') return 0;
  value = std::atoi(s + at);
  if (value < 1 || value > limit) {
    *errmsg = range_error;
    return 1;
  }
  return 0;
}

// The month-length test: skipped for a month or day given as a wildcard; a
// wildcard year allows 29 days in February.
int check_month_length(const char* s) {
  if (date_month == 0 || date_day == 0) return 0;
  const bool year_known = is_digit(s[6]) && is_digit(s[7]) && is_digit(s[8]) && is_digit(s[9]);
  const int year = year_known ? std::atoi(s + 6) : 0;
  if (date_month == 2) {
    const int days = !year_known || year % 4 == 0 ? 29 : 28;
    return date_day > days ? 1 : 0;
  }
  if (date_month == 4 || date_month == 6 || date_month == 9 || date_month == 11)
    return date_day > 30 ? 1 : 0;
  return 0;
}

// Moves the focus to field index of screen number s_index, shows the
// message and repaints.
void report(int s_index, gadget_list* g, const char* message) {
  per_screen& screen = screen_list[s_index];
  screen.blp = g;
  screen.activeg = g->gadgetid;
  // Switched by index, not by name: screens may share a name or have none.
  *scr = &screen;
  curscrn = &screen;
  curscreen = s_index;
  PaintScreen();
  (void)error_pop(message);
  PaintScreen();
}

}  // namespace

int check_date(char* s, int capacity, int i, const char** errmsg) {
  *errmsg = syntaxerr;
  switch (i) {
    case 0:
      date_month = date_day = 0;
      return check_part(s, capacity, 0, 12, montherr, date_month, errmsg);
    case 3:
      return check_part(s, capacity, 3, 31, dayerr, date_day, errmsg);
    case 1:
    case 4:
    case 6:
    case 7:
      return digit_or_star(s[i]) ? 0 : 1;
    case 2:
    case 5:
      return s[i] == '/' ? 0 : 1;
    case 8: {
      if (s[7] == '*') return 1;
      const int len = static_cast<int>(std::strlen(s));
      if (len == 8 || s[8] == ' ') {  // a two-digit year
        if (!open_cells(s, capacity, 6, 2)) return 1;
        s[6] = '1';
        s[7] = '9';
      }
      return digit_or_star(s[8]) ? 0 : 1;
    }
    case 9:
    case 11:
    case 12:
    case 14:
    case 15:
    case 17:
    case 18:
      return is_digit(s[i]) ? 0 : 1;
    case 10: {
      if (std::strlen(s) == 10) {
        if (10 + 9 >= capacity) return 1;
        std::strcat(s, " 00 00 00");
      }
      if (s[10] != ' ') return 1;
      *errmsg = dayerr;
      return check_month_length(s);
    }
    case 13:
    case 16:
      return s[i] == ' ' ? 0 : 1;
    default:
      return 0;
  }
}

int check_date_text(char* s, int capacity, const char** errmsg) {
  for (int i = 0; i < 20; ++i) {
    const int len = static_cast<int>(std::strlen(s));
    if (i == 7 && len == 7 && s[6] == '*') {
      if (len + 1 >= capacity) {
        *errmsg = syntaxerr;
        return 1;
      }
      std::strcat(s, "*");
    }
    if (i == 8 && len == 8 && s[7] == '*') return 0;
    if (check_date(s, capacity, i, errmsg) != 0) return 1;
  }
  return 0;
}

int check_fields() {
  for (int s = 0; s < screens; ++s) {
    for (gadget_list* g = screen_list[s].gadget_lp; g != nullptr; g = g->next) {
      if (!(g->flags & kFlagEdit)) continue;
      if (g->text[0] == '\0') {
        if (g->dbtype & kDbRequired) {
          report(s, g, "Missing value in required field!");
          return 1;
        }
        continue;
      }
      if (!(g->dbtype & kDbDate)) continue;
      const char* message = nullptr;
      if (check_date_text(g->text, sizeof g->text, &message) != 0) {
        report(s, g, message);
        return 1;
      }
      // The check may have rewritten the text.
      if (&screen_list[s] == curscrn) PaintScreen();
    }
  }
  return 0;
}

}  // namespace formpad
