// monitor_sender: sends an interpreter the IL monitor's remote-control
// message (kind 15, then SIGUSR1) and reports the answers, as a debugging
// session at another terminal would. The message goes on the private
// channel of the interpreter's user; a sender that may not write there (of
// another user) puts it on the user-number server's shared queue instead,
// where the interpreter drops it.
//
//   monitor_sender attach PID TTY [--sender N]   sub-function 2: attach TTY
//   monitor_sender detach PID [--sender N]       sub-function 4: detach
//
// --sender writes N as the sender's pid (the requester) instead of its own.
// After "sent" the program stays, printing a line for every answer that
// reaches it: "USR1" (detached) or "USR2" (attach refused), until SIGTERM
// or SIGINT ends it (exit 0). Exit 1 when the message could not be sent.
#include <sys/ipc.h>
#include <sys/msg.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "interp/data/user_channel.h"
#include "vurn/format/usernum_format.h"

namespace {

using vurn::MessageKind;
using vurn::process_message;

int usage() {
  std::fprintf(stderr, "usage: monitor_sender attach PID TTY [--sender N] | detach PID [--sender N]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  const std::string what = argv[1];
  const int pid = std::atoi(argv[2]);
  int sub = 0;
  const char* tty = "";
  int next = 3;
  if (what == "attach") {
    if (argc < 4) return usage();
    sub = 2;
    tty = argv[3];
    next = 4;
  } else if (what == "detach") {
    sub = 4;
  } else {
    return usage();
  }
  int sender = static_cast<int>(::getpid());
  if (next + 1 < argc && std::strcmp(argv[next], "--sender") == 0) sender = std::atoi(argv[next + 1]);
  if (pid <= 0) return usage();

  // The answers are taken one by one below, never by a handler.
  sigset_t answers;
  sigemptyset(&answers);
  for (int s : {SIGUSR1, SIGUSR2, SIGTERM, SIGINT}) sigaddset(&answers, s);
  sigprocmask(SIG_BLOCK, &answers, nullptr);

  process_message m;
  m.sender_pid = sender;
  m.send_time = static_cast<std::int32_t>(std::time(nullptr));
  m.kind = static_cast<std::int32_t>(MessageKind::kDebug);
  m.set_word(0, sub);
  m.set_word(1, 0);
  vurn::put_text(m.data.data() + 8, m.data.size() - 8, tty);
  // Written raw (not through user_channel_put) so --sender's pid stands.
  struct {
    long type;
    std::uint8_t bytes[vurn::kMessageSize];
  } raw{};
  raw.type = pid;
  m.encode(raw.bytes);
  const long owner = interp::data::process_real_uid(pid);
  const int channel = owner < 0 ? -1 : interp::data::user_channel_of(static_cast<uid_t>(owner));
  bool sent = channel >= 0 && ::msgsnd(channel, &raw, sizeof raw.bytes, IPC_NOWAIT) == 0;
  if (!sent) {
    const int queue = ::msgget(vurn::kUsernumQueueKey, 0);
    sent = queue >= 0 && ::msgsnd(queue, &raw, sizeof raw.bytes, IPC_NOWAIT) == 0;
  }
  if (!sent) {
    std::fprintf(stderr, "monitor_sender: not sent: %s\n", std::strerror(errno));
    return 1;
  }
  // Another user may not signal the interpreter: the message then waits
  // for its next drain.
  if (::kill(pid, SIGUSR1) != 0) std::fprintf(stderr, "monitor_sender: no SIGUSR1: %s\n", std::strerror(errno));
  std::printf("sent\n");
  std::fflush(stdout);
  for (;;) {
    int sig = 0;
    if (sigwait(&answers, &sig) != 0) continue;
    if (sig == SIGTERM || sig == SIGINT) return 0;
    std::printf("%s\n", sig == SIGUSR1 ? "USR1" : "USR2");
    std::fflush(stdout);
  }
}
