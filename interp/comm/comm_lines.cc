/*
 * Runs the open communication lines, each a node in g_lines with a child program and two private
 * message queues, one for commands and one for replies. Opening a line gets its configuration from
 * the administrator, starts the program its type calls for and sends it the open message. Reads,
 * writes and most controls then go through line_exchange, which sends one message and waits for
 * one answer. Both waits poll, watching the child and the shutdown flag, so a program that dies
 * ends them. On close the administrator is asked first, and a refusal leaves the line open.
 */
#include "interp/comm/comm_lines.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "interp/comm/comm_admin.h"
#include "interp/comm/das_session.h"
#include "interp/core/machine.h"
#include "interp/core/runtime.h"
#include "interp/core/services.h"
#include "interp/core/syserr.h"
#include "vurn/host/sys_io.h"
#include "vurn/host/sys_ipc.h"
#include "vurn/host/sys_proc.h"
#include "vurn/l_vurncmd.h"
#include "vurn/l_vurnif.h"

namespace interp::comm {

namespace {

constexpr mode_t kQueueMode = 0600;  // this process and the program it starts
// Pauses between looks at a queue double up to the longest: 1, 2, 4, 8, 16, 32, then 50 ms each
// time. A quick answer is met quickly and a long wait costs little processor time.
constexpr long kFirstPauseNs = 1000L * 1000;
constexpr long kLongestPauseNs = 50L * 1000 * 1000;
constexpr const char* kProgramEnded = "the line program has ended";

// Control functions.
constexpr int kLastSyncFunction = 4;
constexpr int kCaptureChannel = 2;

comm_line_node* g_lines = nullptr;  // newest first

// With two nodes of one line the newer wins, as it stands nearer the head.
comm_line_node* find(int line) {
  for (comm_line_node* n = g_lines; n != nullptr; n = n->next)
    if (n->line == line) return n;
  return nullptr;
}

// Walks the links rather than the nodes, so the head is unlinked like any other. The queues are
// not touched: remove_queues must come first, or their ids are lost with the node.
void free_node(comm_line_node* node) {
  for (comm_line_node** at = &g_lines; *at != nullptr; at = &(*at)->next) {
    if (*at != node) continue;
    *at = node->next;
    delete node;
    return;
  }
}

void remove_queues(comm_line_node& node) {
  vurn::sys_msgrmid(node.command_queue);
  vurn::sys_msgrmid(node.reply_queue);
  // The ids are cleared because a node can outlive its queues, as it does after comm_suspend.
  node.command_queue = node.reply_queue = -1;
}

// A close's result: the exit status of a program that exited, the signal
// of one that was killed.
int status_result(int status) {
  // An exit with status 3 gives 3; a program killed by SIGTERM gives 15.
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return WTERMSIG(status);
  return 0;
}

// Waits for the line's own program; its result.
int wait_program(comm_line_node& node) {
  // The program was already reaped and its status kept by comm_child_died, so waiting again would
  // find no such child.
  if (node.ended) {
    node.pid = 0;
    return status_result(node.status);
  }
  if (node.pid <= 0) return 0;
  int status = 0;
  // Blocks until the program exits, with no time limit. The pid is then cleared so that it is
  // neither signalled nor waited for again.
  const pid_t got = vurn::sys_waitpid(node.pid, &status, 0);
  node.pid = 0;
  // Gone without a status (SIGCHLD ignored during shutdown): nothing to say.
  return got > 0 ? status_result(status) : 0;
}

void end_program(comm_line_node& node) {
  // The pid of a reaped program may already belong to another process, so it must not be
  // signalled.
  if (node.ended || node.pid <= 0) return;
  (void)vurn::sys_kill(node.pid, SIGTERM);
  (void)wait_program(node);
}

// The program to watch while waiting for it: -1 when it is known to have
// ended.
pid_t watched(const comm_line_node& node) { return node.ended ? -1 : node.pid; }

// A pid of 0 means there is no program to watch and never counts as gone; a negative one counts as
// gone without asking the host.
bool program_gone(pid_t program) { return program < 0 || (program > 0 && vurn::sys_child_ended(program)); }

// The type must be positive for msgsnd, which a pid is. Fields not set here go out as 0.
comm_line_message line_message(LineCommand command, int line) {
  comm_line_message m{};
  m.type = static_cast<long>(::getpid());
  m.command = static_cast<std::uint8_t>(command);
  m.line = static_cast<std::uint8_t>(line);
  return m;
}

// A name of 20 bytes or more fills the field and leaves no NUL, so a reader must bound it by
// kLineNameBytes.
void copy_name(char (&to)[kLineNameBytes], const char* name) {
  std::memset(to, 0, sizeof to);
  if (name != nullptr) std::memcpy(to, name, ::strnlen(name, sizeof to));
}

// Starts the line program of `type` on the two queues; its pid, or -1.
pid_t start_program(int type, int command_queue, int reply_queue) {
  // Type 2 gets driftlane and everything else synclane, so the caller must have admitted only
  // types 1 and 2.
  const std::string program = core::g_proc.root + (type == 2 ? "/bin/driftlane" : "/bin/synclane");
  char command_arg[16];
  char reply_arg[16];
  std::snprintf(command_arg, sizeof command_arg, "-c%d", command_queue);
  std::snprintf(reply_arg, sizeof reply_arg, "-r%d", reply_queue);
  const pid_t pid = vurn::sys_fork();
  if (pid != 0) return pid;
  char* const argv[] = {const_cast<char*>(program.c_str()), command_arg, reply_arg, nullptr};
  ::execv(program.c_str(), argv);
  std::fprintf(stderr, "commmod (exec %s %s %s): %s\n", program.c_str(), command_arg, reply_arg,
               std::strerror(errno));
  // The child must not return from here: it would carry on as a second interpreter with a copy of
  // the line list.
  vurn::sys_exit_now(127);
}

// A message with no more than the command.
int plain_command(int line, LineCommand command) {
  LineReply reply;
  // A failed exchange gives its own code; otherwise the program's result byte is passed on.
  const int code = line_exchange(line, line_message(command, line), kShortMessageBytes, &reply);
  return code != 0 ? code : reply.result;
}

// Sets buffer b's current pointer `offset` bytes from its start.
void point_into(core::Buffer b, int offset) {
  // The advance counts from the current position, so the pointer has to go back to the start
  // first.
  core::buf_rewind(b);
  core::buf_advance(b, offset);
}

}  // namespace

const comm_line_node* comm_find_line(int line) { return find(line); }

// Sends without blocking and retries while the queue is full. It gives up when shutdown is
// pending, without a report, or when the program has ended, since nobody would then empty the
// queue. A program of -1 still gets one attempt, because the check follows the send.
int comm_msgsnd(int queue, const comm_line_message& message, std::size_t text_bytes, pid_t program) {
  if (vurn::sys_fault_due()) {
    core::syserr(core::kModeReport, core::err::kCommsMsgsnd, queue, std::strerror(errno));
    return result::kSendFailed;
  }
  long pause = kFirstPauseNs;
  for (;;) {
    if (vurn::sys_msgsnd_now(queue, &message, text_bytes) == 0) return 0;
    if (errno != EAGAIN) {
      core::syserr(core::kModeReport, core::err::kCommsMsgsnd, queue, std::strerror(errno));
      return result::kSendFailed;
    }
    if (core::g_proc.shutdown_pending != 0) return result::kSendFailed;
    if (program_gone(program)) {
      core::syserr(core::kModeReport, core::err::kCommsMsgsnd, queue, kProgramEnded);
      return result::kSendFailed;
    }
    vurn::sys_pause_ns(pause);
    pause = std::min(pause * 2, kLongestPauseNs);
  }
}

// Polls the reply queue until a message comes, with no time limit of its own: a live program that
// never answers is waited for until shutdown is pending. The received size counts text bytes,
// without the type.
int comm_msgrcv(int queue, comm_line_message* message, std::size_t* received, pid_t program) {
  if (vurn::sys_fault_due()) {
    core::syserr(core::kModeReport, core::err::kCommsMsgrcv, queue, std::strerror(errno));
    return result::kReceiveFailed;
  }
  long pause = kFirstPauseNs;
  // Set once the program is found gone. The next pass looks at the queue a final time, because a
  // reply may have arrived between the empty look and the check on the program.
  bool last_look = false;
  for (;;) {
    *message = comm_line_message{};
    const ssize_t got = vurn::sys_msgrcv_now(queue, message, kLineTextBytes);
    if (got >= 0) {
      *received = static_cast<std::size_t>(got);
      return 0;
    }
    if (errno != ENOMSG) {
      core::syserr(core::kModeReport, core::err::kCommsMsgrcv, queue, std::strerror(errno));
      return result::kReceiveFailed;
    }
    if (core::g_proc.shutdown_pending != 0) return result::kReceiveFailed;
    if (last_look) {
      core::syserr(core::kModeReport, core::err::kCommsMsgrcv, queue, kProgramEnded);
      return result::kReceiveFailed;
    }
    // An answer sent just before the program ended is still taken.
    if (program_gone(program)) {
      last_look = true;
      continue;
    }
    vurn::sys_pause_ns(pause);
    pause = std::min(pause * 2, kLongestPauseNs);
  }
}

// Sends one message and takes the next reply on the line's queue; the echo is not compared with
// the command sent. The reply's text starts at the command field, so decoding begins there. On
// failure *reply is left unchanged.
int line_exchange(int line, const comm_line_message& message, std::size_t text_bytes, LineReply* reply) {
  const comm_line_node* node = find(line);
  if (node == nullptr) return result::kNotOpen;
  const pid_t program = watched(*node);
  if (const int code = comm_msgsnd(node->command_queue, message, text_bytes, program); code != 0) return code;
  comm_line_message in{};
  std::size_t received = 0;
  if (const int code = comm_msgrcv(node->reply_queue, &in, &received, program); code != 0) return code;
  *reply = decode_line_reply(std::span<const std::uint8_t>(&in.command, received));
  return 0;
}

// Takes the exit of a child that the caller has already reaped; false means the pid is not one of
// the lines' programs. Nodes marked ended are passed over because the host may have given their
// pid to a new child. When the administrator does not accept the close, the node stays with its
// status, and a later comm_close_line can still return it.
bool comm_child_died(pid_t pid, int status) {
  comm_line_node* node = g_lines;
  while (node != nullptr && (node->ended || node->pid != pid)) node = node->next;
  if (node == nullptr) return false;
  node->ended = true;
  node->status = status;
  if (admin_call(admin_request(AdminCommand::kClose, node->line)) == 0) {
    remove_queues(*node);
    free_node(node);
  }
  return true;
}

int comm_suspend() {
  if (g_lines == nullptr) return 0;
  // Checked first because an exchange would start an administrator where none runs. At this return
  // and the next, the lines are still untouched.
  if (!admin_running()) return -1;
  if (admin_call(admin_request(AdminCommand::kLeaving, 0)) != 0) return -2;
  // The nodes stay in the list without program or queues: comm_reopen_lines needs their line
  // numbers and names.
  for (comm_line_node* n = g_lines; n != nullptr; n = n->next) {
    end_program(*n);
    remove_queues(*n);
  }
  return 0;
}

void comm_reopen_lines() {
  // Oldest first, so that of two nodes of one line the newer is found first
  // again.
  comm_line_node* old = nullptr;
  while (g_lines != nullptr) {
    comm_line_node* n = g_lines;
    g_lines = n->next;
    n->next = old;
    old = n;
  }
  while (old != nullptr) {
    comm_line_node* n = old;
    old = n->next;
    // One byte more than the field, so that a name of the full 20 bytes still ends with a NUL.
    char name[kLineNameBytes + 1] = {};
    std::memcpy(name, n->name, kLineNameBytes);
    const int line = n->line;
    // Name and number are copied out by now, and the open below makes a fresh node. A line that
    // fails to open is simply no longer in the list.
    delete n;
    (void)core::comm_open_line(line, name);
  }
}

// Frees the nodes alone: no program is signalled, no queue removed and the administrator is not
// told.
void comm_forget_lines() {
  while (g_lines != nullptr) {
    comm_line_node* n = g_lines;
    g_lines = n->next;
    delete n;
  }
}

// ---- the core's calls (interp/core/services.h) ----
using namespace core;

int comm_line_open(int line) { return find(line) != nullptr ? 1 : 0; }

// The administrator comes first, as its reply holds the configuration that decides which program
// to start. Queues, node and program follow, and a failure among them releases the queues and node
// made so far. The line counts as open only once its program has answered the open message with 0.
int comm_open_line(int line, const char* name) {
  comm_admin_request request = admin_request(AdminCommand::kOpen, line);
  copy_name(request.name, name);
  comm_admin_reply config{};
  if (const int code = admin_call(request, &config); code != 0) return code;
  const int type = config.config[kConfigLineType];
  if (type != 1 && type != 2) return result::kBadLineType;

  const int command_queue = vurn::sys_msgget_private(kQueueMode);
  if (command_queue < 0) return result::kQueueCreate;
  const int reply_queue = vurn::sys_msgget_private(kQueueMode);
  if (reply_queue < 0) {
    vurn::sys_msgrmid(command_queue);
    return result::kQueueCreate;
  }
  auto* node = new (std::nothrow) comm_line_node;
  if (node == nullptr) {
    vurn::sys_msgrmid(command_queue);
    vurn::sys_msgrmid(reply_queue);
    return result::kNoMemory;
  }
  copy_name(node->name, name);
  node->line = static_cast<std::uint8_t>(line);
  node->command_queue = command_queue;
  node->reply_queue = reply_queue;
  node->type = type;
  node->pid = start_program(type, command_queue, reply_queue);
  if (node->pid < 0) {
    remove_queues(*node);
    delete node;
    return result::kForkFailed;
  }
  // In the list from here, so that the open message finds its queues.
  node->next = g_lines;
  g_lines = node;

  comm_line_message open = line_message(LineCommand::kOpen, 0);
  std::memcpy(open.data, config.config, kConfigBytes);
  LineReply reply;
  int code = line_exchange(line, open, kOpenMessageBytes, &reply);
  if (code == 0) code = reply.result;
  // Reached both when the exchange failed and when the program refused the open, so the node
  // leaves the list either way.
  if (code != 0) {
    (void)admin_call(admin_request(AdminCommand::kClose, line));
    remove_queues(*node);
    free_node(node);
  }
  return code;
}

// Returns the program's exit status when the close message went out, or the send's code when it
// did not. In the second case the program has not been told to stop, so it is ended with SIGTERM.
// Queues and node go in both cases.
int comm_close_line(int line) {
  if (find(line) == nullptr) return result::kNotOpen;
  if (const int code = admin_call(admin_request(AdminCommand::kClose, line)); code != 0) return code;
  comm_line_node* node = find(line);
  const int sent = comm_msgsnd(node->command_queue, line_message(LineCommand::kClose, line),
                               kShortMessageBytes, watched(*node));
  int code;
  if (sent != 0) {
    end_program(*node);
    code = sent;
  } else {
    code = wait_program(*node);
  }
  remove_queues(*node);
  free_node(node);
  return code;
}

int comm_read(int line, char* buffer, const std::uint8_t* terminators, int maximum) {
  if (find(line) == nullptr) return result::kNotOpen;
  comm_line_message m = line_message(LineCommand::kRead, line);
  // A maximum of 256 becomes 0 in the byte, which the message format reads as 256.
  m.length = static_cast<std::uint8_t>(maximum);
  std::size_t size = kLineHeaderBytes;
  if (terminators != nullptr) {
    m.flag = 1;
    // The list goes in the data part and only its used bytes are sent: 13, 255 makes a message of
    // 4 + 2 = 6 bytes.
    size += terminator_list_bytes(terminators, m.data);
  }
  LineReply reply;
  if (const int code = line_exchange(line, m, size, &reply); code != 0) return code;
  // A maximum of 0 asks for 256 bytes, the room of the caller's buffer.
  const std::size_t room = maximum > 0 && maximum < kLineDataBytes ? static_cast<std::size_t>(maximum)
                                                                     : static_cast<std::size_t>(kLineDataBytes);
  // The reply's length comes from the other program, so the copy is held to the room: a reply of
  // 200 bytes to a maximum of 80 stores 80, and c_strl says 80. A failed exchange leaves c_strl
  // and c_term as they were.
  const std::size_t copied = copy_read_data(reply, std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(buffer), room));
  c_strl = static_cast<std::int32_t>(copied);
  c_term = reply.count;
  return reply.result;
}

int comm_write(int line, const char* buffer, int length, int terminator) {
  if (find(line) == nullptr) return result::kNotOpen;
  if (length < 0 || length >= kLineDataBytes) return result::kBadControlData;  // the length is one byte
  comm_line_message m = line_message(LineCommand::kWrite, line);
  m.length = static_cast<std::uint8_t>(length);
  m.flag = static_cast<std::uint8_t>(terminator);
  if (length > 0) std::memcpy(m.data, buffer, static_cast<std::size_t>(length));
  LineReply reply;
  if (const int code = line_exchange(line, m, kLineHeaderBytes + static_cast<std::size_t>(length), &reply);
      code != 0)
    return code;
  // The length the program reports, which need not be the length asked for.
  c_strl = reply.length;
  return reply.result;
}

int comm_backspace(int line) { return plain_command(line, LineCommand::kBackspace); }
int comm_rewind(int line) { return plain_command(line, LineCommand::kRewind); }
int comm_wind(int line) { return plain_command(line, LineCommand::kWind); }
int comm_eof(int line) { return plain_command(line, LineCommand::kEof); }

// Chooses by line type what the message carries: the header alone, one value in the length byte,
// or 256 bytes of data. Where data is sent or passed to the administrator, the caller's pointer
// must reach 256 bytes. The reply may then change R and Z and their pointers.
int comm_control(int line, int function, std::uint8_t* data) {
  const comm_line_node* node = find(line);
  if (node == nullptr) return result::kNotOpen;
  const int type = node->type;
  comm_line_message m = line_message(LineCommand::kControl, line);
  m.flag = static_cast<std::uint8_t>(function);
  std::size_t size = kControlBytes;
  bool tell_admin = false;  // the data go to the administrator first
  if (type == 1) {
    if (function < 0 || function > kLastSyncFunction) return result::kNotSupported;
    // Functions 3 and 4 carry data; 0 to 2 send the header alone and can bring data back into R.
    if (function >= 3) {
      tell_admin = true;
      std::memcpy(m.data, data, kLineDataBytes);
      size = kControlDataBytes;
    }
  } else if (type == 2) {
    switch (function) {
      case 0: case 1: case 2: case 12: case 13: case 17: case 18: case 19: case 20:
        break;
      case 3:
        tell_admin = true;
        std::memcpy(m.data, data, kLineDataBytes);
        size = kControlDataBytes;
        break;
      case 4: case 5: case 6: case 8: case 14: case 15:
        // The session takes these functions over whole: no control message is sent from here.
        return das_session(line, kCaptureChannel, function, c_chtxttyp(kCaptureChannel, 0, 0) != 0);
      case 7:
        // The data comes from Z, not from the caller's pointer.
        std::memcpy(m.data, page().buf_z, kLineDataBytes);
        size = kControlDataBytes;
        break;
      case 9: case 10: case 11:
        // Checked before anything is sent, so refused data leaves the line as it was.
        if (data[0] != 7 || data[1] != 4) return result::kBadControlData;
        std::memcpy(m.data, data, kLineDataBytes);
        size = kControlDataBytes;
        break;
      case 16:
        m.length = data[0];
        break;
      case 21:
        // Only the low byte fits in the message: 300 goes out as 44.
        m.length = static_cast<std::uint8_t>(nreg_get(0) & 0xFF);
        break;
      default:
        return result::kNotSupported;
    }
  } else {
    return result::kNotSupported;
  }
  // If the administrator refuses, the line program gets no message, so the two do not end up with
  // different settings.
  if (tell_admin) {
    comm_admin_request request = admin_request(AdminCommand::kControl, line);
    std::memcpy(request.config, data, kConfigBytes);
    if (const int code = admin_call(request); code != 0) return code;
  }
  LineReply reply;
  if (const int code = line_exchange(line, m, size, &reply); code != 0) return code;
  const ControlEffect effect = apply_control_reply(type, function, reply, std::span(page().buf_r),
                                                   std::span(page().buf_z));
  // An offset of 0 is a real move to the start; only -1 leaves the pointer alone.
  if (effect.r_pointer >= 0) point_into(Buffer::kR, effect.r_pointer);
  if (effect.z_pointer >= 0) point_into(Buffer::kZ, effect.z_pointer);
  return reply.result;
}

void comm_shutdown() {
  if (g_lines == nullptr) return;
  // One message covers all the lines. It is sent only to a running administrator, since the call
  // would otherwise start one, and its outcome does not hold up the cleanup below.
  if (admin_running()) (void)admin_call(admin_request(AdminCommand::kLeaving, 0));
  while (g_lines != nullptr) {
    comm_line_node* n = g_lines;
    end_program(*n);
    remove_queues(*n);
    g_lines = n->next;
    delete n;
  }
}

bool comm_claim_child(pid_t pid, int status) { return comm_child_died(pid, status); }

// The name, not a line number, tells the administrator which line is meant, so the number is 0.
// The settings must hold 256 bytes.
int comm_admin_configure(const char* name, const std::uint8_t* settings) {
  comm_admin_request request = admin_request(AdminCommand::kConfigure, 0);
  copy_name(request.name, name);
  std::memcpy(request.config, settings, kConfigBytes);
  return admin_call(request);
}

int comm_admin_delete(const char* name) {
  comm_admin_request request = admin_request(AdminCommand::kDelete, 0);
  copy_name(request.name, name);
  return admin_call(request);
}

namespace {

// KEY as the line name: its 20 bytes and no more, then the NUL.
constexpr int kKeyNameBytes = 21;

}  // namespace

void sys_comm_delete() {
  char name[kKeyNameBytes];
  hibit_to_str(page().key, name, sizeof name);
  // STATUS is one byte; the exchange's own failure codes, 105 to 118, fit in it unchanged.
  page().status = static_cast<std::uint8_t>(comm_admin_delete(name));
}

void sys_comm_configure() {
  char name[kKeyNameBytes];
  hibit_to_str(page().key, name, sizeof name);
  // The whole R buffer serves as the 256 configuration bytes, whatever its current pointer.
  page().status = static_cast<std::uint8_t>(comm_admin_configure(name, page().buf_r));
}

}  // namespace interp::comm
