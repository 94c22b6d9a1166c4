/*
 * Pins down, byte for byte, the text the diagnostics write about calls, and how the call stubs
 * fill and answer a request packet. The block tests hand a packet straight to the two formatters;
 * the file tests go the longer way, setting environment variables, switching tracing or accounting
 * on, calling cif_ stubs and reading the files back. Both ways share process-wide state: the c_
 * globals, the noted user number and the on/off switches. A test therefore sets the values it
 * compares before it calls anything, and the environment before it switches a diagnostic on.
 */
#include "vurn/client/call_trace.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <regex>
#include <sstream>
#include <string>

#include "tests/support/sandbox.h"
#include "vurn/client/accounting.h"
#include "vurn/client/cif_stubs.h"
#include "vurn/client/stub_pattern.h"
#include "vurn/l_vurnif.h"
#include "vurn/names/path_settings.h"
#include "vurn/paths/host_paths.h"
#include "vurn/tables/shm_tables.h"

namespace vurn {
namespace {

// Passed to the formatters in place of the real process id, so the expected texts can spell out
// "pid [4242]". The tests that go through stubs get the real id and mask it or build it into the
// text.
constexpr int kPid = 4242;

// Golden texts write "@77@" and "@78@" for the dash lines.
std::string golden(std::string text) {
  // Both marks are four characters long, which is the 4 in the replace below. The dashes put in
  // hold no mark, so the inner search runs out, and a text without marks comes back unchanged.
  for (const auto& [mark, n] : {std::pair{"@77@", 77}, std::pair{"@78@", 78}}) {
    for (std::size_t at; (at = text.find(mark)) != std::string::npos;) text.replace(at, 4, std::string(n, '-'));
  }
  return text;
}

// Sets only what the row under test is about; the other fields keep what new_packet gave them.
// Some rows depend on that: the rdkey row sets no name and expects "<(null)>", and the second
// creatchan row sets no type and expects "filetype 0".
vurn_packet packet(Cmd cmd, const std::function<void(vurn_packet&)>& fill) {
  vurn_packet pk = new_packet(cmd);
  fill(pk);
  return pk;
}

// Compares whole request blocks, so a line too many fails a row just as a missing one does. The
// user number noted first is the 7 in each header.
TEST(TraceRequestBlock, ArgumentLinesByCommand) {
  trace_note_user(7);
  static char obj_name[] = "obj/pay.o";
  // The list ends at the 255: the expected text has the newline and the semicolon between the
  // angle brackets, and the 'x' behind the 255 must not show. Static, like obj_name, so that the
  // lambdas can name it without a capture and the pointer kept in the packet stays good.
  static const std::uint8_t terms[] = {'\n', ';', 255, 'x'};
  struct Row {
    const char* name;
    vurn_packet pk;
    const char* args;  // what follows "Arguments Passed\n    "
  } rows[] = {
      {"init: pid", packet(Cmd::kInit, [](vurn_packet& p) { p.pk_opt = 999; }), "pid = 999\n"},
      {"finish: none", packet(Cmd::kFinish, [](vurn_packet&) {}), "TAKES NO ARGUMENTS\n"},
      {"cldev: no-op", packet(Cmd::kCldev, [](vurn_packet&) {}), "NO-OP function\n"},
      {"wrkey: two lines",
       packet(Cmd::kWrkey,
              [](vurn_packet& p) {
                p.pk_opt = 1;
                p.pk_chan = 3;
                p.pk_recno = 12;
                p.pk_name = "CUST01";
                p.pk_arg = 80;
              }),
       "lock 1 chan_no 3 rec_no 12 \nkey <CUST01> length 80\n"},
      {"keepobj: three lines",
       packet(Cmd::kKeepobj,
              [](vurn_packet& p) {
                p.pk_chan = 2;
                p.pk_opt = 17;
                p.pk_arg = 5;
                p.pk_count = 9;
                p.pk_arg4 = 1;
                p.pk_sector = 3;
                p.pk_name = "PAYROLL";
                p.pk_buffer = obj_name;
              }),
       "chan_no 2 prog_no 17 strt_sect 5 \nsect_count 9 asmflg 1 objstrt 3 \n"
       "prog_name <PAYROLL> obj_name <obj/pay.o>\n"},
      {"delvolbyname: its own line only",
       packet(Cmd::kDelvolbyname,
              [](vurn_packet& p) {
                // Set although the expected line has no option in it: a formatter that also
                // printed a general option line for this command would fail here. The systfa row
                // does the same with its pk_opt of 3.
                p.pk_opt = 3;
                p.pk_arg = 1;
                p.pk_name = "/DATA";
              }),
       "dev_no 1 vol_name </DATA>\n"},
      {"rdtrack: the lock line only",
       packet(Cmd::kRdtrack,
              [](vurn_packet& p) {
                p.pk_opt = 1;
                p.pk_chan = 4;
                p.pk_arg = 12;
              }),
       "lock 1 chan_no 4 track_no 12\n"},
      {"createl: control bytes in hex",
       packet(Cmd::kCreatel,
              [](vurn_packet& p) {
                p.pk_opt = 1;
                p.pk_arg = 3;
                p.pk_name = "CUST";
                p.pk_mode = 2;
                p.pk_extent = 10;
                // Three bytes are expected, each as two hex digits with leading zero, so 3 prints
                // as "03". The first byte is 3 here and in the createl row of the stub test, and
                // both print three bytes.
                p.pk_ctrlinfo[0] = 3;
                p.pk_ctrlinfo[1] = 0x1b;
                p.pk_ctrlinfo[2] = 0x88;
              }),
       "option 1 chan_no 0 vol_no 3 \nelname <CUST> eltype 2 extent 10\nctrlinfo[] = 03 1b 88\n"},
      {"creatchan: converted",
       packet(Cmd::kCreatchan,
              [](vurn_packet& p) {
                p.pk_chan = 5;
                // Two values in one field: 260 is 256 + 4, and the line shows tfa_no 4 without the
                // 256. The next row passes a plain 4 and no mode, prints the same tfa_no, and
                // turns "UNIX file block mode" into "TOVIS file normal mode".
                p.pk_arg = 256 + 4;
                p.pk_opt = 12;
                p.pk_name = "LETTER";
                p.pk_mode = 1;
              }),
       "chan_no 5 tfa_no 4 filetype 12\nfile_name <LETTER> UNIX file block mode\n"},
      {"creatchan: not converted, TFA not 0",
       packet(Cmd::kCreatchan,
              [](vurn_packet& p) {
                p.pk_chan = 5;
                p.pk_arg = 4;
                p.pk_name = "LETTER";
              }),
       "chan_no 5 tfa_no 4 filetype 0\nfile_name <LETTER> TOVIS file normal mode\n"},
      {"rdkey: missing key",
       packet(Cmd::kRdkey,
              [](vurn_packet& p) {
                p.pk_opt = 1;
                p.pk_arg = 1;
                p.pk_chan = 2;
                p.pk_recno = -1;
              }),
       "NOWAIT 1 LOCK 1 chan_no 2 rec_no -1 key <(null)>\n"},
      {"backchan: terminator list up to 255",
       packet(Cmd::kBackchan,
              [](vurn_packet& p) {
                p.pk_chan = 9;
                p.pk_length = 40;
                p.pk_termslist = terms;
              }),
       "chan_no = 9 maxback = 40 \ntermslist <\n;>\n"},
      {"systvol and systfa",
       packet(Cmd::kSystfa,
              [](vurn_packet& p) {
                p.pk_opt = 3;
                p.pk_arg = 6;
              }),
       "tfa_no 6\n"},
      {"relterm",
       packet(Cmd::kRelterm,
              [](vurn_packet& p) {
                p.pk_recno = 1;
                p.pk_arg = 0;
                p.pk_chan = 1;
              }),
       "option 1 backgrd uid 0\ndo not transfer all channels spooler is on\n"},
      {"a command without argument lines", packet(Cmd::kUsr88, [](vurn_packet&) {}), ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The command's name is taken from the packet, so a row can't name one command and test
    // another. The header has no blank between "userno" and the bracket, while the return block
    // has one; both are part of the format compared.
    const std::string expected = golden("@77@\nCMD| cif_" + std::string(cmd_name(packet_cmd(row.pk))) +
                                        "() pid [4242] userno[7]\n----\n    Arguments Passed\n    " + row.args);
    EXPECT_EQ(trace_request_block(row.pk, kPid), expected);
  }
}

// The return block is made from the packet and the c_ globals together. Each row's globals
// function runs just before its block is formatted and sets only what that row prints, so values
// of earlier rows linger. That is used: c_io_errcode stays 2 after the first row, yet it may
// appear only where c_status is -2, not at 0 or 1.
TEST(TraceReturnBlock, StatusAndGlobalsLines) {
  trace_note_user(7);
  static char path[] = "/srv/2.device/%sysvol";
  struct Row {
    const char* name;
    vurn_packet pk;
    std::function<void()> globals;
    bool success;
    const char* expected;
  } rows[] = {
      {"failed VURN error shows c_io_errcode", packet(Cmd::kGetlibno, [](vurn_packet&) {}),
       [] {
         c_status = -2;
         c_errcode = 112;
         c_io_errcode = 2;
         c_lib = 4;
       },
       false,
       "\nRET| FAILED! cif_getlibno() pid [4242] userno [7]| \n----\n"
       "c_status = -2   c_errcode = 112  c_io_errcode = 2   \n    Return Globals Set:\n    c_lib 4\n@78@\n"},
      {"success", packet(Cmd::kRdkey, [](vurn_packet&) {}),
       [] {
         // The status values are left-aligned in four columns, which is why the expected lines end
         // in blanks: 0 is followed by three, 30 by two, 112 by one.
         c_status = 0;
         c_errcode = 0;
         c_rec = 77;
         std::strcpy(c_key, "ABC");
         c_keyln = 3;
         c_strl = 40;
       },
       true,
       "\nRET| SUCCESS! cif_rdkey() pid [4242] userno [7]| \n----\n"
       "c_status = 0    c_errcode = 0   \n    Return Globals Set:\n    c_rec 77 c_key <ABC> c_keyln 3 c_strl 40\n@78@\n"},
      {"elempath shows the path", packet(Cmd::kElempath, [](vurn_packet& p) { p.pk_buffer = path; }),
       [] {
         c_status = 0;
         c_errcode = 0;
         // The length of "/srv/2.device/%sysvol". The path itself is read from the packet's
         // buffer, not from a global.
         c_strl = 21;
       },
       true,
       "\nRET| SUCCESS! cif_elempath() pid [4242] userno [7]| \n----\n"
       "c_status = 0    c_errcode = 0   \n    Return Globals Set:\n     pathname </srv/2.device/%sysvol>\n"
       "c_strl 21\n@78@\n"},
      {"anylocks without locks", packet(Cmd::kAnylocks, [](vurn_packet& p) { p.pk_code = -1; }),
       [] {
         // "NO LOCKS" comes from the -1 in the packet's pk_code; the globals supply only the
         // status line.
         c_status = 0;
         c_errcode = 0;
       },
       true,
       "\nRET| SUCCESS! cif_anylocks() pid [4242] userno [7]| \n----\n"
       "c_status = 0    c_errcode = 0   \n    Return Globals Set:\n    NO LOCKS\n@78@\n"},
      {"shm_update inside an update", packet(Cmd::kShmUpdate, [](vurn_packet& p) { p.pk_code = 2; }),
       [] {
         // The packet's pk_code of 2 gives both the TRUE and the counter in the expected text.
         c_status = 0;
         c_errcode = 0;
       },
       true,
       "\nRET| SUCCESS! cif_shm_update() pid [4242] userno [7]| \n----\n"
       "c_status = 0    c_errcode = 0   \n    Return Globals Set:\n"
       "    VURN interrupted in SHARED MEMORY UPDATE?: TRUE\nshared memory update counter: 2\n@78@\n"},
      {"a command that sets nothing", packet(Cmd::kCldev, [](vurn_packet&) {}),
       [] {
         c_status = 1;
         c_errcode = 30;
       },
       false,
       "\nRET| FAILED! cif_cldev() pid [4242] userno [7]| \n----\n"
       "c_status = 1    c_errcode = 30  \n    Return Globals Set:\n    \n@78@\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    row.globals();
    EXPECT_EQ(trace_return_block(row.pk, row.success, kPid), golden(row.expected));
  }
}

// Volume 1 is open as "/SYSVOL" on device 0.
vurn::Result one_volume(int local_vol, int& device, char (&host_name)[10], bool& found) {
  // An unknown volume is no error of the lookup: it returns ok with found false and leaves device
  // and host_name unset, so a caller must look at found first. The name takes 8 of the 10 bytes
  // with its terminator.
  found = local_vol == 1;
  if (!found) return vurn::Result::ok();
  device = 0;
  std::strcpy(host_name, "%sysvol");
  return vurn::Result::ok();
}

// Every "pid [digits]" becomes "pid [PID]".
std::string masked_pids(std::string text) {
  // Digits are replaced only if there is at least one and a bracket closes them, so "pid [4242]"
  // becomes "pid [PID]" and a malformed header stays as it is and fails the comparison. The search
  // goes on one character past the last mark, so a replaced one isn't found again.
  const std::string mark = "pid [";
  for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + 1)) {
    const std::size_t digits = at + mark.size();
    std::size_t end = digits;
    while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
    if (end > digits && end < text.size() && text[end] == ']') text.replace(digits, end - digits, "PID");
  }
  return text;
}

// Gives the stubs a lookup that knows volume 1 alone, so that cif_elempath can succeed for 1 and
// fail for 2. The lookup is taken out again after each test, so the next one doesn't inherit it.
class TraceFileTest : public testsupport::SandboxTest {
 protected:
  void SetUp() override { set_volume_lookup(one_volume); }
  void TearDown() override { set_volume_lookup(nullptr); }
  std::string trace_path() const { return sandbox_.path("trace.log"); }
  std::string errlog_path() const { return sandbox_.path("kwe_errlog"); }

  // A refused trace file and report file switch their diagnostic off and
  // are said once each, on standard error and in the error log.
  void expect_refusals_said_once(const std::string& said, const std::string& trace, const std::string& report) {
    // Call this after both files have been tried, with standard error captured since before the
    // diagnostics were switched on. The messages are matched in two pieces, up to " (" and from
    // "):" on, so the reason in the brackets may differ from case to case.
    EXPECT_FALSE(trace_on());
    EXPECT_FALSE(acct_on());
    const std::string logged = testsupport::read_file(errlog_path());
    const std::string trace_text = "cannot write the call trace to " + trace + " (";
    const std::string report_text = "cannot write the accounting report to " + report + " (";
    EXPECT_EQ(occurrences(said, "VURN: " + trace_text), 1) << said;
    EXPECT_NE(said.find("): tracing is off\n"), std::string::npos) << said;
    EXPECT_EQ(occurrences(said, "VURN: " + report_text), 1) << said;
    EXPECT_NE(said.find("): accounting is off\n"), std::string::npos) << said;
    EXPECT_EQ(occurrences(logged, "\nKWE SYSTEM ERROR: VURN " + trace_text), 1) << logged;
    EXPECT_EQ(occurrences(logged, "\nKWE SYSTEM ERROR: VURN " + report_text), 1) << logged;
    // One log entry for each of the two refusals, so a repeated one would make it three.
    EXPECT_EQ(occurrences(logged, "\nLogin: "), 2) << logged;
  }
  static int occurrences(const std::string& text, const std::string& part) {
    int n = 0;
    // Moves on by one character, not by the length of the part, so overlapping finds count too:
    // "aa" is found twice in "aaa".
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  }
};

// A stub puts its arguments where its command's row says: the request
// block shows the packet before the engine runs (here each fails at once,
// nothing being open).
TEST_F(TraceFileTest, StubsPlaceTheirArgumentsAsTheirRowsSay) {
  ::setenv("TRACELOG", trace_path().c_str(), 1);
  trace_enable(5);
  // Static, so that the captureless lambdas in the table can pass it.
  static char buffer[512];
  static const std::uint8_t control[] = {3, 12, 0x91};
  // The numbers are chosen so that a wrong cut shows. 0xC0 is 0x80 + 0x40 and sets both read
  // flags, while 0x3F is the six bits below them and sets neither. In the ldilseg row 0x105 keeps
  // its low byte, 5, and 0x1FFFF keeps 16 bits, 0xFFFF, which read as signed is -1. The null name
  // prints as "<>", unlike the "<(null)>" of a packet whose name was not set.
  struct Row {
    const char* what;
    int (*call)();
    const char* args;  // what follows "Arguments Passed\n    "
  } rows[] = {
      {"read flags: bit 7 NOWAIT, bit 6 LOCK", [] { return cif_rdkey(0xC0, 31, 7, "K1", buffer); },
       "NOWAIT 1 LOCK 1 chan_no 31 rec_no 7 key <K1>\n"},
      {"read flags: NOWAIT alone", [] { return cif_rdrec(0x80, 31, 2, buffer); },
       "NOWAIT 1 LOCK 0 chan_no 31 rec_no 2\n"},
      {"read flags: LOCK alone", [] { return cif_rdrec(0x40, 31, 2, buffer); },
       "NOWAIT 0 LOCK 1 chan_no 31 rec_no 2\n"},
      {"read flags: the other bits", [] { return cif_rdrec(0x3F, 31, 2, buffer); },
       "NOWAIT 0 LOCK 0 chan_no 31 rec_no 2\n"},
      {"write flags: bit 7, the length in pk_arg", [] { return cif_wrrec(0xC0, 30, 4, "K2", 9, buffer); },
       "lock 1 chan_no 30 rec_no 4 \nkey <K2> length 9\n"},
      {"an option every call carries", [] { return cif_wrsect(29, 2, 5, 3, buffer); },
       "unlock 16 chan_no 29 track_no 2 sect_no 5\nnumsecs to write 3\n"},
      {"an option the stub names", [] { return cif_wrtrack(0, 29, 1, buffer); }, "unlock 17 chan_no 29 track_no 1\n"},
      {"the program address cut to its fields", [] { return cif_ldilseg(0x105, 7, 0x1FFFF, 2, buffer); },
       "vol_no 5 lib_no 7 prog_no -1 sec_no 2\n"},
      {"control bytes", [] { return cif_createl(0, 3, 99, "X", 2, 4, control); },
       "option 0 chan_no 3 vol_no 99 \nelname <X> eltype 2 extent 4\nctrlinfo[] = 03 0c 91\n"},
      {"a null name goes as empty", [] { return cif_deletel(99, nullptr, 2); }, "vol_no 99 elname <> eltype 2\n"},
      {"conversion and TFA share pk_arg", [] { return cif_creatchan(7, 12, 1, "DOC", 1, 1); },
       "chan_no 7 tfa_no 12 filetype 1\nfile_name <DOC> UNIX file block mode\n"},
      {"the object file in the buffer field", [] { return cif_keepobj(31, 4, 1, 2, 1, 3, "PAY", "obj/pay.o"); },
       "chan_no 31 prog_no 4 strt_sect 1 \nsect_count 2 asmflg 1 objstrt 3 \nprog_name <PAY> obj_name <obj/pay.o>\n"},
  };
  // The calls all run first and the file is read once. Each is expected to return 0, the stubs'
  // failure value, as the trace is about what was asked, not what came of it.
  for (const Row& row : rows) EXPECT_EQ(row.call(), 0) << row.what;
  const std::string text = testsupport::read_file(trace_path());
  const std::string mark = "Arguments Passed\n    ";
  std::size_t at = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Starts where the previous row's block was found, so the blocks must stand in the file in the
    // order of the calls.
    at = text.find(mark, at);
    ASSERT_NE(at, std::string::npos);
    at += mark.size();
    // The arguments run up to "\nRET|". That newline belongs to the return block, so the newline
    // that ends the argument text stays in the piece compared.
    EXPECT_EQ(text.substr(at, text.find("\nRET|", at) - at), row.args);
  }
}

// Results a stub hands back through its arguments.
TEST_F(TraceFileTest, AnylocksHandsBackTheChannel) {
  // Starts at a value other than -1, so the -1 checked below must have been written by the stub. A
  // null pointer is accepted too, and the call still succeeds.
  int chan = 5;
  EXPECT_EQ(cif_anylocks(&chan), 1);
  EXPECT_EQ(chan, -1);
  EXPECT_EQ(cif_anylocks(nullptr), 1);
}

TEST_F(TraceFileTest, StubsAppendBothBlocksInCallOrder) {
  ::setenv("TRACELOG", trace_path().c_str(), 1);
  trace_enable(12);
  trace_note_user(12);
  cif_init_paths();

  // A leftover that must not show: neither lockscr nor elempath has c_rec among its return
  // globals, and the expected text has no trace of the 42.
  c_rec = 42;
  EXPECT_EQ(cif_lockscr(3, 0), 1);
  char buffer[kElempathBufferSize];
  // This call must come before the failing one. The failure for volume 2 empties the path but
  // leaves c_strl alone, so the third block is expected to show "<>" together with the length of
  // the path found here.
  EXPECT_EQ(cif_elempath(1, 1, buffer), 1);
  EXPECT_EQ(cif_elempath(1, 2, buffer), 0);

  const std::string path = sandbox_.data() + "/0.device/%sysvol";
  const std::string expected = golden(
      "@77@\nCMD| cif_lockscr() pid [PID] userno[12]\n----\n    Arguments Passed\n    NO-OP function\n"
      "\nRET| SUCCESS! cif_lockscr() pid [PID] userno [12]| \n----\n"
      "c_status = 0    c_errcode = 0   \n    Return Globals Set:\n    \n@78@\n"
      "@77@\nCMD| cif_elempath() pid [PID] userno[12]\n----\n    Arguments Passed\n    option 1 chan_no 1\n"
      "\nRET| SUCCESS! cif_elempath() pid [PID] userno [12]| \n----\n"
      "c_status = 0    c_errcode = 0   \n    Return Globals Set:\n     pathname <" + path + ">\n" +
      "c_strl " + std::to_string(path.size()) + "\n@78@\n" +
      "@77@\nCMD| cif_elempath() pid [PID] userno[12]\n----\n    Arguments Passed\n    option 1 chan_no 2\n"
      "\nRET| FAILED! cif_elempath() pid [PID] userno [12]| \n----\n"
      "c_status = 1    c_errcode = 0   \n    Return Globals Set:\n     pathname <>\n" +
      "c_strl " + std::to_string(path.size()) + "\n@78@\n");
  // The whole file is compared, so anything written between or after the three pairs of blocks
  // would fail as well.
  EXPECT_EQ(masked_pids(testsupport::read_file(trace_path())), expected);

  struct stat st {};
  ASSERT_EQ(::stat(trace_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "the trace is readable by its owner only";
}

TEST_F(TraceFileTest, TraceAndReportAreNeverWrittenThroughALink) {
  const std::string target = sandbox_.path("target");
  ASSERT_TRUE(testsupport::write_file(target, "keep"));
  std::filesystem::create_symlink(target, trace_path());
  const std::string acct_link = sandbox_.path("acct.link");
  std::filesystem::create_symlink(target, acct_link);
  ::setenv("TRACELOG", trace_path().c_str(), 1);
  ::setenv("ACCTLOG", acct_link.c_str(), 1);
  ::setenv("KWE_ERRLOG", errlog_path().c_str(), 1);
  // Begins before the diagnostics are switched on, so a refusal is caught whether it is said then
  // or at the first write.
  testing::internal::CaptureStderr();
  trace_enable(3);
  acct_enable(3);

  EXPECT_EQ(cif_cldev(), 1) << "a trace that cannot be written changes no result";
  acct_report();
  expect_refusals_said_once(testing::internal::GetCapturedStderr(), trace_path(), acct_link);
  // Three things have to hold: the file behind the links keeps its text, and each link is still a
  // link, neither followed nor replaced by a fresh file.
  EXPECT_EQ(testsupport::read_file(target), "keep");
  EXPECT_TRUE(std::filesystem::is_symlink(trace_path()));
  EXPECT_TRUE(std::filesystem::is_symlink(acct_link));
}

// In /tmp anyone may have made the file first, to read what is traced.
TEST_F(TraceFileTest, TraceAndReportSkipAFileSomeoneElseOwnsOrMayWrite) {
  const std::string acct_path = sandbox_.path("acct.log");
  for (const std::string& path : {trace_path(), acct_path}) {
    ASSERT_TRUE(testsupport::write_file(path, "theirs"));
    // Mode 0666 is ground enough for a refusal even though the test itself owns the file.
    ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
  }
  // Changing the owner takes root. The accounting file then gets mode 0600 first, so that the
  // foreign owner is the only ground left for refusing it, while the trace file still stands for
  // the mode.
  if (::geteuid() == 0) {
    ASSERT_EQ(::chmod(acct_path.c_str(), 0600), 0);
    ASSERT_EQ(::chown(acct_path.c_str(), 65534, 65534), 0);
  }
  ::setenv("TRACELOG", trace_path().c_str(), 1);
  ::setenv("ACCTLOG", acct_path.c_str(), 1);
  ::setenv("KWE_ERRLOG", errlog_path().c_str(), 1);
  testing::internal::CaptureStderr();
  trace_enable(3);
  acct_enable(3);

  // Called twice because the refusal must be said once only: the first call finds tracing refused,
  // and the second must stay silent.
  EXPECT_EQ(cif_cldev(), 1);
  EXPECT_EQ(cif_cldev(), 1);
  acct_report();
  expect_refusals_said_once(testing::internal::GetCapturedStderr(), trace_path(), acct_path);
  EXPECT_EQ(testsupport::read_file(trace_path()), "theirs");
  EXPECT_EQ(testsupport::read_file(acct_path), "theirs");
}

// An init argument with 80000 added means that signals are not held in updates. With process id
// 1234 the call is cif_init(81234), the user noted is 1234 and the trace goes to /tmp/vurn1234.
TEST_F(TraceFileTest, InitTakesOffTheNoHoldOffsetAndNamesTheDefaultTraceFile) {
  // The process id serves as user number to keep the file in /tmp apart from those of other test
  // processes running at the same time.
  const int user = static_cast<int>(::getpid());
  const std::string default_trace = "/tmp/vurn" + std::to_string(user);
  // The trace is appended to, so a file left under the same number would mix its old text into the
  // one read below.
  std::filesystem::remove(default_trace);
  ::setenv("VURNTRACE", "1", 1);
  ::setenv("TRACELOG", "", 1);

  cif_init(80000 + user);
  EXPECT_FALSE(hold_signals_in_updates);
  EXPECT_EQ(trace_user(), user);
  EXPECT_EQ(trace_file(), default_trace);
  const std::string text = testsupport::read_file(default_trace);
  // Removed before the checks on its text, so that a failing check leaves nothing behind in /tmp.
  std::filesystem::remove(default_trace);
  const std::string pid = std::to_string(::getpid());
  EXPECT_NE(text.find("CMD| cif_init() pid [" + pid + "] userno[" + std::to_string(user) + "]\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find("    pid = " + pid + "\n"), std::string::npos) << "the logon packet carries the pid";
  // Whatever the logon's outcome, the current settings were read.
  EXPECT_EQ(path_settings().mokalpath, sandbox_.data());
}

// Naming a trace file is not enough to start tracing: TRACELOG is set, yet tracing stays off and
// no file is made. The 5 has no offset to take off, so it is the user number as it stands and
// signals are held.
TEST_F(TraceFileTest, InitBelowTheOffsetHoldsSignalsAndTracesNothingUnasked) {
  ::setenv("TRACELOG", trace_path().c_str(), 1);
  cif_init(5);
  EXPECT_TRUE(hold_signals_in_updates);
  EXPECT_EQ(trace_user(), 5);
  EXPECT_FALSE(trace_on());
  EXPECT_FALSE(std::filesystem::exists(trace_path()));
}

// Processor time, burnt in this process.
void burn_cpu(double seconds) {
  // std::clock counts processor time, the time the accounting is checked against, so sleeping
  // would not do. The loop has to keep the processor busy, and the volatile counter keeps its work
  // from being dropped.
  const std::clock_t until = std::clock() + static_cast<std::clock_t>(seconds * CLOCKS_PER_SEC);
  volatile unsigned spin = 0;
  while (std::clock() < until) spin = spin + 1;
}

// The values tell three cases apart: calls is -1 if the report has no such line, 0 if the line
// shows N/A for the count, and the count itself otherwise.
struct ReportLine {
  std::string name;
  int calls = -1;
  double total = -1;
};

// The report line that starts with `name`, read back.
ReportLine report_line(const std::string& report, const std::string& name) {
  std::istringstream in(report);
  for (std::string line; std::getline(in, line);) {
    // The blank after the name keeps a longer name with the same beginning from matching. The
    // first line that matches is taken.
    if (line.rfind(name + " ", 0) != 0) continue;
    ReportLine r;
    r.name = name;
    // The name column is 20 characters wide, as in the report's heading. For "libvurn tot" the
    // rest begins with " N/A", where reading a number fails and the second pattern takes the total
    // alone. A matching line shorter than 20 characters would make substr throw.
    const std::string rest = line.substr(20);
    if (std::sscanf(rest.c_str(), "%d %lf", &r.calls, &r.total) != 2) {
      r.calls = 0;
      std::sscanf(rest.c_str(), " N/A %lf", &r.total);
    }
    return r;
  }
  return {};
}

TEST_F(TraceFileTest, AccountingReportListsCallsAndKeepsNonInterfaceTimeApart) {
  const std::string report_path = sandbox_.path("acct.txt");
  ::setenv("ACCTLOG", report_path.c_str(), 1);
  acct_enable(4);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(cif_cldev(), 1);
  // Fails, as no update is under way. It is still counted as a call, but not among those that
  // convert their globals: the 4 expected for cif_setglobals is three cif_cldev and one
  // cif_finish.
  EXPECT_EQ(cif_shm_update(), 0);
  // Books the time on a command by hand, without a stub. The 0.12 seconds burnt leave a margin
  // over the 0.10 asked for below.
  acct_start(Cmd::kCreatetfile);
  burn_cpu(0.12);
  acct_stop(Cmd::kCreatetfile);
  // The report is read right after this call with no acct_report before it, and it already counts
  // cif_finish itself.
  EXPECT_EQ(cif_finish(), 1);

  const std::string report = testsupport::read_file(report_path);
  ASSERT_EQ(report.rfind("Function Name       #Calls    Tot Time  Avg/Call  \n", 0), 0u) << report;
  // The columns, whatever the processor time of three calls came to.
  EXPECT_TRUE(std::regex_search(report, std::regex("\ncif_cldev {14}3 +[0-9]+\\.[0-9]{2} +[0-9]+\\.[0-9]{4}\n")))
      << report;
  EXPECT_EQ(report_line(report, "cif_cldev").calls, 3);
  EXPECT_EQ(report_line(report, "cif_finish").calls, 1);
  EXPECT_EQ(report_line(report, "cif_setglobals").calls, 4) << "the successful calls convert their globals";
  EXPECT_EQ(report_line(report, "cif_prntcpkt").calls, -1) << "no trace, no trace accounting";

  const std::size_t split = report.find(golden("@77@\nNon-interface Accounting\n@77@\n"));
  ASSERT_NE(split, std::string::npos);
  // A name that is absent gives npos, which is also greater than split. That the two lines are
  // there at all is shown by the report_line checks that follow.
  EXPECT_GT(report.find("\ncreatetfile "), split) << "commands from 78 on are listed apart";
  EXPECT_GT(report.find("\nshm_update "), split);
  EXPECT_EQ(report_line(report, "shm_update").calls, 1);
  EXPECT_GE(report_line(report, "createtfile").total, 0.10);

  const ReportLine interface_total = report_line(report, "libvurn tot");
  const ReportLine all = report_line(report, "TOT ACCT");
  // A missing total line would read as -1 and pass this comparison; the last check of the test
  // makes sure that the line is there.
  EXPECT_LT(interface_total.total, report_line(report, "createtfile").total) << "non-interface time is not summed";
  EXPECT_GE(all.total, 0.10) << "the total counts all processor time since accounting began";
  EXPECT_NE(report.find("libvurn tot          N/A"), std::string::npos) << report;
}

TEST(DiagnosticsOnReleaseTerminal, MoveToTheNewUsersDefaultFiles) {
  // Expects a process in which no user has been noted yet, since the number looked for is still
  // -1. A user noted earlier would stay, tracing on or off.
  trace_move_to_user(9);
  acct_move_to_user(9);
  EXPECT_EQ(trace_user(), -1) << "nothing moves while the diagnostics are off";
  EXPECT_EQ(trace_file(), "");

  const testsupport::Sandbox box;
  ::setenv("TRACELOG", box.path("trace").c_str(), 1);
  ::setenv("ACCTLOG", box.path("acct").c_str(), 1);
  trace_enable(3);
  trace_note_user(3);
  acct_enable(3);
  // Puts cif_cldev into the accounting table, so that its absence after the move shows that the
  // table was emptied.
  EXPECT_EQ(cif_cldev(), 1);
  trace_move_to_user(9);
  acct_move_to_user(9);
  EXPECT_EQ(trace_user(), 9);
  EXPECT_EQ(trace_file(), "/tmp/vurn9") << "the default name, whatever TRACELOG says";
  EXPECT_EQ(acct_file(), "/tmp/acct9");
  EXPECT_EQ(acct_report_text().find("cif_cldev"), std::string::npos) << "the table starts afresh";
}

// The lambda stands in for the engine. It copies the packet before it writes its answer, so the
// copy shows the request as run_stub passed it on, and the three c_ globals show what run_stub
// made of the answer.
TEST(StubPattern, EngineSeesTheRequestAndItsStatusBecomesTheTriple) {
  static vurn_packet seen;
  vurn_packet pk = new_packet(Cmd::kRdrec);
  pk.pk_opt = 1;
  pk.pk_arg = 1;
  pk.pk_chan = 4;
  c_errcode = 0;
  const int result = run_stub(pk, [](vurn_packet& p) {
    seen = p;
    // errno and pk_code2 carry the same value, so the check of c_io_errcode holds whichever of the
    // two it is taken from.
    errno = EACCES;
    p.pk_status = kPkVurnError;
    p.pk_code = VE_FILE_CLOSED;
    p.pk_code2 = EACCES;
  });
  EXPECT_EQ(result, 0);
  EXPECT_EQ(seen.pk_cmd, static_cast<std::uint32_t>(Cmd::kRdrec));
  EXPECT_EQ(seen.pk_opt, 1);
  EXPECT_EQ(seen.pk_arg, 1);
  EXPECT_EQ(seen.pk_chan, 4);
  EXPECT_EQ(c_status, -2);
  EXPECT_EQ(c_errcode, VE_FILE_CLOSED);
  EXPECT_EQ(c_io_errcode, EACCES);
}

TEST(NoOpStubs, SucceedClearingStatusAndErrcodeButNotIoErrcode) {
  struct Row {
    const char* name;
    int (*call)();
  } rows[] = {
      {"cldev", [] { return cif_cldev(); }},
      {"lockscr", [] { return cif_lockscr(3, 2); }},
      {"callunix", [] { return cif_callunix(1); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // None of the three starts at zero, so the two zeros expected must have been written by the
    // call, and the 9 shows that c_io_errcode was not touched.
    c_status = 5;
    c_errcode = 30;
    c_io_errcode = 9;
    EXPECT_EQ(row.call(), 1);
    EXPECT_EQ(c_status, 0);
    EXPECT_EQ(c_errcode, 0);
    EXPECT_EQ(c_io_errcode, 9);
  }
}

TEST(ShmUpdateStub, OutsideAnUpdateReturnsZeroWithStatusOne) {
  // Set to 0 so that the 1 must come from the call. Here 0 is the answer that no update is under
  // way, and c_status goes to 1 with it.
  c_status = 0;
  EXPECT_EQ(cif_shm_update(), 0);
  EXPECT_EQ(c_status, 1);
}

}  // namespace
}  // namespace vurn
