// Dates and times.
#include "interp/core/dates.h"

#include <sys/times.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string_view>
#include <vector>

#include "interp/core/machine.h"
#include "interp/core/partition.h"

namespace interp::core {
namespace {

// ---- calendar ----

bool is_leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

constexpr int kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// m must be 1 to 12, because it indexes the table directly.
int days_in_month(std::int64_t y, int m) { return m == 2 && is_leap(y) ? 29 : kMonthDays[m - 1]; }

// 1 January 1900 is day 1.
std::int64_t day_number(std::int64_t y, std::int64_t m, std::int64_t d) {
  // Leap days are counted over the complete years before y; the leap day of y itself comes in
  // through before_month.
  const std::int64_t p = y - 1;
  // Days before the month as if February had 30: 0, 31, 61 for months 1 to 3. The next line takes
  // back 1 or 2, which makes March 60 in a leap year and 59 otherwise.
  std::int64_t before_month = (m * 3057 - 3007) / 100;
  if (m > 2) before_month -= is_leap(y) ? 1 : 2;
  return 365 * p + p / 4 - p / 100 + p / 400 + before_month + d - 693595;
}

// Day number (1..kLastDay) to year, month, day: the year from the mean
// length of a Gregorian year, corrected by the exact count, then the months.
void civil(std::int64_t n, int* year, int* month, int* day) {
  // The estimate can be off by a year near a year's end: day 366 gives 1900, and the first loop
  // moves it to 1901 because 1 January 1901 is day 366.
  std::int64_t y = 1900 + (n - 1) * 400 / 146097;
  while (day_number(y + 1, 1, 1) <= n) ++y;
  while (day_number(y, 1, 1) > n) --y;
  // Days since 1 January, counted from 0. Day 60 leaves 59; taking off 31 and 28 gives 0 in month
  // 3, so it is 1 March 1900, a year without a leap day.
  std::int64_t days = n - day_number(y, 1, 1);
  int m = 1;
  while (days >= days_in_month(y, m)) {
    days -= days_in_month(y, m);
    ++m;
  }
  *year = static_cast<int>(y);
  *month = m;
  *day = static_cast<int>(days) + 1;
}

// Reads a number the way a scanf "%0<width>d" field does: blanks skipped,
// then at most `width` characters of an optional sign and digits. The
// characters taken; 0 when there is no number.
int read_number(const char* s, int width, int* value) {
  int n = 0;
  while (s[n] == ' ' || (s[n] >= '\t' && s[n] <= '\r')) ++n;
  // Blanks lie outside the width but inside the returned count: " 7/" with width 2 gives 7 and
  // returns 2. A sign does use up width, so "-12" with width 2 gives -1.
  const int start = n;
  bool negative = false;
  if (s[n] == '-' || s[n] == '+') {
    negative = s[n] == '-';
    ++n;
  }
  int v = 0, digits = 0;
  while (n - start < width && s[n] >= '0' && s[n] <= '9') {
    v = v * 10 + (s[n++] - '0');
    ++digits;
  }
  // A sign without digits is no number either; *value is then left unset, so the caller must test
  // the result first.
  if (digits == 0) return 0;
  *value = negative ? -v : v;
  return n;
}

bool is_separator(char c) { return c == '-' || c == '.' || c == '/' || c == ':'; }

// ---- the language table ----

constexpr int kLocaleEntries = 43;
// Indexes into the names: 0 to 11 short months, 12 to 23 full months, 24 to 30 short days, 31 to
// 37 full days, then these five. A language file has its lines in this same order.
constexpr int kTimeFormat = 38, kDateFormat = 39, kDefaultFormat = 40, kAm = 41, kPm = 42;

constexpr std::array<const char*, kLocaleEntries> kBuiltIn = {
    "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec",
    "January", "February", "March", "April", "May", "June", "July", "August", "September",
    "October", "November", "December",
    "Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat",
    "Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday",
    "%H:%M:%S", "%m/%d/%y", "%a %b %e %T %Z %Y", "AM", "PM",
};

// The names in force and where they came from, shared by the whole process. language starts as a
// name although no file has been read; loaded tells the two states apart.
struct Locale {
  std::array<std::string, kLocaleEntries> names;
  std::string language = "usa_english";
  bool loaded = false;  // a language file is in force
  std::string dir = "/lib/cftime";
  Locale() {
    for (int i = 0; i < kLocaleEntries; ++i) names[i] = kBuiltIn[i];
  }
};

Locale& locale() {
  static Locale l;
  return l;
}

// A language name is a plain file name of the language directory.
bool valid_language(std::string_view name) {
  return !name.empty() && name.size() <= 64 && name[0] != '.' && name.find('/') == std::string_view::npos;
}

// Reads and checks the whole file before touching the shared names, so a false result leaves the
// language in force as it was.
bool read_language(const std::string& name) {
  // Outside the data tree: the installation's language files.
  std::ifstream in(locale().dir + "/" + name, std::ios::binary);
  if (!in) return false;
  std::stringstream text;
  text << in.rdbuf();
  if (in.bad()) return false;
  const std::string all = text.str();
  std::vector<std::string> lines;
  std::size_t from = 0;
  for (std::size_t nl; (nl = all.find('\n', from)) != std::string::npos; from = nl + 1)
    lines.push_back(all.substr(from, nl - from));
  // from reaches the end only when the last line has its newline too; 43 lines with the last one
  // unterminated are rejected.
  if (from != all.size() || lines.size() != kLocaleEntries) return false;
  for (int i = 0; i < kLocaleEntries; ++i) locale().names[i] = std::move(lines[i]);
  // name may be a reference to this very string, when the language in force is read again; the
  // assignment then changes nothing.
  locale().language = name;
  locale().loaded = true;
  return true;
}

// ---- the formatter ----

class Out {
 public:
  Out(char* buf, std::size_t size) : buf_(buf), size_(size) {}
  void put(char c) {
    // One byte is held back for the final 0, so a buffer of 32 takes 31 characters. Further
    // characters are dropped without a sign, and finish returns the length kept, not the length
    // wanted.
    if (size_ > 0 && len_ + 1 < size_) buf_[len_++] = c;
  }
  void put(std::string_view s) {
    for (char c : s) put(c);
  }
  // digits is a least width, not a limit: 7 with width 2 gives "07", or " 7" with a blank pad,
  // while 123 stays "123".
  void number(long v, int digits, char pad = '0') {
    char text[24];
    std::snprintf(text, sizeof text, pad == '0' ? "%0*ld" : "%*ld", digits, v);
    put(text);
  }
  std::size_t finish() {
    if (size_ > 0) buf_[len_] = 0;
    return len_;
  }

 private:
  char* buf_;
  std::size_t size_;
  std::size_t len_ = 0;
};

// Week of the year; d and its remainder with C's truncating division.
int week_number(const std::tm* tm, bool monday_first) {
  // The day of the year, from 0, of the Sunday that starts the week. It is negative when that
  // Sunday falls in the year before: tm_yday 2 on a Friday (5) gives -3.
  int d = tm->tm_yday - tm->tm_wday;
  // With weeks starting on Monday, a Sunday belongs to the Monday six days earlier; for the other
  // days Monday is one day after the Sunday found above.
  if (monday_first) d = tm->tm_wday == 0 ? tm->tm_yday - 6 : d + 1;
  if (d < -3) return 52;
  int w = (d + 1) / 7 + 1;
  if (d % 7 > 3) ++w;
  return w;
}

// Walks the format once, copying plain characters and expanding each directive into out. depth is
// 0 for the caller's format and 1 inside a composite directive.
void format_into(Out& out, const char* f, const std::tm* tm, int depth) {
  const auto& n = locale().names;
  for (; *f != 0; ++f) {
    if (*f != '%') {
      out.put(*f);
      continue;
    }
    if (f[1] == 0) break;  // a lone '%' at the end
    const char c = *++f;
    const int hour12 = tm->tm_hour > 12 ? tm->tm_hour - 12 : tm->tm_hour;
    switch (c) {
      case '%': out.put('%'); break;
      // The double remainder keeps the index inside the seven names even for a tm_wday out of
      // range: -1 becomes 6. The months below are wrapped the same way.
      case 'a': out.put(n[24 + (tm->tm_wday % 7 + 7) % 7]); break;
      case 'A': out.put(n[31 + (tm->tm_wday % 7 + 7) % 7]); break;
      case 'b':
      case 'h': out.put(n[(tm->tm_mon % 12 + 12) % 12]); break;
      case 'B': out.put(n[12 + (tm->tm_mon % 12 + 12) % 12]); break;
      case 'd': out.number(tm->tm_mday, 2); break;
      case 'e': out.number(tm->tm_mday, 2, ' '); break;
      case 'H': out.number(tm->tm_hour, 2); break;
      case 'I': out.number(hour12, 2); break;
      case 'j': out.number(tm->tm_yday + 1, 3); break;
      case 'm': out.number(tm->tm_mon + 1, 2); break;
      case 'M': out.number(tm->tm_min, 2); break;
      case 'S': out.number(tm->tm_sec, 2); break;
      case 'n': out.put('\n'); break;
      case 't': out.put('\t'); break;
      case 'p': out.put(tm->tm_hour < 12 ? n[kAm] : n[kPm]); break;
      case 'U': out.number(week_number(tm, false), 2); break;
      case 'W': out.number(week_number(tm, true), 2); break;
      case 'w': out.number(tm->tm_wday, 1); break;
      case 'y': out.number((tm->tm_year + 1900) % 100, 2); break;
      case 'Y': out.number(tm->tm_year + 1900, 4); break;
      // tzname is filled by tzset, which ascftime calls before it gets here.
      case 'Z': out.put(tzname[tm->tm_isdst > 0 ? 1 : 0]); break;
      // Composite directives; the locale's own formats may not nest deeper.
      case 'D':
      case 'r':
      case 'R':
      case 'T':
      case 'x':
      case 'X': {
        // Inside a composite, another composite writes nothing. Without this stop a language file
        // whose date format contains %x would recurse without end.
        if (depth > 0) break;
        const std::string sub = c == 'D'   ? "%m/%d/%y"
                                : c == 'r' ? "%I:%M:%S %p"
                                : c == 'R' ? "%H:%M"
                                : c == 'T' ? "%H:%M:%S"
                                : c == 'x' ? n[kDateFormat]
                                           : n[kTimeFormat];
        format_into(out, sub.c_str(), tm, depth + 1);
        break;
      }
      default:
        // An unknown directive is copied as it stands, percent sign included.
        out.put('%');
        out.put(c);
        break;
    }
  }
}

// Entries 0 to 2 serve layouts 0 to 2 and entries 3 to 5 serve layouts 8 to 10; format_time does
// the mapping.
constexpr const char* kTimeLayouts[6] = {"%H:%M:%S", "%H%M:%S", "%I:%M:%S %p", "%H:%M", "%H%M", "%I:%M: %p"};

// The rewind must come first: it makes the current pointer the start of the buffer, where
// time_function stores its text.
std::uint8_t* z_start() {
  buf_rewind(Buffer::kZ);
  return buf_current(Buffer::kZ);
}

// date_to_daynum reads its text here and daynum_to_date writes to the same place, so the latter
// replaces the former's input.
std::uint8_t* alpha_a() { return part() + kAlphaInfo[2].offset; }

// A 32-bit result in the low word of a register, the high word 0.
void set_low_word(int reg, std::int64_t value) { nreg_set(reg, static_cast<std::uint32_t>(value)); }

}  // namespace

// Settles layout and pivot from the code, splits the text into three numbers and two separators,
// then checks the date. *day is written only when the result is 0.
int parse_date(const std::uint8_t* text, std::int64_t code, std::int64_t* day) {
  std::int64_t pivot = 0;
  if (const char* y2k = std::getenv("KWE_Y2K"); y2k != nullptr) {
    char* end = nullptr;
    const long v = std::strtol(y2k, &end, 10);
    // The variable counts only when all of it is a non-negative number; otherwise the pivot stays
    // 0 and two-digit years mean 19xx.
    if (end != y2k && *end == 0 && v >= 0) pivot = v;
  }
  std::int64_t layout = code;
  // Code 52 is layout 2 with pivot 50, which overrides the environment's. Pivots run from 20 to
  // 100, so codes 11 to 19 are refused.
  if (code > 10) {
    layout = code % 10;
    pivot = (code / 10) * 10;
    if (layout > 2 || code / 10 < 2 || code / 10 > 10) return 1;
  }
  if (code < 0 || (layout > 2 && layout < 8) || layout > 10) return 1;

  char s[82];
  hibit_to_str(text, s, sizeof s);
  // Field widths in the layout's order, and which field is which.
  int w[3] = {2, 2, 2};
  if (layout == 2 || layout == 8 || layout == 9) w[2] = 4;
  if (layout == 10) w[0] = 4;
  int v[3];
  char sep[2];
  const char* p = s;
  for (int i = 0; i < 3; ++i) {
    const int taken = read_number(p, w[i], &v[i]);
    if (taken == 0) return 1;
    p += taken;
    if (i < 2) {
      sep[i] = *p;
      if (*p == 0) return 1;
      ++p;
    }
  }
  // Nothing may follow the third number. The two separators need not be alike: "12/31-99" passes.
  if (*p != 0 || !is_separator(sep[0]) || !is_separator(sep[1])) return 1;
  int year, month, dday;
  switch (layout) {
    case 0: month = v[0], dday = v[1], year = v[2]; break;
    case 1: dday = v[0], month = v[1], year = v[2]; break;
    case 2: year = v[0], month = v[1], dday = v[2]; break;
    case 8: month = v[0], dday = v[1], year = v[2]; break;
    case 9: dday = v[0], month = v[1], year = v[2]; break;
    default: year = v[0], month = v[1], dday = v[2]; break;
  }
  if (layout <= 2) {
    // With pivot 50, year 49 becomes 2049 and year 50 becomes 1950; pivot 100 puts all years from
    // 0 to 99 in 20xx.
    if (year < pivot) year += 100;
    year += 1900;
  }
  // The month is tested before days_in_month uses it as an index. Four-digit layouts get no
  // century added, so a year typed as 99 fails here.
  if (year < 1900 || month < 1 || month > 12 || dday < 1 || dday > days_in_month(year, month)) return 2;
  *day = day_number(year, month, dday);
  return 0;
}

void format_date(std::int64_t day, std::int64_t code, std::uint8_t* to) {
  // Set first, so that both early returns below leave an empty string.
  to[0] = 0;
  if (day < 1 || day > kLastDay) return;
  int y, m, d;
  civil(day, &y, &m, &d);
  const long yy = y % 100;
  char text[64];
  // Day 60 gives "03/01/1900" under code 10 and "01/03/00" under code 3.
  switch (code) {
    case 2: std::snprintf(text, sizeof text, "%02ld/%02ld/%02ld", long{m}, long{d}, yy); break;
    case 3: std::snprintf(text, sizeof text, "%02ld/%02ld/%02ld", long{d}, long{m}, yy); break;
    case 4: std::snprintf(text, sizeof text, "%02ld/%02ld/%02ld", yy, long{m}, long{d}); break;
    case 10: std::snprintf(text, sizeof text, "%02ld/%02ld/%04ld", long{m}, long{d}, long{y}); break;
    case 11: std::snprintf(text, sizeof text, "%02ld/%02ld/%04ld", long{d}, long{m}, long{y}); break;
    case 12: std::snprintf(text, sizeof text, "%04ld/%02ld/%02ld", long{y}, long{m}, long{d}); break;
    default: return;
  }
  str_to_hibit(text, to, 12);
}

bool format_time(std::int64_t layout, std::int64_t seconds, std::uint8_t* to) {
  int entry;
  if (layout >= 0 && layout <= 2) entry = static_cast<int>(layout);
  else if (layout >= 8 && layout <= 10) entry = static_cast<int>(layout) - 5;
  else return false;
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  // UTC, because seconds is a time of day and must not be shifted by the local zone. Whole days
  // drop out: 3661 and 90061 both give 01:01:01 under layout 0.
  if (gmtime_r(&t, &tm) == nullptr) return false;
  char text[32];
  ascftime(text, sizeof text, kTimeLayouts[entry], &tm);
  str_to_hibit(text, to, 12);
  return true;
}

std::size_t ascftime(char* buf, std::size_t size, const char* format, const std::tm* tm) {
  // The static initializer runs tzset once per process, ahead of the first %Z.
  static const bool zone_names_read = (tzset(), true);
  (void)zone_names_read;
  // Must precede the choice of a default format, which may be one of the names loaded here.
  cftime_load_locale();
  if (format == nullptr || *format == 0) {
    const char* env = std::getenv("CFTIME");
    format = env != nullptr && *env != 0 ? env : locale().names[kDefaultFormat].c_str();
  }
  // The default format may come from a language file: keep a copy.
  const std::string f = format;
  Out out(buf, size);
  format_into(out, f.c_str(), tm, 0);
  return out.finish();
}

std::size_t cftime(char* buf, std::size_t size, const char* format, std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  return ascftime(buf, size, format, &tm);
}

// LANGUAGE unset or empty: the language file in force (if any) is read
// again; the current name: nothing; another plain name: its file, when it
// holds exactly 43 lines, replaces the names in force. A bad file changes
// nothing.
void cftime_load_locale() {
  const char* name = std::getenv("LANGUAGE");
  if (name == nullptr || *name == 0) {
    // Since each ascftime call comes through here, a changed file takes effect at the next call;
    // one that has become unreadable leaves the old names.
    if (locale().loaded) read_language(locale().language);
    return;
  }
  // The initial name is "usa_english", so asking for it at the start keeps the built-in names and
  // reads no file. A name whose file failed is not stored and is tried again next time.
  if (locale().language == name || !valid_language(name)) return;
  read_language(name);
}

void cftime_set_directory(const std::string& dir) {
  locale() = Locale{};
  // After the reset, which would otherwise put the default directory back.
  locale().dir = dir;
}

void date_to_daynum() {
  nreg_set(0, 0);
  std::int64_t day = 0;
  // Register 1 holds the code on entry and the result on return, so it is read before it is set.
  // Register 0 is already 0 and stays so on failure.
  const int r = parse_date(alpha_a(), nreg_get(1), &day);
  nreg_set(1, r);
  if (r == 0) nreg_set(0, day);
}

void daynum_to_date() { format_date(nreg_get(0), nreg_get(1), alpha_a()); }

// Register 0 selects the function. An unknown one, or a layout that format_time refuses, sets
// register 1 to 1.
void time_function() {
  switch (nreg_get(0)) {
    case 0: nreg_set(1, 0); break;
    case 1: {
      std::uint8_t* z = z_start();
      if (nreg_get(1) != 0) {
        const std::time_t now = std::time(nullptr);
        std::tm tm{};
        localtime_r(&now, &tm);
        // Hours and minutes as one number: 14:05 gives 1405.
        set_low_word(0, tm.tm_hour * 100 + tm.tm_min);
        char text[32];
        ascftime(text, sizeof text, "%H:%M:%S", &tm);
        str_to_hibit(text, z, 12);
      } else {
        tms t;
        // Clock ticks from an arbitrary starting point, useful for differences only; the low 32
        // bits are kept.
        set_low_word(0, static_cast<std::int64_t>(::times(&t)));
      }
      break;
    }
    case 4: {
      std::uint8_t* z = z_start();
      // Register 1 divided by 100 gives the seconds, so 366100 becomes 3661. On success the
      // register keeps its input value.
      if (!format_time(nreg_get(2), nreg_get(1) / 100, z)) nreg_set(1, 1);
      break;
    }
    default: nreg_set(1, 1); break;
  }
}

}  // namespace interp::core
