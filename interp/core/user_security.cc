// The keyboard idle time-out: TIMECNT, or the entry of this user in
// "etc/user_security" under the KWE directory.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "interp/core/inter.h"
#include "interp/core/machine.h"
#include "interp/core/runtime.h"

namespace interp::core {

void load_time_count() {
  g_proc.idle_timeout_s = 0;
  if (const char* t = std::getenv("TIMECNT")) {
    g_proc.idle_timeout_s = std::atoi(t);
    return;
  }
  const char* root = std::getenv("KWE");
  if (root == nullptr) return;
  const std::string path = std::string(root) + "/etc/user_security";
  // Outside the data tree: the installation's settings.
  std::FILE* f = std::fopen(path.c_str(), "r");
  if (f == nullptr) return;
  char line[1024];
  std::string key;
  const char* logname = std::getenv("LOGNAME");
  bool header = false;
  if (std::fgets(line, sizeof line, f) == nullptr) {
    std::fclose(f);
    return;
  }
  std::string first(line);
  if (!first.empty()) first.pop_back();  // the last character (the newline)
  if (first == "#LOGIN") {
    header = true;
    if (logname != nullptr) key = logname;
  } else if (first == "#USER") {
    header = true;
    key = std::to_string(g_machine.user);
  } else if (first == "#OPERATOR") {
    header = true;
    key = std::to_string(g_machine.oper);
  } else if (logname != nullptr) {
    key = logname;
  }
  // Keys are held with their colon in 32 bytes: a longer key has no entry of
  // its own, and the default applies.
  const bool key_usable = !key.empty() && key.size() <= 30;
  const std::string prefix = key + ":";
  int def = 0;
  bool have_def = false, matched = false;
  auto after_second_colon = [](const char* s) {
    const char* c1 = std::strchr(s, ':');
    const char* c2 = c1 != nullptr ? std::strchr(c1 + 1, ':') : nullptr;
    return c2 != nullptr ? std::atoi(c2 + 1) : 0;
  };
  bool use_line = !header;
  for (;;) {
    if (!use_line && std::fgets(line, sizeof line, f) == nullptr) break;
    use_line = false;
    if (std::strncmp(line, "_def:", 5) == 0) {
      def = after_second_colon(line);
      have_def = true;
    }
    if (key_usable && std::strncmp(line, prefix.c_str(), prefix.size()) == 0) {
      g_proc.idle_timeout_s = after_second_colon(line);
      matched = true;
      break;
    }
  }
  std::fclose(f);
  if (!matched && have_def && !key.empty()) g_proc.idle_timeout_s = def;
}

}  // namespace interp::core
