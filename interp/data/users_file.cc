/*
 * Works out which user numbers and oper number a process should ask for, from its terminal and
 * login name. GetAssignedUserNum gets the terminal from real_tty_name, scans the users file
 * through M_fgets and parse_users_line, and merges the matching lines into the caller's
 * AssignData. Steps are traced when the process settings name a trace file.
 */
#include "interp/data/users_file.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "interp/data/ttyname.h"
#include "interp/data/usernum_client.h"
#include "vurn/names/path_settings.h"

namespace {

constexpr int kUsersLineMax = 81;
constexpr int kLineseatMax = 128;

void trace(const char* text, const char* arg = nullptr) {
  std::FILE* file = usernum_process().trace;
  if (file == nullptr) return;
  std::fprintf(file, text, arg);
  std::fflush(file);
}

// One line of the users file.
struct UsersLine {
  int count = 1;
  int preferred[vurn::kPreferredMax] = {-1, -1, -1, -1, -1, -1};
  int oper = -1;
};

// Parses a line; false when it names nobody. `name` holds kUsersLineMax bytes.
bool parse_users_line(const char* line, char* name, UsersLine& entry) {
  int numbers[vurn::kPreferredMax];
  // Only the numbers sscanf converted are copied, the rest stay -1. "tty1 5,7:3" converts three
  // fields, so count is 2, preferred starts 5, 7, and the text after the colon gives oper 3.
  const int fields = std::sscanf(line, "%80s%d,%d,%d,%d,%d,%d", name, &numbers[0], &numbers[1],
                                 &numbers[2], &numbers[3], &numbers[4], &numbers[5]);
  if (fields < 1) return false;
  entry = UsersLine{};
  if (fields >= 2) {
    entry.count = fields - 1;
    for (int i = 0; i < entry.count; ++i) entry.preferred[i] = numbers[i];
  }
  if (const char* colon = std::strchr(line, ':'))
    if (std::sscanf(colon + 1, "%d", &entry.oper) != 1) entry.oper = -1;
  return true;
}

void take_numbers(const UsersLine& entry, vurn::AssignData& numbers) {
  numbers.count = entry.count;
  for (int i = 0; i < vurn::kPreferredMax; ++i)
    numbers.preferred[static_cast<std::size_t>(i)] = entry.preferred[i];
  numbers.oper = entry.oper;
}

}  // namespace

char* M_fgets(char* buf, int size, std::FILE* stream) {
  for (;;) {
    char* got = std::fgets(buf, size, stream);
    // At end of file ferror is false, so a stale EINTR in errno cannot cause a retry.
    if (got != nullptr || errno != EINTR || !std::ferror(stream)) return got;
    std::clearerr(stream);
    trace("M_fgets: interrupted by a signal\n");
  }
}

std::string get_login_name() {
  std::string name;
  // The name stays empty when the uid has no passwd entry; get_user_number then skips the users
  // file.
  if (const passwd* entry = ::getpwuid(::getuid())) name = entry->pw_name;
  ::endpwent();
  return name;
}

std::string real_tty_name() {
  if (const char* env = std::getenv("KWE_REALTTY"); env != nullptr && *env != '\0') return env;
  trace("GetAssignedUserNum: popening lineseat\n");
  // Where no lineseat is installed the shell's complaint stays off the screen.
  if (std::FILE* pipe = ::popen("lineseat 2>/dev/null", "r")) {
    char line[kLineseatMax + 1] = {};
    const bool got = M_fgets(line, kLineseatMax, pipe) != nullptr;
    ::pclose(pipe);
    if (got) {
      trace("lineseat returned %s\n", line);
      const std::size_t len = std::strlen(line);
      if (len > 0) line[len - 1] = '\0';
      // An output of just a newline is empty by now and falls through to the name of descriptor 0.
      if (line[0] != '\0') return line;
    }
  }
  if (const char* name = v_ttyname(0)) return name;
  return "<pipe>";
}

void GetAssignedUserNum(const char* login, vurn::AssignData& numbers, std::string* tty) {
  const std::string tty_name = real_tty_name();
  *tty = tty_name;
  const std::string path = vurn::kwe_root() + "/" + "config/kwe_users";
  // Outside the data tree: the installation's settings.
  std::FILE* file = std::fopen(path.c_str(), "r");
  // The caller already has the terminal name here, and its numbers stay as they were.
  if (file == nullptr) return;

  UsersLine tty_entry, login_entry, entry;
  char line[kUsersLineMax];
  char name[kUsersLineMax];
  while (M_fgets(line, sizeof line, file) != nullptr) {
    if (line[0] == '#' || !parse_users_line(line, name, entry)) continue;
    if (tty_name == name)
      tty_entry = entry;
    else if (std::strcmp(login, name) == 0)
      login_entry = entry;
    // A line counts as found only if its first number is not -1. Until both are found, a later
    // line for the same name replaces the earlier one.
    if (tty_entry.preferred[0] != -1 && login_entry.preferred[0] != -1) break;
  }
  std::fclose(file);

  // The terminal's numbers win over the login's, but the login's oper wins over the terminal's:
  // with "tty1 5:2" and "anna 9:4" the result is number 5, oper 4.
  if (tty_entry.preferred[0] != -1) {
    take_numbers(tty_entry, numbers);
    if (login_entry.oper != -1) numbers.oper = login_entry.oper;
  } else {
    // A login line, whole; or the defaults of an empty UsersLine.
    take_numbers(login_entry, numbers);
  }
  if (numbers.oper == -1) numbers.oper = 0;
}
