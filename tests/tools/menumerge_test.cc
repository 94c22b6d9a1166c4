// The control-file merge against fixture installations and updates: the
// option checks, the "/SYSMENU" description, programs keeping their
// security settings, menus rebuilt with their description records, typed
// records replaced, the copy of the update and its removal, an oversize
// menu refused, a data root with blanks and ';'; and a merge killed at
// every host call, then run again.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/support/crash_points.h"
#include "tests/support/mokal_run_fixture.h"
#include "tests/support/scf_records.h"
#include "tools/menumerge/scf_record.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ScfRecord;

// A high-bit string.
std::string hb(const std::string& text) {
  const menumerge::Bytes b = menumerge::to_high_bit(text);
  return std::string(b.begin(), b.end());
}
// Builds a program record: '[', the attribute bytes, the security field, one raw function byte,
// the description, then `rest` as given. No separators go between the fields, so a changed length
// in one shifts all that follow.
std::string program(const std::string& security, char function, const std::string& description, const std::string& rest,
                    const std::string& attributes = "\x01\x02") {
  return "[" + attributes + hb(security) + function + hb(description) + rest;
}
// The fields between a menu's head and its items, as the update gives them.
const std::string kMenuFields = hb("F1") + hb("F2") + hb("F3") + "b" + hb("F4") + "xyz" + hb("F5") + hb("F6");
// Builds a menu record: '\', attributes, security, function byte, description, `fields`, the item
// names, a 0 byte. The tests give installation and update different security, function and
// description values, so an expected record shows which side each part came from.
std::string menu(const std::string& security, char function, const std::string& description,
                 const std::vector<std::string>& items, const std::string& fields = kMenuFields,
                 const std::string& attributes = "\x03\x04") {
  std::string r = "\\" + attributes + hb(security) + function + hb(description) + fields;
  for (const std::string& item : items) r += hb(item);
  // The 0 byte is appended as a char, because appending the string literal "\0" would add nothing.
  return r + '\0';
}
// Numbers from 1, without padding: names("P", 3) gives P1, P2, P3.
std::vector<std::string> names(const std::string& prefix, int n) {
  std::vector<std::string> out;
  for (int i = 1; i <= n; ++i) out.push_back(prefix + std::to_string(i));
  return out;
}

using Keyed = std::map<std::string, std::vector<std::string>>;
// Groups the records by key and keeps their order within a key. Comparing two results therefore
// ignores how different keys were interleaved but still catches a reordered, lost or extra record
// of one key.
Keyed by_key(const std::vector<ScfRecord>& records) {
  Keyed out;
  for (const ScfRecord& r : records) out[r.key].push_back(r.bytes);
  return out;
}

// The status stays -1 until run() has waited for the child.
struct Outcome {
  int status = -1;
  std::string out, err;
};

class MenumergeTest : public testsupport::MokalRunTest {
 protected:
  // The host directory has to exist before the vurncall input opens /UPDATE on it. Both /SCF files
  // are created with the same arguments, the installation's after its old one is deleted.
  void SetUp() override {
    MokalRunTest::SetUp();
    fs::create_directories(update_dir());
    run_tool("vurncall", "-u 3",
             "opvol 0 /SYSVOL\ndeletel 0 /SCF 2\ncreatel 0 0 0 /SCF 2 4 0x021714\n"
             "opvol 0 /UPDATE\ncreatel 0 0 1 /SCF 2 4 0x021714\n");
  }
  // Volume and file names appear on the host in lower case with '%' in place of '/': /SCF on
  // /UPDATE is %update/%scf.dat under 0.device.
  std::string update_dir() const { return sandbox_.data() + "/0.device/%update"; }
  std::string copy_file() const { return update_dir() + "/%scfcopy.dat"; }

  // A failed ASSERT in a helper returns from the helper only: the test is marked failed, but its
  // body goes on.
  void install(const std::vector<ScfRecord>& records) { ASSERT_TRUE(testsupport::write_scf_records(records)); }
  void update(const std::vector<ScfRecord>& records) {
    ASSERT_TRUE(testsupport::write_scf_records(records, "/UPDATE"));
  }
  // Reads the records back from the file on each call, so a test takes one snapshot before a run
  // and one after. EXPECT is used because ASSERT cannot stand in a function that returns a value.
  Keyed installation() {
    std::vector<ScfRecord> records;
    EXPECT_TRUE(testsupport::read_scf_records(&records));
    return by_key(records);
  }

  // Runs menumerge in a forked child and collects its status and output. `arming` is an
  // environment variable's name and value, and an empty name sets nothing; an empty `data_root`
  // leaves MOKALPATH as it is.
  Outcome run(std::vector<std::string> args, const testsupport::Arming& arming = {},
              const std::string& data_root = "") {
    const std::string out = sandbox_.path("mm.out"), err = sandbox_.path("mm.err");
    // The environment and descriptors are changed in the child only, so the test process keeps its
    // own output and data root.
    const pid_t pid = testsupport::run_in_child([&] {
      if (!arming.first.empty()) ::setenv(arming.first.c_str(), arming.second.c_str(), 1);
      if (!data_root.empty()) ::setenv("MOKALPATH", data_root.c_str(), 1);
      // Every run uses the same two files, and O_TRUNC keeps the output of an earlier run from
      // being taken for this one's.
      const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(o, 1);
      ::dup2(e, 2);
      args.insert(args.begin(), "/opt/bin/menumerge");
      // The pointers are taken after the insert above, which may move the strings; `args` must
      // then stay untouched until execv.
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(MOKAL_BINARY_DIR "/tools/menumerge/menumerge", argv.data());
      // Reached only when execv fails, so a binary that cannot be started shows as status 127.
      return 127;
    });
    Outcome r;
    // The child has to end before its output files are read, or they could be incomplete.
    r.status = testsupport::wait_child(pid);
    r.out = testsupport::read_file(out);
    r.err = testsupport::read_file(err);
    return r;
  }

  // An installation and an update that touch every kind of record.
  void typical() {
    install({
        {"/SYSMENU", menu("ROOT", 'r', "OXB 1.0.4", {"PAYROLL", "MAIN12"})},
        {"PAYROLL", program("SECPAY", 'p', "Old payroll", "OLDLOC")},
        {"MAIN12", menu("SECM", 'm', "Old main", {"P1"})},
        {"MAIN12", "\\\x03" + hb("stale") + '\0'},
        {"TEN", menu("SECT", 't', "Old ten", {"P1"})},
        {"KEYS", testsupport::pfk_record('x', 0, {{1, 1, "A"}})},
        {"KEYS", testsupport::pfk_record('x', 1, {{2, 1, "B"}})},
        {"KEYS", testsupport::pfk_record('y', 0, {{1, 7, "LABEL1"}})},
    });
    // MAIN12 gets twelve items, so its descriptions need a second record, and GHOST is the key of
    // no record on either side. TEN has exactly ten, the boundary. KEYS brings only an 'x' record,
    // against two 'x' and one 'y' installed.
    std::vector<ScfRecord> u = {
        {"PAYROLL", program("UPDSEC", 'u', "New payroll", "NEWLOC", "\x07\x08")},
        {"MAIN12", menu("USEC", 'u', "New main",
                        [] {
                          std::vector<std::string> items = names("P", 11);
                          items.push_back("GHOST");
                          return items;
                        }())},
        {"TEN", menu("USEC", 'u', "New ten", names("P", 10))},
        {"NEWMENU", menu("NSEC", 'n', "Fresh menu", {"P1"})},
        {"NEWMENU", "\\\x03" + hb("D1") + '\0'},
        {"KEYS", testsupport::pfk_record('x', 2, {{3, 1, "C"}})},
        {"OTHER", "z-record"},
    };
    // Gives P1 to P11 the descriptions D1 to D11, so an expected description record shows which
    // item each entry belongs to.
    for (int i = 1; i <= 11; ++i)
      u.push_back({"P" + std::to_string(i), program("S", 's', "D" + std::to_string(i), "L")});
    update(u);
  }
};

TEST_F(MenumergeTest, OptionsAreCheckedBeforeTheLogon) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;  // a part of standard error
  } cases[] = {
      {{}, 1, "menumerge: -d<description_text> option required\n"},
      {{"-d", std::string(26, 'x')}, 1, "menumerge: Description text cannot exceed 25 chars\n"},
      {{"-d", "x", "-m", "a\\(b"}, 1, "menumerge: Invalid regular expression in -m option\n"},
      {{"-h"}, 0, "    usage: menumerge -d<text> [-h -m -v]\n"},
      {{"-?"}, 0, "    example: menumerge -d\"J/OXB 1.0.5\" -m\".*OXB.*\"\n"},
      {{"-q", "-d", "x"}, 1, "This program will merge all records"},
      {{"-x", "-d", "x"}, 1, "        -r         : Do not remove temporary file 0:/UPDATE/SCFCOPY\n"},
  };
  // Real work is laid out for a merge, so a run that went on past a refused option would change
  // the installation and be noticed below.
  typical();
  const Keyed before = installation();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
    const Outcome r = run(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    // Even the help asked for with -h goes to standard error, so standard output is empty in every
    // case.
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(installation(), before);
  EXPECT_FALSE(fs::exists(copy_file()));
}

TEST_F(MenumergeTest, MergeKeepsSecurityRebuildsMenusAndReplacesTypedRecords) {
  typical();
  const Outcome r = run({"-v", "-d", "OXB 1.0.5", "-m", ".*OXB.*"});
  // Stops on a failed merge, because the at() lookups below throw for a key that was not written.
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("Merging program record    PAYROLL\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Merging menu record     MAIN12\n"), std::string::npos) << r.out;
  // The type is printed as a number: 'x' is 120 in ASCII.
  EXPECT_NE(r.out.find("Merging       KEYS type=120\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Merged 2 record(s)\n"), std::string::npos) << r.out;
  const Keyed after = installation();

  // The program keeps the installation's security and description and
  // takes the rest from the update.
  EXPECT_EQ(after.at("PAYROLL"), std::vector<std::string>{program("SECPAY", 'p', "Old payroll", "NEWLOC", "\x07\x08")});
  // A program new to the installation comes as the update gives it.
  EXPECT_EQ(after.at("P3"), std::vector<std::string>{program("S", 's', "D3", "L")});

  // Twelve items: ten descriptions and "C", then two and a 0 byte; the
  // item naming nothing is marked.
  std::vector<std::string> items = names("P", 11);
  items.push_back("GHOST");
  std::string first = "\\\x03";
  for (int i = 1; i <= 10; ++i) first += hb("D" + std::to_string(i));
  // Security, function and description are the installation's, the items the update's. Comparing
  // the whole list also proves that the old "stale" description record is gone.
  EXPECT_EQ(after.at("MAIN12"),
            (std::vector<std::string>{menu("SECM", 'm', "Old main", items, kMenuFields, "\x03\x04"), first + "C",
                                      "\\\x03" + hb("D11") + hb("MISSING PROG/MENU RECORD") + '\0'}));
  // Exactly ten: the second record is '\', the attribute byte, 0, 0.
  ASSERT_EQ(after.at("TEN").size(), 3u);
  EXPECT_EQ(after.at("TEN")[1], first + "C");
  // The length 4 is needed: without it the string would end at the first 0 byte and hold two
  // bytes.
  EXPECT_EQ(after.at("TEN")[2], std::string("\\\x03\0\0", 4));
  // A menu new to the installation comes with its records as they are.
  EXPECT_EQ(after.at("NEWMENU"),
            (std::vector<std::string>{menu("NSEC", 'n', "Fresh menu", {"P1"}), "\\\x03" + hb("D1") + '\0'}));

  // The update's 'x' records replace all 'x' records of the key; its 'y'
  // record stays.
  EXPECT_EQ(after.at("KEYS"), (std::vector<std::string>{testsupport::pfk_record('y', 0, {{1, 7, "LABEL1"}}),
                                                        testsupport::pfk_record('x', 2, {{3, 1, "C"}})}));
  EXPECT_EQ(after.at("OTHER"), std::vector<std::string>{"z-record"});

  // "/SYSMENU" has the new description, its items described.
  ASSERT_FALSE(after.at("/SYSMENU").empty());
  EXPECT_EQ(after.at("/SYSMENU")[0], menu("ROOT", 'r', "OXB 1.0.5", {"PAYROLL", "MAIN12"}));
  // The items are described as the merged records have it. PAYROLL and MAIN12 keep their installed
  // descriptions, so "Old payroll" stands here and not "New payroll". The installation had no
  // description record for /SYSMENU before.
  EXPECT_EQ(after.at("/SYSMENU")[1], "\\\x03" + hb("Old payroll") + hb("Old main") + '\0');
  EXPECT_FALSE(fs::exists(copy_file()));
}

TEST_F(MenumergeTest, NoMatchKeepsTheDescriptionAndMinusRKeepsTheCopy) {
  typical();
  // "^XYZ" does not match "OXB 1.0.4". That skips only the new description: the status is still 0
  // and the other records are merged.
  const Outcome r = run({"-r", "-d", "NEW", "-m", "^XYZ"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "Skipping update of /SYSMENU menu record description field\n");
  const Keyed after = installation();
  EXPECT_EQ(after.at("/SYSMENU")[0], menu("ROOT", 'r', "OXB 1.0.4", {"PAYROLL", "MAIN12"}));
  EXPECT_EQ(after.at("PAYROLL"), std::vector<std::string>{program("SECPAY", 'p', "Old payroll", "NEWLOC", "\x07\x08")});
  EXPECT_TRUE(fs::exists(copy_file()));
}

TEST_F(MenumergeTest, AnOversizeMenuIsRefusedWithItsOldRecordsIntact) {
  typical();
  // 25 items of long descriptions: the second description record would
  // pass 256 bytes.
  std::vector<ScfRecord> u = {{"BIG", menu("B", 'b', "Big", names("Q", 25))}};
  // Each description is 20 bytes long. Ten go into the first description record and 15 into the
  // second, which makes 2 + 15 * 20 + 1 = 303 bytes with the two leading bytes and the final 0.
  for (int i = 1; i <= 25; ++i) u.push_back({"Q" + std::to_string(i), program("S", 's', std::string(20, 'd'), "L")});
  update(u);
  install({{"BIG", menu("OLD", 'o', "Old big", {"Q1"})}, {"BIG", "\\\x03" + hb("x") + '\0'}});
  const Keyed before = installation();
  const Outcome r = run({"-d", "NEW"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("record length 303 too big, key=BIG\n"), std::string::npos) << r.err;
  // The size has to be checked before the old records of the key are deleted, or a refused menu
  // would leave BIG without them.
  EXPECT_EQ(installation().at("BIG"), before.at("BIG"));
  // The copy is removed on this failing path too, not just after a complete merge.
  EXPECT_FALSE(fs::exists(copy_file()));
}

TEST_F(MenumergeTest, OpeningFailuresAreReported) {
  typical();
  fs::rename(update_dir(), update_dir() + ".gone");
  Outcome r = run({"-d", "NEW"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("menumerge: Failed to open /UPDATE volume"), std::string::npos) << r.err;
  fs::rename(update_dir() + ".gone", update_dir());
  // Creates the installation's /SCF anew, so the /SYSMENU menu from typical() is gone. The record
  // installed next has the right key but begins with '[' and not '\', and is reported as if there
  // were none.
  run_tool("vurncall", "-u 3", "opvol 0 /SYSVOL\ndeletel 0 /SCF 2\ncreatel 0 0 0 /SCF 2 4 0x021714\n");
  install({{"/SYSMENU", program("S", 's', "not a menu", "")}});
  r = run({"-d", "NEW"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "menumerge: /SYSMENU record does not exist in 0:/SYSVOL:/SCF\n");
  EXPECT_FALSE(fs::exists(copy_file()));
}

// The copy and its removal are made in the program: a data root whose
// path holds blanks and ';' changes nothing.
TEST_F(MenumergeTest, ADataRootWithBlanksAndSemicolonsWorks) {
  typical();
  const std::string odd = sandbox_.path("data root; rm -rf x");
  // The tree is moved, not copied, so the run can find its data only through MOKALPATH.
  fs::rename(sandbox_.data(), odd);
  const Outcome r = run({"-d", "OXB 1.0.5"}, {}, odd);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::exists(odd + "/0.device/%update/%scf.dat"));
  EXPECT_FALSE(fs::exists(odd + "/0.device/%update/%scfcopy.dat"));
  // Moved back because installation() reads through the sandbox's usual data root.
  fs::rename(odd, sandbox_.data());
  EXPECT_EQ(installation().at("PAYROLL"),
            std::vector<std::string>{program("SECPAY", 'p', "Old payroll", "NEWLOC", "\x07\x08")});
}

// Killed at every host call, each key of the installation holds its old
// records, or its old and new ones; a second run completes the merge.
TEST_F(MenumergeTest, AMergeKilledAnywhereLosesNoKeyAndARerunCompletesIt) {
  install({
      {"/SYSMENU", menu("ROOT", 'r', "V1", {"PAY"})},
      {"PAY", program("SECPAY", 'p', "Old pay", "OLD")},
      {"M", menu("SECM", 'm', "Old M", {"PAY"})},
      {"M", "\\\x03" + hb("old") + '\0'},
      {"K", testsupport::pfk_record('x', 0, {{1, 1, "A"}})},
  });
  update({
      {"PAY", program("U", 'u', "New pay", "NEW")},
      {"M", menu("U", 'u', "New M", {"PAY", "NONE"})},
      {"K", testsupport::pfk_record('x', 1, {{2, 1, "B"}})},
  });
  const std::string sys = sandbox_.data() + "/0.device/%sysvol/%scf.dat", upd = update_dir() + "/%scf.dat";
  const std::string sys_image = testsupport::read_file(sys), upd_image = testsupport::read_file(upd);
  // Puts both files back byte for byte and removes a copy left by a killed run, so that each crash
  // point can start from the same state. Removing a file that does not exist is no error.
  auto restore = [&] {
    ASSERT_TRUE(testsupport::write_file(sys, sys_image));
    ASSERT_TRUE(testsupport::write_file(upd, upd_image));
    fs::remove(copy_file());
  };
  // `old` is taken before and `merged` after an undisturbed run; they are the two states a killed
  // run is measured against.
  const Keyed old = installation();
  ASSERT_EQ(run({"-d", "V2"}).status, 0);
  const Keyed merged = installation();
  long points = testsupport::for_each_program_crash_point(
      [&](const testsupport::Arming& arming) {
        return run({"-d", "V2"}, arming).status;
      },
      restore,
      [&](long n) {
        SCOPED_TRACE("killed at call " + std::to_string(n));
        const Keyed now = installation();
        for (const auto& [key, records] : old) {
          if (key == "/SYSMENU") continue;  // its description is rewritten in place
          ASSERT_TRUE(now.count(key)) << key;
          const std::vector<std::string>& have = now.at(key);
          // Looks for the wanted records among those present and allows others beside them, so a
          // key caught with old and new records together passes. For M, the old menu record with
          // only the new description record would fail, as neither set is whole.
          auto holds_all = [&](const std::vector<std::string>& wanted) {
            for (const std::string& w : wanted)
              if (std::find(have.begin(), have.end(), w) == have.end()) return false;
            return true;
          };
          EXPECT_TRUE(holds_all(records) || holds_all(merged.at(key))) << key;
        }
        // Runs unarmed on what the killed run left, without a restore in between, and must reach
        // the same records in the same order within each key as the undisturbed merge.
        EXPECT_EQ(run({"-d", "V2"}).status, 0);
        EXPECT_EQ(installation(), merged);
      });
  // Guards against a loop that hardly ran: with no crash points, none of the checks above would be
  // made and the test would still pass.
  EXPECT_GT(points, 20);
}

}  // namespace
