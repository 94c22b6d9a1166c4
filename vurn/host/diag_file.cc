/*
 * Each call opens its file, writes and closes it again, so no descriptor or other state is kept
 * between calls. The diagnostic functions go through one helper and differ only in the open flag
 * and text they pass. The shared log has its own open, under group ownership, and a report is
 * first built whole in memory so that it goes out as one append.
 */
#include "vurn/host/diag_file.h"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <ctime>

#include "vurn/host/appendf.h"

#include "vurn/host/sys_fs.h"
#include "vurn/host/sys_io.h"

namespace vurn {
namespace {

constexpr mode_t kDiagMode = 0600;
constexpr mode_t kSharedLogMode = 0660;

bool write_file(const std::string& path, std::string_view text, int how) {
  if (path.empty()) return false;
  UniqueFd fd(sys_open_shared(path.c_str(), O_WRONLY | O_CREAT | how, kDiagMode,
                              SharedFileOwner::kRealUser));
  if (!fd.valid()) return false;
  // Empty text succeeds on the open alone; with O_TRUNC the file is still emptied.
  return text.empty() || sys_write_all(fd.get(), text.data(), text.size());
}

std::string login_name() {
  passwd entry {};
  passwd* found = nullptr;
  char buffer[1024];
  // Falls to the decimal uid, such as "1000", when there is no entry or it does not fit the
  // buffer.
  if (::getpwuid_r(::getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr)
    return found->pw_name;
  std::string uid;
  appendf(uid, "%u", static_cast<unsigned>(::getuid()));
  return uid;
}

}  // namespace

bool diag_usable(const std::string& path) { return write_file(path, {}, 0); }

bool diag_append(const std::string& path, std::string_view text) { return write_file(path, text, O_APPEND); }

bool diag_rewrite(const std::string& path, std::string_view text) { return write_file(path, text, O_TRUNC); }

void shared_log_append(const std::string& path, std::string_view text) {
  if (path.empty()) return;
  // O_APPEND and one write: entries of several processes never interleave,
  // and no lock is waited for.
  UniqueFd fd(sys_open_shared(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NONBLOCK, kSharedLogMode,
                              SharedFileOwner::kGroup));
  if (fd.valid()) (void)sys_write_all(fd.get(), text.data(), text.size());
}

void shared_log_report(const std::string& path, std::string_view message) {
  char date[32] = "";
  char time[32] = "";
  const std::time_t now = std::time(nullptr);
  std::tm local {};
  if (::localtime_r(&now, &local) != nullptr) {
    (void)std::strftime(date, sizeof date, "%m/%d/%y", &local);
    (void)std::strftime(time, sizeof time, "%H:%M:%S", &local);
  }
  std::string report;
  // The precision bounds the message, since a string_view need not end in a NUL.
  appendf(report, "\nKWE SYSTEM ERROR: VURN %.*s\nLogin: %s Pid %d %s %s\n", static_cast<int>(message.size()),
          message.data(), login_name().c_str(), static_cast<int>(::getpid()), date, time);
  shared_log_append(path, report);
}

}  // namespace vurn
