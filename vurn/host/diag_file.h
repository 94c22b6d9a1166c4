// Writing the library's diagnostic files (call trace, accounting report,
// volume-table debug log). Their names are fixed or come from settings and
// often lie in world-writable directories, so they are never followed
// through a symbolic link, are created readable by their owner only, and an
// existing file is written only when it is the real user's own and nobody
// else may write it (sys_open_shared).
// A diagnostic never changes a call's result; the callers that must tell a
// refused file (the trace, the accounting) look at what these return.
#pragma once

#include <string>
#include <string_view>

namespace vurn {

// Whether `path` can be written as a diagnostic file: it is opened (and
// created 0600 when missing) without being changed. false with errno.
bool diag_usable(const std::string& path);
// Appends `text` to `path` in one write, creating the file 0600. false with
// errno when the file was refused or not written.
bool diag_append(const std::string& path, std::string_view text);
// Replaces the contents of `path` by `text`, creating the file 0600.
bool diag_rewrite(const std::string& path, std::string_view text);

// Appends `text` in one write to the installation's shared log `path`
// (created 0660 for the group; never through a link, never waiting on a
// pipe). Nothing is reported when that fails.
void shared_log_append(const std::string& path, std::string_view text);

// Appends a report of the library to the installation's error log `path`
// in the log's own shape ("KWE SYSTEM ERROR: VURN <message>", then the
// login, pid, date and time), as shared_log_append does.
void shared_log_report(const std::string& path, std::string_view message);

}  // namespace vurn
