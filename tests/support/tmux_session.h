// A tmux server of a test's own (its socket and configuration in the
// sandbox) running one program in a pane of a given size: a full-screen
// check types keys into the pane and reads its text back. The server is
// killed when the session goes.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/support/sandbox.h"

namespace testsupport {

class TmuxSession {
 public:
  // Each session has a socket of its own: a server told to end (kill-server)
  // may still hold its socket when the next session starts, which then
  // talks to the dying server ("server exited unexpectedly").
  explicit TmuxSession(const Sandbox& sandbox)
      : tmux_("tmux -S " + sandbox.path("tmux" + std::to_string(++sessions_) + ".sock") + " -f " +
              sandbox.path("tmux.conf")),
        conf_(sandbox.path("tmux.conf")) {}
  ~TmuxSession() { (void)run(tmux_ + " kill-server"); }
  TmuxSession(const TmuxSession&) = delete;
  TmuxSession& operator=(const TmuxSession&) = delete;

  static bool installed() { return std::system("command -v tmux >/dev/null 2>&1") == 0; }

  // Starts command (a shell line) in a detached session `name` of cols x
  // rows, TERM "screen" inside, no status bar; false when tmux failed.
  bool start(const std::string& name, const std::string& command, int cols = 80, int rows = 24) {
    name_ = name;
    if (!write_file(conf_, "set -g default-terminal screen\nset -g status off\n")) return false;
    return std::system((tmux_ + " new-session -d -s " + name + " -x " + std::to_string(cols) + " -y " +
                        std::to_string(rows) + " \"" + command + "\"")
                           .c_str()) == 0;
  }
  // The pane's text, one line a row.
  std::string pane() const { return run(tmux_ + " capture-pane -p -t " + name_); }
  // Keys as tmux send-keys names them ("Enter", "'?'", "k").
  void keys(const std::string& k) const { (void)run(tmux_ + " send-keys -t " + name_ + " " + k); }

  // What command wrote on its standard output.
  static std::string run(const std::string& command) {
    std::string out;
    if (std::FILE* p = ::popen((command + " 2>/dev/null").c_str(), "r")) {
      char chunk[4096];
      std::size_t n;
      while ((n = std::fread(chunk, 1, sizeof chunk, p)) > 0) out.append(chunk, n);
      ::pclose(p);
    }
    return out;
  }

 private:
  std::string tmux_;
  std::string conf_;
  std::string name_;
  static inline int sessions_ = 0;
};

}  // namespace testsupport
