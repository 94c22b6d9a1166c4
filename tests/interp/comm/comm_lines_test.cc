// Communication lines run in this process against the stand-ins of the
// administrator and the line programs: the records exchanged byte for
// byte, the failures of each step without a hang, the line calls and
// control functions, and the ends of lines (close, a program that dies,
// shutdown, RELEASE TERMINAL's suspend and reopen).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "interp/comm/comm_admin.h"
#include "interp/comm/comm_lines.h"
#include "interp/core/children.h"
#include "interp/core/machine.h"
#include "interp/core/services.h"
#include "interp/core/text_channels.h"
#include "tests/interp/comm/comm_fixture.h"
#include "tests/interp/core/spine_fixture.h"
#include "vurn/host/sys_ipc.h"
#include "vurn/l_vurnif.h"

namespace {

using namespace interp::core;
using interp::comm::comm_find_line;
using commtest::hex;
using commtest::line_config;

class CommLinesTest : public spinetest::SpineTest {
 protected:
  void SetUp() override {
    SpineTest::SetUp();
    // Twenty seconds is a ceiling for a slow machine, not an expected delay; the test that
    // provokes a time-out lowers the variable to 1.
    commtest::install_comm(sandbox_, 20);
  }
  void TearDown() override {
    // The shutdown comes first because it sends the administrator a message (command P); with the
    // administrator already stopped, open lines would have nobody to say goodbye to.
    comm_shutdown();
    peers_.stop_admin();
    SpineTest::TearDown();
  }

  // The pipe is named after this process, padded to five digits: pid 42 gives DAdminrsp00042.
  // Tests use the name to plant something there or to see that an exchange removed its pipe.
  std::string reply_pipe() const {
    char name[32];
    std::snprintf(name, sizeof name, "/comm/DAdminrsp%05d", static_cast<int>(::getpid()));
    return sandbox_.kwe() + name;
  }

  // Opens line `line` on an administrator started here, whose lines have
  // configuration `config`.
  void open_line(int line, const std::string& config = line_config(2)) {
    // Written before the open, since the administrator's reply carries it and its byte 1 decides
    // which line program starts. Writing it on each call lets one running administrator serve
    // lines of different types in turn.
    peers_.admin_config(config);
    // Only one administrator holds the lock, so a running one is kept, together with the requests
    // it has logged so far.
    if (!peers_.admin_locked()) peers_.start_admin();
    ASSERT_EQ(comm_open_line(line, "ASYNC"), 0) << log();
  }

  const char* lane_of(int type) const { return type == 2 ? "driftlane" : "synclane"; }

  commtest::CommPeers peers_{sandbox_.kwe()};
};

TEST_F(CommLinesTest, OpenExchangesTheRecordsAndStartsTheLineProgram) {
  // The type doubles as the line number, and neither line is closed, so the second pass runs with
  // the first line still open.
  for (int type : {2, 1}) {
    SCOPED_TRACE(type);
    // Marks at the first byte, beside the type and at the last byte make a shifted or shortened
    // configuration show in the comparison below.
    const std::string config = line_config(type, {{0, 0x11}, {2, 0x22}, {255, 0x7F}});
    peers_.admin_config(config);
    // No administrator runs: the exchange starts bin/wirehall itself.
    ASSERT_EQ(comm_open_line(type, "ASYNC"), 0) << log();

    const std::string request = peers_.admin_requests().back();
    std::int32_t pid = 0;
    // The record is 284 bytes: the pid in 0-3, the command at 4, the line number at 5, the name in
    // 6-25 and 258 further bytes from 26, which an open leaves zero.
    std::memcpy(&pid, request.data(), 4);
    EXPECT_EQ(pid, ::getpid());
    EXPECT_EQ(request.substr(4, 2), std::string("4") + static_cast<char>(type));
    EXPECT_EQ(request.substr(6, 20), std::string("ASYNC") + std::string(15, '\0'));
    EXPECT_EQ(request.substr(26), std::string(258, '\0'));
    EXPECT_FALSE(std::filesystem::exists(reply_pipe()));

    const interp::comm::comm_line_node* node = comm_find_line(type);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->type, type);
    // The line program learns its two queues from its command line, so the ids there must be those
    // the node keeps for later calls.
    const std::string args = std::string(lane_of(type)) + " " + std::to_string(node->pid) + " -c" +
                             std::to_string(node->command_queue) + " -r" + std::to_string(node->reply_queue) + "\n";
    EXPECT_NE(peers_.lane_args().find(args), std::string::npos) << peers_.lane_args();
    // The open message carries the reply's configuration bytes 6-261.
    const auto got = peers_.lane_messages(lane_of(type));
    // One message although this may be the second pass: each type has its own program name and so
    // its own log.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].type, ::getpid());
    // 34 is the command character 4 in hex; three zero bytes follow it, and the configuration
    // starts at offset 4.
    EXPECT_EQ(hex(got[0].text.substr(0, 4)), "34000000");
    EXPECT_EQ(got[0].text.substr(4), config);
  }
  const auto queues = commtest::message_queues();
  // Two open lines with a command queue and a reply queue each make four.
  ASSERT_EQ(queues.size(), 4u);
  for (const commtest::Queue& q : queues) EXPECT_EQ(q.mode, 0600u) << q.id;
}

TEST_F(CommLinesTest, TheExchangeGivesTheRepliesResultAndItsConfiguration) {
  peers_.start_admin();
  peers_.admin_config(line_config(1, {{7, 9}}));
  // The script names commands by their hex code: 43 is the letter C, the configure command sent
  // below.
  peers_.admin_script("43 result 12\n* result 0\n");
  const interp::comm::comm_admin_request request =
      interp::comm::admin_request(interp::comm::AdminCommand::kConfigure, 7);
  interp::comm::comm_admin_reply reply{};
  // Two results are kept apart: the exchange returns 0 because a reply arrived, while the
  // administrator's own verdict, 12, is in the reply.
  ASSERT_EQ(interp::comm::comm_admin_exchange(request, &reply), 0);
  EXPECT_EQ(reply.pid, ::getpid());
  EXPECT_EQ(reply.command, 'C');
  EXPECT_EQ(reply.result, 12);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(reply.config), 256), line_config(1, {{7, 9}}));
}

TEST_F(CommLinesTest, FailedOpensLeaveNoQueueAndNeverHang) {
  ::setenv(interp::comm::kWaitVariable, "1", 1);
  struct Case {
    const char* what;
    int type;
    const char* admin;   // the administrator's script; nullptr: none runs
    const char* lane;    // the line program's script
    // What comm_open_line returns. A refusal by the administrator (9) or by the line program (5)
    // is passed on unchanged; the other codes come from the interpreter's side.
    int result;
    // An open that fails after the administrator granted it must be taken back, so the last two
    // cases expect 45, the open and then a close; the earlier failures have nothing to close.
    const char* admin_commands;  // what the administrator received
    const char* error;           // in the error log, "" none
  };
  const Case cases[] = {
      {"line type 3", 3, "", "", 25, "4", ""},
      {"the administrator refuses", 2, "34 result 9\n", "", 9, "4", ""},
      {"no administrator program", 2, nullptr, "", 109, "", "failed to open command pipe"},
      {"an administrator that never answers", 2, "34 silent\n", "", 105, "4", "failed to read from response pipe"},
      {"the line program refuses", 2, "", "34 reply 5 0 0\n", 5, "45", ""},
      {"the line program ends at the open", 1, "", "34 exit 4\n", 117, "45", "COMMS msgrcv error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts without an administrator and with fresh logs, because the commands and the
    // error log are compared whole, not from a mark.
    peers_.stop_admin();
    std::filesystem::remove(sandbox_.kwe() + "/log/wirehall.requests");
    std::filesystem::remove(sandbox_.kwe() + "/log/kwe_errlog");
    peers_.admin_config(line_config(c.type));
    peers_.lane_script(lane_of(c.type), c.lane);
    if (c.admin != nullptr) {
      peers_.admin_script(c.admin);
      peers_.start_admin();
    } else {
      // The exchange starts bin/wirehall itself when none runs, so stopping it is not enough: the
      // program has to be out of reach. It is put back after the checks for the next case.
      std::filesystem::rename(sandbox_.kwe() + "/bin/wirehall", sandbox_.kwe() + "/bin/wirehall.away");
    }
    EXPECT_EQ(comm_open_line(5, "ASYNC"), c.result);
    EXPECT_EQ(comm_find_line(5), nullptr);
    EXPECT_EQ(peers_.admin_commands(), c.admin_commands);
    EXPECT_TRUE(commtest::message_queues().empty());
    EXPECT_FALSE(std::filesystem::exists(reply_pipe()));
    // A case with an error text needs only to find it in the log; a case without one demands an
    // empty log, so a plain refusal must not be reported as a run-time error.
    if (*c.error != 0) {
      EXPECT_NE(log().find(c.error), std::string::npos) << log();
    } else {
      EXPECT_EQ(log(), "");
    }
    if (c.admin == nullptr)
      std::filesystem::rename(sandbox_.kwe() + "/bin/wirehall.away", sandbox_.kwe() + "/bin/wirehall");
  }
}

TEST_F(CommLinesTest, TheReplyPipeIsMadeAfreshOnlyWhereNothingElseIs) {
  peers_.start_admin();
  peers_.admin_config(line_config(2));
  // A pipe of our own left behind is replaced.
  ASSERT_EQ(::mkfifo(reply_pipe().c_str(), 0600), 0);
  EXPECT_EQ(interp::comm::comm_admin_delete("OLD"), 0);
  EXPECT_FALSE(std::filesystem::exists(reply_pipe()));
  // A plain file there is not ours to remove: 118, and the file stays.
  ASSERT_TRUE(testsupport::write_file(reply_pipe(), "keep"));
  EXPECT_EQ(interp::comm::comm_admin_delete("OLD"), 118);
  EXPECT_EQ(testsupport::read_file(reply_pipe()), "keep");
  std::filesystem::remove(reply_pipe());
  // Without the comm folder no pipe can be made.
  peers_.stop_admin();
  // The administrator is stopped before this, since its pid is read from the lock file inside the
  // folder.
  std::filesystem::remove_all(sandbox_.kwe() + "/comm");
  EXPECT_EQ(interp::comm::comm_admin_delete("OLD"), 118);
}

// The line calls of the text-channel statements on TFA 254, run as IL.
TEST_F(CommLinesTest, TextStatementsOnLinesSendTheirMessages) {
  peers_.admin_config(line_config(2));
  peers_.start_admin();
  peers_.lane_script("driftlane",
                     "36 reply 0 5 141 68656c6c6f\n"  // the first read: "hello", CR
                     "36 reply 0 2 3 4142\n"
                     "37 reply 0 2 0\n"
                     "38 reply 4 0 0\n");
  load(".program 1\n"
       "        FIELD 8 #254\n        LET TFA\n"
       "        STR= KEY \"ASYNC\"\n        FIELD 8 #3\n        OPENSCOM OPEN failed\n"
       "        FIELD 8 #9\n        LET LENGTH\n        FIELD 8 #3\n        TFCOMMAND READ 0 YP failed\n"
       "        SYSVAR LENGTH\n        N1=\n        SYSVAR TERM\n        N2=\n"
       "        FIELD 8 #0\n        LET LENGTH\n        FIELD 8 #3\n        TFCOMMAND READ X ZP failed\n"
       "        SYSVAR LENGTH\n        N3=\n"
       "        STR= R \"hi\"\n        FIELD 8 #0x8D\n        LET TERM\n"
       "        FIELD 8 #3\n        TFCOMMAND WRITE RP failed\n        SYSVAR LENGTH\n        N4=\n"
       "        FIELD 8 #3\n        TFCOMMAND BACKSPACE 0 0 back\n        GO TO failed\n"
       "back:   SYSVAR STATUS\n        N5=\n"
       "        FIELD 8 #3\n        TFCOMMAND REWIND failed\n"
       "        FIELD 8 #3\n        TFCOMMAND WIND failed\n"
       "        FIELD 8 #3\n        TFCOMMAND EOF failed\n"
       "        FIELD 8 #300\n        OPENSCOM OPEN refused\n        GO TO failed\n"
       "refused: SYSVAR STATUS\n        N6=\n"
       "        FIELD 8 #3\n        OPENSCOM CLOSE\n"
       "        ESC\n"
       "failed: SYSVAR STATUS\n        N9=\n        ESC\n");
  // The program must choose TFA 254 by itself, so no channel is preset.
  page().tfa = kTfaNone;
  page().n[9] = -1;
  // The terminator list for READ X. The 255 closes it and is sent along, which gives 8d83ff in the
  // second read message.
  const std::uint8_t list[] = {0x8D, 0x83, 0xFF};
  std::memcpy(page().buf_x, list, sizeof list);
  run(0, 5, 1);
  EXPECT_EQ(last_error(), "");
  EXPECT_EQ(page().n[9], -1) << "a statement failed";
  EXPECT_EQ(page().n[1], 5);
  EXPECT_EQ(page().n[2], 141);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(page().buf_y), 5), "hello");
  EXPECT_EQ(page().n[3], 2);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(page().buf_z), 2), "AB");
  // The program set LENGTH to 0 before its second read and never to 2, so the 2 can come only from
  // a reply.
  EXPECT_EQ(page().n[4], 2) << "LENGTH from the write's reply";
  EXPECT_EQ(page().n[5], 4) << "the back-space's result";
  // Line number 300 is refused with 13, and the open goes to its error label.
  EXPECT_EQ(page().n[6], 13);
  EXPECT_EQ(comm_find_line(3), nullptr);

  std::vector<std::string> texts;
  for (const auto& m : peers_.lane_messages("driftlane")) texts.push_back(hex(m.text));
  const std::vector<std::string> expected = {
      "34000000" + hex(line_config(2)),
      "36030900",          // no terminators: 4 bytes, flag 0
      "360300018d83ff",    // the list up to its 255; LENGTH 0 asks for 256
      "3703028de869",      // R's high-bit "hi", TERM 141
      "3803", "3903", "3a03", "3b03", "3503",
  };
  // Comparing the whole list also fixes the order and shows that nothing extra was sent. In the
  // write message, h is 0x68 with bit 7 set (e8), while the last character stays 69: the clear bit
  // marks the string's end.
  EXPECT_EQ(texts, expected);
}

// -192 and -188: KEY's 20 bytes name the line, R holds its configuration.
TEST_F(CommLinesTest, AdministratorRoutinesSendKeyAndR) {
  peers_.start_admin();
  peers_.admin_script("43 result 5\n");
  load(".program 1\n        STR= KEY \"LINEA\"\n"
       "        FIELD 2 #-192\n        GOSUB\n        SYSVAR STATUS\n        N1=\n"
       "        FIELD 2 #-188\n        GOSUB\n        SYSVAR STATUS\n        N2=\n        ESC\n");
  // Each byte holds its own index, so a copy that starts at the wrong place or stops early cannot
  // compare equal.
  for (int i = 0; i < 256; ++i) page().buf_r[i] = static_cast<std::uint8_t>(i);
  run(0, 5, 1);
  EXPECT_EQ(last_error(), "");
  EXPECT_EQ(page().n[1], 5);
  EXPECT_EQ(page().n[2], 0);
  auto requests = peers_.admin_requests();
  ASSERT_EQ(requests.size(), 2u);
  // These routines address a line by name only, so the line number byte is 0.
  EXPECT_EQ(requests[0].substr(4, 22), "C" + std::string(1, '\0') + "LINEA" + std::string(15, '\0'));
  EXPECT_EQ(requests[0].substr(26, 256), std::string(reinterpret_cast<const char*>(page().buf_r), 256));
  EXPECT_EQ(requests[1].substr(4, 22), "D" + std::string(1, '\0') + "LINEA" + std::string(15, '\0'));
  // A delete sends no configuration, although R still holds the 256 bytes set above.
  EXPECT_EQ(requests[1].substr(26), std::string(258, '\0'));

  // Twenty bytes with bit 7: the name ends there, not in the A register.
  load(".program 2\n        FIELD 2 #-188\n        GOSUB\n        ESC\n");
  // 0xC1 is A with bit 7 set, so no byte of KEY marks the end of the string, and the name must
  // stop because the field is full. The next byte, 0x42, would end it one character too late.
  std::memset(page().key, 0xC1, sizeof page().key);
  part()[784] = 0x42;
  run(0, 5, 2);
  requests = peers_.admin_requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[2].substr(4, 22), "D" + std::string(1, '\0') + std::string(20, 'A'));
}

TEST_F(CommLinesTest, ReadsKeepToTheCallersRoom) {
  open_line(3);
  // The first open brings up the administrator with its configuration. The line is closed again so
  // that the program started by the second open finds its script already written.
  ASSERT_EQ(comm_close_line(3), 0);
  // 400 hex digits are 200 bytes of 0xAA, far more than the 8 the caller has room for.
  peers_.lane_script("driftlane", "36 reply 0 200 0 " + std::string(400, 'a') + "\n");
  ASSERT_EQ(comm_open_line(3, "ASYNC"), 0);
  // The ninth byte is a guard: it must still be x after a read with room for 8.
  std::vector<char> buffer(9, 'x');
  EXPECT_EQ(comm_read(3, buffer.data(), nullptr, 8), 0);
  // The length reported is what was stored, not the 200 the line program claimed.
  EXPECT_EQ(c_strl, 8);
  EXPECT_EQ(std::string(buffer.data(), 9), std::string(8, '\xaa') + "x");
}

TEST_F(CommLinesTest, ControlFunctionsCarryTheirDataAndTheRepliesFillRAndZ) {
  struct Case {
    const char* what;
    int type, function;
    const char* reply;          // the line program's reply line, "" none
    std::string sent;           // hex of the control message
    const char* admin;          // the administrator's commands after the open
    int result;
    int r_pointer, z_pointer;   // offsets after the call, -1 unchanged
    std::string r, z;           // the buffers' first bytes after the call (hex)
  };
  // R as the sync and async functions send it: 07, 04 and 254 zero bytes, 256 in all.
  const std::string r_data = "0704" + std::string(508, '0');
  // A sent message is 45, the line, one data byte and the function, then any buffer. Async 21 with
  // N0 = 0x1234 gives 45 03 34 15: low byte 34, function 15 hex. For sync functions the pointer
  // ends on the last byte received, so 3 bytes leave R at 2, and none leave it at 0.
  const Case cases[] = {
      {"sync 0: data into R", 1, 0, "45 reply 0 3 0 414243", "45030000", "", 0, 2, -1, "414243", ""},
      {"sync 2: no data", 1, 2, "45 reply 0 0 0", "45030002", "", 0, 0, -1, "", ""},
      {"sync 1: refused leaves R", 1, 1, "45 reply 3 3 0 414243", "45030001", "", 3, -1, -1, "0704", ""},
      {"sync 3: administrator first", 1, 3, "", "45030003" + r_data, "E", 0, -1, -1, "", ""},
      {"sync 4: administrator first", 1, 4, "", "45030004" + r_data, "E", 0, -1, -1, "", ""},
      {"sync 5: not supported", 1, 5, "", "", "", 7, -1, -1, "", ""},
      {"async 0: the request alone", 2, 0, "", "45030000", "", 0, -1, -1, "", ""},
      {"async 2: count into Z", 2, 2, "45 reply 0 0 2 5a5a5a5a", "45030002", "", 0, -1, 2, "", "5a5a5a"},
      {"async 7: Z's bytes", 2, 7, "", "45030007" + std::string("e1e2") + std::string(508, '0'), "", 0, -1, -1, "", ""},
      {"async 9: R's bytes, R pointer", 2, 9, "45 reply 52 6 1 4142", "45030009" + r_data, "", '4', 6, 1, "", "4142"},
      {"async 16: R's first byte", 2, 16, "", "45030710", "", 0, -1, -1, "", ""},
      {"async 21: N0's low byte", 2, 21, "", "45033415", "", 0, -1, -1, "", ""},
      {"async 22: not supported", 2, 22, "", "", "", 7, -1, -1, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    peers_.lane_script(lane_of(c.type), c.reply);
    open_line(3, line_config(c.type));
    // Counted after the open, so the open's own message is not taken for the control message.
    const std::size_t before = peers_.lane_messages(lane_of(c.type)).size();
    const std::size_t admin_before = peers_.admin_requests().size();
    std::memset(page().buf_r, 0, 256);
    std::memset(page().buf_z, 0, 256);
    page().buf_r[0] = 7;
    page().buf_r[1] = 4;
    page().buf_z[0] = 0xE1;
    page().buf_z[1] = 0xE2;
    nreg_set(0, 0x1234);
    buf_rewind(Buffer::kR);
    buf_rewind(Buffer::kZ);
    // Both pointers start at 100, a place no case expects, so a pointer the call should leave
    // alone can be told from one it set.
    buf_advance(Buffer::kR, 100);
    buf_advance(Buffer::kZ, 100);
    if (c.function == 16) page().buf_r[0] = 7;
    EXPECT_EQ(comm_control(3, c.function, page().buf_r), c.result);
    const auto messages = peers_.lane_messages(lane_of(c.type));
    // An unsupported function must be refused before anything goes to the line program.
    if (c.sent.empty()) {
      EXPECT_EQ(messages.size(), before);
    } else {
      ASSERT_EQ(messages.size(), before + 1);
      EXPECT_EQ(hex(messages.back().text), c.sent);
    }
    std::string admin;
    const auto requests = peers_.admin_requests();
    for (std::size_t i = admin_before; i < requests.size(); ++i) admin += requests[i][4];
    EXPECT_EQ(admin, c.admin);
    if (*c.admin == 'E') {
      // The administrator gets the same 256 bytes of R, at offset 26 of the request.
      EXPECT_EQ(hex(requests.back().substr(26, 256)), r_data);
    }
    // The slot holds a partition offset; subtracting the buffer's start, 1024 for R and 1280 for
    // Z, gives the position inside it.
    const int r_at = slot_get(kBufferInfo[static_cast<int>(Buffer::kR)].cur_slot) - 1024;
    const int z_at = slot_get(kBufferInfo[static_cast<int>(Buffer::kZ)].cur_slot) - 1280;
    EXPECT_EQ(r_at, c.r_pointer < 0 ? 100 : c.r_pointer);
    EXPECT_EQ(z_at, c.z_pointer < 0 ? 100 : c.z_pointer);
    EXPECT_EQ(hex(std::string(reinterpret_cast<const char*>(page().buf_r), c.r.size() / 2)), c.r);
    EXPECT_EQ(hex(std::string(reinterpret_cast<const char*>(page().buf_z), c.z.size() / 2)), c.z);
    ASSERT_EQ(comm_close_line(3), 0);
  }
  // Function 9 needs R to begin with 7 and 4: 51, and nothing is sent.
  open_line(3, line_config(2));
  const std::size_t before = peers_.lane_messages("driftlane").size();
  page().buf_r[0] = 4;
  EXPECT_EQ(comm_control(3, 9, page().buf_r), 51);
  EXPECT_EQ(peers_.lane_messages("driftlane").size(), before);
  EXPECT_EQ(comm_control(4, 0, page().buf_r), 6);
}

TEST_F(CommLinesTest, CloseEndsTheLineWithItsProgramsStatus) {
  struct Case {
    const char* lane;
    int result;
  } cases[] = {{"", 0}, {"35 exit 3\n", 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.result);
    peers_.lane_script("driftlane", c.lane);
    open_line(3);
    const std::string before = peers_.admin_commands();
    EXPECT_EQ(comm_close_line(3), c.result);
    // Exactly one more command, the close, whether the line program ended with 0 or with 3.
    EXPECT_EQ(peers_.admin_commands(), before + "5");
    EXPECT_EQ(hex(peers_.lane_messages("driftlane").back().text), "3503");
    EXPECT_EQ(comm_find_line(3), nullptr);
    EXPECT_TRUE(commtest::message_queues().empty());
  }
  EXPECT_EQ(comm_close_line(3), 6);
}

TEST_F(CommLinesTest, ALineProgramThatEndsFailsTheWaitInsteadOfHanging) {
  peers_.lane_script("driftlane", "36 exit 4\n");
  open_line(3);
  char buffer[256];
  // The line program dies instead of answering. The wait has to notice that and return 117, not
  // sit out its time limit.
  EXPECT_EQ(comm_read(3, buffer, nullptr, 0), 117);
  EXPECT_NE(log().find("COMMS msgrcv error"), std::string::npos) << log();
  // The close takes the status the program ended with.
  EXPECT_EQ(comm_close_line(3), 4);
  EXPECT_TRUE(commtest::message_queues().empty());
}

TEST_F(CommLinesTest, AnEndedLineProgramIsClaimedFromTheMainFlowAndNothingElse) {
  open_line(3);
  ASSERT_EQ(comm_open_line(4, "OTHER"), 0);
  // Pid and queue are noted now, because the node is gone once the children are reaped.
  const pid_t lane = comm_find_line(3)->pid;
  const int queue = comm_find_line(3)->command_queue;
  // Another child (a hook server or a background command) ends at the same
  // time.
  const pid_t other = ::fork();
  // _exit keeps the forked copy from running the test process's exit handlers.
  if (other == 0) ::_exit(0);
  ASSERT_EQ(::kill(lane, SIGKILL), 0);
  for (pid_t p : {lane, other})
    ASSERT_TRUE(testsupport::poll_until([p] {
      siginfo_t info{};
      // WNOWAIT looks without reaping: both children stay waitable, so reap_children meets the two
      // ended ones together.
      return ::waitid(P_PID, static_cast<id_t>(p), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == p;
    }));
  const std::string before = peers_.admin_commands();
  reap_children();
  EXPECT_EQ(comm_find_line(3), nullptr);
  ASSERT_NE(comm_find_line(4), nullptr);
  EXPECT_EQ(peers_.admin_commands(), before + "5");
  EXPECT_EQ(peers_.admin_requests().back()[5], 3);
  const auto queues = commtest::message_queues();
  EXPECT_EQ(queues.size(), 2u);
  for (const commtest::Queue& q : queues) EXPECT_NE(q.id, queue);
  int status;
  EXPECT_EQ(::waitpid(other, &status, WNOHANG), -1) << "reaped, by nobody's claim";
}

// When the administrator refuses to close the line of a program that was
// killed, the line stays and its close later gives the signal's number.
TEST_F(CommLinesTest, AKilledProgramsStatusIsKeptForTheClose) {
  open_line(3);
  // 35 is the close command; a result other than 0 makes the administrator refuse it.
  peers_.admin_script("35 result 8\n");
  ASSERT_EQ(::kill(comm_find_line(3)->pid, SIGKILL), 0);
  // The signal takes effect some time after kill returns, so reaping is repeated until the node is
  // marked ended. The null check covers a node that was dropped instead.
  ASSERT_TRUE(testsupport::poll_until([] {
    reap_children();
    return comm_find_line(3) != nullptr && comm_find_line(3)->ended;
  }));
  EXPECT_EQ(commtest::message_queues().size(), 2u);
  peers_.admin_script("");
  // The close now succeeds and returns 9, the signal kept in the node, not the 8 of the earlier
  // refusal.
  EXPECT_EQ(comm_close_line(3), SIGKILL);
  EXPECT_TRUE(commtest::message_queues().empty());
}

TEST_F(CommLinesTest, ShutdownSaysGoodbyeAndEndsEveryLine) {
  open_line(3);
  ASSERT_EQ(comm_open_line(4, "OTHER"), 0);
  const pid_t lanes[] = {comm_find_line(3)->pid, comm_find_line(4)->pid};
  const std::string before = peers_.admin_commands();
  comm_shutdown();
  // One P covers both lines; no close is sent for each.
  EXPECT_EQ(peers_.admin_commands(), before + "P");
  EXPECT_EQ(comm_line_open(3), 0);
  EXPECT_EQ(comm_line_open(4), 0);
  EXPECT_TRUE(commtest::message_queues().empty());
  // Signal 0 only asks whether the process exists. A zombie still counts as existing, so the line
  // programs must have been reaped as well as ended.
  for (pid_t p : lanes) EXPECT_NE(::kill(p, 0), 0) << "line program " << p << " still there";
}

TEST_F(CommLinesTest, SuspendEndsTheProgramsAndReopenStartsThemAgain) {
  EXPECT_EQ(interp::comm::comm_suspend(), 0) << "no lines";
  open_line(3);
  const pid_t first = comm_find_line(3)->pid;
  peers_.stop_admin();
  // A suspend that fails for want of an administrator must leave the line usable, since the same
  // line is suspended successfully below.
  EXPECT_EQ(interp::comm::comm_suspend(), -1) << "no administrator";
  peers_.start_admin();
  const std::string before = peers_.admin_commands();
  EXPECT_EQ(interp::comm::comm_suspend(), 0);
  EXPECT_EQ(peers_.admin_commands(), before + "P");
  EXPECT_TRUE(commtest::message_queues().empty());
  EXPECT_EQ(comm_line_open(3), 1) << "the node stays";
  interp::comm::comm_reopen_lines();
  const interp::comm::comm_line_node* node = comm_find_line(3);
  ASSERT_NE(node, nullptr);
  // A new pid shows that the program was started again, not merely kept.
  EXPECT_NE(node->pid, first);
  EXPECT_EQ(node->next, nullptr) << "the old node went";
  EXPECT_EQ(commtest::message_queues().size(), 2u);
  EXPECT_EQ(peers_.admin_commands(), before + "P4");
  // The reopen has no caller to give it a name, so the one from the first open must have been
  // kept. The length 6 is explicit to include the zero after ASYNC.
  EXPECT_EQ(peers_.admin_requests().back().substr(6, 6), std::string("ASYNC\0", 6));
  // A child that keeps nothing of its parent's lines.
  interp::comm::comm_forget_lines();
  EXPECT_EQ(comm_line_open(3), 0);
  EXPECT_EQ(commtest::message_queues().size(), 2u) << "left to the parent";
  // With the lines forgotten, the shutdown in TearDown no longer knows these queues, so the test
  // removes them itself.
  for (const commtest::Queue& q : commtest::message_queues()) vurn::sys_msgrmid(q.id);
}

}  // namespace
