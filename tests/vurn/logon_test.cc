#include <gtest/gtest.h>
#include <sys/shm.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/ipc_probe.h"
#include "tests/support/tallyd_standin.h"
#include "tests/support/vurn_fixture.h"
#include "vurn/l_vurncmd.h"
#include "vurn/l_vurnif.h"
#include "vurn/format/shm_format.h"

namespace {

using testsupport::find_ipc;
using testsupport::LoggedOnTest;
using testsupport::Peer;
using testsupport::TableView;
using testsupport::TablesTest;

// A missing segment counts as no attachments, so callers can compare numbers without asking
// whether the table exists.
unsigned long attachments(key_t key) {
  auto obj = find_ipc("shm", key);
  return obj ? obj->count : 0;
}

// With size 0 and no create flag shmget only looks up an existing segment, so a missing table is
// passed over. A removed segment is destroyed only when its last user has detached, so callers log
// off first.
void remove_table(key_t key) {
  const int id = ::shmget(key, 0, 0);
  if (id >= 0) ::shmctl(id, IPC_RMID, nullptr);
}

class Logon : public TablesTest {};
class LoggedOn : public LoggedOnTest {};

TEST_F(Logon, FailsAtTheStepThatCannotBeDone) {
  struct Case {
    const char* name;
    void (*spoil)(const testsupport::Sandbox&);
    int code;
    bool attaches;  // the tables stay attached after the failure
  };
  // The first three failures come before the tables are attached. A missing /SYSVOL is noticed
  // only afterwards, so in that case the attachment stays until cif_finish.
  const Case cases[] = {
      {"HOME unset", [](const testsupport::Sandbox&) { ::unsetenv("HOME"); }, VE_NO_HOME, false},
      {"HOME empty", [](const testsupport::Sandbox&) { ::setenv("HOME", "", 1); }, VE_NO_HOME, false},
      {"no lock file directory",
       [](const testsupport::Sandbox& s) { std::filesystem::remove_all(s.kwe() + "/tmp"); },
       VE_SHM_LOCKFILES, false},
      {"no /SYSVOL",
       [](const testsupport::Sandbox& s) { std::filesystem::remove_all(s.data() + "/0.device/%sysvol"); },
       VE_NO_SYSVOL, true},
  };
  // Attachments that exist before any logon of this test; the cases are judged by the difference
  // to this number.
  const unsigned long creator = attachments(kVolTableKey);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::Sandbox fresh;  // a tree of its own for each case
    // The volume directory is made for every case, so that the spoiled item is what the logon
    // lacks. It has to come before spoil, because one case deletes this directory again.
    std::filesystem::create_directories(fresh.data() + "/0.device/%sysvol");
    c.spoil(fresh);
    EXPECT_EQ(c_init(0), 0);
    EXPECT_EQ(c_status, -2);
    EXPECT_EQ(c_errcode, c.code);
    EXPECT_EQ(attachments(kVolTableKey), creator + (c.attaches ? 1 : 0));
    // Needed after a failed logon too: in the last case this is what gives the attachment back.
    cif_finish();
    EXPECT_EQ(attachments(kVolTableKey), creator);
  }
}

TEST_F(LoggedOn, SysvolIsOpenUntilLogoffGivesItBack) {
  EXPECT_EQ(c_vol, 0);
  EXPECT_EQ(c_volslot, 0);
  // A copy of the bytes as they are while logged on; the view further down reads the table after
  // logoff.
  const std::vector<std::uint8_t> table = testsupport::shm_bytes(kVolTableKey);
  ASSERT_GE(table.size(), 28u);
  const std::uint8_t head[8] = {128, 0, 0, 0, 1, 0, 0, 0};  // numvols 128, hivol 1
  // Spelled out in bytes to pin the layout: a head of 8 and an entry of 20 make the 28 required
  // above. The volume is entered as %sysvol, padded with zeros to ten bytes.
  const std::uint8_t entry[20] = {'%', 's', 'y', 's', 'v', 'o', 'l', 0, 0, 0,  // vtname
                                  0, 0,                                        // vtdev 0
                                  0xff, 0xff, 0xff, 0xff,                      // vtprot -1
                                  1, 0, 0, 0};                                 // opncnt 1
  EXPECT_EQ(std::memcmp(table.data(), head, 8), 0);
  EXPECT_EQ(std::memcmp(table.data() + 8, entry, 20), 0);

  EXPECT_EQ(c_finish(), 1);
  TableView<vol_table> vols(kVolTableKey);
  // The only use has been given back, so the entry's name is cleared and hivol falls from 1 to 0.
  EXPECT_EQ(vols->hivol, 0);
  EXPECT_EQ(vols->entries()[0].vtname[0], '\0');
}

TEST_F(LoggedOn, SecondLogonCountsTheProcessOnce) {
  // The fixture has already logged on, so this is the second logon of the same process and the
  // count has to stay 1.
  ASSERT_EQ(c_init(0), 1);
  TableView<vol_table> vols(kVolTableKey);
  EXPECT_EQ(vols->entries()[0].opncnt, 1);

  // A child that inherited the logged-on state logs on as a process of its
  // own: it counts once more and gives back only its own use.
  Peer child([&](Peer& self) {
    ASSERT_EQ(c_init(0), 1);
    EXPECT_EQ(vols->entries()[0].opncnt, 2);
    // Tells the parent that the logon is done, then stays logged on until the parent answers.
    self.signal();
    self.wait();
    c_finish();
  });
  ASSERT_TRUE(child.wait());
  child.signal();
  // Joining before the count is read makes sure the child's logoff is over. The count goes 1, 2
  // and back to 1.
  EXPECT_EQ(child.join(), 0);
  EXPECT_EQ(vols->entries()[0].opncnt, 1);
  EXPECT_EQ(vols->hivol, 1);
}

// The logon opens "/SYSVOL" with the opvol command: its call shows in the
// trace, between the request and the return of init, and in the
// accounting, like a caller's opvol.
TEST_F(Logon, TheOpenOfSysvolIsTracedAndAccounted) {
  const std::string trace = sandbox_.path("trace");
  const std::string report = sandbox_.path("acct");
  ::setenv("VURNTRACE", "1", 1);
  ::setenv("TRACELOG", trace.c_str(), 1);
  ::setenv("VURNACCT", "1", 1);
  ::setenv("ACCTLOG", report.c_str(), 1);
  ASSERT_EQ(c_init(7), 1);
  ASSERT_EQ(c_finish(), 1);
  const std::string text = testsupport::read_file(trace);
  const std::size_t init_call = text.find("CMD| cif_init()");
  const std::size_t open_call = text.find("CMD| cif_opvol()");
  const std::size_t open_args = text.find("    dev_no 0 vol_name </SYSVOL>\n");
  const std::size_t open_return = text.find("RET| SUCCESS! cif_opvol()");
  // The search starts at the return of opvol, so a block of globals logged earlier cannot match.
  const std::size_t open_globals = text.find("Return Globals Set:\n    c_vol 0\n", open_return);
  const std::size_t init_return = text.find("RET| SUCCESS! cif_init()");
  ASSERT_NE(init_call, std::string::npos) << text;
  EXPECT_LT(init_call, open_call) << text;
  EXPECT_LT(open_call, open_args) << text;
  EXPECT_LT(open_args, open_return) << text;
  EXPECT_LT(open_return, open_globals) << text;
  EXPECT_LT(open_globals, init_return) << text;
  // A text that is not found gives npos, the largest value, which is never less than another
  // position. The chain above therefore fails for any missing piece except the last, which is
  // checked here.
  EXPECT_NE(init_return, std::string::npos) << text;
  const std::string accounted = testsupport::read_file(report);
  EXPECT_NE(accounted.find("cif_opvol              1 "), std::string::npos) << accounted;
  EXPECT_NE(accounted.find("cif_init               1 "), std::string::npos) << accounted;
}

// Logon without the tables starts the server; these tests have none until
// the stand-in makes them.
class LogonWithoutTables : public testsupport::SandboxTest {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(sandbox_.data() + "/0.device/%sysvol");
  }
  void TearDown() override {
    // TearDown also runs after a fatal failure, so tables left by a broken test do not reach the
    // next one.
    cif_finish();
    remove_table(kVolTableKey);
    remove_table(kTfaTableKey);
  }
};

TEST_F(LogonWithoutTables, LogonStartsTheServerWhichMakesTablesOfTheConfiguredSize) {
  testsupport::TallydOnPath server(sandbox_, testsupport::TallydStandin::kCreate);
  struct Case {
    const char* maxvols;  // KWE_MAXVOLS, null unset
    unsigned long entries;
  };
  // 50 is raised to 128 and 70000 is cut to 65535. 300 is taken as given, which makes a volume
  // table of 8 + 20 * 300 = 6008 bytes.
  const Case cases[] = {{nullptr, 128}, {"50", 128}, {"300", 300}, {"70000", 65535}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.maxvols != nullptr ? c.maxvols : "unset");
    if (c.maxvols != nullptr)
      ::setenv("KWE_MAXVOLS", c.maxvols, 1);
    else
      ::unsetenv("KWE_MAXVOLS");
    ASSERT_EQ(c_init(0), 1) << c_status << " " << c_errcode;
    EXPECT_EQ(c_vol, 0);
    auto vol = find_ipc("shm", kVolTableKey);
    auto tfa = find_ipc("shm", kTfaTableKey);
    ASSERT_TRUE(vol && tfa);
    EXPECT_EQ(vol->size, 8 + 20 * c.entries);
    EXPECT_EQ(tfa->size, 2564u);
    EXPECT_EQ(vol->mode, 0660u);
    cif_finish();
    // If the tables stayed, the next case would log on to them and its KWE_MAXVOLS would go
    // untested.
    remove_table(kVolTableKey);
    remove_table(kTfaTableKey);
  }
}

TEST_F(LogonWithoutTables, ServerThatMakesNoTablesGivesError52) {
  testsupport::TallydOnPath server(sandbox_, testsupport::TallydStandin::kIdle);
  EXPECT_EQ(c_init(0), 0);
  EXPECT_EQ(c_status, -2);
  EXPECT_EQ(c_errcode, VE_SHM_VOL_GET);
}

}  // namespace
