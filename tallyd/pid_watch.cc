/*
 * Turns changes to the pid file into SIGIO through one non-blocking inotify descriptor, which is
 * kept only when the whole setup succeeds.
 */
#include "tallyd/pid_watch.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace tallyd {
namespace {

int g_watch_fd = -1;

}  // namespace

bool watch_pid_file(const std::string& path) {
  const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return false;
  const std::string folder = path.substr(0, path.rfind('/'));
  // IN_ATTRIB catches an unlink while the file is still open, when IN_DELETE_SELF does not come
  // yet.
  const bool watched = ::inotify_add_watch(fd, path.c_str(), IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF) >= 0 &&
                       ::inotify_add_watch(fd, folder.c_str(), IN_DELETE_SELF | IN_MOVE_SELF) >= 0 &&
                       ::fcntl(fd, F_SETOWN, ::getpid()) == 0 &&
                       ::fcntl(fd, F_SETFL, O_ASYNC | O_NONBLOCK) == 0;
  if (!watched) {
    ::close(fd);
    return false;
  }
  g_watch_fd = fd;
  return true;
}

void drain_pid_file_changes() {
  if (g_watch_fd < 0) return;
  alignas(inotify_event) char events[4096];
  // Ends once the queue is empty and read fails; a blocking descriptor would hang here.
  while (::read(g_watch_fd, events, sizeof events) > 0) {
  }
}

}  // namespace tallyd
