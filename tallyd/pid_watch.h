// The server watches its own pid file. Whoever finds the installation
// (clients, "tallyd -k", a new server) finds the server through that file;
// once it is removed (with the installation's folder, say) or its folder
// renamed, the server serves nobody who can find it, and a second server
// may already serve in its place. The host reports such a change at once
// (inotify, with SIGIO), so the server ends then instead of waiting on its
// queue for ever.
#pragma once

#include <string>

namespace tallyd {

// Watches the pid file at `path` and its folder: the host sends SIGIO when
// either is removed or renamed, or the file's attributes change (its link
// count among them). False when the host cannot watch them; the server
// then serves without.
bool watch_pid_file(const std::string& path);

// Takes the reported changes off the watch, before the server looks.
void drain_pid_file_changes();

}  // namespace tallyd
