// areaload and areadump against a text file area: the stored encoding and
// its decoding (multi-block round trips included), the options, messages
// and statuses, the -p output's mode, -m onto a full device, an import over
// a text another process writes, and an import killed at every host call.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/crash_points.h"
#include "tests/support/data_tree.h"
#include "tests/support/mokal_run_fixture.h"
#include "vurn/client/cif_stubs.h"
#include "vurn/format/tree_modes.h"
#include "vurn/l_vurnif.h"

namespace {

namespace fs = std::filesystem;

// What a finished run leaves: its exit status and all it wrote to standard output and standard
// error. A status of -1 means that no run has filled it in.
struct Outcome {
  int status = -1;
  std::string out, err;
};

// The defaults describe an ordinary run with empty input, no kill and a working logon. A test
// changes only the member it is about.
struct RunOptions {
  std::string input;                // standard input
  testsupport::Arming arming = {};  // crash_points.h
  mode_t umask = 022;
  bool no_home = false;  // a logon that fails
};

class ArealoadTest : public testsupport::MokalRunTest {
 protected:
  void SetUp() override {
    MokalRunTest::SetUp();
    // Stored letters have the high bit set: O is 0x4F and becomes 0xCF, L becomes 0xCC and D 0xC4,
    // and 0x83 ends the text. TYPED is there for the cases about the document type, which is 7.
    dir_ = testsupport::DataTree(sandbox_.data())
               .volume(3, "/AREAS")
               .tfa("BOOKS", {{"OLD", 0, false, "\xCF\xCC\xC4\x83"}, {"TYPED", 7, false, ""}});
  }
  // Builds the argument of -f, with device, volume, area and text name parted by percent signs.
  // The name is in the document's spelling, which host() turns into the path of the file.
  static std::string target(const std::string& name) { return "3%/AREAS%BOOKS%" + name; }
  // The host file of a text whose name is a host name (case swapped).
  std::string host(const std::string& name) const {
    // Capitals become small letters and small letters capitals, so OLD is the file old.
    std::string h = name;
    for (char& c : h)
      c = static_cast<char>(std::islower(static_cast<unsigned char>(c)) ? std::toupper(c) : std::tolower(c));
    return dir_ + "/" + h;
  }

  Outcome run(const std::string& tool, std::vector<std::string> args, const RunOptions& o = {}) {
    // Every run uses the same three files, so runs must follow one another. Two at once would
    // overwrite each other's input and output.
    const std::string in = sandbox_.path("al.in"), out = sandbox_.path("al.out"), err = sandbox_.path("al.err");
    EXPECT_TRUE(testsupport::write_file(in, o.input));
    // The environment, the umask and the redirections are changed in the child, so nothing of one
    // run carries over into the test or into the next run.
    const pid_t pid = testsupport::run_in_child([&] {
      // An empty variable name means that no kill is wanted. The variable is set here, just before
      // the tool starts, so that the kill strikes the tool and not the test.
      if (!o.arming.first.empty()) ::setenv(o.arming.first.c_str(), o.arming.second.c_str(), 1);
      if (o.no_home) ::unsetenv("HOME");
      ::umask(o.umask);
      const int i = ::open(in.c_str(), O_RDONLY);
      const int f = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(i, 0);
      ::dup2(f, 1);
      ::dup2(e, 2);
      // The program name must go in before the pointers are taken, because inserting it can move
      // the strings they point into.
      args.insert(args.begin(), tool);
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv((std::string(MOKAL_BINARY_DIR) + "/tools/areaload/" + tool).c_str(), argv.data());
      // Reached only if execv fails. No case expects 127, so a tool that could not be started is
      // not mistaken for one that refused.
      return 127;
    });
    Outcome r;
    // The output files are read after the child has ended, when they are complete.
    r.status = testsupport::wait_child(pid);
    r.out = testsupport::read_file(out);
    r.err = testsupport::read_file(err);
    return r;
  }
  Outcome load(std::vector<std::string> args, const RunOptions& o = {}) { return run("areaload", std::move(args), o); }
  Outcome dump(std::vector<std::string> args, const RunOptions& o = {}) { return run("areadump", std::move(args), o); }
  // Imports `text` as NAME from standard input; then exports it.
  std::string round_trip(const std::string& text, const std::string& name = "RT") {
    // The import has -r, so a test can send one text after another through the same name.
    RunOptions o;
    o.input = text;
    const Outcome l = load({"-r", "-f", target(name)}, o);
    EXPECT_EQ(l.status, 0) << l.err;
    const Outcome d = dump({"-f", target(name)});
    EXPECT_EQ(d.status, 0) << d.err;
    return d.out;
  }

  std::string dir_;
};

TEST_F(ArealoadTest, ImportStoresTheEncodingAndReportsEachRefusal) {
  // Stored, this becomes C1 C2 1E C3 1E 83: each letter gets the high bit, each newline becomes
  // 0x1E and the end byte 0x83 is added.
  const std::string input = sandbox_.path("input.txt");
  ASSERT_TRUE(testsupport::write_file(input, "AB\nC\n"));
  // The cases run in order on one text and build on each other: "exists" needs the text that
  // "encoded" made, and every case after "no end byte" expects the bytes that one left. A refusal
  // must leave the text as it was, so a new case has to fit its place in the row.
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int status;
    std::string err;
    std::string stored;  // NEW's host file afterwards ("-" none)
    // Without HOME the logon fails with status 1. The case of type 100 sets this too and still
    // expects 2, which shows that the type is checked earlier.
    bool no_home = false;
  } cases[] = {
      {"encoded", {"-p", input, "-f", target("NEW")}, 0, "", "\xC1\xC2\x1E\xC3\x1E\x83"},
      {"exists",
       {"-p", input, "-f", target("NEW")},
       4,
       "areaload: File  '" + host("NEW") + "' exists; use -r to replace.\n",
       "\xC1\xC2\x1E\xC3\x1E\x83"},
      {"raw replace", {"-r", "-c", "-p", input, "-f", target("NEW")}, 0, "", "AB\nC\n"},
      {"no end byte", {"-r", "-e", "-p", input, "-f", target("NEW")}, 0, "", "\xC1\xC2\x1E\xC3\x1E"},
      {"other type",
       {"-r", "-t", "5", "-p", input, "-f", target("NEW")},
       3,
       "areaload: File '" + host("NEW") + "' exists\n with conflicting type. Unable to overwrite.\n",
       "\xC1\xC2\x1E\xC3\x1E"},
      {"type 100 before the logon",
       {"-t", "100", "-f", target("NEW")},
       2,
       "areaload: 100 is an invalid type.\n",
       "\xC1\xC2\x1E\xC3\x1E",
       true},
      {"no input",
       {"-r", "-p", sandbox_.path("absent"), "-f", target("NEW")},
       6,
       "areaload: Unable to open input file '" + sandbox_.path("absent") + "'.\n",
       "\xC1\xC2\x1E\xC3\x1E"},
      {"no target",
       {"-p", input},
       1,
       "usage: areaload -psrcpath -fmokaldef [-r] [-e] [-ttype]  [-c]\n       or\n"
       "       areaload <srcpath -fmokaldef [-r] [-e] [-ttype]  [-c]\n",
       "\xC1\xC2\x1E\xC3\x1E"},
      {"no area",
       {"-p", input, "-f", "3%/AREAS%NONE%X"},
       1,
       "areaload: failed to open tfa 'NONE'\n",
       "\xC1\xC2\x1E\xC3\x1E"},
      {"no volume",
       {"-p", input, "-f", "3%/NONE%BOOKS%X"},
       1,
       "areaload: failed to open volume '/NONE' device '3'\n",
       "\xC1\xC2\x1E\xC3\x1E"},
      {"failed logon",
       {"-p", input, "-f", target("NEW")},
       1,
       "areaload: VURN initialization error.\nareaload: installation: KWE=" + sandbox_.kwe() +
           "; MOKALPATH=" + sandbox_.data() + "\nareaload: HOME is not set\n",
       "\xC1\xC2\x1E\xC3\x1E",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunOptions o;
    o.no_home = c.no_home;
    const Outcome r = load(c.args, o);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    // Compared after refusals as well as after successes, so a tool that reported an error but had
    // already emptied the text would be caught.
    EXPECT_EQ(testsupport::read_file(host("NEW")), c.stored);
  }
  // Made by a caller whose umask is 022, the text has the installation's
  // mode all the same, as a text the interpreter makes.
  struct stat st {};
  ASSERT_EQ(::stat(host("NEW").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, vurn::kDocumentMode);
  // A text of type 7 is replaced when -t says 7; standard input is read.
  RunOptions o;
  o.input = "x\n";
  EXPECT_EQ(load({"-r", "-t", "7", "-f", target("TYPED")}, o).status, 0);
  // The letter x is 0x78 and is stored as 0xF8, followed by the newline and the end byte. Without
  // -t 7 the types would conflict, as in the case "other type".
  EXPECT_EQ(testsupport::read_file(host("TYPED")), "\xF8\x1E\x83");
  // No stray files are left in the area.
  for (const auto& e : fs::directory_iterator(dir_))
    EXPECT_EQ(e.path().filename().string().rfind(".areaload", 0), std::string::npos) << e.path();
}

TEST_F(ArealoadTest, ExportDecodesEachByteAndOption) {
  // The stored bytes are written directly and not by areaload, so a mistake made alike in encoding
  // and decoding cannot hide. In the second case 8C becomes a newline between A and B, and 84, 8B,
  // 8D and 8A become the four newlines after B.
  struct Case {
    const char* what;
    std::string stored;
    std::vector<std::string> options;
    std::string out;
  } cases[] = {
      {"two lines", "\xC1\xC2\x1E\xC3\x1E\x83", {}, "AB\nC\n"},
      {"form feed and others as newlines", "\xC1\x8C\xC2\x84\x8B\x8D\x8A", {}, "A\nB\n\n\n\n"},
      {"bell kept",
       "\xC1\x87\xC2",
       {},
       "A\x07"
       "B"},
      {"bell stripped", "\xC1\x87\xFF\xC2", {"-s"}, "AB"},
      {"raw", "\xC1\x87\x83", {"-c"}, "\xC1\x87\x83"},
      {"raw ignores -s", "\xC1\x87", {"-c", "-s"}, "\xC1\x87"},
      {"end byte only at the end of a block",
       "\x83\xC1\x83",
       {},
       "\x03"
       "A"},
      {"a block of stripped bytes is a newline", "\x87\x87", {"-s"}, "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Replaces the bytes of the host file and leaves the index alone, so the same document serves
    // for every case.
    ASSERT_TRUE(testsupport::write_file(host("OLD"), c.stored));
    std::vector<std::string> args = c.options;
    args.push_back("-f");
    args.push_back(target("OLD"));
    const Outcome r = dump(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
  }
  // With -n the export prints the path of the host file in place of the text. Later tests use its
  // status to ask whether a text exists: 0 if it does, 2 if not.
  Outcome r = dump({"-n", "-f", target("OLD")});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, host("OLD") + "\n");
  r = dump({"-f", target("GONE")});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "areadump: File '" + target("GONE") + "' does not exist.\n");
  // Without -f there is no text to work on, so even -m gives only the usage line.
  r = dump({"-m"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "usage: areadump -fmokaldef [-m] [-n] [-s] [-c] [-ppath]\n");
}

TEST_F(ArealoadTest, MultiBlockRoundTripsAreExact) {
  std::string varied;
  // Every 61st character is a newline, so lines are 60 long. The others step by 7 through the 95
  // printable characters from blank to tilde, and as 7 and 95 share no factor, all of them turn
  // up. With 5000 characters the text crosses several block borders.
  for (int i = 0; i < 5000; ++i) varied += i % 61 == 60 ? '\n' : static_cast<char>(' ' + (i * 7) % 95);
  // The lengths lie around multiples of the 1024-byte block, since each character is stored as one
  // byte. The text of 2047 e's and a newline fills two blocks, so f and the end byte fall in a
  // third. The empty text must come back empty, not as a newline.
  const std::string cases[] = {
      "AB\nC\n",
      std::string(1023, 'a') + "\n" + std::string(100, 'b') + "\n",  // 0x1E the last byte of a block
      std::string(1024, 'c'),                                        // the end byte alone in the last block
      std::string(1023, 'd') + "\n",                                 // the same after a newline
      std::string(2047, 'e') + "\n" + "f",
      varied,
      "",
  };
  // All the texts go through the same name one after another, so a short one after a long one also
  // shows that nothing of the longer text is left behind.
  for (const std::string& text : cases) {
    SCOPED_TRACE(text.size());
    EXPECT_EQ(round_trip(text), text);
  }
}

TEST_F(ArealoadTest, OutputModeFollowsTheUmaskAndMoveDeletesOnlyAfterACompleteExport) {
  const std::string out = sandbox_.path("out.txt");
  RunOptions o;
  // A new file asked for with 0666 loses the bits of 027 and gets 0640, the mode expected below.
  o.umask = 027;
  EXPECT_EQ(dump({"-p", out, "-f", target("OLD")}, o).status, 0);
  struct stat st {};
  ASSERT_EQ(::stat(out.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(testsupport::read_file(out), "OLD");

  // A device that takes nothing: status 13, the text stays.
  const Outcome full = dump({"-m", "-p", "/dev/full", "-f", target("OLD")});
  EXPECT_EQ(full.status, 13);
  EXPECT_EQ(full.err, "areadump: Error writing to /dev/full.\n");
  // The text is still found, so a failed export with -m has not deleted it.
  EXPECT_EQ(dump({"-n", "-f", target("OLD")}).status, 0);
  // Here the open itself fails, because the directory is missing. The status is 13 again and only
  // the message tells the two failures apart.
  const Outcome bad = dump({"-m", "-p", sandbox_.path("no/such/dir"), "-f", target("OLD")});
  EXPECT_EQ(bad.status, 13);
  EXPECT_EQ(bad.err, "areadump: Unable to open file '" + sandbox_.path("no/such/dir") + "'.\n");

  const Outcome moved = dump({"-m", "-p", out, "-f", target("OLD")});
  EXPECT_EQ(moved.status, 0) << moved.err;
  EXPECT_EQ(testsupport::read_file(out), "OLD");
  // Status 2 shows that the index entry is gone, and the next check that the host file went with
  // it.
  EXPECT_EQ(dump({"-n", "-f", target("OLD")}).status, 2);
  EXPECT_FALSE(fs::exists(host("OLD")));
}

// A text another process has open for writing is not imported over.
TEST_F(ArealoadTest, ATextOpenForWritingElsewhereIsRefused) {
  // The writer reports over the first pipe that it has the text open, and the second tells it when
  // to stop. Without them the import could run before the text is open or after it is closed.
  int up[2], down[2];
  ASSERT_EQ(::pipe(up), 0);
  ASSERT_EQ(::pipe(down), 0);
  const pid_t writer = testsupport::run_in_child([&] {
    c_strmode = 1;
    // Stays n if any step of the opening fails. The letter is sent either way, so the parent fails
    // at its check and does not wait for an answer that never comes.
    char ok = 'n';
    if (cif_init(9) == 1 && cif_opvol(3, "/AREAS") == 1 && cif_opentfa(c_vol, "BOOKS") == 1 &&
        cif_openchan(1, 5, c_tfa, "OLD", 0, nullptr) == 1)
      ok = 'y';
    (void)!::write(up[1], &ok, 1);
    // The writer waits here with the text open until the parent sends a byte, which it does after
    // the refused import.
    char b;
    (void)!::read(down[0], &b, 1);
    (void)cif_finish();
    return 0;
  });
  char ok = 0;
  ASSERT_EQ(::read(up[0], &ok, 1), 1);
  ASSERT_EQ(ok, 'y');
  RunOptions o;
  o.input = "new\n";
  // The -r option allows an existing text to be replaced but does not override another process's
  // hold on it.
  const Outcome r = load({"-r", "-f", target("OLD")}, o);
  EXPECT_EQ(r.status, 5);
  EXPECT_EQ(r.err, "areaload: Unable to create file.\n");
  // The old bytes are whole, so the refusal came before the text was emptied.
  EXPECT_EQ(testsupport::read_file(host("OLD")), "\xCF\xCC\xC4\x83");
  (void)!::write(down[1], "x", 1);
  // The writer must be gone before the second import, which then shows that the open text was the
  // only obstacle.
  EXPECT_EQ(testsupport::wait_child(writer), 0);
  EXPECT_EQ(load({"-r", "-f", target("OLD")}, o).status, 0);
  // The word new is 6E 65 77 and is stored as EE E5 F7, then the newline and the end byte.
  EXPECT_EQ(testsupport::read_file(host("OLD")), "\xEE\xE5\xF7\x1E\x83");
}

// The area is the group's: a link or a second name of another user's file,
// or a pipe, in a text's place is never exported (nor waited on).
TEST_F(ArealoadTest, AnExportNeverReadsWhatIsPlantedInATextsPlace) {
  // These bytes are a well-formed stored text that decodes to "secret". An export that followed
  // the link would therefore succeed and print it, and the empty output expected below would not
  // match.
  const std::string secret = sandbox_.path("secret");
  ASSERT_TRUE(testsupport::write_file(secret, "\xF3\xE5\xE3\xF2\xE5\xF4\x83"));
  ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
  const std::string text = host("OLD");
  // Each function puts something in the text's place and returns 0 on success, as the host call
  // does. The pipe has no use for the target.
  const struct {
    const char* what;
    int (*plant)(const char* target, const char* path);
  } plants[] = {
      {"a link", [](const char* t, const char* p) { return ::symlink(t, p); }},
      {"a second name", [](const char* t, const char* p) { return ::link(t, p); }},
      {"a pipe", [](const char*, const char* p) { return ::mkfifo(p, 0666); }},
  };
  for (const auto& p : plants) {
    SCOPED_TRACE(p.what);
    // Removes only the name in the area, the real text in the first round and then the link or
    // second name, so the secret stays. The index entry also stays, which is why the tool fails
    // with 12 and not with 2 for a text that does not exist.
    ASSERT_EQ(::unlink(text.c_str()), 0);
    ASSERT_EQ(p.plant(secret.c_str(), text.c_str()), 0);
    const Outcome r = dump({"-f", target("OLD")});
    EXPECT_EQ(r.status, 12);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "areadump: Unable to open file '" + text + "'.\n");
  }
  EXPECT_EQ(testsupport::read_file(secret), "\xF3\xE5\xE3\xF2\xE5\xF4\x83");
}

// Killed at every host call, an import with -r over a text leaves it old,
// empty or new, never part of the new one.
TEST_F(ArealoadTest, AnImportKilledAnywhereLeavesTheOldOrTheNewText) {
  const std::string old_text = "\xCF\xCC\xC4\x83";
  std::string input;
  // The 300 lines make 2590 characters: 10 of 7, 90 of 8 and 200 of 9. With the end byte the
  // stored text is 2591 bytes and needs three blocks, so a kill between two writes could leave a
  // part of it.
  for (int i = 0; i < 300; ++i) input += "line " + std::to_string(i) + "\n";
  RunOptions o;
  o.input = input;
  // The same input is imported under another name without a kill, which gives the exact bytes that
  // a finished import must leave.
  ASSERT_EQ(load({"-r", "-f", target("OTHER")}, o).status, 0);
  const std::string new_text = testsupport::read_file(host("OTHER"));
  ASSERT_GT(new_text.size(), 2048u);
  const long calls = testsupport::for_each_program_crash_point(
      [&](const testsupport::Arming& arming) {
        // The arming goes into a copy for each run, so o itself never carries a kill.
        RunOptions armed = o;
        armed.arming = arming;
        return load({"-r", "-f", target("OLD")}, armed).status;
      },
      [&] { ASSERT_TRUE(testsupport::write_file(host("OLD"), old_text)); },
      [&](long n) {
        const std::string now = testsupport::read_file(host("OLD"));
        // The size is shown with the call number, since a text cut off at a block border is
        // easiest to recognise by its length.
        EXPECT_TRUE(now == old_text || now.empty() || now == new_text) << "killed at call " << n << ": " << now.size();
      });
  // A low count would mean that the tool was hardly ever killed and the check above had little to
  // look at.
  EXPECT_GT(calls, 10);
  // The last run of the sweep is not cut short, so the new text must now be in place.
  EXPECT_EQ(testsupport::read_file(host("OLD")), new_text);
}

}  // namespace
