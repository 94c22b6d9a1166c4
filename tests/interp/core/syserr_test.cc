// Run-time error reports: the table of texts, the report formats on the
// error log and the standard error stream, the log lock, the mail hook and
// the wait for RETURN.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cctype>

#include "interp/core/syserr.h"
#include "tests/interp/core/spine_fixture.h"
#include "tests/support/poll.h"

namespace {

using namespace interp::core;
using spinetest::SpineTest;

// A report goes to the log and to descriptor 2, with some terminal bytes on descriptor 1, so the
// tests compare the log with what was captured from the two descriptors.
class SyserrTest : public SpineTest {
 protected:
  // Runs fn with descriptors 1 and 2 going to files; returns what fd 2 got.
  template <typename Fn>
  std::string capture_stderr(Fn fn, std::string* out = nullptr) {
    const std::string err_path = sandbox_.path("stderr"), out_path = sandbox_.path("stdout");
    // Text already buffered must go out before the descriptors change, and text that fn leaves
    // buffered before they are put back, or it ends up in the wrong place. fn has to return
    // normally, since the restoring comes after it.
    std::fflush(stderr);
    std::fflush(stdout);
    const int saved_err = ::dup(2), saved_out = ::dup(1);
    const int err_fd = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int out_fd = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(err_fd, 2);
    ::dup2(out_fd, 1);
    fn();
    std::fflush(stderr);
    std::fflush(stdout);
    ::dup2(saved_err, 2);
    ::dup2(saved_out, 1);
    ::close(err_fd);
    ::close(out_fd);
    ::close(saved_err);
    ::close(saved_out);
    if (out != nullptr) *out = testsupport::read_file(out_path);
    return testsupport::read_file(err_path);
  }

  // Reports as a terminal session makes them (not a run without one, -s,
  // whose reports to a file have plain line ends); the key a report waits
  // for is the end of the input.
  void on_a_terminal() {
    g_settings.server_mode = false;
    // /dev/null gives end of input at once, so a report that waits for RETURN goes on instead of
    // hanging.
    const int null = ::open("/dev/null", O_RDONLY);
    ::dup2(null, 0);
    ::close(null);
  }

  // The log with pid, date and time replaced by fixed marks.
  std::string masked_log() const { return mask(log()); }

  // Replaces the number after "Pid " by P, and a date and time by D T. Other digits stay, so user
  // and device numbers can still be compared: "Pid 4711 User: 300 11/22/33 11:22:33" becomes "Pid
  // P User: 300 D T".
  static std::string mask(const std::string& text) {
    std::string out;
    auto digits_at = [&](std::size_t at, const char* shape) {
      // shape: 'd' a digit, anything else that character.
      for (std::size_t k = 0; shape[k] != 0; ++k) {
        // Text that ends before the shape does is no match and is copied as it stands.
        if (at + k >= text.size()) return false;
        const char c = text[at + k];
        if (shape[k] == 'd' ? !std::isdigit(static_cast<unsigned char>(c)) : c != shape[k])
          return false;
      }
      return true;
    };
    for (std::size_t i = 0; i < text.size();) {
      if (text.compare(i, 4, "Pid ") == 0) {
        out += "Pid P";
        i += 4;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
      } else if (digits_at(i, "dd/dd/dd dd:dd:dd")) {
        out += "D T";
        // The length of the shape: two groups of 8 characters and the blank between them.
        i += 17;
      } else {
        out += text[i++];
      }
    }
    return out;
  }
};

TEST_F(SyserrTest, EveryUsedErrorNumberHasItsText) {
  const std::pair<int, const char*> texts[] = {
      {0, "Illegal instruction - hex %02X"},
      {1, "G register subscript error - %d"},
      {2, "Failed to get G register semaphore\n%s"},
      {3, "G register access error"},
      {4, "N register subscript error - %d"},
      {5, "Numeric overflow"},
      {6, "Buffer Overflow"},
      {7, "GOSUB STACK underflow"},
      {8, "Arithmetic stack underflow"},
      {9, "Arithmetic stack overflow"},
      {10, "No WHEN (ESC,CAN,ERR) vector"},
      {11, "SORT not initialized"},
      {12, "MERGE failed: unable to exec %s. errno=%d"},
      {13, "MERGE failed: unable to open sort file"},
      {14, "Invalid sort tag length %d"},
      {15, "Sort tag size changed"},
      {16, "UNIX error %d during %s of file %d\n%s"},
      {17, "UNIX Error %d during %s\n%s"},
      {18, "VURN error %d during %s of file %d, UNIX errno = %d\n%s"},
      {19, "SAKSIO error %d: function %d file %d node %d"},
      {20, "Invalid DBS function"},
      {21, "Invalid pointer in IL instruction - hex %02X"},
      {22, "Tried to set buffer pointer out of bounds, to hex %02X"},
      {23, "Invalid display sequence - hex %02X"},
      {24, "Invalid byte in IL for %s command"},
      {25, "No such program %02d-%02d-%03d-%02d"},
      {26, "GOSUB -61: function %d not implemented"},
      {27, "GOSUB -61: unable to open volume %s device %d"},
      {28, "GOSUB -61: Unable to get lib number of library %s"},
      {29, "Invalid SYSTASK function %d"},
      {30, "Invalid SRM function %d"},
      {31, "Invalid file number %d"},
      {32, "Error accessing kwe message queue\n%s"},
      {33, "Error sending message to kwe process\n%s"},
      {34, "Tried to WRITE BACK an unlocked record"},
      {35, "Invalid pointer offset %d"},
      {36, "ASSIGN DEVICE failed: %s\n%s"},
      {37, "ASSIGN DEVICE: dup() failed"},
      {38, "RELEASE TERMINAL: unable to make named pipes\n%s"},
      {39, "RELEASE TERMINAL: VURN could not init\nc_status=%d c_errcode=%d c_io_errcode=%d"},
      {40, "RELEASE TERMINAL: child could not set up new user\nc_status=%d c_errcode=%d "
           "c_io_errcode=%d"},
      {41, "RELEASE TERMINAL: UNIX error %d reading pipe\n%s"},
      {42, "RELEASE TERMINAL: VURN would not undo\nc_status=%d c_errcode=%d c_io_errcode=%d"},
      {43, "RELEASE TERMINAL: cannot obtain user number of child"},
      {44, "RELEASE TERMINAL: VURN would not complete\nc_status=%d c_errcode=%d c_io_errcode=%d"},
      {45, "Not enough memory"},
      {46, "Error initializing access to database\nvurnerr=%d %s"},
      {47, "Got unexpected signal %s -- Quitting!!"},
      {48, "Device %d failed to open"},
      {49, "Volume %s failed to open"},
      {50, "Directory of volume %s failed to open"},
      {51, "/SCF failed to open"},
      {52, "CANNOT COMMUNICATE WITH TALLYD"},
      {53, "GOSUB STACK overflow"},
      {54, "NO USER NUMBERS AVAILABLE"},
      {55, "CALLUNIX error: execl failed\n%s"},
      {56, "COMMS msgsnd error, msg queue id=%d\n%s"},
      {57, "COMMS msgrcv error, msg queue id=%d\n%s"},
      {58, "COMMS: failed to open command pipe to write\n%s"},
      {59, "COMMS: failed to open command pipe to write\n%s"},
      {60, "COMMS: failed to read from response pipe\n%s"},
      {61, "COMMS: failed to write to command pipe\n%s"},
      {62, "Library %s not found"},
      {64, "System routine %d is not available"},
      {65, "%s\ncreating core file in %s"},
      {66, "Unable to RELEASE TERMINAL due to record lock"},
      {67, "Unable to RELEASE TERMINAL due to protected file %d"},
      {68, "Library %s is damaged: %s"},
      {69, "CALLUNIX: dup() failed"},
      {70, "I don't understand your TERM variable"},
      {71, "SORT file system is full"},
      {72, "Can't initialize CHooks server %s "},
      {73, "Out of memory during CHooks server %s initialization"},
      {74, "Pipe open failure during CHooks server %s initialization"},
      {75, "Fork failure during CHooks server %s initialization"},
      {76, "Too many CHooks servers, server %s"},
      {77, "UNIX read error on file descriptor %d: %s"},
      {79, "Attempt to read input while in server mode"},
  };
  int used = 0;
  for (const auto& [number, text] : texts) {
    SCOPED_TRACE(number);
    ASSERT_NE(syserr_format(number), nullptr);
    EXPECT_STREQ(syserr_format(number), text);
    ++used;
  }
  int present = 0;
  // Probes one number beyond each end. The loop above shows that the listed texts exist; equal
  // counts show that no unlisted number has one. With 63 and 78 absent, both counts are 78. A new
  // error text therefore needs a row in the table.
  for (int n = -1; n <= 80; ++n) present += syserr_format(n) != nullptr ? 1 : 0;
  EXPECT_EQ(present, used);  // 63, 78 and numbers outside 0-79 have none
}

// In this mode the log gets no PVOL line, unlike the report of a running program in the next test.
// The empty line at the start sets one report apart from the one before.
TEST_F(SyserrTest, ModeOneReportOnTheLog) {
  (void)capture_stderr([] { syserr(kModeReport, err::kDeviceOpen, 3); });
  EXPECT_EQ(masked_log(), "\nKWE SYSTEM ERROR: Device 3 failed to open\nLogin: tester Pid P D T\n");
}

TEST_F(SyserrTest, ModeZeroReportCarriesTheLocationAndUserNumbers) {
  // NOP takes one byte, so the illegal E5 stands at byte 1, which the report gives as BYTE 0x01.
  // LIB 5 and PROG 12 match the arguments of run().
  load(".program 12\n        NOP\n        .byte 0xE5\n");
  // Two different numbers, so a report that exchanged them would fail.
  g_machine.user = 300;
  g_machine.orig = 301;
  (void)capture_stderr([&] { run(0, 5, 12); });
  EXPECT_EQ(masked_log(),
            "\nKWE SYSTEM ERROR: Illegal instruction - hex E5\n"
            "PVOL 0 LIB 5 PROG 12 SEG 0x00 BYTE 0x01\n"
            "Login: tester Pid P User: 300 Orig 301 D T\n");
}

TEST_F(SyserrTest, MultiLineMessageEndsEachLineWithTheKindsEnding) {
  on_a_terminal();
  std::string screen;
  const std::string err =
      capture_stderr([] { syserr(kModeReport, err::kGSemaphore, "No such file or directory"); },
                     &screen);
  EXPECT_EQ(masked_log(),
            "\nKWE SYSTEM ERROR: Failed to get G register semaphore\nNo such file or directory\n"
            "Login: tester Pid P D T\n");
  // On the screen (no adapter): column 0 and a new line after each line.
  EXPECT_EQ(err.substr(0, 4), "\x9BY \n");
  // 9B is ESC (1B) with bit 7 set. The line break inside the message gets the same ending as the
  // report's own lines, while the log has a plain newline in both places.
  EXPECT_NE(err.find("semaphore\x9BY \nNo such file or directory\x9BY \n"), std::string::npos);
}

TEST_F(SyserrTest, StartupReportIsPlainWithCarriageReturns) {
  on_a_terminal();
  std::string screen;
  const std::string err =
      capture_stderr([] { syserr(kModeStartup, err::kNotEnoughMemory); }, &screen);
  // 39 is the length of the expected string: 2 for CR LF, 18 for the heading, 17 for the message
  // and 2 for the closing CR LF. What follows is not compared.
  EXPECT_EQ(err.substr(0, 39), "\r\nKWE SYSTEM ERROR: Not enough memory\r\n");
  // The terminal gets CR LF LF instead of cursor positioning (bytes with bit 7).
  EXPECT_EQ(screen, "\x8D\x8A\x8A");
}

TEST_F(SyserrTest, UnwritableLogIsSaidOnStandardErrorAndTheReportStillShown) {
  // The directories on this path do not exist, so the log cannot be created there.
  const std::string bad = sandbox_.path("no/such/dir/errlog");
  ::setenv("KWE_ERRLOG", bad.c_str(), 1);
  const std::string err = capture_stderr([] { syserr(kModeReport, err::kScfOpen); });
  // Offset 0 means that the complaint comes before the report, which must appear all the same.
  EXPECT_EQ(err.find("Failed to create/open system error file " + bad + "\n"), 0u);
  EXPECT_NE(err.find("KWE SYSTEM ERROR: /SCF failed to open"), std::string::npos);
}

TEST_F(SyserrTest, LogIsCreatedGroupWritableAndOnlyAppendedTo) {
  (void)capture_stderr([] { syserr(kModeReport, err::kScfOpen); });
  struct stat st {};
  ASSERT_EQ(::stat(errlog_.c_str(), &st), 0);
  // The mask can be read only by setting it: umask(0) returns the one in force when the log was
  // created and leaves 0. The mode was fetched earlier and the log exists by the second report, so
  // neither is affected.
  EXPECT_EQ(st.st_mode & 0777, 0660u & ~static_cast<unsigned>(::umask(0)));
  (void)capture_stderr([] { syserr(kModeReport, err::kScfOpen); });
  // A match at offset 0 means that the first report is still there whole and the second follows it
  // directly.
  EXPECT_EQ(masked_log().find("\nKWE SYSTEM ERROR: /SCF failed to open\nLogin: tester Pid P D T\n"
                              "\nKWE SYSTEM ERROR: /SCF failed to open\n"),
            0u);
}

// The log's directory is the group's: whatever another member planted under
// the log's name is not written, and the report is still shown.
TEST_F(SyserrTest, WhatIsPlantedAsTheLogIsNeverWritten) {
  const std::string target = sandbox_.path("target");
  struct Row {
    const char* what;
    int (*plant)(const char* target, const char* log);
  };
  // A link and a pipe can be told by their type, but a second name is a regular file and shows
  // only in the link count. Opening a pipe write-only without O_NONBLOCK waits for a reader, so a
  // log opened that way would hang the test.
  const Row rows[] = {
      {"link", [](const char* to, const char* log) { return ::symlink(to, log); }},
      {"second name", [](const char* to, const char* log) { return ::link(to, log); }},
      {"pipe", [](const char*, const char* log) { return ::mkfifo(log, 0660); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ::unlink(errlog_.c_str());
    // Written before planting because link() needs an existing target. The content is what a write
    // through either kind of link would change.
    ASSERT_TRUE(testsupport::write_file(target, "keep"));
    ASSERT_EQ(row.plant(target.c_str(), errlog_.c_str()), 0);
    const std::string err = capture_stderr([] { syserr(kModeReport, err::kScfOpen); });
    EXPECT_EQ(err.find("Failed to create/open system error file " + errlog_ + "\n"), 0u);
    EXPECT_NE(err.find("KWE SYSTEM ERROR: /SCF failed to open"), std::string::npos);
    EXPECT_EQ(testsupport::read_file(target), "keep");
  }
  ::unlink(errlog_.c_str());
}

TEST_F(SyserrTest, FiveProcessesReportingAtOnceLeaveFiveWholeReports) {
  // Long messages make interleaving likely without the lock.
  std::string long_name(600, 'V');
  pid_t pids[5];
  for (int i = 0; i < 5; ++i) {
    pids[i] = ::fork();
    ASSERT_GE(pids[i], 0);
    if (pids[i] == 0) {
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::dup2(null, 2);
      // Twenty reports from each child, 100 in all. The child's index is the last character of the
      // volume name, so each report tells which process wrote it. _exit() then leaves without
      // running the test program's exit handlers in the child.
      for (int k = 0; k < 20; ++k)
        syserr(kModeReport, err::kVolumeOpen, (long_name + std::to_string(i)).c_str());
      ::_exit(0);
    }
  }
  for (pid_t pid : pids) {
    int status = 0;
    // The log is read only after the five children have ended. A status of 0 also rules out a
    // child that was ended by a signal.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_EQ(status, 0);
  }
  const std::string text = masked_log();
  const std::string head = "\nKWE SYSTEM ERROR: Volume " + long_name;
  const std::string tail = " failed to open\nLogin: tester Pid P D T\n";
  int counts[5] = {};
  std::size_t at = 0;
  // Walks the log report by report: head, one digit, tail. One byte out of place makes a
  // comparison fail, so a mixed or cut report cannot pass. The order of the processes is left
  // open; only the 20 reports of each are counted.
  while (at < text.size()) {
    // Every report whole, one after another, nothing in between.
    ASSERT_EQ(text.compare(at, head.size(), head), 0) << "at byte " << at;
    const char which = text[at + head.size()];
    ASSERT_TRUE(which >= '0' && which <= '4');
    ASSERT_EQ(text.compare(at + head.size() + 1, tail.size(), tail), 0) << "at byte " << at;
    ++counts[which - '0'];
    at += head.size() + 1 + tail.size();
  }
  for (int c : counts) EXPECT_EQ(c, 20);
}

TEST_F(SyserrTest, MailCommandReceivesTheLastThreeLogLinesOnce) {
  const std::string mail = sandbox_.path("mail");
  ::setenv("KWE_MAILTO", ("cat >> " + mail).c_str(), 1);
  (void)capture_stderr([] { syserr(kModeReport, err::kDeviceOpen, 1); });
  (void)capture_stderr([] { syserr(kModeReport, err::kDeviceOpen, 2); });
  // Read right after the second report, so the comparison relies on the mail command having
  // finished when syserr() returns. The command appends, so a report mailed twice would make the
  // file longer than the log.
  const std::string got = testsupport::read_file(mail);
  const std::string text = log();
  // Each report is three lines: the mail got each report once.
  ASSERT_NE(text.find("\nKWE SYSTEM ERROR: Device 2"), std::string::npos);
  EXPECT_EQ(got, text);
  // Two reports of three lines: the empty one, the message and the login line.
  EXPECT_EQ(std::count(got.begin(), got.end(), '\n'), 6);
}

// After an error of the IL program the monitor is offered only where its use
// is allowed (-I), and never in server mode, where the terminal is not read.
// Offered, it stops at the failing location; U unloads it again.
TEST_F(SyserrTest, MonitorIsOfferedOnlyWhereAllowedAndTheTerminalMayBeRead) {
  load(".program 1\n        .byte 0xE3\n");
  // Text goes to the terminal with bit 7 set on each byte, P (50) as D0, so the strings searched
  // for need the same form.
  const auto wire = [](const std::string& text) {
    std::string w;
    for (char c : text) w += static_cast<char>(c | 0x80);
    return w;
  };
  const std::string prompt = wire("Press <ENTER> to enter IL-monitor ");
  // The single 80 is a 0 byte with bit 7 set. 001 is the program number in three digits, which
  // ties the stop to the program loaded above.
  const std::string stop = wire("PROG:") + wire(std::string(1, '\x1b') + "!") + std::string(1, '\x80') + wire("001");
  // The last case has both settings on and shows that server mode outweighs the permission.
  struct Case {
    bool monitor_enable;
    bool server_mode;
    bool offered;
  } cases[] = {{true, false, true}, {false, false, false}, {true, true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.monitor_enable) + std::to_string(c.server_mode));
    int keys[2];
    ASSERT_EQ(::pipe(keys), 0);
    // The keys are in the pipe before the run and the write end is closed after that, so a read
    // beyond the fourth byte gets end of input instead of waiting.
    ASSERT_EQ(::write(keys[1], "\r\rU\r", 4), 4);
    ::close(keys[1]);
    const int saved_in = ::dup(0);
    ::dup2(keys[0], 0);
    g_settings.monitor_enable = c.monitor_enable;
    g_settings.server_mode = c.server_mode;
    std::string screen;
    (void)capture_stderr([&] { run(0, 5, 1); }, &screen);
    ::dup2(saved_in, 0);
    ::close(saved_in);
    ::close(keys[0]);
    EXPECT_EQ(screen.find(prompt) != std::string::npos, c.offered);
    EXPECT_EQ(screen.find(stop) != std::string::npos, c.offered) << "the status line at program 1";
    // The error is on the log whether or not the monitor was offered.
    EXPECT_EQ(last_error(), "Illegal instruction - hex E3");
  }
}

TEST_F(SyserrTest, OnlySignalReportsReturnWithoutWaitingForReturn) {
  // Set before fork() so that the child inherits it; in server mode the reports would not read the
  // terminal, and there would be no wait to test.
  g_settings.server_mode = false;
  int keys[2];
  ASSERT_EQ(::pipe(keys), 0);
  // The write end stays open in both processes, so a read in the child waits for a key and does
  // not meet end of input.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::dup2(keys[0], 0);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::alarm(60);  // a report that waits without input is ended by the alarm
    // If this report or the next one waited, the third would not reach the log, because the parent
    // writes no key until it has seen the third there.
    unexpected_signal(SIGHUP);
    syserr(kModeReport, err::kCoreFile, "Segmentation violation", "/tmp");
    syserr(kModeReport, err::kDeviceOpen, 4);  // waits for the line below
    ::_exit(0);
  }
  // The two signal reports are logged without any key; the third report
  // follows them in the log and then waits.
  testsupport::poll_until([&] { return log().find("Device 4 failed to open") != std::string::npos; });
  EXPECT_NE(log().find("Got unexpected signal SIGHUP -- Quitting!!"), std::string::npos);
  EXPECT_NE(log().find("creating core file in /tmp"), std::string::npos);
  int status = 0;
  // With WNOHANG, 0 means that the child is still running; one that had ended would give its pid.
  EXPECT_EQ(::waitpid(child, &status, WNOHANG), 0);  // still waiting for RETURN
  // The x stands before the RETURN, so the wait has to get past another key first.
  ASSERT_EQ(::write(keys[1], "x\r", 2), 2);
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // False if the alarm ended the child, which would mean that the RETURN did not release it.
  EXPECT_TRUE(WIFEXITED(status));
}

}  // namespace
