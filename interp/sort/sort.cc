// Invariants:
//  1. Every file a sort makes is created new (O_EXCL, never through a
//     link) under a name that holds this process's pid and the sequence, so
//     two processes, and two sorts of one process, never share a file; a
//     file of that name left by a dead process of the same pid is removed
//     first.
//  2. A named sort file is replaced only by a rename of a whole, sorted
//     output: a sort that fails or is killed leaves the name as it was.
//  3. Nothing from KEY, SORTTMP or a volume path reaches a command line:
//     the host sort gets its options as separate arguments and reads and
//     writes the descriptors opened here.
//  4. A tag line is taken back only when it holds its whole tail.
#include "interp/sort/sort.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "interp/core/convert.h"
#include "interp/core/dbs_port.h"
#include "interp/core/file_statements.h"
#include "interp/core/file_table.h"
#include "interp/core/machine.h"
#include "interp/core/partition.h"
#include "interp/core/runtime.h"
#include "interp/core/services.h"
#include "interp/core/syserr.h"
#include "interp/core/transfer.h"
#include "interp/dbs/dbs.h"
#include "interp/sort/sort_line.h"
#include "interp/sort/tag_stream.h"
#include "interp/statements/callunix.h"
#include "vurn/client/cif_stubs.h"
#include "vurn/host/sys_fs.h"
#include "vurn/host/sys_io.h"
#include "vurn/names/element_suffix.h"

namespace interp::sort {
namespace core = interp::core;
namespace {

constexpr int kSequences = 100;          // 0..99, then 0 again
constexpr std::uint8_t kDescending = 'D';  // user-page byte 104: the next sort descends
constexpr std::size_t kKeyIntoC = 40;    // key bytes a FETCH stores into C
constexpr const char* kNumericMask = "-Z14";
constexpr mode_t kPrivateMode = 0600;
constexpr mode_t kNamedMode = 0660;      // shared with the installation's group
constexpr int kElempathVolume = 2;       // elempath option: a volume's directory

// STATUS codes for the program.
constexpr std::uint8_t kStatusShortLine = 2;
constexpr std::uint8_t kStatusReadFailed = 5;
constexpr std::uint8_t kStatusCannotOpen = 10;
constexpr std::uint8_t kStatusNothingSorted = 11;

enum class Mode : std::uint8_t {
  kOrdinary = 0,
  kNamedSetUp = 1,   // a named sort has been set up
  kNamedOutput = 2,  // its output is produced in the directory of a later set-up
};

struct SortState {
  Mode mode = Mode::kOrdinary;
  int sequence = 0;
  int tag_length = 0;  // 0 until the first tag of a sort
  std::string name;    // the sort file name of a named sort
  std::string named_path;
  std::string work_path;
  std::string output_path;
  bool output_named = false;  // output_path is a named sort file: kept
  bool hooked = false;
  TagWriter work;
  TagReader output;
};
SortState g_sort;

std::string g_host_sort = MOKAL_HOST_SORT;

// <dir>/<prefix><pid>.<sequence>
std::string numbered_path(const std::string& dir, const char* prefix) {
  return dir + "/" + prefix + std::to_string(::getpid()) + "." + std::to_string(g_sort.sequence);
}

// A new file at path, opened read-write; -1 with errno.
int create_new(const std::string& path, mode_t mode) {
  // Only a dead process of this pid can have left this name.
  (void)vurn::sys_unlink(path.c_str());
  // Outside the data tree: the sort's work files.
  const int fd = vurn::sys_open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd >= 0 && !vurn::sys_fchmod(fd, mode)) {
    const int failure = errno;
    vurn::sys_close(fd);
    (void)vurn::sys_unlink(path.c_str());
    errno = failure;
    return -1;
  }
  return fd;
}

void remove_file(std::string& path) {
  if (!path.empty()) (void)vurn::sys_unlink(path.c_str());
  path.clear();
}

// KEY as the sort file name: '/' becomes '%'.
std::string key_name() {
  char text[sizeof core::page().key + 1];
  core::hibit_to_str(core::page().key, text, sizeof text);
  std::string name = text;
  for (char& c : name)
    if (c == '/') c = '%';
  return name;
}

// A sort file name becomes a host name in a directory that may hold the
// volume's elements: printable, no '/', not hidden (so never "." or ".."),
// and never an element's suffix.
bool valid_sort_name(const std::string& name) {
  if (name.empty() || name[0] == '.') return false;
  for (char c : name)
    if (c < 0x20 || c > 0x7E || c == '/') return false;
  return vurn::suffix_type(name.c_str()) == 0;
}

void hook_in() {
  if (g_sort.hooked) return;
  g_sort.hooked = core::program_reset_hook(core::ResetStep::kModes, &sort_reset_mode);
}

[[noreturn]] void sort_file_full() { core::il_error(core::err::kSortFull); }

void check_tag(std::int64_t n) {
  if (!g_sort.work.is_open()) sort_not_initialized();
  if (n < kTagMin || n > kTagMax) core::il_error(core::err::kSortTagLength, static_cast<int>(n));
  if (g_sort.tag_length == 0)
    g_sort.tag_length = static_cast<int>(n);
  else if (n != g_sort.tag_length)
    core::il_error(core::err::kSortTagChanged);
}

void write_line(std::span<const std::uint8_t> key, int length) {
  char line[kTagLineMax];
  const std::size_t size = format_tag_line(key, length, core::page().rec, line);
  if (!g_sort.work.put(std::string_view(line, size))) sort_file_full();
}

// The command line of the last host sort, for the error report (kept
// outside the frames that a run-time error leaves by a jump).
char g_command_text[512];

void note_command(const statements::InternalCommand& command) {
  std::string text = command.program;
  for (const std::string& a : command.args) text += " " + a;
  std::snprintf(g_command_text, sizeof g_command_text, "%s", text.c_str());
}

// Opens the output at output_path for reading: STATUS 0, or 10 when it
// cannot be opened as a regular file without following a link.
void open_output_file() {
  // Outside the data tree: the sort's output.
  const int fd = vurn::sys_open(g_sort.output_path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || !vurn::sys_fstat(fd, st) || !S_ISREG(st.st_mode)) {
    if (fd >= 0) vurn::sys_close(fd);
    core::page().status = kStatusCannotOpen;
    return;
  }
  g_sort.output.attach(fd);
  core::page().status = 0;
}

// After a sort that did not end well: error 71 when its file system has no
// room for the sorted copy of the work file, else error 12.
int sort_failure(int work_fd) {
  struct stat st {};
  struct statvfs fs {};
  const bool full = vurn::sys_fstat(work_fd, st) && ::fstatvfs(work_fd, &fs) == 0 &&
                    static_cast<unsigned long long>(fs.f_bavail) * fs.f_frsize <
                        static_cast<unsigned long long>(st.st_size);
  return full ? core::err::kSortFull : core::err::kMergeExec;
}

// Runs the host sort over the work file (open on work_fd, which this
// closes) into the output: 0, or the run-time error to raise (*failure the
// errno of error 12).
int run_host_sort(int work_fd, int* failure) {
  statements::InternalCommand command;
  command.program = g_host_sort;
  if (core::page().sort_state == kDescending) {
    command.args.push_back("-r");
    core::page().sort_state = 0;
  }
  if (const char* tmp = std::getenv("SORTTMP"); tmp != nullptr) {
    command.args.push_back("-T");
    command.args.push_back(tmp);
  }
  note_command(command);
  // Keys order byte by byte whatever the user's locale.
  command.env.push_back("LC_ALL=C");
  command.quiet = true;
  command.flags = statements::kFlagEchoOff;
  // A named sort writes beside its name and takes the name only when whole.
  const std::string output = g_sort.output_named
                                 ? numbered_path(g_sort.output_path.substr(0, g_sort.output_path.rfind('/')), "sort")
                                 : g_sort.output_path;
  const int out_fd = create_new(output, g_sort.output_named ? kNamedMode : kPrivateMode);
  if (out_fd < 0) {
    vurn::sys_close(work_fd);
    return core::err::kMergeOpen;
  }
  command.input_fd = work_fd;
  command.output_fd = out_fd;
  int status = 0;
  const int result = statements::callunix_internal(command, &status);
  *failure = result == statements::kCallunixRan ? EIO : errno;
  int error = 0;
  if (result != statements::kCallunixRan || status != 0)
    error = sort_failure(work_fd);
  else if (g_sort.output_named && !vurn::sys_rename(output.c_str(), g_sort.output_path.c_str()))
    error = core::err::kMergeOpen;
  vurn::sys_close(work_fd);
  if (error != 0) {
    vurn::sys_close(out_fd);
    (void)vurn::sys_unlink(output.c_str());
    return error;
  }
  // The sorted file is read through the descriptor it was written by.
  g_sort.output.attach(out_fd);
  if (!g_sort.output.rewind()) {
    g_sort.output.close();
    return core::err::kMergeOpen;
  }
  return 0;
}

}  // namespace

const std::string& host_sort_program() { return g_host_sort; }
void set_host_sort_program(std::string path) { g_host_sort = std::move(path); }

std::string sort_tmpdir(int n) {
  if (core::g_proc.logged_on && n >= 0 && n < core::kOpenFiles && !core::open_file_entry(n).is_free()) {
    char path[kElempathBufferSize];
    if (cif_elempath(kElempathVolume, core::open_file_entry(n).volume(), path) != 0) return path;
  }
  return core::g_proc.root + "/tmp";
}

void sort_reset_mode() {
  if (g_sort.mode != Mode::kOrdinary) {
    if (g_sort.output_named) g_sort.output_path.clear();
    g_sort.named_path.clear();
  }
  g_sort.mode = Mode::kOrdinary;
}

void sort_flush_work() {
  if (g_sort.work.is_open()) (void)g_sort.work.flush();
}

void sort_give_up_files() {
  g_sort.work_path.clear();
  g_sort.output_path.clear();
  core::sort_cleanup();
}

void sort_not_initialized() { core::il_error(core::err::kSortNotInitialized); }

using namespace core;

void sort_init(int d) {
  sort::hook_in();
  page().status = 0;
  g_sort.tag_length = 0;
  g_sort.sequence = (g_sort.sequence + 1) % sort::kSequences;
  std::string dir;
  if (d == -1) {
    sort_cleanup();
    std::string name = sort::key_name();
    if (!sort::valid_sort_name(name)) {
      page().status = sort::kStatusCannotOpen;
      return;
    }
    dir = sort::sort_tmpdir(0);
    g_sort.name = std::move(name);
    g_sort.named_path = dir + "/" + g_sort.name;
    g_sort.output_path = g_sort.named_path;
    g_sort.output_named = true;
    g_sort.mode = Mode::kNamedSetUp;
  } else {
    dir = sort::sort_tmpdir(d);
    if (g_sort.mode == Mode::kNamedSetUp) {
      // The named sort set up before is produced now, in this directory.
      g_sort.output.close();
      g_sort.named_path = dir + "/" + g_sort.name;
      g_sort.output_path = g_sort.named_path;
      g_sort.output_named = true;
      g_sort.mode = Mode::kNamedOutput;
    } else {
      sort_cleanup();
      g_sort.output_path = sort::numbered_path(dir, "sort");
      g_sort.output_named = false;
    }
  }
  // The work file of an earlier set-up is of no use any more.
  g_sort.work.close();
  sort::remove_file(g_sort.work_path);
  const std::string work = sort::numbered_path(dir, "psort");
  const int fd = sort::create_new(work, sort::kPrivateMode);
  if (fd < 0) {
    page().status = sort::kStatusCannotOpen;
    return;
  }
  g_sort.work_path = work;
  g_sort.work.attach(fd);
}

void sort_put_tag(int n, const std::uint8_t* key, std::size_t room, int mode, int flag) {
  sort::check_tag(n);
  // The key is read up to its last byte or n bytes, never past its area.
  if (flag == 1) {
    std::size_t i = 0;
    while (i < static_cast<std::size_t>(n) && i < room && (key[i] & 0x80) != 0) ++i;
    if (i == room && i < static_cast<std::size_t>(n)) il_error(err::kBufferOverflow);
  } else {
    std::size_t i = 0;
    while (i < static_cast<std::size_t>(n) && i < room && key[i] != 0) ++i;
    if (i == room && i < static_cast<std::size_t>(n)) il_error(err::kBufferOverflow);
  }
  const std::uint8_t length = page().length;
  std::uint8_t* field = g_machine.scratch;
  str_to_field(n, key, mode, field, -1, flag);
  page().length = length;
  sort::write_line(std::span<const std::uint8_t>(field, static_cast<std::size_t>(n)), n);
}

void sort_put_numtag(std::int64_t n, std::int64_t value) {
  sort::check_tag(n);
  const EditedText text = edit_number_text(sort::kNumericMask, value);
  // "-Z14" is always 15 characters: the field, every byte with bit 7.
  std::uint8_t field[sort::kNumericTagWidth];
  for (int i = 0; i < sort::kNumericTagWidth; ++i) {
    const int at = i - (sort::kNumericTagWidth - text.length);
    field[i] = static_cast<std::uint8_t>((at >= 0 && at < text.length ? text.text[at] : ' ') | 0x80);
  }
  sort::write_line(field, sort::kNumericTagWidth);
}

void sort_run() {
  if (!g_sort.work.is_open()) sort::sort_not_initialized();
  int work_fd = -1;
  if (!g_sort.work.release(&work_fd)) sort::sort_file_full();
  if (!vurn::sys_seek(work_fd, 0)) {
    vurn::sys_close(work_fd);
    sort::sort_file_full();
  }
  g_sort.output.close();
  int failure = 0;
  const int error = sort::run_host_sort(work_fd, &failure);
  if (error == err::kMergeExec) il_error(error, sort::g_command_text, failure);
  if (error != 0) il_error(error);
  page().status = 0;
}

void sort_open_output() {
  if (g_sort.mode != Mode::kOrdinary && !g_sort.named_path.empty()) {
    if (g_sort.output_path != g_sort.named_path) g_sort.output.close();
    g_sort.output_path = g_sort.named_path;
    g_sort.output_named = true;
  }
  if (g_sort.output.is_open()) {
    page().status = g_sort.output.rewind() ? 0 : sort::kStatusCannotOpen;
    return;
  }
  if (g_sort.output_path.empty()) {
    page().status = sort::kStatusNothingSorted;
    return;
  }
  sort::open_output_file();
}

int sort_get_next(int n) {
  if (n < -1 || n > 31) il_error(err::kInvalidFileNumber, n);
  std::string_view line;
  const sort::TagReader::Next next = g_sort.output.next(&line);
  if (next == sort::TagReader::Next::kEnd) {
    if (lock_note.active != 0 && lock_note.file == n) rec_unlock_all();
    page().status = 0;
    return 0;
  }
  sort::TagLine tag;
  if (next == sort::TagReader::Next::kLong || !sort::parse_tag_line(line, &tag)) {
    page().status = sort::kStatusShortLine;
    return 0;
  }
  // The key as a NUL-terminated copy for buf_store_string (a key byte never
  // is 0: every one has bit 7).
  char key[sort::kTagMax + 1];
  const std::size_t k = std::min(tag.key.size(), n == -1 ? tag.key.size() : sort::kKeyIntoC);
  std::memcpy(key, tag.key.data(), k);
  key[k] = 0;
  if (n == -1) {
    page().rec = tag.rec;
    buf_store_string(page().buf_z, -1, reinterpret_cast<const std::uint8_t*>(key), -1, 0);
    return 1;
  }
  buf_store_string(page().c, -1, reinterpret_cast<const std::uint8_t*>(key), -1, 0);
  if (dbs_is_managed(n)) {
    if (dbs::dbs_store_number(n, 254, tag.rec) != 0) {
      page().status = 0;
      return 0;
    }
  } else {
    page().rec = tag.rec;
  }
  const int ok = read_rec(n);
  if (ok == 0 && page().status == 0) page().status = sort::kStatusReadFailed;
  return ok;
}

void sort_cleanup() {
  g_sort.tag_length = 0;
  g_sort.work.close();
  g_sort.output.close();
  sort::remove_file(g_sort.work_path);
  if (g_sort.output_named)
    g_sort.output_path.clear();
  else
    sort::remove_file(g_sort.output_path);
  g_sort.output_named = false;
  sort::sort_reset_mode();
}

void sys_sort_file() {
  page().rec = 0;
  page().key[0] = 0;
  sort_init(static_cast<std::int32_t>(nreg_get(0)));
  if (page().status != 0) return;
  const int file = static_cast<std::int32_t>(nreg_get(1));
  while (read_key(file) != 0) {
    sort_put_tag(20, page().key, sizeof page().key, -1, 1);
    page().key[0] = 0;
  }
  sort_run();
  page().status = 0;
}

void sys_sort_init_popped() { sort_init(static_cast<std::int32_t>(stack_pop())); }

}  // namespace interp::sort
