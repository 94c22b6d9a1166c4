// areafix on a pseudo-terminal, with the mask, help and messages the build
// compiled: missing host files made again, orphans deleted, adopted or left,
// the escape levels, the start-up failures; and adoption killed at every
// host call.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/crash_points.h"
#include "tests/support/data_tree.h"
#include "tests/support/pty_driver.h"
#include "tests/tools/toolkit_tools_fixture.h"
#include "tools/areafix/area_repair.h"
#include "vurn/format/tree_modes.h"

namespace tooltest {
namespace {

namespace fs = std::filesystem;
using testsupport::ScreenOptions;
using testsupport::ScreenProgram;
using testsupport::TermModel;

constexpr const char* kBackspace = "\b";
constexpr const char* kEsc = "\x1b";
constexpr const char* kCtrlX = "\x18";
// The crash test recognises the orphan by these bytes whatever its name is at the time, so they
// must differ from what the area's own documents hold.
const std::string kOrphanBytes = "bytes of a host file the index forgot\n";

std::string areafix_path() { return MOKAL_BINARY_DIR "/tools/areafix/areafix"; }

class Areafix : public ToolkitToolsTest {
 protected:
  // The base set-up runs first and the compiled files are installed after it.
  // StartUpFailuresNameTheFile takes them away again to provoke its failures.
  void SetUp() override {
    ToolkitToolsTest::SetUp();
    install_compiled_tio();
  }

  // The area BOOKS of volume /AREAS on device 3, with two documents.
  std::string make_area() {
    // CHAP1 and CHAP2 get different types, so that documents() can show a type that was lost or
    // exchanged. Their host files are chap1 and chap2, in small letters.
    dir_ = testsupport::DataTree(sandbox_.data())
               .volume(3, "/AREAS")
               .tfa("BOOKS", {{"CHAP1", 1, false, "one\n"}, {"CHAP2", 2, false, "two\n"}});
    return dir_;
  }
  // Takes the host spelling, not the document's name: CHAP2 is host("chap2"), and the index itself
  // is host(".tfa.dir"). It needs make_area() to have run, because dir_ is empty before that.
  std::string host(const std::string& name) const { return dir_ + "/" + name; }

  // Returns only after the first question is on the screen, so keys a test types next meet a form
  // that is ready for them. The checks are EXPECT because ASSERT cannot be used in a function that
  // returns a value.
  std::unique_ptr<ScreenProgram> start() {
    ScreenOptions options;
    options.terminfo_dir = sandbox_.root();
    auto p = std::make_unique<ScreenProgram>(std::vector<std::string>{areafix_path()}, options);
    EXPECT_TRUE(p->started());
    EXPECT_TRUE(shows(*p, "Text file area :"));
    return p;
  }
  // The program draws its screen in a process of its own, so a test waits here for a text before
  // it looks at p.live() directly. A direct look without such a wait could see a half-drawn
  // screen.
  static bool shows(ScreenProgram& p, const std::string& text) {
    return p.wait_for([&](const TermModel& t) { return t.contains(text); });
  }
  // Answers the area question: BOOKS on /AREAS, the device as typed.
  static void open_books(ScreenProgram& p, const std::string& device = "3") {
    // Each \r ends one field. With an empty device the last field gets a bare Enter, which leaves
    // it to areafix to find the device.
    p.type("BOOKS\r/AREAS\r" + device + "\r");
  }
  static bool done(ScreenProgram& p) { return shows(p, "*** DONE ***"); }

  // The area's documents as the library finds them: name -> type.
  std::map<std::string, int> documents() {
    // Opens the volume, the area and then the area's directory on channel 12, and closes them in
    // the reverse order. The numbers come back in the globals c_vol and c_tfa, so each is copied
    // before another call can change it.
    std::map<std::string, int> out;
    EXPECT_EQ(cif_opvol(3, "/AREAS"), 1);
    const int vol = c_vol;
    EXPECT_EQ(cif_opentfa(vol, "BOOKS"), 1);
    const int tfa = c_tfa;
    EXPECT_EQ(cif_doptfa(12, tfa), 1);
    char record[16];
    // The search starts at record 0 and goes on from c_rec, the record just found, while c_key
    // holds that record's name. A result other than 1 ends the walk.
    for (int rec = 0; cif_rdkeytfadir(12, rec, "", record) == 1; rec = c_rec) {
      // Stays -1 if the lookup by name fails, so an entry that can be walked to but not found also
      // spoils a comparison of the whole map.
      int type = -1;
      EXPECT_EQ(cif_findtfile(tfa, c_key, nullptr, &type, nullptr), 1);
      out[c_key] = type;
    }
    (void)cif_close(12);
    (void)cif_clostfa(tfa);
    (void)cif_clvol(vol);
    return out;
  }
  // Names of the area directory's entries starting with "%%%".
  std::vector<std::string> aside_names() const {
    // An adoption gives the orphan such a name for a time. An empty list therefore shows that no
    // adoption was left half done.
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_))
      if (e.path().filename().string().rfind("%%%", 0) == 0) out.push_back(e.path().filename().string());
    return out;
  }

  std::string dir_;
};

// A missing host file is made empty, with the whole mode the library gives
// documents (the locking bit too), so the tree checker finds nothing wrong
// with it; the fixture's own document, made without that bit, shows that
// the checker looked.
TEST_F(Areafix, MissingHostFilesAreMadeEmpty) {
  make_area();
  // The file goes but its index entry stays, which is the mismatch to be repaired. CHAP1 is left
  // whole to show that a file already present is not emptied.
  ASSERT_TRUE(fs::remove(host("chap2")));
  auto p = start();
  open_books(*p);
  ASSERT_TRUE(done(*p));
  struct stat st {};
  // lstat does not follow a symbolic link, so a link put in the document's place would fail the
  // regular file check.
  ASSERT_EQ(::lstat(host("chap2").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_size, 0);
  // The mask 07777 takes in the set-id and sticky bits as well as the permissions. With 0777 a
  // missing locking bit would go unnoticed.
  EXPECT_EQ(st.st_mode & 07777, vurn::kDocumentMode);
  EXPECT_EQ(testsupport::read_file(host("chap1")), "one\n");
  p->type("\r");
  EXPECT_EQ(p->wait_exit(), 0);
  EXPECT_EQ(volumes_in_use(), 1);

  const Outcome checked = run_program(MOKAL_BINARY_DIR "/tools/mokalpath/mokalpath", "mokalpath", {"-p"});
  EXPECT_EQ(checked.status, 0) << checked.err;
  EXPECT_NE(checked.out.find("Incorrect permissions/locking:  " + host("chap1") + "\n"), std::string::npos)
      << checked.out;
  EXPECT_EQ(checked.out.find(host("chap2")), std::string::npos) << checked.out;
}

TEST_F(Areafix, AnAdoptedOrphanKeepsItsBytesUnderTheNewName) {
  make_area();
  // Written straight into the directory, so the index has no entry for it and areafix must take it
  // for an orphan.
  ASSERT_TRUE(testsupport::write_file(host("stray"), kOrphanBytes));
  struct stat before {};
  // The inode number is kept for the end of the test. If x has the same one, the file was given a
  // new name and its bytes were not copied into a new file.
  ASSERT_EQ(::lstat(host("stray").c_str(), &before), 0);
  auto p = start();
  open_books(*p);
  ASSERT_TRUE(shows(*p, "D = delete it, A = add it as a text file, I = leave it : I"));
  EXPECT_EQ(p->live().row(10).substr(0, 47), "This host file is not in the index of the area:");
  EXPECT_EQ(p->live().text(12, 5, host("stray").size()), host("stray"));
  // A small a is typed here and a capital D in the next test, so the two together show that the
  // case of the answer does not matter.
  p->type(std::string(kBackspace) + "a\r");
  ASSERT_TRUE(shows(*p, "Name of the new text file :"));
  // A name the index holds already is asked again.
  p->type("CHAP1\r");
  p->type("X\r");
  ASSERT_TRUE(shows(*p, "Text file type (0 - 99) :"));
  p->type("5\r");
  ASSERT_TRUE(done(*p));
  p->type("\r");
  EXPECT_EQ(p->wait_exit(), 0);

  // The whole map is compared, so it also shows that CHAP1 kept its type 1 after its name was
  // tried for the orphan.
  EXPECT_EQ(documents(), (std::map<std::string, int>{{"CHAP1", 1}, {"CHAP2", 2}, {"X", 5}}));
  struct stat after {};
  ASSERT_EQ(::lstat(host("x").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  // One link means that neither the old name nor a temporary one still leads to the file.
  EXPECT_EQ(after.st_nlink, 1u);
  EXPECT_EQ(testsupport::read_file(host("x")), kOrphanBytes);
  EXPECT_EQ(testsupport::read_file(host("chap1")), "one\n");
  EXPECT_FALSE(fs::exists(host("stray")));
  EXPECT_TRUE(aside_names().empty());
}

TEST_F(Areafix, OrphansAreDeletedOrLeftAndLinksNeverOffered) {
  make_area();
  ASSERT_TRUE(testsupport::write_file(host("gone"), "delete me"));
  ASSERT_TRUE(testsupport::write_file(sandbox_.path("outside"), "not the area's"));
  fs::create_symlink(sandbox_.path("outside"), host("link"));
  // A blocking open of this pipe would wait for a partner that never comes, and the wait for the
  // final screen below would then fail.
  ASSERT_EQ(::mkfifo(host("pipe").c_str(), 0660), 0);
  auto p = start();
  open_books(*p);
  ASSERT_TRUE(shows(*p, host("gone")));
  p->type(std::string(kBackspace) + "D\r");
  // One answer is enough to reach the end although three strange names lie in the directory, so
  // only the plain file was asked about.
  ASSERT_TRUE(done(*p));
  EXPECT_FALSE(p->live().contains(host("link")));
  p->type("\r");
  EXPECT_EQ(p->wait_exit(), 0);
  EXPECT_FALSE(fs::exists(host("gone")));
  EXPECT_TRUE(fs::is_symlink(host("link")));
  EXPECT_EQ(testsupport::read_file(sandbox_.path("outside")), "not the area's");

  // Left alone (Enter takes the default I), the orphan stays.
  ASSERT_TRUE(testsupport::write_file(host("kept"), "keep me"));
  // The link and the pipe are still there in this second run, and again a single answer has to
  // finish it.
  auto again = start();
  open_books(*again);
  ASSERT_TRUE(shows(*again, host("kept")));
  again->type("\r");
  ASSERT_TRUE(done(*again));
  again->type("\r");
  EXPECT_EQ(again->wait_exit(), 0);
  EXPECT_EQ(testsupport::read_file(host("kept")), "keep me");
  EXPECT_EQ(documents().size(), 2u);
}

// A second name of another user's file, in the index's place or as an
// orphan, is reported and left alone: never offered, deleted or adopted.
TEST_F(Areafix, FilesWithNamesElsewhereAreReportedAndLeftAlone) {
  make_area();
  const std::string outside = sandbox_.path("outside");
  ASSERT_TRUE(testsupport::write_file(outside, "not the area's"));
  ASSERT_EQ(::chmod(outside.c_str(), 0600), 0);
  // A hard link looks like any regular file; only its count of two names tells that it also lives
  // elsewhere.
  ASSERT_EQ(::link(outside.c_str(), host("second").c_str()), 0);
  auto p = start();
  open_books(*p);
  ASSERT_TRUE(shows(*p, "Left alone, not the area's own file:"));
  // No key is typed between the report and the final screen, so the file was reported without a
  // question.
  ASSERT_TRUE(done(*p));
  p->type("\r");
  EXPECT_EQ(p->wait_exit(), 0);
  struct stat st {};
  // The file is examined through its outside name. Two links show that the name in the area was
  // not removed, and mode 0600 that the document mode was not put on it.
  ASSERT_EQ(::stat(outside.c_str(), &st), 0);
  EXPECT_EQ(st.st_nlink, 2u);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(testsupport::read_file(outside), "not the area's");
}

TEST_F(Areafix, AnEmptyDeviceFieldFindsAndShowsTheDevice) {
  make_area();
  auto p = start();
  open_books(*p, "");
  ASSERT_TRUE(done(*p));
  // The device is right-aligned in a field two wide, hence the blank before the 3. Nothing was
  // typed there, so the figure can only come from areafix.
  EXPECT_EQ(p->live().text(6, 19, 2), " 3") << p->live().dump();
  EXPECT_EQ(p->live().text(2, 19, 5), "BOOKS");
  EXPECT_EQ(p->live().text(4, 19, 6), "/AREAS");
  p->type("\r");
  EXPECT_EQ(p->wait_exit(), 0);
}

TEST_F(Areafix, AnAreaThatCannotBeOpenedIsAskedAgain) {
  make_area();
  auto p = start();
  // The volume and device are right and only the area is wrong, so the bell that follows is for
  // the failed open of NOSUCH.
  p->type("NOSUCH\r/AREAS\r3\r");
  // Asked again with the last answers as defaults: the area is corrected.
  ASSERT_TRUE(p->wait_for([](const TermModel& t) { return t.bells() > 0; }));
  // Six backspaces rub out the six letters of NOSUCH, a bare Enter accepts /AREAS as it stands,
  // and the device is typed again. Typed before the bell, these keys could land in the first round
  // of questions.
  p->type(std::string(6, '\b') + "BOOKS\r\r3\r");
  ASSERT_TRUE(done(*p));
  p->type("\r");
  EXPECT_EQ(p->wait_exit(), 0);
}

TEST_F(Areafix, HelpComesFromTheCompiledHelpFile) {
  make_area();
  auto p = start();
  // A question mark in the first field asks for help. The Enter after the page leads back to the
  // same question, where Esc still ends the run with status 0.
  p->type("?\r");
  ASSERT_TRUE(shows(*p, "areafix compares the area's index with the host files in its directory"));
  ASSERT_TRUE(shows(*p, "Hit <RETURN> to go on"));
  p->type("\r");
  ASSERT_TRUE(shows(*p, "Text file area :"));
  p->type(kEsc);
  EXPECT_EQ(p->wait_exit(), 0);
}

TEST_F(Areafix, EscEndsEveryQuestionAndCtrlXAsksAgain) {
  make_area();
  ASSERT_TRUE(testsupport::write_file(host("stray"), kOrphanBytes));
  // Each case leads a new run to one question, where the loop then types Esc. In the case "type",
  // for example, the steps answer the area, choose A, give the name Y and stop at the type.
  struct Case {
    const char* name;
    // An empty awaited text means that the keys are sent without a wait. The next keys then simply
    // queue behind them and are read in order.
    std::vector<std::pair<std::string, std::string>> steps;  // keys, then the text awaited
  } cases[] = {
      {"area", {}},
      {"volume", {{"BOOKS\r", ""}}},
      {"device", {{"BOOKS\r/AREAS\r", ""}}},
      {"orphan", {{"BOOKS\r/AREAS\r3\r", "This host file is not in the index"}}},
      {"new name", {{"BOOKS\r/AREAS\r3\r", "I = leave it"}, {"\ba\r", "Name of the new text file"}}},
      {"type",
       {{"BOOKS\r/AREAS\r3\r", "I = leave it"}, {"\ba\r", "Name of the new text file"}, {"Y\r", "Text file type"}}},
      {"^X on the orphan question",
       {{"BOOKS\r/AREAS\r3\r", "I = leave it"}, {"\ba\r", "Name of the new text file"},
        {kCtrlX, ""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = start();
    for (const auto& [keys, awaited] : c.steps) {
      p->type(keys);
      if (!awaited.empty()) {
        ASSERT_TRUE(shows(*p, awaited));
      }
    }
    // Only the case whose name begins with ^X needs this extra wait before Esc.
    if (std::string(c.name).rfind("^X", 0) == 0) {
      // The orphan question again, its answers gone.
      ASSERT_TRUE(p->wait_for([](const TermModel& t) {
        // Both halves are needed: the orphan question was on the screen before ^X too, so only the
        // disappearance of the name question shows that the answers were cleared.
        return t.contains("I = leave it") && !t.contains("Name of the new text file");
      }));
    }
    p->type(kEsc);
    EXPECT_EQ(p->wait_exit(), 0);
  }
  // One stray serves all the cases, because an adoption given up at the name or even at the type
  // has changed nothing on the disk. These checks after the loop confirm it.
  EXPECT_EQ(testsupport::read_file(host("stray")), kOrphanBytes);
  EXPECT_TRUE(aside_names().empty());
  EXPECT_EQ(documents().size(), 2u);
}

TEST_F(Areafix, CtrlXOnTheFinalScreenStartsAnotherArea) {
  make_area();
  auto p = start();
  open_books(*p);
  ASSERT_TRUE(done(*p));
  p->type(kCtrlX);
  // The old screen must be seen to go first. Otherwise the next done() could be satisfied by the
  // text left from the first area.
  ASSERT_TRUE(p->wait_for([](const TermModel& t) { return !t.contains("*** DONE ***"); }));
  // The last answers are the defaults now.
  p->type("\r\r3\r");
  ASSERT_TRUE(done(*p));
  p->type(kEsc);
  EXPECT_EQ(p->wait_exit(), 0);
}

TEST_F(Areafix, StartUpFailuresNameTheFile) {
  // The files are opened in the order masks, help, messages, and each has a status of its own.
  // With only %masks.dat present the masks open and the help file fails, which gives 203.
  struct Case {
    std::vector<std::string> kept;  // of the compiled files
    int status;
    const char* text;
  } cases[] = {
      {{}, 202, ": Failed to open 0:/TIO:/MASKS\n"},
      {{"%masks.dat"}, 203, ": Failed to open 0:/TIO:/TFHLP\n"},
      {{"%masks.dat", "%tfhlp.0.dat"}, 204, ": Failed to open 0:/TIO:/MESS\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    // The directory is emptied for every case, so that it holds just the files listed in kept.
    for (const auto& e : fs::directory_iterator(tio_dir())) fs::remove(e.path());
    for (const std::string& name : c.kept)
      fs::copy_file(std::string(MOKAL_BINARY_DIR "/tio_files/volume/") + name, tio_dir() + "/" + name);
    // A bad option does not end the run: the expected text has the complaint first and the file
    // that failed to open after it.
    const Outcome r = run_program(areafix_path(), "areafix", {"-t", "-x"});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, std::string("\nInvalid command line option\nareafix") + c.text);
    EXPECT_EQ(volumes_in_use(), 1);
  }
  // With all the files back, the missing TERM is the only thing left to fail. The child inherits
  // the changed environment, and 255 is what -1 becomes in an eight-bit exit status.
  install_compiled_tio();
  ::unsetenv("TERM");
  const Outcome r = run_program(areafix_path(), "areafix", {});
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err, "areafix: t_init failed with error -1\n");
}

// Adoption killed at every host call it makes: the orphan's bytes always
// keep a name, its old one, the temporary one or the new text file's.
TEST_F(Areafix, AdoptionKilledAnywhereKeepsTheOrphansBytes) {
  make_area();
  // The index as it is before any adoption. Putting it back makes the area forget X, so every
  // round starts from the same state.
  const std::string index_image = testsupport::read_file(host(".tfa.dir"));
  ASSERT_EQ(cif_opvol(3, "/AREAS"), 1);
  ASSERT_EQ(cif_opentfa(c_vol, "BOOKS"), 1);
  const int tfa = c_tfa;
  // Removes whatever a killed round left behind, be it x, a temporary name or stray, and then
  // writes the index and the orphan anew. The two documents are kept, since an adoption does not
  // touch them.
  auto restore = [&] {
    for (const auto& e : fs::directory_iterator(dir_))
      if (e.path().filename() != "chap1" && e.path().filename() != "chap2" && e.path().filename() != ".tfa.dir")
        fs::remove(e.path());
    ASSERT_TRUE(testsupport::write_file(host(".tfa.dir"), index_image));
    ASSERT_TRUE(testsupport::write_file(host("stray"), kOrphanBytes));
  };
  areafix::Orphan orphan;
  testsupport::CrashPlan plan;
  // The orphan is looked up with the tool's own listing, so adopt_orphan gets the same kind of
  // entry as in a real run. Without an entry for stray the set-up reports failure.
  plan.setup = [&] {
    std::vector<areafix::Orphan> found;
    if (!areafix::list_regular_files(dir_.c_str(), found)) return false;
    for (const areafix::Orphan& o : found)
      if (o.path == host("stray")) orphan = o;
    return !orphan.path.empty();
  };
  // Calls the adoption itself, without the screen, so the kills fall on its own host calls and not
  // on those of the terminal.
  plan.command = [&] {
    std::string aside;
    return areafix::adopt_orphan(orphan, dir_.c_str(), tfa, 5, "X", aside) == areafix::AdoptResult::kAdopted;
  };
  // After each kill this check looks through the directory for the orphan's bytes. More than one
  // holder is accepted, since a new name can exist before the old one is removed.
  const long calls = testsupport::for_each_crash_point(plan, restore, [&](long n) {
    SCOPED_TRACE(n);
    std::vector<std::string> holders;
    for (const auto& e : fs::directory_iterator(dir_)) {
      const std::string name = e.path().filename().string();
      // The whole contents are compared, so a partial copy does not count as a holder.
      // symlink_status keeps a link from being followed and counted.
      if (fs::is_regular_file(e.symlink_status()) && testsupport::read_file(e.path()) == kOrphanBytes)
        holders.push_back(name);
    }
    ASSERT_FALSE(holders.empty()) << "the orphan's bytes are lost";
    for (const std::string& name : holders)
      EXPECT_TRUE(name == "stray" || name == "x" || name.rfind("%%%", 0) == 0) << name;
  });
  // Guards against a sweep that ends at once and so checks nothing.
  EXPECT_GT(calls, 10);
  // Run through, the orphan is the new document and nothing is left aside.
  restore();
  // Crash point 0 kills nowhere, so this run must reach its end.
  ASSERT_EQ(testsupport::run_in_child(plan, 0), testsupport::CrashOutcome::kCompleted);
  EXPECT_EQ(testsupport::read_file(host("x")), kOrphanBytes);
  EXPECT_FALSE(fs::exists(host("stray")));
  EXPECT_TRUE(aside_names().empty());
}

}  // namespace
}  // namespace tooltest
