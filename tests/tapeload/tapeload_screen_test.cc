// tapeload on a pseudo-terminal, with the masks, help and messages the
// build compiled: the command line, the menus, the list screen, the option
// screen, the conversion and the report, reading archive images from the
// test builder.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/pty_driver.h"
#include "tests/support/tallyd_server.h"
#include "tests/support/tape_image.h"
#include "tests/tools/toolkit_tools_fixture.h"

namespace tapetest {
namespace {

namespace fs = std::filesystem;
using testsupport::ScreenOptions;
using testsupport::ScreenProgram;
using testsupport::TermModel;

constexpr const char* kEsc = "\x1b";
constexpr const char* kCtrlX = "\x18";
constexpr const char* kMainTitle = "TAPELOAD  -  archive tape conversion";
constexpr const char* kSelectionTitle = "TAPELOAD  -  selective conversion";
constexpr const char* kOptionsTitle = "TAPELOAD  -  conversion options";

std::string binary(const std::string& rel) { return std::string(MOKAL_BINARY_DIR) + "/" + rel; }
std::string tapeload_path() { return binary("tapeload/tapeload"); }

class Tapeload : public tooltest::ToolkitToolsTest {
 protected:
  void SetUp() override {
    ToolkitToolsTest::SetUp();
    install_compiled_tio();
    drive_ = sandbox_.path("drive");
  }

  // Writes the cartridges and links the drive to cartridge `in_drive`.
  void load(const testsupport::TapeBuild& build, int in_drive = 1) {
    cartridges_ = build.write(sandbox_.path("cartridge"));
    insert(in_drive);
  }
  void insert(int cartridge) {
    std::error_code ec;
    fs::remove(drive_, ec);
    fs::create_symlink(cartridges_[static_cast<std::size_t>(cartridge - 1)], drive_);
  }

  std::unique_ptr<ScreenProgram> start(std::vector<std::string> args = {}) {
    ScreenOptions options;
    options.terminfo_dir = sandbox_.root();
    std::vector<std::string> argv{tapeload_path(), "-d", drive_};
    argv.insert(argv.end(), args.begin(), args.end());
    auto p = std::make_unique<ScreenProgram>(argv, options);
    EXPECT_TRUE(p->started());
    EXPECT_TRUE(shows(*p, kMainTitle)) << p->live().dump();
    return p;
  }
  static bool shows(ScreenProgram& p, const std::string& text) {
    return p.wait_for([&](const TermModel& t) { return t.contains(text); });
  }
  // Types `keys` and waits for `text`.
  static bool answer(ScreenProgram& p, const std::string& keys, const std::string& text) {
    p.type(keys);
    return shows(p, text);
  }
  // The menu choice that reads the archive header, and a key when the
  // first cartridge is asked for.
  static bool read_header(ScreenProgram& p, const std::string& choice) {
    if (!answer(p, choice + "\r", "Insert the first cartridge")) return false;
    p.type(" ");
    return true;
  }
  // After the options: the report paged to its end, then "Done".
  static bool finish_conversion(ScreenProgram& p) {
    if (!answer(p, " ", "Hit <RETURN> to go on") || !answer(p, "\r", "Done  -  press a key")) return false;
    p.type(" ");
    return true;
  }
  // ESC in the menu shown (the selection menu first, when it is shown)
  // until the program ends; its exit status.
  static int quit(ScreenProgram& p, bool from_selection_menu = false) {
    if (from_selection_menu && !answer(p, kEsc, kMainTitle)) return -1;
    p.type(kEsc);
    return p.wait_exit();
  }

  std::string assemble(const std::string& source, int program);

  std::string drive_;
  std::vector<std::string> cartridges_;
};

// Fifteen one-track entries on cartridges of four blocks (three tracks).
testsupport::TapeBuild fifteen_entries() {
  testsupport::TapeImage image("ARCHIVE1", 4);
  for (int i = 1; i <= 15; ++i) image.raw(i % 2 == 0 ? 3 : 2, 1, "/VOL", "E" + std::to_string(i), 1);
  return image.build();
}

// The list line of entry i of fifteen_entries (1-based), unselected.
std::string fifteen_line(int i, const char* selected = "No") {
  char line[80];
  std::snprintf(line, sizeof line, " %-4s%-5s: %-4d %-9s %-10s %-6d %-4d %-3d", selected, i % 2 == 0 ? "Tfa" : "Dat",
                1, "/VOL", ("E" + std::to_string(i)).c_str(), i, 1, (i - 1) / 3 + 1);
  return std::string(line).append(56 - std::strlen(line), ' ');
}

constexpr int kListTop = 7;   // screen row of the list window's first line
constexpr int kListLeft = 8;  // its first column

TEST_F(Tapeload, CommandLineAndStartFailures) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* unset;  // environment variable removed for the run
    std::string out;
    std::string err;
  } cases[] = {
      {"an unknown option", {"-x"}, nullptr, "",
       "usage: tapeload -d tape_device_name\nnote: use the no-rewind-on-close device name\n"},
      {"-d without its argument", {"-d"}, nullptr, "",
       "usage: tapeload -d tape_device_name\nnote: use the no-rewind-on-close device name\n"},
      {"a failed logon", {"-d", "x"}, "HOME", "Toolkit initialization failure 50\n",
       "tapeload: installation: KWE=" + sandbox_.kwe() + "; MOKALPATH=" + sandbox_.data() +
           "\ntapeload: HOME is not set\n"},
      {"no terminal for the toolkit", {"-d", "x"}, "TERM", "TIO initialization failure [-1]\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string saved;
    if (c.unset != nullptr && std::getenv(c.unset) != nullptr) saved = std::getenv(c.unset);
    if (c.unset != nullptr) ::unsetenv(c.unset);
    const tooltest::Outcome r = run_program(tapeload_path(), "tapeload", c.args);
    if (c.unset != nullptr && !saved.empty()) ::setenv(c.unset, saved.c_str(), 1);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_EQ(volumes_in_use(), 1);
}

TEST_F(Tapeload, AMissingMainMenuIsFatalBeforeTheMenuIsUp) {
  fs::remove(tio_dir() + "/%masks.dat");
  make_keyed("/MASKS");
  ScreenOptions options;
  options.terminfo_dir = sandbox_.root();
  ScreenProgram p({tapeload_path(), "-d", drive_}, options);
  ASSERT_TRUE(shows(p, "The screen /CNVMAIN cannot be shown")) << p.live().dump();
  p.type("\r");
  EXPECT_EQ(p.wait_exit(), 1);
}

TEST_F(Tapeload, TheListShowsTheCatalogueWithItsCartridges) {
  load(fifteen_entries());
  auto p = start();
  p->type("1\r");
  ASSERT_TRUE(shows(*p, "Insert the first cartridge of the archive and press a key"));
  p->type(" ");
  ASSERT_TRUE(p->wait_for([](const TermModel& t) {
    for (int i = 1; i <= 10; ++i)
      if (t.text(kListTop + i - 1, kListLeft, 56) != fifteen_line(i)) return false;
    return t.cursor_row() == kListTop;
  })) << p->live().dump();
  EXPECT_EQ(p->live().text(2, 8, 20), "Archive : ARCHIVE1  ");
  EXPECT_EQ(p->live().text(3, 8, 24), "Written : 01/02/93  10:2");
  EXPECT_EQ(p->live().text(5, 8, 56), " Sel Type : Dev  Volume    Element    Start  Trks Cart  ");

  struct Step {
    const char* keys;
    int first;   // the entry on the window's first row (1-based)
    int cursor;  // the entry under the cursor
    bool beeps;
  } steps[] = {
      {"j", 1, 2, false},  {"2", 1, 3, false},  {"k", 1, 2, false},  {"8", 1, 1, false},
      {"k", 1, 1, true},   {"J", 1, 2, false},  {"K", 1, 1, false},  {"f", 6, 11, false},
      {"F", 6, 15, false}, {"j", 6, 15, true},  {"b", 1, 5, false},  {"\x02", 1, 1, false},
      {"\x06", 6, 11, false}, {"B", 1, 1, false}, {"jjjjjjjjjj", 2, 11, false},
      {"x", 2, 11, true},  {" ", 2, 11, true},  // a blank beeps in the list-only view
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.keys);
    const int bells = p->live().bells();
    p->type(s.keys);
    const std::string first = fifteen_line(s.first);
    ASSERT_TRUE(p->wait_for([&](const TermModel& t) {
      return t.text(kListTop, kListLeft, 56) == first && t.cursor_row() == kListTop + s.cursor - s.first &&
             t.bells() >= bells + (s.beeps ? 1 : 0);
    })) << p->live().dump();
    EXPECT_EQ(p->live().bells() > bells, s.beeps);
  }
  // The help of the list, and back.
  p->type("?");
  ASSERT_TRUE(shows(*p, "down ten entries"));
  p->type("\r");
  ASSERT_TRUE(p->wait_for([&](const TermModel& t) { return t.text(kListTop, kListLeft, 56) == fifteen_line(2); }));
  // Enter asks whether the list is done: no stays, yes leaves.
  p->type("\r");
  ASSERT_TRUE(shows(*p, "Finished with the list (Y/N) ?"));
  p->type("n\r");
  ASSERT_TRUE(p->wait_for([](const TermModel& t) { return !t.contains("Finished with the list"); }));
  p->type("\r");
  ASSERT_TRUE(shows(*p, "Finished with the list (Y/N) ?"));
  p->type("y\r");
  ASSERT_TRUE(shows(*p, "Your choice"));
  EXPECT_EQ(quit(*p), 0);
}

TEST_F(Tapeload, SelectingInTheListAndLeavingIt) {
  load(fifteen_entries());
  auto p = start();
  ASSERT_TRUE(answer(*p, "3\r", kSelectionTitle));
  ASSERT_TRUE(read_header(*p, "2"));
  ASSERT_TRUE(shows(*p, "E10"));
  // Blank toggles the entry under the cursor.
  p->type(" j j k ");
  ASSERT_TRUE(p->wait_for([](const TermModel& t) {
    return t.text(kListTop, kListLeft, 56) == fifteen_line(1, "Yes") &&
           t.text(kListTop + 1, kListLeft, 56) == fifteen_line(2) &&
           t.text(kListTop + 2, kListLeft, 56) == fifteen_line(3, "Yes");
  })) << p->live().dump();
  // ^X drops every selection and starts the list again.
  p->type("f\x18");
  ASSERT_TRUE(p->wait_for([](const TermModel& t) {
    return t.text(kListTop, kListLeft, 56) == fifteen_line(1) && t.text(kListTop + 2, kListLeft, 56) == fifteen_line(3) &&
           t.cursor_row() == kListTop;
  })) << p->live().dump();
  // ESC leaves and drops every selection: nothing is selected after it.
  p->type(" j ");
  ASSERT_TRUE(p->wait_for([](const TermModel& t) { return t.text(kListTop + 1, kListLeft, 56) == fifteen_line(2, "Yes"); }));
  ASSERT_TRUE(answer(*p, kEsc, kSelectionTitle));
  p->type("3\r");
  ASSERT_TRUE(shows(*p, "Nothing is selected for the conversion."));
  // 1: back to the selection menu; the list comes again unselected.
  p->type("1\r");
  ASSERT_TRUE(p->wait_for([](const TermModel& t) { return !t.contains("Nothing is selected"); }));
  p->type("2\r");
  ASSERT_TRUE(p->wait_for([](const TermModel& t) {
    return t.text(kListTop, kListLeft, 56) == fifteen_line(1) && t.text(kListTop + 1, kListLeft, 56) == fifteen_line(2);
  }));
  ASSERT_TRUE(answer(*p, kEsc, kSelectionTitle));
  EXPECT_EQ(quit(*p, true), 0);
}

TEST_F(Tapeload, NothingSelectedOffersTheMenusOrTheEnd) {
  auto p = start();
  ASSERT_TRUE(answer(*p, "3\r", kSelectionTitle));
  p->type("3\r");
  ASSERT_TRUE(shows(*p, "Nothing is selected for the conversion."));
  // More than 3 beeps; 2 goes to the main menu.
  const int bells = p->live().bells();
  p->type("4");
  ASSERT_TRUE(p->wait_for([&](const TermModel& t) { return t.bells() > bells; }));
  ASSERT_TRUE(answer(*p, "2\r", kMainTitle));
  ASSERT_TRUE(answer(*p, "3\r", kSelectionTitle));
  p->type("3\r");
  ASSERT_TRUE(shows(*p, "Nothing is selected for the conversion."));
  p->type("3\r");
  EXPECT_EQ(p->wait_exit(), 0);
}

TEST_F(Tapeload, DriveOneOpensTheSecondDrive) {
  auto p = start();
  p->type("5\r");
  p->type("\b1\r");
  ASSERT_TRUE(p->wait_for([](const TermModel& t) { return t.contains("Tape drive (0 or 1) : 1"); }))
      << p->live().dump();
  ASSERT_TRUE(read_header(*p, "1"));
  ASSERT_TRUE(shows(*p, "/dev/n1qic11 : No such file or directory")) << p->live().dump();
  p->type("2\r");
  ASSERT_TRUE(shows(*p, "Your choice"));
  EXPECT_EQ(quit(*p), 0);
}

TEST_F(Tapeload, TapeErrorsAreShownInTheErrorWindow) {
  testsupport::TapeBuild build = fifteen_entries();
  build.tracks[0][2] = 'x';
  load(build);
  auto p = start();
  ASSERT_TRUE(read_header(*p, "1"));
  ASSERT_TRUE(shows(*p, "The tape in the drive is not an archive tape."));
  // The window: a border at row 2, column 6, the text inside, '?' at row
  // 12, column 9 of the text.
  ASSERT_TRUE(p->wait_for([](const TermModel& t) {
    return t.text(2, 6, 3) == "+--" && t.text(4, 10, 8) == "The tape" && t.text(3 + 12, 7 + 9, 1) == "?";
  })) << p->live().dump();
  p->type("\r");
  ASSERT_TRUE(p->wait_for([](const TermModel& t) { return !t.contains("not an archive tape"); }));
  // Cartridge 2 first.
  load(fifteen_entries(), 2);
  ASSERT_TRUE(read_header(*p, "4"));
  ASSERT_TRUE(shows(*p, "This is cartridge 2 of the archive."));
  p->type("\r");
  ASSERT_TRUE(p->wait_for([](const TermModel& t) { return !t.contains("This is cartridge 2"); }));
  EXPECT_EQ(quit(*p), 0);
}

// The pid of the program the test started (a child of the test named
// tapeload); -1 when there is none.
pid_t program_pid() {
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = testsupport::read_file(e.path().string() + "/stat");
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos || stat.substr(0, close).find("(tapeload") == std::string::npos) continue;
    int ppid = 0;
    if (std::sscanf(stat.c_str() + close + 2, "%*c %d", &ppid) == 1 && ppid == ::getpid()) return std::stoi(name);
  }
  return -1;
}

// Three entries of the volume /VOL on device 1: a text file area of 5
// tracks, a data file of 8, a library of 3.
testsupport::TapeBuild three_elements() {
  std::vector<testsupport::OldRecord> records;
  for (int i = 0; i < 230; ++i) records.push_back({"K" + std::to_string(i), std::string(250, 'r')});
  const testsupport::OldElement data = testsupport::old_data_file(2, 6, records);
  const testsupport::OldElement texts = testsupport::old_text_area({{"DOC", 1, 1, "text"}}, 0, 5);
  const testsupport::OldElement lib = testsupport::old_library({{1, "", 70, 0, ""}}, false, 0);
  EXPECT_EQ(data.tracks.size(), 8u);
  EXPECT_EQ(lib.tracks.size(), 3u);
  return testsupport::TapeImage("ARCHIVE1", 50)
      .element(1, "/VOL", texts.element("/TEXTS", 3))
      .element(1, "/VOL", data.element("/DATA", 2))
      .element(1, "/VOL", lib.element("/LIB", 4))
      .build();
}

// The volume the three elements go into.
void make_their_volume() {
  ASSERT_EQ(cif_mkdev(1), 1);
  ASSERT_EQ(cif_mkvol(1, 0, "/VOL"), 1);
}

// The report files in the KWE root's tmp.
std::vector<std::string> reports(const std::string& kwe) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(kwe + "/tmp"))
    if (e.path().filename().string().rfind("cnvr", 0) == 0) out.push_back(e.path().string());
  return out;
}

constexpr const char* kReportText =
    "tapeload  -  conversion report\n\n  Dev   Volume   Element   Type\n"
    "  1     /VOL     /TEXTS    3               \n"
    "  1     /VOL     /DATA     2               \n"
    "  1     /VOL     /LIB      4               \n"
    "\n";

TEST_F(Tapeload, ConvertingAllWritesANewPrivateReportAndPagesIt) {
  make_their_volume();
  load(three_elements());
  auto p = start();
  const pid_t pid = program_pid();
  ASSERT_GT(pid, 0);
  // The name a report had in the shared temporary directory, planted.
  const std::string planted = "/tmp/cnvr" + std::to_string(pid);
  const std::string victim = sandbox_.path("victim");
  ASSERT_TRUE(testsupport::write_file(victim, "not a report\n"));
  std::error_code ec;
  fs::remove(planted, ec);
  fs::create_symlink(victim, planted);

  ASSERT_TRUE(read_header(*p, "2"));
  ASSERT_TRUE(shows(*p, kOptionsTitle));
  // The largest element, no targets (not after "convert all"), the
  // defaults everywhere else.
  ASSERT_TRUE(p->wait_for([](const TermModel& t) { return t.row(2).find(":       8") != std::string::npos; }))
      << p->live().dump();
  EXPECT_EQ(p->live().row(3).find_last_not_of(' '), p->live().row(3).find(':'));
  p->type("\r\r\rn\rn\rn\r\r\r");
  ASSERT_TRUE(shows(*p, "a key shows it")) << p->live().dump();
  const std::vector<std::string> made = reports(sandbox_.kwe());
  ASSERT_EQ(made.size(), 1u);
  EXPECT_TRUE(p->live().contains("Report " + made[0]));
  struct stat st {};
  ASSERT_EQ(::lstat(made[0].c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(testsupport::read_file(made[0]), kReportText);
  p->type(" ");
  ASSERT_TRUE(shows(*p, "Hit <RETURN> to go on"));
  EXPECT_EQ(p->live().row(0).substr(0, 30), "tapeload  -  conversion report");
  EXPECT_EQ(p->live().row(2).substr(0, 31), "  Dev   Volume   Element   Type");
  p->type("\r");
  ASSERT_TRUE(shows(*p, "Done  -  press a key"));
  p->type(" ");
  ASSERT_TRUE(shows(*p, "Your choice"));
  EXPECT_EQ(quit(*p), 0);
  EXPECT_EQ(testsupport::read_file(victim), "not a report\n");
  EXPECT_TRUE(fs::is_symlink(planted));
  fs::remove(planted, ec);
  EXPECT_FALSE(fs::exists(sandbox_.kwe() + "/tmp/lp.out"));
}

TEST_F(Tapeload, WithoutRoomForTheReportTheConversionGoesOnOrEnds) {
  make_their_volume();
  load(three_elements());
  auto p = start();
  // Logged on (its lock files are open), the scratch directory goes aside.
  const std::string tmp = sandbox_.kwe() + "/tmp";
  fs::rename(tmp, tmp + ".aside");
  ASSERT_TRUE(read_header(*p, "2"));
  ASSERT_TRUE(shows(*p, "The report file cannot be made in")) << p->live().dump();
  ASSERT_TRUE(shows(*p, sandbox_.kwe() + "/tmp : No such file or directory"));
  // 1: on without a report, and without asking for a hard copy. (The
  // directory comes back for the spool and the library's objects.)
  ASSERT_TRUE(answer(*p, "1\r", kOptionsTitle));
  fs::rename(tmp + ".aside", tmp);
  p->type("\r\r\rn\rn\r\r\r");
  ASSERT_TRUE(shows(*p, "Done  -  press a key")) << p->live().dump();
  EXPECT_FALSE(p->live().contains("a key shows it"));
  EXPECT_EQ(p->live().row(11).substr(0, 34), "  Hard copy of the report (Y/N)  :");
  EXPECT_EQ(p->live().row(11).find_last_not_of(' '), 33u);
  p->type(" ");
  // 2 ends the program.
  fs::rename(tmp, tmp + ".aside");
  ASSERT_TRUE(read_header(*p, "2"));
  ASSERT_TRUE(shows(*p, "The report file cannot be made in"));
  p->type("2\r");
  EXPECT_EQ(p->wait_exit(), 0);
  fs::rename(tmp + ".aside", tmp);
}

TEST_F(Tapeload, TheOptionsRefuseWhatCannotBeUsed) {
  make_their_volume();
  load(three_elements());
  auto p = start();
  ASSERT_TRUE(answer(*p, "3\r", kSelectionTitle));
  ASSERT_TRUE(read_header(*p, "2"));
  ASSERT_TRUE(shows(*p, "/TEXTS"));
  ASSERT_TRUE(answer(*p, " j j \ry\r", kSelectionTitle));
  ASSERT_TRUE(answer(*p, "3\r", kOptionsTitle));
  // Targets: a volume that does not exist is asked again, then a device.
  p->type("y\r/NOPE\r\r");
  ASSERT_TRUE(shows(*p, "Volume /NOPE does not exist on device 0"));
  p->type("\x7f/TIO\r\r");
  ASSERT_TRUE(p->wait_for([](const TermModel& t) { return !t.contains("does not exist"); }));
  // Device 32 cannot be typed: the 2 beeps; device 3 does not exist.
  int bells = p->live().bells();
  p->type("\b32");
  ASSERT_TRUE(p->wait_for([&](const TermModel& t) { return t.bells() > bells; }));
  EXPECT_TRUE(shows(*p, "Target device : 3 "));
  p->type("\r");
  ASSERT_TRUE(shows(*p, "Device 3 does not exist")) << p->live().dump();
  p->type("\b0\r");
  // Duplicates replaced with invalid names replaced: refused until one changes.
  p->type("\r\b1\r");
  ASSERT_TRUE(shows(*p, "Duplicates replaced (1) and invalid names"));
  p->type("\r");
  ASSERT_TRUE(p->wait_for([](const TermModel& t) { return !t.contains("Duplicates replaced (1)"); }));
  p->type("\b2\r\r");
  // Corrupt, resize, hard copy, soft copy, spool file.
  p->type("\rn\rn\rn\r\r");
  // The spool size: below the largest text file area (5) it is asked again.
  ASSERT_TRUE(p->wait_for([](const TermModel& t) { return t.row(14).find("(tracks) : 8 ") != std::string::npos; }))
      << p->live().dump();
  bells = p->live().bells();
  p->type("\b4\r");
  ASSERT_TRUE(p->wait_for([&](const TermModel& t) { return t.bells() > bells; }));
  EXPECT_FALSE(p->live().contains("a key shows it"));
  p->type("\b5\r");
  ASSERT_TRUE(shows(*p, "a key shows it")) << p->live().dump();
  p->type(" ");
  ASSERT_TRUE(shows(*p, "Hit <RETURN> to go on"));
  p->type("\r");
  ASSERT_TRUE(shows(*p, "Done  -  press a key"));
  ASSERT_TRUE(answer(*p, " ", kSelectionTitle));
  EXPECT_EQ(quit(*p, true), 0);
}

TEST_F(Tapeload, HardCopyPrintsTheReport) {
  make_their_volume();
  load(three_elements());
  auto p = start();
  ASSERT_TRUE(read_header(*p, "2"));
  ASSERT_TRUE(shows(*p, kOptionsTitle));
  p->type("\r\r\rn\ry\rn\r\r\r");
  ASSERT_TRUE(shows(*p, "a key shows it")) << p->live().dump();
  p->type(" \r");
  ASSERT_TRUE(shows(*p, "Done  -  press a key"));
  const std::vector<std::string> made = reports(sandbox_.kwe());
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(testsupport::read_file(sandbox_.kwe() + "/tmp/lp.args"), "-s\n");
  const std::string printed = testsupport::read_file(sandbox_.kwe() + "/tmp/lp.out");
  EXPECT_NE(printed.find(made[0]), std::string::npos);  // pr's page heading
  EXPECT_NE(printed.find("tapeload  -  conversion report"), std::string::npos);
  p->type(" ");
  ASSERT_TRUE(shows(*p, "Your choice"));
  EXPECT_EQ(quit(*p), 0);
}

TEST_F(Tapeload, TheMenusRedrawReadAgainAndLeaveDialogues) {
  load(fifteen_entries());
  auto p = start();
  // A choice outside 1-5 beeps and is asked again.
  int bells = p->live().bells();
  p->type("6");
  ASSERT_TRUE(p->wait_for([&](const TermModel& t) { return t.bells() > bells; }));
  // 4 reads the header again, even with a catalogue read.
  ASSERT_TRUE(read_header(*p, "1"));
  ASSERT_TRUE(shows(*p, "E10"));
  p->type(kEsc);
  ASSERT_TRUE(shows(*p, "Your choice"));
  ASSERT_TRUE(read_header(*p, "4"));
  ASSERT_TRUE(shows(*p, "Reading the archive header"));
  // ^X in a dialogue shows its menu again.
  ASSERT_TRUE(answer(*p, "2\r", kOptionsTitle));
  ASSERT_TRUE(answer(*p, kCtrlX, kMainTitle));
  // ESC in the options goes back to the menu too; nothing was converted.
  ASSERT_TRUE(answer(*p, "2\r", kOptionsTitle));
  ASSERT_TRUE(answer(*p, kEsc, kMainTitle));
  EXPECT_FALSE(p->live().contains("Done"));
  EXPECT_EQ(quit(*p), 0);
}

TEST_F(Tapeload, ExpandingAcrossCartridgesAsksForThemAndChecksTheirLabels) {
  // tpt 4: device 2 on tracks 1-8 (its second volume on cartridge 2), an
  // element on tracks 9-10.
  testsupport::TapeVolume vola{"/VOLA", {{"/E1", 2, 3, {}, {}, {}}}, {}};
  testsupport::TapeVolume volb{"/VOLB", {{"/E2", 3, 2, {}, {}, {}}}, {}};
  load(testsupport::TapeImage("ARCHIVE1", 4)
           .device({2, "DISK2", {vola, volb}, {}})
           .element(2, "/VOLC", {"/E3", 4, 2, {}, {}, {}})
           .build());
  const std::vector<std::string> other =
      testsupport::TapeImage("OTHER", 4).raw(2, 1, "/V", "X", 9).build().write(sandbox_.path("other"));
  auto p = start();
  ASSERT_TRUE(answer(*p, "3\r", kSelectionTitle));
  ASSERT_TRUE(read_header(*p, "2"));
  ASSERT_TRUE(shows(*p, "Insert cartridge 2 of the archive and press a key"));
  // Another archive's cartridge first: refused with both labels.
  fs::remove(drive_);
  fs::create_symlink(other[1], drive_);
  p->type(" ");
  ASSERT_TRUE(shows(*p, "2  ARCHIVE1 4           2  OTHER    4"));
  p->type("1\r");
  ASSERT_TRUE(shows(*p, "Insert cartridge 2 of the archive and press a key"));
  insert(2);
  p->type(" ");
  ASSERT_TRUE(shows(*p, "/E3"));
  struct Row {
    const char* line;
  } rows[] = {
      {" No  Dev  : 2                         1      8    1  "},
      {" No  Vol  : 2    /VOLA                2      4    1  "},
      {" No  Dat  : 2    /VOLA     /E1        3      3    1  "},
      {" No  Vol  : 2    /VOLB                6      3    2  "},
      {" No  Tfa  : 2    /VOLB     /E2        7      2    3  "},
      {" No  Lib  : 2    /VOLC     /E3        9      2    3  "},
  };
  for (std::size_t i = 0; i < std::size(rows); ++i)
    EXPECT_EQ(p->live().text(kListTop + static_cast<int>(i), kListLeft, 53), rows[i].line) << i;
  // A device selected brings its volumes and elements, not the next entry.
  p->type(" ");
  ASSERT_TRUE(p->wait_for([](const TermModel& t) { return t.text(kListTop + 4, kListLeft, 4) == " Yes"; }));
  EXPECT_EQ(p->live().text(kListTop + 5, kListLeft, 4), " No ");
  ASSERT_TRUE(answer(*p, kEsc, kSelectionTitle));
  EXPECT_EQ(quit(*p, true), 0);
}

// ---- The conversion on the terminal ---------------------------------------------
//
// A device with a volume holding every element type goes into the data
// tree, which the data-tree checker then finds sound; the report holds the
// conversion's lines; a program of the converted library runs in the
// interpreter. And the option screen refuses a spool file that is there
// already.

// The object code of an IL program assembled from `source` by the IL
// assembler: its sectors behind the object header.
std::string Tapeload::assemble(const std::string& source, int program) {
  const std::string il = sandbox_.path("prog.il");
  const std::string objects = sandbox_.path("objects");
  fs::create_directories(objects);
  EXPECT_TRUE(testsupport::write_file(il, source));
  const tooltest::Outcome r = run_program(binary("tools/ilasm/ilasm"), "ilasm", {"--objects", objects, il});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  const std::string object = testsupport::read_file(objects + "/" + std::to_string(program) + ".j");
  return object.size() > 80 ? object.substr(80) : "";
}

TEST_F(Tapeload, AWholeArchiveConvertsIntoASoundTree) {
  const std::string code = assemble(
      ".library OLD 1\n.program 203 HELLO\n        DISPLAY LIT \"converted program runs\"\n        NL\n        ESC\n", 203);
  ASSERT_FALSE(code.empty());
  const testsupport::OldElement data = testsupport::old_data_file(2, 6, {{"HEAD", "header"}, {"KEY1", "record one"}});
  const testsupport::OldElement texts =
      testsupport::old_text_area({{"Letter", 3, 1000, "Dear reader"}, {"Memo/1", 0, 2000, "memo"}}, 3000, 2);
  const testsupport::OldElement lib =
      testsupport::old_library({{9, "OTHER", 2, 0, ""}, {203, "HELLO", 0, 0, code}}, true, 3);
  const testsupport::OldElement dir = testsupport::old_directory(2, 6, 40, {testsupport::hstr("KEY") + "   data"});
  testsupport::TapeVolume volume{"/VOL",
                                 {{"/RES", 1, 2, {}, {}, {"resident"}}, data.element("/DATA", 2),
                                  texts.element("/TEXTS", 3), lib.element("/PROGS", 4), dir.element("/DIR", 5),
                                  {"/WORK", 6, 1, {}, {}, {"work"}}},
                                 {}};
  load(testsupport::TapeImage("ARCHIVE1", 60).device({1, "DISK1", {volume}, {}}).build());
  auto p = start();
  ASSERT_TRUE(read_header(*p, "2"));
  ASSERT_TRUE(shows(*p, kOptionsTitle));
  // Defaults, soft copy on.
  p->type("\r\r\rn\rn\ry\r\r\r");
  ASSERT_TRUE(shows(*p, "tapeload  -  converting the selected entries")) << p->live().dump();
  ASSERT_TRUE(shows(*p, "a key shows it")) << p->live().dump();
  EXPECT_FALSE(p->live().contains("Errors!"));
  const std::vector<std::string> made = reports(sandbox_.kwe());
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(testsupport::read_file(made[0]),
            "tapeload  -  conversion report\n\n  Dev   Volume   Element   Type\n"
            "  1                         -1\n"
            "  1     /VOL                0 \n"
            "  1     /VOL     /RES      1               \n"
            "  1     /VOL     /DATA     2               \n"
            "  1     /VOL     /TEXTS    3               \n"
            "  1     /VOL     /PROGS    4               \n"
            "  1     /VOL     /DIR      5               \n"
            "  1     /VOL     /WORK     6               \n"
            "\n");
  p->type(" ");
  ASSERT_TRUE(shows(*p, "Hit <RETURN> to go on"));
  p->type("\r");
  ASSERT_TRUE(shows(*p, "Done  -  press a key"));
  p->type(" ");
  ASSERT_TRUE(shows(*p, kMainTitle));
  p->type("\x1b");
  EXPECT_EQ(p->wait_exit(), 0);
  // No spool file and no object file is left.
  for (const auto& e : fs::directory_iterator(sandbox_.kwe() + "/tmp")) {
    const std::string name = e.path().filename().string();
    EXPECT_TRUE(name.rfind("cnvs", 0) != 0 && name.rfind("cnvo", 0) != 0) << name;
  }

  // The tree checker finds the tree sound (names, modes, control areas,
  // the text file area against its index, the libraries). The parts the
  // test made itself get the installation's modes first; owners are not
  // compared (the test runs as whoever runs it).
  for (const std::string& made_here : {sandbox_.data(), device_dir(0), device_dir(0) + "/%sysvol", tio_dir()})
    fs::permissions(made_here, fs::perms::owner_all | fs::perms::group_all);
  const tooltest::Outcome check =
      run_program(binary("tools/mokalpath/mokalpath"), "mokalpath", {"-a", "-c", "-l", "-p"});
  EXPECT_EQ(check.status, 0);
  EXPECT_EQ(check.out, "") << check.err;

  // A program of the converted library runs (the interpreter opens the
  // system control file of its start volume).
  ASSERT_EQ(cif_opvol(1, "/VOL"), 1);
  const unsigned char scf[3] = {1, 23, 20};
  ASSERT_EQ(cif_createl(1, 0, c_vol, "/SCF", 2, 1, scf), 1);
  ::setenv("KWE_ERRLOG", (sandbox_.kwe() + "/log/kwe_errlog").c_str(), 1);
  ::setenv("KWE_SERVER", "1", 1);
  testsupport::TallydServer server(sandbox_);
  ASSERT_TRUE(server.ready());
  const tooltest::Outcome run =
      run_program(binary("interp/mokal"), "mokal", {"-s", "-d", "1", "-v", "/VOL", "-l", "/PROGS", "-P", "HELLO"});
  std::string shown = run.out;
  for (char& c : shown) c = static_cast<char>(c & 0x7F);
  EXPECT_EQ(run.status, 0) << shown << run.err << testsupport::read_file(sandbox_.kwe() + "/log/kwe_errlog");
  EXPECT_NE(shown.find("converted program runs"), std::string::npos) << shown;
}

TEST_F(Tapeload, ASpoolFileThatIsThereIsAskedForAgain) {
  load(testsupport::TapeImage("ARCHIVE1", 60)
           .device({1, "DISK1", {{"/VOL", {{"/RES", 1, 1, {}, {}, {"resident"}}}, {}}}, {}})
           .build());
  const std::string planted = sandbox_.path("sp");  // short: it fits the field
  ASSERT_TRUE(testsupport::write_file(planted, "someone's file"));
  auto p = start();
  ASSERT_TRUE(read_header(*p, "2"));
  ASSERT_TRUE(shows(*p, kOptionsTitle));
  p->type("\r\r\rn\rn\rn\r");
  ASSERT_TRUE(p->wait_for([](const TermModel& t) { return t.row(13).find("Spool file") != std::string::npos; }))
      << p->live().dump();
  // Clear the default and type the name of the planted file.
  p->type(std::string(40, '\x7f') + planted + "\r");
  ASSERT_TRUE(shows(*p, planted + " exists already")) << p->live().dump();
  p->type(std::string(40, '\x7f') + sandbox_.path("spool.new") + "\r\r");
  ASSERT_TRUE(shows(*p, "a key shows it")) << p->live().dump();
  EXPECT_EQ(testsupport::read_file(planted), "someone's file");
  EXPECT_FALSE(fs::exists(sandbox_.path("spool.new")));  // made for the element and removed after it
  EXPECT_TRUE(fs::exists(sandbox_.data() + "/1.device/%vol/%res.res"));
  p->type(" \r");
  ASSERT_TRUE(shows(*p, "Done  -  press a key"));
  p->type(" \x1b");
  EXPECT_EQ(p->wait_exit(), 0);
}

}  // namespace
}  // namespace tapetest
