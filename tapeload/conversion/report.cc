/*
 * Writes the conversion's report to a scratch file, then shows it in pages or sends it to the
 * printer. Report owns the descriptor but not the file: closing keeps both the file and its path,
 * which page_report and cnv_print_report open again by name.
 */
#include "tapeload/conversion/report.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "tapeload/screens/app.h"
#include "tapeload/screens/error_window.h"
#include "tapeload/screens/screen_text.h"
#include "tio/tio.h"
#include "vurn/host/sys_fs.h"
#include "vurn/host/sys_io.h"
#include "vurn/host/sys_proc.h"
#include "vurn/names/path_settings.h"

namespace tapeload {
namespace {

constexpr const char* kReportTemplate = "/tmp/cnvrXXXXXX";
constexpr int kContinuationRow = 2;
constexpr std::size_t kReadPiece = 4096;

// One line as the pager shows it: at most kReportLineMax cells, control
// characters as '~'.
std::string shown_line(const std::string& line) {
  std::string out;
  for (const char c : line) {
    if (out.size() >= static_cast<std::size_t>(kReportLineMax)) break;
    const auto byte = static_cast<unsigned char>(c);
    // Works byte by byte, so a character of several bytes above 0x7E shows as several '~'. A tab
    // takes one cell.
    out += byte == '\t' ? ' ' : byte < 0x20 || byte >= 0x7F ? '~' : c;
  }
  return out;
}

class Pager {
 public:
  void line(const std::string& text) {
    // The page turns only when a further line arrives, so a report of exactly 22 lines gets no
    // "RETMORE". Later pages hold 20 lines, rows 2 to 21: 45 lines make pages of 22, 20 and 3.
    if (row_ == kPagerRows) {
      show_status_at(kPagerRows, "RETMORE");
      tape_wait_key();
      (void)t_clear_fields();
      show_line(0, message("ListHeading"));
      row_ = kContinuationRow;
    }
    show_line(row_++, shown_line(text));
  }

 private:
  static void show_status_at(int row, const char* key) { show_line(row, message(key)); }
  int row_ = 0;
};

// In a child: `fd` becomes descriptor `to`; a failure ends the child.
void redirect(int fd, int to) {
  if (fd != to && !vurn::sys_dup2(fd, to)) vurn::sys_exit_now(127);
}

// In a child: runs argv with standard input `in` and standard output `out`
// (the null device where -1); standard error goes to the null device, and
// no other descriptor of tapeload passes to the program.
[[noreturn]] void exec_child(char* const argv[], int in, int out) {
  const int null = vurn::sys_open("/dev/null", O_RDWR);
  if (null < 0) vurn::sys_exit_now(127);
  redirect(in >= 0 ? in : null, STDIN_FILENO);
  redirect(out >= 0 ? out : null, STDOUT_FILENO);
  redirect(null, STDERR_FILENO);
  ::close_range(3, ~0U, 0);
  vurn::sys_exec_or_exit(argv);
}

bool ran_through(pid_t pid) {
  int status = 0;
  return pid > 0 && vurn::sys_waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

Report::~Report() { close(); }

bool Report::create() {
  std::string name = vurn::kwe_root() + kReportTemplate;
  // mkstemp writes the final name into this buffer, so path_ is taken from it afterwards, and only
  // on success; exists() stays false otherwise.
  const int fd = vurn::sys_mkstemp(name.data());
  if (fd < 0) return false;
  fd_ = fd;
  path_ = name;
  return true;
}

void Report::write(std::string_view text) {
  if (fd_ < 0) return;
  if (!vurn::sys_write_all(fd_, text.data(), text.size())) t_perror("write", path_.c_str());
}

void Report::close() {
  if (fd_ >= 0) vurn::sys_close(fd_);
  fd_ = -1;
}

void page_report(const std::string& path) {
  // Outside the data tree: the report in the installation's tmp folder.
  const vurn::UniqueFd fd(vurn::sys_open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) t_perror("open", path.c_str());
  (void)t_clear_mask();
  Pager pager;
  std::string pending;
  char piece[kReadPiece];
  for (;;) {
    const std::int64_t got = vurn::sys_read_some(fd.get(), piece, sizeof piece);
    if (got < 0) t_perror("read", path.c_str());
    if (got == 0) break;
    // A line may straddle two reads. Its beginning waits in pending until the newline arrives, and
    // a last line without one is shown after the loop.
    pending.append(piece, static_cast<std::size_t>(got));
    for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
      pager.line(pending.substr(0, end));
      pending.erase(0, end + 1);
    }
  }
  if (!pending.empty()) pager.line(pending);
  show_status("RETCONT");
  tape_wait_key();
}

bool cnv_print_report(const std::string& path) {
  int pipe_fds[2];
  if (!vurn::sys_pipe(pipe_fds)) return false;
  std::string pr_name = "pr";
  std::string report = path;
  std::string lp_name = "lp";
  std::string silent = "-s";
  char* const pr_argv[] = {pr_name.data(), report.data(), nullptr};
  char* const lp_argv[] = {lp_name.data(), silent.data(), nullptr};
  const pid_t pr = vurn::sys_fork();
  if (pr == 0) exec_child(pr_argv, -1, pipe_fds[1]);
  const pid_t lp = pr > 0 ? vurn::sys_fork() : -1;
  if (lp == 0) exec_child(lp_argv, pipe_fds[0], -1);
  // The parent must drop both ends before it waits: while it held the write end, lp would not see
  // the end of its input. If the second fork failed, closing the read end also keeps pr from
  // blocking on a full pipe.
  vurn::sys_close(pipe_fds[0]);
  vurn::sys_close(pipe_fds[1]);
  const bool printed = ran_through(pr);
  // ran_through(lp) stands first so that lp is waited for even when pr failed. A fork that failed
  // left -1, which counts as not run.
  return ran_through(lp) && printed;
}

}  // namespace tapeload
