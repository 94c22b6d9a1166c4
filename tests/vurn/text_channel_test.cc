// Text file areas and text channels: the ".tfa.dir" index as creates,
// deletes and renames leave it, numbered host names, the statuses of the
// channel commands, locks between processes and the index after a crash.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/support/chan_fixture.h"
#include "tests/support/data_tree.h"
#include "vurn/client/cif_stubs.h"
#include "vurn/host/sys_io.h"
#include "vurn/l_vurncmd.h"
#include "vurn/l_vurnif.h"
#include "vurn/text/tfa_index.h"
#include "vurn/text/txtchan.h"

namespace {

namespace fs = std::filesystem;
using testsupport::FileBytes;
using testsupport::Peer;
using testsupport::status_text;
using testsupport::TextDocument;

// Fixture for one text file area in a fresh volume tree. The client calls answer 1 when they
// succeed and 0 when they do not, and leave their results in globals such as c_status, c_errcode,
// c_vol and c_tfa, so a test must look at these before its next call. The tests change the area
// through those calls, then compare it with what the host shows: index() for the raw index bytes,
// host_files() for the directory and live_entries() for the names the index gives.
class TextArea : public testsupport::SysvolTreeTest {
 protected:
  void SetUp() override {
    // The base makes the tree that sysvol_ stands for, so it has to run before the volume in it
    // can be opened.
    SysvolTreeTest::SetUp();
    ASSERT_EQ(cif_opvol(0, "/SYSVOL"), 1) << status_text();
    vol_ = c_vol;
  }
  // Makes the area (with documents) and opens it; its number.
  int open_area(const std::vector<TextDocument>& docs = {}) {
    // A second call in one test makes the area anew and points dir_ at it, as the crash test does
    // in each round.
    dir_ = sysvol_.tfa("BOOKS", docs);
    EXPECT_EQ(cif_opentfa(vol_, "BOOKS"), 1) << status_text();
    return c_tfa;
  }
  std::string index() const { return dir_ + "/.tfa.dir"; }
  // A set makes the comparison independent of the order in which the host lists a directory. The
  // index file itself is among the names, so expected sets include ".tfa.dir".
  std::set<std::string> host_files() const {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.insert(e.path().filename().string());
    return names;
  }
  // Live entries of the index: name -> host file, read as a second process
  // would (no library state).
  std::map<std::string, std::string> live_entries() const {
    // Keyed by document name: if the index held one name twice, the later entry would replace the
    // earlier one and only the size would tell.
    std::map<std::string, std::string> out;
    const int fd = ::open(index().c_str(), O_RDONLY);
    vurn::tfadir_header h;
    EXPECT_EQ(vurn::tfadir_read_header(fd, h), vurn::IndexResult::kOk);
    // Entries are reached through the chains, so a block on the free list adds nothing. The
    // callback makes no check for deleted entries itself; the map depends on the walk passing them
    // by.
    for (int chain = 0; chain < vurn::kTfadirChains; ++chain) {
      EXPECT_EQ(vurn::tfadir_walk_chain(fd, h, chain,
                                        [&](vurn::EntryPlace, const vurn::tfadir_entry& e) {
                                          // The name field has 20 bytes, and one more is needed
                                          // for the terminating zero.
                                          char name[21];
                                          e.name_cstr(name);
                                          // Zeroed first: an entry without a number passes an
                                          // empty string, and for a numbered one the fourth byte
                                          // ends the three copied digits.
                                          char digits[4] = {};
                                          if (e.numbered()) std::memcpy(digits, e.digits.data(), 3);
                                          // The host name is worked out from the document name and
                                          // the digits, the way a reader of the index has to find
                                          // the file. "Jan/Report" with "000" gives "jANrE000%".
                                          out[name] = vurn::txtchmng_host_name(name, digits);
                                          return true;
                                        }),
                vurn::IndexResult::kOk);
    }
    ::close(fd);
    return out;
  }
  // Number of the open volume, copied from c_vol at set-up. Opening the area needs it, and so do
  // the timestamp calls that address an area by name.
  int vol_ = 0;
  std::string dir_;
};

// Compares the whole index byte by byte, so a change in block allocation, entry layout or the
// order of creation shows here even if the documents could still be found.
TEST_F(TextArea, IndexBytesAfterCreatesDeletesAndRenames) {
  const int tfa = open_area();
  // Jan/Report is no host name: numbered; NOTES and Notes share a chain.
  for (const char* name : {"Jan/Report", "NOTES", "Notes", "Jan/Rest", "a", "b", "c"}) {
    // Type 7 is chosen to be visible: it is the 07 byte after the three digit bytes of each entry
    // in the dump. Channel 1 is closed after each create because the next one uses it again.
    ASSERT_EQ(cif_creatchan(1, tfa, 7, name, 0, 0), 1) << name << " " << status_text();
    ASSERT_EQ(cif_closchan(1), 1);
  }
  // Both names give the same five letters with their case swapped, "jANrE", so the number alone
  // keeps the files apart: Jan/Report came first and has 000, Jan/Rest has 001.
  EXPECT_TRUE(host_files().count("jANrE000%"));
  EXPECT_TRUE(host_files().count("jANrE001%"));
  ASSERT_EQ(cif_deletetfile(2, tfa, "Notes"), 1) << status_text();
  // Opened for writing, since a rename through a read channel fails with status 7.
  ASSERT_EQ(cif_openchan(1, 3, tfa, "Jan/Rest", 0, nullptr), 1) << status_text();
  ASSERT_EQ(cif_renchan(3, "Summary"), 1) << status_text();
  ASSERT_EQ(cif_closchan(3), 1);
  // Case is swapped in plain names too: NOTES is "notes" and a is "A". The rename moved jANrE001%
  // to sUMMARY, and Notes's file went with its entry.
  EXPECT_EQ(host_files(), (std::set<std::string>{".tfa.dir", "jANrE000%", "notes", "A", "B", "C", "sUMMARY"}));
  // Seven blocks: Jan/Report and Jan/Rest (deleted in place) share block 1;
  // Notes's block 3 went to the free list and came back for Summary.
  EXPECT_EQ(FileBytes(index()).dump(0, FileBytes(index()).size()),
            "00000000  07 00 00 00 02 00 00 00 05 00 00 00 00 00 00 00 |................|\n"
            "00000010  03 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 |................|\n"
            "00000020  00 00 00 00 00 00 00 00 04 00 01 00 00 00 06 00 |................|\n"
            "00000030  00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 |................|\n"
            "*\n"
            "00000080  00 00 00 00 ca e1 ee af d2 e5 f0 ef f2 74 00 00 |.............t..|\n"
            "00000090  00 00 00 00 00 00 00 00 30 30 30 07 00 00 00 00 |........000.....|\n"
            "000000a0  00 00 ca e1 ee af d2 e5 f3 74 00 00 00 00 00 00 |.........t......|\n"
            "000000b0  00 00 00 00 00 00 30 30 31 07 00 00 00 00 01 00 |......001.......|\n"
            "000000c0  00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 |................|\n"
            "*\n"
            "00000100  00 00 00 00 ce cf d4 c5 53 00 00 00 00 00 00 00 |........S.......|\n"
            "00000110  00 00 00 00 00 00 00 00 00 00 00 07 00 00 00 00 |................|\n"
            "00000120  00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 |................|\n"
            "*\n"
            "00000180  00 00 00 00 d3 f5 ed ed e1 f2 79 00 00 00 00 00 |..........y.....|\n"
            "00000190  00 00 00 00 00 00 00 00 00 00 00 07 00 00 00 00 |................|\n"
            "000001a0  00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 |................|\n"
            "*\n"
            "00000200  00 00 00 00 61 00 00 00 00 00 00 00 00 00 00 00 |....a...........|\n"
            "00000210  00 00 00 00 00 00 00 00 00 00 00 07 00 00 00 00 |................|\n"
            "00000220  00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 |................|\n"
            "*\n"
            "00000280  00 00 00 00 62 00 00 00 00 00 00 00 00 00 00 00 |....b...........|\n"
            "00000290  00 00 00 00 00 00 00 00 00 00 00 07 00 00 00 00 |................|\n"
            "000002a0  00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 |................|\n"
            "*\n"
            "00000300  00 00 00 00 63 00 00 00 00 00 00 00 00 00 00 00 |....c...........|\n"
            "00000310  00 00 00 00 00 00 00 00 00 00 00 07 00 00 00 00 |................|\n"
            "00000320  00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 |................|\n"
            "*\n");
}

// Runs the refusals as a table against one fixed state: channel 9 reads PLAIN, and nothing else is
// open. The rows share that state, so a call that succeeded by mistake could change the result of
// the rows after it.
TEST_F(TextArea, CommandStatuses) {
  const int tfa = open_area({{.name = "PLAIN", .type = 3}, {.name = "SEVEN", .type = 4, .converted = true}});
  ASSERT_EQ(cif_openchan(0, 9, tfa, "PLAIN", 0, nullptr), 1) << status_text();
  EXPECT_EQ(c_eltype, 3);
  // The calls are lambdas without captures so that they convert to plain function pointers; the
  // area number, known only at run time, comes in as the argument.
  struct Case {
    const char* what;
    int (*call)(int tfa);
    int status, errcode;
  };
  // The state decides several rows. SEVEN is converted and of type 4, so block mode or type 5
  // gives 14. PLAIN is already open on channel 9, so a second open in this process gives 3 even
  // for reading, though readers in different processes may share. Channel 9 is a read channel, so
  // changing the document through it gives 7.
  const Case cases[] = {
      {"open TFA 254", [](int) { return cif_openchan(0, 1, 254, "PLAIN", 0, nullptr); }, 7, 0},
      {"open TFA not held", [](int t) { return cif_openchan(0, 1, t + 1, "PLAIN", 0, nullptr); }, 1, 0},
      {"open negative channel", [](int t) { return cif_openchan(0, -1, t, "PLAIN", 0, nullptr); }, 13, 0},
      {"open open channel", [](int t) { return cif_openchan(0, 9, t, "SEVEN", 0, nullptr); }, 12, 0},
      {"open unprintable name", [](int t) { return cif_openchan(0, 1, t, "A\tB", 0, nullptr); }, 16, 0},
      {"open missing", [](int t) { return cif_openchan(0, 1, t, "NONE", 0, nullptr); }, 2, 0},
      {"open converted in block mode", [](int t) { return cif_openchan(0, 1, t, "SEVEN", 1, nullptr); }, 14, 0},
      {"open twice in one process", [](int t) { return cif_openchan(0, 1, t, "PLAIN", 0, nullptr); }, 3, 0},
      {"create converted in block mode", [](int t) { return cif_creatchan(1, t, 0, "X", 1, 1); }, -2, VE_NOT_PERMITTED},
      {"create type 100", [](int t) { return cif_creatchan(1, t, 100, "X", 0, 0); }, 16, 0},
      {"create conversion 2", [](int t) { return cif_creatchan(1, t, 1, "X", 2, 0); }, -2, VE_NOT_PERMITTED},
      {"create numbered converted", [](int t) { return cif_creatchan(1, t, 1, "A/B", 1, 0); }, 16, 0},
      {"create with another type", [](int t) { return cif_creatchan(1, t, 5, "SEVEN", 1, 0); }, 14, 0},
      {"create open in this process", [](int t) { return cif_creatchan(1, t, 3, "PLAIN", 0, 0); }, 3, 0},
      {"close channel 256", [](int) { return cif_closchan(256); }, -2, VE_TXTCHAN_RANGE},
      {"close closed channel", [](int) { return cif_closchan(8); }, 6, 0},
      {"delete read channel", [](int) { return cif_delchan(9); }, 7, 0},
      {"rename read channel", [](int) { return cif_renchan(9, "NEW"); }, 7, 0},
      {"truncate read channel", [](int) { return cif_eofchan(9); }, 7, 0},
      {"wind closed channel", [](int) { return cif_windchan(8); }, 6, 0},
      {"type option 2", [](int) { return cif_chtxttyp(2, 9, 1); }, -2, VE_BAD_OPTION},
      {"type set on read channel", [](int) { return cif_chtxttyp(1, 9, 1); }, 7, 0},
      {"clalchan option 2", [](int) { return cif_clalchan(2); }, -2, VE_BAD_OPTION},
      {"find in TFA 254", [](int) { return cif_findtfile(254, "PLAIN", nullptr, nullptr, nullptr); }, 13, 0},
      {"find missing", [](int t) { return cif_findtfile(t, "NONE", nullptr, nullptr, nullptr); }, 2, 0},
      {"timestamp kind 2", [](int t) { return cif_timestamp(0, 2, 0, t, "PLAIN", 0); }, -2, VE_NOT_PERMITTED},
      {"timestamp of closed channel", [](int t) { return cif_timestamp(0, 1, 8, t, nullptr, 0); }, -2, VE_TXTCHAN_CLOSED},
      {"gettftype of closed channel", [](int) { return cif_gettftype(8, nullptr); }, -2, VE_FILE_CLOSED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.call(tfa), 0);
    EXPECT_EQ(c_status, c.status);
    // Status -2 means that the detail is in c_errcode. For other statuses the table's 0 is a
    // filler and is not compared.
    if (c.status == -2) {
      EXPECT_EQ(c_errcode, c.errcode);
    }
  }
  EXPECT_EQ(cif_closchan(1), 0);  // no failing command left a channel behind
  EXPECT_EQ(c_status, 6);
}

// A create that finds the document answers 0 with status 4, yet the channel is open and usable:
// the read below goes through it. A caller must not take this 0 for a channel left closed.
TEST_F(TextArea, CreatingAgainOpensTheDocumentWithItsContents) {
  const int tfa = open_area({{.name = "MEMO", .type = 2, .content = "kept"}});
  EXPECT_EQ(cif_creatchan(4, tfa, 2, "MEMO", 0, 0), 0);
  EXPECT_EQ(c_status, 4);
  char buffer[256];
  // A terminator list ends with 0xFF, so this one is empty and the read takes exactly the 4 bytes
  // asked for.
  const std::uint8_t fixed[] = {0xFF};
  EXPECT_EQ(cif_readchan(4, 4, fixed, buffer), 1) << status_text();
  EXPECT_EQ(std::string(buffer, 4), "kept");
  // Start values that no found document would have, so an output left unset fails the check on the
  // type.
  int type = -1, time = -1;
  char path[4096];
  ASSERT_EQ(cif_findtfile(tfa, "MEMO", path, &type, &time), 1);
  EXPECT_EQ(std::string(path), dir_ + "/memo");
  EXPECT_EQ(type, 2);
}

// The area is writable by the whole group: a member may put a link, a pipe
// or a file of its own where a document's host file goes, to make another
// user (here root) write a document's text into a file elsewhere, change its
// mode, or wait for ever. None of them is used: each open fails at once
// with status 3, and nothing outside changes. A member's real document
// (in the area's group) is still opened.
TEST_F(TextArea, PlantedLinksPipesAndOthersFilesAreNeverUsed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as a second user of the group";
  constexpr gid_t kGroup = 64500;    // the installation's group
  constexpr uid_t kMember = 64501;   // a second user in it
  constexpr gid_t kPrivate = 64502;  // that user's group of its own
  // These three exist in the index, so the opens reach their host files by way of a real entry.
  // The NEW names used further down have no entry and go through the create path.
  const int tfa = open_area({{.name = "LINKED", .content = "doc"},
                             {.name = "PIPED", .content = "doc"},
                             {.name = "SHARED", .content = "theirs"}});
  ASSERT_EQ(::chown(dir_.c_str(), 0, kGroup), 0);
  // Write permission for the group without the sticky bit lets a member unlink files that root
  // owns, which the planting below relies on.
  ASSERT_EQ(::chmod(dir_.c_str(), 0770), 0);
  // The member may pass through the sandbox down to the area.
  const fs::path top = fs::path(sandbox_.path("")).parent_path();
  // Each parent's path is shorter than its child's, so comparing lengths ends the climb once it
  // has passed the top directory. Search permission alone is added; the directories do not become
  // readable.
  for (fs::path p = fs::path(dir_).parent_path(); p.string().size() >= top.string().size(); p = p.parent_path())
    fs::permissions(p, fs::perms::others_exec, fs::perm_options::add);
  const std::string outside = sandbox_.path("outside");
  ASSERT_TRUE(testsupport::write_file(outside, "secret"));
  ASSERT_EQ(::chmod(outside.c_str(), 0600), 0);

  // The member plants, as itself.
  const std::string dir = dir_;
  // A separate process, because the change of user cannot be undone. It makes host calls only and
  // leaves by _exit, so neither the fixture's clean-up nor the test framework's ending runs twice.
  const pid_t member = ::fork();
  if (member == 0) {
    const gid_t groups[] = {kGroup};
    // Groups go first and the user last: once the user id is no longer root, the process may not
    // set its groups. The private group becomes the primary one, so the files it makes do not
    // belong to the area's group.
    bool ok = ::setgroups(1, groups) == 0 && ::setresgid(kPrivate, kPrivate, kPrivate) == 0 &&
              ::setresuid(kMember, kMember, kMember) == 0;
    // The && chain stops at the first failure, and the exit code then tells the parent, so the
    // checks do not run against a half-made setting.
    ok = ok && ::unlink((dir + "/linked").c_str()) == 0 && ::symlink(outside.c_str(), (dir + "/linked").c_str()) == 0;
    ok = ok && ::unlink((dir + "/piped").c_str()) == 0 && ::mkfifo((dir + "/piped").c_str(), 0666) == 0;
    ok = ok && ::symlink(outside.c_str(), (dir + "/newlink").c_str()) == 0;
    ok = ok && ::mkfifo((dir + "/newfifo").c_str(), 0666) == 0;
    const int mine = ::open((dir + "/newfile").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    // The explicit mode change removes the effect of the umask, so that the 0644 checked later is
    // exact.
    ok = ok && mine >= 0 && ::write(mine, "theirs", 6) == 6 && ::fchmod(mine, 0644) == 0;
    ::_exit(ok ? 0 : 1);
  }
  int status = -1;
  ASSERT_EQ(::waitpid(member, &status, 0), member);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "planting as the member";
  // The member's own document, in the area's group.
  ASSERT_EQ(::chown((dir_ + "/shared").c_str(), kMember, kGroup), 0);

  // Each planted link and pipe is tried for reading, writing or creating. A pipe opened without a
  // partner would normally block, so a wrong open shows as a hang rather than a failed check.
  const struct {
    const char* what;
    int (*open)(int tfa);
  } refused[] = {
      {"a link for writing", [](int t) { return cif_openchan(1, 1, t, "LINKED", 0, nullptr); }},
      {"a link for reading", [](int t) { return cif_openchan(0, 1, t, "LINKED", 0, nullptr); }},
      {"a pipe for reading", [](int t) { return cif_openchan(0, 1, t, "PIPED", 0, nullptr); }},
      {"a pipe for writing", [](int t) { return cif_openchan(1, 1, t, "PIPED", 0, nullptr); }},
      {"a link to create", [](int t) { return cif_creatchan(1, t, 0, "NEWLINK", 0, 0); }},
      {"a pipe to create", [](int t) { return cif_creatchan(1, t, 0, "NEWFIFO", 0, 0); }},
      {"another user's file to create", [](int t) { return cif_creatchan(1, t, 0, "NEWFILE", 0, 0); }},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.open(tfa), 0);
    EXPECT_EQ(c_status, 3);
    (void)cif_closchan(1);
  }
  EXPECT_EQ(testsupport::read_file(outside), "secret");
  struct stat st {};
  ASSERT_EQ(::stat(outside.c_str(), &st), 0);
  // The mask keeps the permission bits with setuid, setgid and sticky, and drops the file type.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // lstat looks at the directory entry itself; stat would follow a link and describe its target.
  ASSERT_EQ(::lstat((dir_ + "/newfile").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u) << "no mode change on another user's file";
  EXPECT_EQ(testsupport::read_file(dir_ + "/newfile"), "theirs");
  ASSERT_EQ(::lstat((dir_ + "/newfifo").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_TRUE(fs::is_symlink(dir_ + "/newlink"));
  // A refused create must also take back, or not make, its index entry; otherwise the name would
  // lead to the planted file from then on.
  const auto entries = live_entries();
  for (const char* name : {"NEWLINK", "NEWFIFO", "NEWFILE"}) EXPECT_EQ(entries.count(name), 0u) << name;

  // Shows that ownership by another user is not what is refused: SHARED belongs to the member too,
  // but is in the area's group.
  ASSERT_EQ(cif_openchan(1, 2, tfa, "SHARED", 0, nullptr), 1) << status_text();
  EXPECT_EQ(cif_closchan(2), 1);
}

// The documents' names decide their host files; none reaches the index, a
// directory or another area.
TEST_F(TextArea, HostNamesStayInsideTheArea) {
  // The plain form of some names would be dangerous: ".TFA.DIR" with its case swapped is the
  // index, and ".." is the parent directory. Both therefore get a number, as does a name with a
  // slash, which is dropped: "../../x" becomes "....X000%". "ok_name.1" needs none and just has
  // its case swapped.
  const int tfa = open_area();
  const struct {
    const char* name;
    const char* host;
  } cases[] = {
      {"Jan/Report", "jANrE000%"}, {"Jan/Reply", "jANrE001%"}, {".TFA.DIR", ".tfa.000%"},
      {"..", "..000%"},            {"../../x", "....X000%"},      {"%%%", "mkl000%"},
      {"ok_name.1", "OK_NAME.1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(cif_creatchan(1, tfa, 0, c.name, 0, 0), 1) << status_text();
    ASSERT_EQ(cif_closchan(1), 1);
    EXPECT_TRUE(fs::is_regular_file(dir_ + "/" + c.host));
    // The index has to lead to the same file that the create made, or the document could not be
    // found again.
    EXPECT_EQ(live_entries()[c.name], c.host);
  }
  // The documents all stay open to view together, so no later name replaced an earlier one.
  EXPECT_EQ(live_entries().size(), std::size(cases));
}

TEST_F(TextArea, EmptiedBlockIsReusedByAnyChain) {
  const int tfa = open_area({{.name = "ONE"}, {.name = "TWO"}});
  ASSERT_EQ(cif_deletetfile(1, tfa, "ONE"), 1) << status_text();
  EXPECT_EQ(FileBytes(index()).le16(48), 1);  // block 1 heads the free list
  // The count is the header and two blocks. Freeing a block does not lower it, as the file keeps
  // its length.
  EXPECT_EQ(FileBytes(index()).le16(0), 3);
  ASSERT_EQ(cif_createtfile(1, tfa, 0, "THREE", nullptr), 1) << status_text();
  EXPECT_EQ(FileBytes(index()).le16(48), 0);
  // Still 3: the new entry took the freed block instead of making the file longer.
  EXPECT_EQ(FileBytes(index()).le16(0), 3);
  EXPECT_EQ(live_entries(), (std::map<std::string, std::string>{{"THREE", "three"}, {"TWO", "two"}}));
  EXPECT_EQ(host_files(), (std::set<std::string>{".tfa.dir", "three", "two"}));
}

TEST_F(TextArea, RenameOntoAnExistingNameChangesNothing) {
  const int tfa = open_area({{.name = "A", .content = "a"}, {.name = "B", .content = "b"}});
  // The whole index is kept as text, so that even a changed link or mark in it would be seen.
  const std::string before = FileBytes(index()).dump(0, FileBytes(index()).size());
  ASSERT_EQ(cif_openchan(1, 1, tfa, "A", 0, nullptr), 1);
  EXPECT_EQ(cif_renchan(1, "B"), 0);
  EXPECT_EQ(c_status, 4);
  EXPECT_EQ(FileBytes(index()).dump(0, FileBytes(index()).size()), before);
  // A real rename keeps the channel on the same file, still writable.
  ASSERT_EQ(cif_renchan(1, "C"), 1) << status_text();
  char text[] = "z";
  // 0xFF as the terminator adds no byte, so the file holds just "z". It is read before the channel
  // is closed, so the write must already have reached the host file under its new name.
  ASSERT_EQ(cif_writchan(1, 1, 0xFF, text), 1);
  EXPECT_EQ(testsupport::read_file(dir_ + "/c"), "z");
  EXPECT_EQ(host_files(), (std::set<std::string>{".tfa.dir", "b", "c"}));
}

TEST_F(TextArea, TypeAndTimestamps) {
  const int tfa = open_area({{.name = "DOC", .type = 5, .converted = true}});
  ASSERT_EQ(cif_openchan(1, 2, tfa, "DOC", 0, nullptr), 1);
  // The first argument 1 sets the type, here to 9, on channel 2; that needs the write channel
  // opened above.
  ASSERT_EQ(cif_chtxttyp(1, 2, 9), 1) << status_text();
  int type = 0, time = 0;
  ASSERT_EQ(cif_gettftype(2, &type), 1);
  // Not the type number: the answer is 1 although 9 was just set.
  EXPECT_EQ(type, 1);
  ASSERT_EQ(cif_timestamp(1, 1, 2, tfa, nullptr, 123456), 1) << status_text();
  ASSERT_EQ(cif_findtfile(tfa, "DOC", nullptr, &type, &time), 1);
  // The conversion mark is the high bit of the stored byte: 0x80 + 9 = 0x89. Setting a new type
  // must leave it, or the text would be read as plain.
  EXPECT_EQ(type, 0x89);  // the conversion mark stays
  EXPECT_EQ(time, 123456);
  // Kind 0 stamps the area itself, so the volume number stands where a document's stamp takes the
  // area number.
  ASSERT_EQ(cif_timestamp(1, 0, 0, vol_, "BOOKS", 777), 1) << status_text();
  // 777 is 0x0309, stored low byte first in the header's four bytes at offset 50, directly after
  // the free list head.
  EXPECT_EQ(FileBytes(index()).hex(50, 4), "09 03 00 00");
  ASSERT_EQ(cif_timestamp(0, 0, 0, vol_, "BOOKS", 0), 1);
  EXPECT_EQ(c_rec, 777);
  EXPECT_EQ(cif_timestamp(0, 0, 0, vol_, "NOAREA", 0), 0);
  EXPECT_EQ(c_status, 2);
}

// One writer or several readers, across processes.
TEST_F(TextArea, DocumentLocksBetweenProcesses) {
  const int tfa = open_area({{.name = "SHARED", .content = "x"}});
  ASSERT_EQ(cif_openchan(0, 1, tfa, "SHARED", 0, nullptr), 1);
  Peer other([&](Peer& me) {
    // A process of its own: logged on afresh, holding the area itself.
    ASSERT_EQ(c_init(0), 1);
    ASSERT_EQ(cif_opvol(0, "/SYSVOL"), 1);
    ASSERT_EQ(cif_opentfa(c_vol, "BOOKS"), 1);
    // The area number captured from the first process is used below, so both must have been given
    // the same one.
    ASSERT_EQ(c_tfa, tfa);
    EXPECT_EQ(cif_openchan(1, 1, tfa, "SHARED", 0, nullptr), 0);  // a reader is there
    EXPECT_EQ(c_status, 3);
    EXPECT_EQ(cif_openchan(0, 2, tfa, "SHARED", 0, nullptr), 1);  // readers share
    EXPECT_EQ(cif_closchan(2), 1);
    // The two processes move in turns: this lets the first one close its reader, and the wait
    // holds back the second write attempt until it has.
    me.signal();
    me.wait();
    EXPECT_EQ(cif_openchan(1, 1, tfa, "SHARED", 0, nullptr), 1);  // now alone
    me.signal();
    // Keeps the process, and with it the writer's lock, alive until the other side has tried to
    // read.
    me.wait();
  });
  ASSERT_TRUE(other.wait());
  ASSERT_EQ(cif_closchan(1), 1);
  other.signal();
  ASSERT_TRUE(other.wait());
  EXPECT_EQ(cif_openchan(0, 1, tfa, "SHARED", 0, nullptr), 0);  // the writer holds it
  EXPECT_EQ(c_status, 3);
  // Sent only after the refused open, since the peer ends on it and its lock goes with it.
  other.signal();
  EXPECT_EQ(other.join(), 0);
}

// A process killed at each host call of a create, rename and delete in turn:
// the index left behind always reads, and every live entry has its file.
TEST_F(TextArea, KilledAtAnyHostCallLeavesAConsistentIndex) {
  const std::vector<TextDocument> start = {{.name = "KEEP", .content = "k"}, {.name = "OLD", .content = "o"},
                                           {.name = "GONE", .content = "g"}};
  int finished = 0;
  // The kill point moves on by one host call per round. Once n is past the last call, the child
  // completes; three complete rounds in succession end the loop, and 200 bounds it if that does
  // not happen.
  for (long n = 1; n < 200 && finished < 3; ++n) {
    SCOPED_TRACE("killed at host call " + std::to_string(n));
    // Every round starts from the same three documents, so what an earlier kill left behind cannot
    // affect it.
    fs::remove_all(sysvol_.dir() + "/books.tfa");
    const int tfa = open_area(start);
    const pid_t child = ::fork();
    if (child == 0) {
      // Set in the child alone, so the count begins at its create and the parent's own host calls
      // are not affected. The child inherits the open volume and area and needs no new logon.
      vurn::sys_kill_nth(n);
      bool ok = cif_creatchan(1, tfa, 0, "Jan/New", 0, 0) == 1 && cif_closchan(1) == 1 &&
                cif_openchan(1, 2, tfa, "OLD", 0, nullptr) == 1 && cif_renchan(2, "Old/Renamed") == 1 &&
                cif_closchan(2) == 1 && cif_deletetfile(3, tfa, "GONE") == 1;
      ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    if (WIFEXITED(status)) {
      ASSERT_EQ(WEXITSTATUS(status), 0);
      ++finished;
    } else {
      ASSERT_EQ(WTERMSIG(status), SIGKILL);
      // A kill after a complete round starts the count again, so the three have to be consecutive.
      finished = 0;
    }
    const auto live = live_entries();
    // Checked in one direction: a live entry needs its file, but a host file without an entry is
    // accepted, as a kill between the two steps can leave one.
    for (const auto& [name, host] : live) EXPECT_TRUE(fs::exists(dir_ + "/" + host)) << name;
    EXPECT_TRUE(live.count("KEEP"));
    // The rename may have been cut short on either side, but the document must be found under one
    // of its names. GONE is not checked, since both outcomes are valid for it.
    EXPECT_TRUE(live.count("OLD") || live.count("Old/Renamed"));
    // The library itself still opens what the index names.
    EXPECT_EQ(cif_openchan(0, 5, tfa, "KEEP", 0, nullptr), 1) << status_text();
    EXPECT_EQ(cif_closchan(5), 1);
    if (finished > 0) {
      // After a complete run the result is exact: the new document, the untouched one and the
      // renamed one, with OLD and GONE no longer live.
      EXPECT_EQ(live, (std::map<std::string, std::string>{
                          {"Jan/New", "jANnE000%"}, {"KEEP", "keep"}, {"Old/Renamed", "oLDrE000%"}}));
    }
  }
  // Without this, a loop that reached its bound with each child killed would pass and the final
  // state would not have been compared.
  EXPECT_GT(finished, 0);
}

}  // namespace
