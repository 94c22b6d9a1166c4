#include "vurn/host/diag_file.h"

#include <fcntl.h>

#include "vurn/host/sys_fs.h"
#include "vurn/host/sys_io.h"

namespace vurn {
namespace {

constexpr mode_t kDiagMode = 0600;

void write_file(const std::string& path, std::string_view text, int how) {
  if (path.empty()) return;
  UniqueFd fd(sys_open_shared(path.c_str(), O_WRONLY | O_CREAT | how, kDiagMode,
                              SharedFileOwner::kRealUser));
  if (!fd.valid()) return;
  // Nothing to report to: the call this diagnostic belongs to goes on.
  (void)sys_write_all(fd.get(), text.data(), text.size());
}

}  // namespace

void diag_append(const std::string& path, std::string_view text) { write_file(path, text, O_APPEND); }

void diag_rewrite(const std::string& path, std::string_view text) { write_file(path, text, O_TRUNC); }

}  // namespace vurn
