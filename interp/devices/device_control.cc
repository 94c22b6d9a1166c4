// SYSTASK 9: open, position, copy and close the device channel.
#include "interp/devices/device_control.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string>

#include "interp/core/file_statements.h"
#include "interp/core/read_cache.h"
#include "interp/core/machine.h"
#include "interp/core/services.h"
#include "interp/core/term_port.h"
#include "interp/core/transfer.h"
#include "interp/data/devmap.h"
#include "interp/devices/child_signals.h"
#include "interp/devices/printer.h"
#include "interp/statements/callunix.h"
#include "vurn/client/chan_query.h"
#include "vurn/client/cif_stubs.h"
#include "vurn/host/restart.h"
#include "vurn/host/sys_io.h"
#include "vurn/host/sys_proc.h"
#include "vurn/host/tree_open.h"

namespace interp::devices {
namespace {

enum class Kind { kNone, kTape, kWorkFile };

struct DeviceChannel {
  int fd = -1;
  int flags = 0;      // as opened, for opening it again
  Kind kind = Kind::kNone;
  std::string path;   // the device map's path (a tape's, or the work file's base)
  std::string opened; // the path opened
  bool error = false;
};
DeviceChannel g_dev;

constexpr int kMaxChunk = kCopyChunkTracks * kTrackBytes;
constexpr int kFileNumbers = 32;
constexpr int kOpenForWriting = 1;  // N0 of code 16

// The channel reference of file protection (lock reference 256 + channel).
constexpr int kChannelLockBase = 256;
constexpr int kUnprotectOne = -1;

// A device-map kind: 1 and 2 are tapes, 3 a work file on disk.
Kind kind_of(int a) {
  if (a == 1 || a == 2) return Kind::kTape;
  if (a == 3) return Kind::kWorkFile;
  return Kind::kNone;
}

bool open_again() {
  // Outside the data tree: the tape or work-file device.
  g_dev.fd = vurn::restart_on_eintr([] { return ::open(g_dev.opened.c_str(), g_dev.flags | O_CLOEXEC); });
  return g_dev.fd >= 0;
}

void close_quietly() {
  if (g_dev.fd >= 0) (void)vurn::sys_close(g_dev.fd);
  g_dev.fd = -1;
}

// Runs "kwe_tape <path> <word> <count>"; with reopen the device is opened
// again afterwards. Failure sets the error flag and gives 1.
int tape_command(const char* word, std::int64_t count, bool reopen) {
  close_quietly();
  statements::InternalCommand command;
  command.program = "kwe_tape";
  command.args = {g_dev.path, word, std::to_string(static_cast<int>(count))};
  int status = -1;
  bool ok = statements::callunix_internal(command, &status) == statements::kCallunixRan && status == 0;
  if (reopen && !open_again()) ok = false;
  if (ok) return kDevDone;
  g_dev.error = true;
  return kDevTapeCommandFailed;
}

// "<path>.<pid>", created new for this process.
int open_work_file(const std::string& base) {
  const std::string path = base + "." + std::to_string(::getpid());
  struct stat st {};
  // Our pid is alive: a file of that name of ours is left by a dead
  // process that had the same pid.
  if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid())
    (void)::unlink(path.c_str());
  const int flags = O_RDWR | O_NONBLOCK;
  // Outside the data tree: the device's private work file.
  const int fd = vurn::sys_open(path.c_str(), flags | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return kDevCannotOpen;
  g_dev.fd = fd;
  g_dev.flags = flags;
  g_dev.opened = path;
  return kDevDone;
}

int open_device(int device, std::int64_t n0) {
  if (g_dev.fd >= 0) return kDevAlreadyOpen;
  DeviceLine line;
  if (devmap_find(device, &line) == 0) return kDevUnknownDevice;
  const Kind kind = kind_of(line.a);
  if (kind == Kind::kNone) return kDevKindUnsupported;
  g_dev.kind = kind;
  g_dev.path = line.name;
  if (kind == Kind::kWorkFile) {
    if (const int r = open_work_file(line.name); r != kDevDone) return r;
  } else {
    g_dev.flags = O_NONBLOCK | (n0 == kOpenForWriting ? O_RDWR : O_RDONLY);
    g_dev.opened = line.name;
    if (!open_again()) return kDevCannotOpen;
  }
  g_dev.error = false;
  return kDevDone;
}

int close_device() {
  const int fd = g_dev.fd;
  g_dev.fd = -1;
  const bool closed = vurn::sys_close(fd) == 0 || errno == EINTR;
  int result = closed ? kDevDone : kDevCloseFailed;
  if (g_dev.kind == Kind::kWorkFile) {
    (void)::unlink(g_dev.opened.c_str());
  } else if (const int r = tape_command("rewind", 1, false); r != kDevDone && result == kDevDone) {
    result = r;
  }
  g_dev.kind = Kind::kNone;
  return result;
}

// ---- copies ----

// Reads count bytes unless the input ends or fails first; what was read.
std::int64_t read_full(int fd, char* to, std::int64_t count) {
  std::int64_t got = 0;
  while (got < count) {
    const ssize_t n = vurn::sys_read_some(fd, to + got, static_cast<std::size_t>(count - got));
    if (n <= 0) break;
    got += n;
  }
  return got;
}

// In the copying child: copies tracks tracks between the file at path and
// the device; its result code.
int copy_tracks(bool to_file, const std::string& path, std::int64_t tracks) {
  static char chunk[kMaxChunk];
  // The element's volume directory is writable by the group: a link, a
  // pipe or another's file put in the element's place is not the element.
  const int fd = vurn::sys_open_tree(path.c_str(), to_file ? O_WRONLY : O_RDONLY);
  if (fd < 0) return kDevFileOpenFailed;
  int result = kDevDone;
  if (::lseek(fd, 0, SEEK_SET) != 0) result = kDevFileSeekFailed;
  for (std::int64_t left = tracks * kTrackBytes; result == kDevDone && left > 0;) {
    const std::int64_t size = left < kMaxChunk ? left : kMaxChunk;
    if (to_file) {
      if (read_full(g_dev.fd, chunk, size) != size)
        result = kDevReadError;
      else if (vurn::sys_write_stream(fd, chunk, static_cast<std::size_t>(size)) != size)
        result = kDevFileWriteError;
    } else {
      if (read_full(fd, chunk, size) != size)
        result = kDevFileReadError;
      else if (vurn::sys_write_stream(g_dev.fd, chunk, static_cast<std::size_t>(size)) != size)
        result = kDevWriteError;
    }
    left -= size;
  }
  if (vurn::sys_close(fd) != 0 && errno != EINTR && result == kDevDone) result = kDevFileCloseFailed;
  return result;
}

// Runs the copy in a child that shares the device's descriptor (and its
// position) with the interpreter; the child's result code.
int copy_in_child(bool to_file, const std::string& path, std::int64_t tracks) {
  sigset_t held;
  const pid_t child = fork_signals_held(&held);
  if (child == 0) {
    child_signal_defaults();
    ::_exit(copy_tracks(to_file, path, tracks));
  }
  restore_signals(held);
  if (child < 0) return kDevFileOpenFailed;
  int status = 0;
  if (vurn::sys_waitpid(child, &status, 0) != child || !WIFEXITED(status))
    return to_file ? kDevReadError : kDevWriteError;
  return WEXITSTATUS(status);
}

int copy(bool to_file, std::int64_t tracks, std::int64_t file) {
  if (file < 0 || file >= kFileNumbers) return kDevNoFile;
  const int chan = static_cast<int>(file);
  char path[kElempathBufferSize];
  struct stat st {};
  if (cif_elempath(0, chan, path) == 0 || ::stat(path, &st) != 0) return kDevNoFile;
  if (tracks < 0 || tracks > st.st_size / kTrackBytes) return kDevFileTooShort;
  // Raw tracks go into the file only while no other process works in it.
  // A protection the program holds already serves, and stays the program's:
  // the library would grant a second one over it, and giving that back
  // would end the program's own.
  bool protected_for_copy = false;
  if (to_file && !vurn::chan_protected_here(chan)) {
    if (cif_protfile(chan) == 0) return kDevFileOpenFailed;
    protected_for_copy = true;
  }
  const int result = devc_copy_tracks(to_file, path, tracks);
  if (protected_for_copy) (void)cif_unprot(kUnprotectOne, kChannelLockBase + chan);
  // The file's tracks changed under the read-ahead cache.
  if (to_file) core::read_cache_drop();
  return result;
}

// ---- the functions by code ----

struct Call {
  int device;
  std::int64_t n0;
  std::int64_t n1;
};

using Handler = int (*)(const char* word, const Call& call);

int position(const char* word, const Call& call) {
  if (g_dev.kind != Kind::kTape) return kDevDone;
  return tape_command(word, call.n0, true);
}

int rewind_device(const char* word, const Call& call) {
  if (g_dev.kind == Kind::kTape) return tape_command(word, call.n0, true);
  return ::lseek(g_dev.fd, 0, SEEK_SET) == 0 ? kDevDone : kDevNotOpen;
}

int open_code(const char*, const Call& call) { return open_device(call.device, call.n0); }
int close_code(const char*, const Call&) { return close_device(); }
int nothing(const char*, const Call&) { return kDevDone; }
int copy_to_file(const char*, const Call& call) { return copy(true, call.n0, call.n1); }
int copy_to_device(const char*, const Call& call) { return copy(false, call.n0, call.n1); }

int reopen(const char*, const Call&) {
  if (g_dev.kind != Kind::kTape) return kDevDone;
  close_quietly();
  return open_again() ? kDevDone : kDevReopenFailed;
}

struct ControlRow {
  const char* tape_word;  // the kwe_tape operation, or nullptr
  Handler run;
};

constexpr int kFirstCode = 8;
constexpr int kOpenCode = 16;
constexpr std::array<ControlRow, 15> kControl{{
    {"rewind", &rewind_device},   //  8
    {"retension", &position},     //  9
    {"erase", &position},         // 10
    {"fsf", &position},           // 11 skip N0 file marks forward
    {"eof", &position},           // 12 write N0 file marks
    {"fsr", &position},           // 13 skip N0 records forward
    {"bsf", &position},           // 14 skip N0 file marks back
    {"bsr", &position},           // 15 skip N0 records back
    {nullptr, &open_code},        // 16
    {nullptr, &close_code},       // 17
    {nullptr, &nothing},          // 18
    {nullptr, &nothing},          // 19
    {nullptr, &copy_to_file},     // 20
    {nullptr, &copy_to_device},   // 21
    {nullptr, &reopen},           // 22
}};
static_assert(kFirstCode + static_cast<int>(kControl.size()) - 1 == 22);

}  // namespace

int devc_copy_tracks(bool to_file, const std::string& path, std::int64_t tracks) {
  const int result = copy_in_child(to_file, path, tracks);
  if (result == kDevReadError || result == kDevWriteError) g_dev.error = true;
  return result;
}

int devc_run(int code, int device, std::int64_t n0, std::int64_t n1) {
  if (code < kFirstCode || code >= kFirstCode + static_cast<int>(kControl.size())) return kDevInvalidCode;
  if (code != kOpenCode && g_dev.fd < 0) return kDevNotOpen;
  const ControlRow& row = kControl[static_cast<std::size_t>(code - kFirstCode)];
  return row.run(row.tape_word, Call{device, n0, n1});
}

void devc_close() {
  if (g_dev.fd >= 0) (void)close_device();
}

bool devc_error_flag() { return g_dev.error; }
int devc_fd() { return g_dev.fd; }

using namespace core;

void devc_control() {
  page().status = static_cast<std::uint8_t>(
      devices::devc_run(page().status, page().vol, nreg_get(0), nreg_get(1)));
}

void dev_reset_steps() {
  // Two steps of the fixed set: the registry has room for them.
  (void)program_reset_hook(ResetStep::kDevices, &devices::printer_reset);
  (void)program_reset_hook(ResetStep::kLocks, &devices::devc_close);
}

}  // namespace interp::devices
