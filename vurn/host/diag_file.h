// Writing the library's diagnostic files (call trace, accounting report,
// volume-table debug log). Their names are fixed or come from settings and
// often lie in world-writable directories, so they are never followed
// through a symbolic link, are created readable by their owner only, and an
// existing file is written only when it is the real user's own and nobody
// else may write it (sys_open_shared).
// Failures are not reported: a diagnostic never changes a call's result.
#pragma once

#include <string>
#include <string_view>

namespace vurn {

// Appends `text` to `path` in one write, creating the file 0600.
void diag_append(const std::string& path, std::string_view text);
// Replaces the contents of `path` by `text`, creating the file 0600.
void diag_rewrite(const std::string& path, std::string_view text);

}  // namespace vurn
