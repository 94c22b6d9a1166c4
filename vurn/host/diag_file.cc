#include "vurn/host/diag_file.h"

#include <fcntl.h>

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
  return text.empty() || sys_write_all(fd.get(), text.data(), text.size());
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

}  // namespace vurn
