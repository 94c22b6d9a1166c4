// tapeload converting a whole archive on a pseudo-terminal: a device with
// a volume holding every element type goes into the data tree, which the
// data-tree checker then finds sound; the report holds the conversion's
// lines; a program of the converted library runs in the interpreter. And
// the option screen refuses a spool file that is there already.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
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

constexpr const char* kMainTitle = "TAPELOAD  -  archive tape conversion";
constexpr const char* kOptionsTitle = "TAPELOAD  -  conversion options";

std::string binary(const std::string& rel) { return std::string(MOKAL_BINARY_DIR) + "/" + rel; }

class TapeloadConversion : public tooltest::ToolkitToolsTest {
 protected:
  void SetUp() override {
    ToolkitToolsTest::SetUp();
    install_compiled_tio();
    drive_ = sandbox_.path("drive");
  }

  void load(const testsupport::TapeBuild& build) {
    const std::vector<std::string> files = build.write(sandbox_.path("cartridge"));
    std::error_code ec;
    fs::remove(drive_, ec);
    fs::create_symlink(files[0], drive_);
  }
  std::unique_ptr<ScreenProgram> start() {
    ScreenOptions options;
    options.terminfo_dir = sandbox_.root();
    auto p = std::make_unique<ScreenProgram>(std::vector<std::string>{binary("tapeload/tapeload"), "-d", drive_},
                                             options);
    EXPECT_TRUE(p->started());
    EXPECT_TRUE(shows(*p, kMainTitle)) << p->live().dump();
    return p;
  }
  static bool shows(ScreenProgram& p, const std::string& text) {
    return p.wait_for([&](const TermModel& t) { return t.contains(text); });
  }
  // "2": convert all; a key when the first cartridge is asked for.
  static bool convert_all(ScreenProgram& p) {
    p.type("2\r");
    if (!shows(p, "Insert the first cartridge")) return false;
    p.type(" ");
    return shows(p, kOptionsTitle);
  }

  // The object code of an IL program assembled from `source`: its sectors.
  std::string assemble(const std::string& source, int program) {
    const std::string il = sandbox_.path("prog.il");
    const std::string objects = sandbox_.path("objects");
    fs::create_directories(objects);
    EXPECT_TRUE(testsupport::write_file(il, source));
    const tooltest::Outcome r = run_program(binary("tools/ilasm/ilasm"), "ilasm", {"--objects", objects, il});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const std::string object = testsupport::read_file(objects + "/" + std::to_string(program) + ".j");
    return object.size() > 80 ? object.substr(80) : "";
  }

  std::string drive_;
};

std::vector<std::string> reports(const std::string& kwe) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(kwe + "/tmp"))
    if (e.path().filename().string().rfind("cnvr", 0) == 0) out.push_back(e.path().string());
  return out;
}

TEST_F(TapeloadConversion, AWholeArchiveConvertsIntoASoundTree) {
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
  ASSERT_TRUE(convert_all(*p));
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

TEST_F(TapeloadConversion, ASpoolFileThatIsThereIsAskedForAgain) {
  load(testsupport::TapeImage("ARCHIVE1", 60)
           .device({1, "DISK1", {{"/VOL", {{"/RES", 1, 1, {}, {}, {"resident"}}}, {}}}, {}})
           .build());
  const std::string planted = sandbox_.path("sp");  // short: it fits the field
  ASSERT_TRUE(testsupport::write_file(planted, "someone's file"));
  auto p = start();
  ASSERT_TRUE(convert_all(*p));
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
