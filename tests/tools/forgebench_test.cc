// forgebench under its five names on a real data tree: the records the
// compilers store (read back through the library), the replacement rules,
// the refusals and their statuses, the scratch files, and a mask drawn by
// the toolkit after formstamp compiled it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/data_tree.h"
#include "tests/support/pty_driver.h"
#include "tests/tools/toolkit_tools_fixture.h"
#include "tools/forgebench/mask_source.h"

namespace tooltest {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using testsupport::ScreenOptions;
using testsupport::ScreenProgram;

// The suite name and a place for the tests that need a data tree; the class adds nothing to its
// base. The MaskSource tests below use plain TEST because they call the mask coder directly and
// touch no file.
class Forgebench : public ToolkitToolsTest {};

// The second argument of run_program is the name the program sees itself called by, so one binary
// can be run under names that no link carries. The whole last path component has to match:
// "phrasepackx" is refused although it starts with a tool's name, and so is "x/areaprobe/", where
// a slash follows the name.
TEST_F(Forgebench, ItsNameChoosesTheTool) {
  for (const char* name : {"forgebench", "phrasepackx", "x/areaprobe/"}) {
    SCOPED_TRACE(name);
    const Outcome r = run_program(forgebench_dir() + "/forgebench", name, {"0:/TIO:/X"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "bad command\n");
  }
  // A known name behind a folder is accepted. With no arguments the tool prints its usage on
  // standard output, showing the name just as it was called, folder included.
  const Outcome r = run_program(forgebench_dir() + "/forgebench", "/some/where/areaprobe", {});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("\nUSAGE:\n\t/some/where/areaprobe   DEVICE:VOLUME:TFA \n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("RETURN CODE:\n\t0 - success\n\t1 - Invalid inputs\n\t2 - failed to open DEVICE\n"
                       "\t3 - failed to open VOLUME\n\t4 - failed to open TFA\n"),
            std::string::npos)
      << r.out;
}

// Each source is compiled into the same keyed file and read back through the library. In the first
// case "A" gives 41, "#41" gives 41, "~" turns a mask on that adds 80 hex to 'b' (62 becomes e2),
// and the next "~" turns it off, so 'c' stays 63. The unmasked newline that ends a message is
// stored as 00, which is why "LAST = v", with no newline, has no 00.
TEST_F(Forgebench, PhrasepackStoresDecodedMessages) {
  make_keyed("/MESS.0");
  struct Case {
    const char* source;
    const char* key;
    const char* bytes;
  } cases[] = {
      {"K = A#41~b~c\n", "K", "41 41 e2 63 00"},
      {"NL=a\\nb\\tc\n", "NL=a\\nb\\tc", "00"},  // no blank: all of it is the key
      {"NL = a\\nb\\tc\n", "NL", "61 0a 62 09 63 00"},
      {"  ESC ==  = x\\\\y\n", "ESC", "78 79 00"},            // "\\": the second dropped, 'y' as it is
      {"JOIN = ab\\\ncd\n", "JOIN", "61 62 63 64 00"},       // the newline dropped, 'c' as it is
      {"HASH = #4g#\n", "HASH", "23 34 67 23 00"},           // '#' without two hex digits
      {"MASKED = ~a\n", "MASKED", "e1 8a"},                  // the newline under the mask stays
      {"LAST = v", "LAST", "76"},                            // no newline at the end
      {"RAW = #0A\n", "RAW", "0a 00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    const Outcome r = tool("phrasepack", {"0:/TIO:/MESS.0", source("m.src", c.source)});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> got = records("/MESS.0", c.key);
    // The keys in the table differ, so one record per key is expected even though the cases share
    // a file.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(hex(got[0]), c.bytes);
  }
  // Comments and blank lines are no messages; two fields name device 0.
  const Outcome r = tool("phrasepack", {"/TIO:/MESS.0", source("m.src", "# K = no\n\n   \nK = yes\n")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "\n0:/TIO:/MESS.0 <K> 4 bytes\n");
  // The length 4 is needed: built from the bare literal, the string would stop at the 0 byte and
  // the comparison would miss the stored terminator.
  EXPECT_EQ(records("/MESS.0", "K"), std::vector<std::string>{std::string("yes\0", 4)});
}

// Compiling a key again overwrites one record instead of adding another. The test first shows this
// with a single record, then adds a second record under the same key through the library and
// checks that the tool leaves it alone.
TEST_F(Forgebench, PhrasepackReplacesTheFirstRecordOfAKey) {
  make_keyed("/MESS.0");
  ASSERT_EQ(tool("phrasepack", {"0:/TIO:/MESS.0", source("a.src", "K = old\n")}).status, 0);
  ASSERT_EQ(tool("phrasepack", {"0:/TIO:/MESS.0", source("b.src", "K = new\n")}).status, 0);
  EXPECT_EQ(records("/MESS.0", "K"), std::vector<std::string>{std::string("new\0", 4)});
  // A second record of the key, written by another hand, stays.
  ASSERT_EQ(cif_opvol(0, "/TIO"), 1);
  ASSERT_EQ(cif_opdata(6, c_vol, "/MESS.0"), 1);
  // Six bytes are written, the letters without their 0, so this record cannot be confused with one
  // phrasepack stored, which would end in 00.
  char second[] = "second";
  ASSERT_EQ(cif_wrkey(0, 6, 0, "K", 6, second), 1);
  (void)cif_close(6);
  // "-t" adds a hex dump after each message's line. "newer" and its 0 make the 6 bytes reported;
  // the 0 is printed as one digit, not padded to two.
  const Outcome r = tool("phrasepack", {"0:/TIO:/MESS.0", source("c.src", "K = newer\nL = other\n"), "-t"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "\n0:/TIO:/MESS.0 <K> 6 bytes\n6e 65 77 65 72 0 \n\n0:/TIO:/MESS.0 <L> 6 bytes\n6f 74 68 65 72 0 \n");
  // Sorted so that the check does not depend on the order in which the library returns two records
  // of one key.
  std::vector<std::string> got = records("/MESS.0", "K");
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{std::string("newer\0", 6), "second"}));
}

// Seventeen letters, the masked 'r' (72 becomes f2) and the masked newline (0a becomes 8a) make 19
// bytes. A dump row holds 16 with a wider gap after the eighth, so three go to the second row.
// Bytes from 80 hex up are printed sign-extended, as fffffff2, and scripts that read the dump
// would notice a change to two digits.
TEST_F(Forgebench, PhrasepackDumpRowsShowSignedBytes) {
  make_keyed("/MESS.0");
  const Outcome r =
      tool("phrasepack", {"0:/TIO:/MESS.0", source("m.src", "K = ABCDEFGHIJKLMNOPQ~r\n"), "-t"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "\n0:/TIO:/MESS.0 <K> 19 bytes\n"
            "41 42 43 44 45 46 47 48    49 4a 4b 4c 4d 4e 4f 50 \n"
            "51 fffffff2 ffffff8a \n");
}

// A refusal ends the run but does not undo it: messages compiled before the bad one stay in the
// file. The cases share /MESS.0, so FIRST is stored by the first case and replaced by the second,
// and still counts one record.
TEST_F(Forgebench, PhrasepackRefusalsEndTheRunWithTheirStatus) {
  make_keyed("/MESS.0");
  // Six continued lines of 98 letters, a backslash and a newline make 7 + 6 * 100 + 4 = 611 source
  // bytes. The assertion below keeps the text above 600 if the loop is edited.
  std::string long_message = "LONG = ";
  for (int line = 0; line < 6; ++line) long_message += std::string(98, 'a' + line) + "\\\n";
  long_message += "end\n";
  ASSERT_GT(long_message.size(), 600u);
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string err;
    // Null skips the read-back. In "end inside a continued message" the reported line is 3 because
    // the blank second line is counted too. The key refused in the last case has 21 characters.
    const char* stored_key;  // written before the refusal
  } cases[] = {
      {"too long", {"0:/TIO:/MESS.0", source("long.src", "FIRST = 1\n" + long_message)}, 6,
       "Message too long [LONG = aaaaaaaaaaaaa]\n", "FIRST"},
      {"end inside a continued message", {"0:/TIO:/MESS.0", source("eof.src", "FIRST = 1\n\nK = a\\\n")}, 6,
       "Unexpected EOF line 3\n", "FIRST"},
      {"no source", {"0:/TIO:/MESS.0", sandbox_.path("absent.src")}, 6,
       "Cant open source file \"" + sandbox_.path("absent.src") + "\"\n", nullptr},
      {"no data file", {"0:/TIO:/NONE", source("m.src", "K = v\n")}, 5, "Cant open data file \"/NONE\"\n", nullptr},
      {"no volume", {"0:/NOVOL:/MESS.0", source("m.src", "K = v\n")}, 3, "Cant open volume \"/NOVOL\"\n", nullptr},
      {"no device", {"9:/TIO:/MESS.0", source("m.src", "K = v\n")}, 2, "Cant open device 9\n", nullptr},
      {"key too long", {"0:/TIO:/MESS.0", source("m.src", "KEY45678901234567890X = v\n")}, 8,
       "Cant write record \"KEY45678901234567890X\"\n", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome r = tool("phrasepack", c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    // Logged off on every way out: no volume left counted open.
    EXPECT_EQ(volumes_in_use(), 1);
    if (c.stored_key != nullptr) {
      EXPECT_EQ(records("/MESS.0", c.stored_key).size(), 1u);
    }
  }
  const Outcome usage = tool("phrasepack", {"0:/TIO:/MESS.0"});
  EXPECT_EQ(usage.status, 1);
  EXPECT_EQ(usage.out, forgebench_dir() + "/phrasepack d:vvv:eee source_file\n");
  // After all the refusals a correct run still succeeds on the same file, and the volume count is
  // the same 1 that was expected after each failed run.
  ASSERT_EQ(tool("phrasepack", {"0:/TIO:/MESS.0", source("m.src", "K = v\n")}).status, 0);
  EXPECT_EQ(volumes_in_use(), 1);
}

// ---- formstamp ----

std::vector<std::string> coded(const std::string& text, int language = 0) {
  // code_mask hands over finished records one at a time, and the callback copies each with its
  // length, since a record contains 0 bytes. A false result fails the test here, but the records
  // gathered so far are still returned for the caller's checks.
  std::vector<std::string> out;
  EXPECT_TRUE(forgebench::code_mask(
      std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), language,
      [&](std::span<const std::uint8_t> r) {
        out.emplace_back(reinterpret_cast<const char*>(r.data()), r.size());
        return true;
      }));
  return out;
}

// A record starts with 15 hex plus the language and ends with 00. Text characters get the top bit
// ('x', 78, becomes f8) and a newline becomes 8d. A single blank is a0, while a run is 01 and its
// count: five blanks give 01 05. A backslash marker becomes a pair that starts with 21.
TEST(MaskSource, CodesOfTheSourceCharacters) {
  struct Case {
    const char* source;
    const char* record;
  } cases[] = {
      {"     x", "15 01 05 f8 00"},
      {" x", "15 a0 f8 00"},
      {"a\nb", "15 e1 8d e2 00"},
      {"\\Pab\\N", "15 21 82 e1 e2 21 00 00"},
      {"\\R\\p\\r\\q", "15 21 8a 21 86 21 8e 21 71 00"},
      {"#comment\nx# more\n", "15 f8 00"},
      {"x\\", "15 f8 00"},  // a backslash that ends the source
      {"", "15 00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    const std::vector<std::string> records = coded(c.source);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(hex(records[0]), c.record);
  }
  // Language 2 gives 15 + 2 = 17 hex as the first byte.
  EXPECT_EQ(hex(coded("x", 2)[0]), "17 f8 00");
  // A run's count is one byte, so 300 blanks are split into 255 (ff) and 45 (2d).
  EXPECT_EQ(hex(coded(std::string(300, ' '))[0]), "15 01 ff 01 2d 00");
}

// A record has at most 255 bytes: the language byte, 253 coded bytes and the closing 00. With 252
// letters one place is left, too small for a marker's pair, so that record closes at 254 bytes and
// the pair opens the next one. Exactly 253 letters fill a record, and a second one of only 15 00
// follows.
TEST(MaskSource, RecordsAreCutWithoutSplittingAPair) {
  struct Case {
    const char* name;
    std::string source;
    std::vector<std::size_t> lengths;
    const char* second_starts;  // the second record's first coded bytes
  } cases[] = {
      {"exactly full, then an empty last record", std::string(253, 'x'), {255, 2}, "00"},
      {"one over", std::string(254, 'x'), {255, 3}, "f8 00"},
      {"a pair due at byte 253 moves whole", std::string(252, 'x') + "\\Pz", {254, 5}, "21 82 fa"},
      {"a pair ending at byte 253 stays", std::string(251, 'x') + "\\Pz", {255, 3}, "fa 00"},
      {"blanks meeting the end", std::string(252, 'x') + "     z", {255, 5}, "01 04 fa"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::string> records = coded(c.source);
    ASSERT_EQ(records.size(), c.lengths.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
      EXPECT_EQ(records[i].size(), c.lengths[i]);
      EXPECT_EQ(records[i][0], '\x15');
      EXPECT_EQ(records[i].back(), '\0');
    }
    // The language byte is skipped, and only as much of the hex text is compared as the case
    // gives.
    EXPECT_EQ(hex(records[1].substr(1)).substr(0, std::strlen(c.second_starts)), c.second_starts);
  }
  // A single blank fills the last byte of a record.
  EXPECT_EQ(hex(coded(std::string(252, 'x') + "     z")[0].substr(252)), "f8 a0 00");
}

// The 300 letters take two records, 253 and 47, so with language 0 there are three. Compiling
// language 2 again must remove both of its old records, not just the first, or the tail of the
// longer mask would remain behind the new one. "-l 2" and "-l2" mean the same.
TEST_F(Forgebench, FormstampReplacesOnlyItsLanguage) {
  make_keyed("/MASKS");
  const std::string old0 = source("old0.mask", "zero");
  const std::string old2 = source("old2.mask", std::string(300, 't'));  // two records
  ASSERT_EQ(tool("formstamp", {"0:/TIO:/MASKS", "M", "-f", old0}).status, 0);
  ASSERT_EQ(tool("formstamp", {"0:/TIO:/MASKS", "M", "-l", "2", "-f", old2}).status, 0);
  ASSERT_EQ(records("/MASKS", "M").size(), 3u);
  const Outcome r = tool("formstamp", {"0:/TIO:/MASKS", "M", "-l2", "-f", source("new2.mask", "two")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  const std::vector<std::string> got = records("/MASKS", "M");
  ASSERT_EQ(got.size(), 2u);
  // The records are not sorted here, so the test also fixes that language 0 comes first.
  EXPECT_EQ(hex(got[0]), "15 fa e5 f2 ef 00");
  EXPECT_EQ(hex(got[1]), "17 f4 f7 ef 00");
}

// Wrong arguments print the usage on standard output with status 1. An unknown option is
// different: it is reported on standard error, but the mask is compiled and the status is 0.
TEST_F(Forgebench, FormstampAndHelppressRefusals) {
  make_keyed("/MASKS");
  const std::string mask = source("m.mask", "x");
  struct Case {
    const char* tool;
    std::vector<std::string> args;
    int status;
    // An empty string matches whatever was printed, so those cases check nothing about standard
    // output.
    const char* out;  // the start of standard output
    std::string err;
  } cases[] = {
      {"formstamp", {"0:/TIO:/MASKS", "M"}, 1, "usage : ", ""},
      {"formstamp", {"0:/TIO:/MASKS"}, 1, "usage : ", ""},
      {"formstamp", {"0:/TIO:/MASKS", "M", "-l", "x", "-f", mask}, 1, "usage : ", ""},
      {"helppress", {"0:/TIO:/MASKS"}, 1, "usage : ", ""},
      {"formstamp", {"0:/TIO:/MASKS", "M", "-f", sandbox_.path("none")}, 1, "",
       forgebench_dir() + "/formstamp: Cant open text file \"" + sandbox_.path("none") + "\".\n"},
      {"formstamp", {"0:/NOVOL:/MASKS", "M", "-f", mask}, 3, "",
       forgebench_dir() + "/formstamp: Cant open volume \"/NOVOL\".\n"},
      {"helppress", {"0:/TIO:/NONE", "-f", mask}, 5, "",
       forgebench_dir() + "/helppress: Cant open data file \"/NONE\".\n"},
      {"formstamp", {"0:/TIO:/MASKS", "M", "-x", "-f", mask}, 0, "", "\nINVALID COMMAND LINE OPTION x.\n"},
      {"formstamp", {"0:/TIO:/MASKS", "NAME5678901234567890X", "-f", mask}, 8, "",
       forgebench_dir() + "/formstamp: Cant write record \"NAME5678901234567890X\"\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.tool) + " " + c.args.back());
    const Outcome r = tool(c.tool, c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out.substr(0, std::strlen(c.out)), c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(volumes_in_use(), 1);
  }
  // Other files may remain in tmp, so an empty folder is not required; only names starting with
  // the two scratch prefixes fail the check.
  EXPECT_TRUE(fs::is_empty(sandbox_.kwe() + "/tmp") || [&] {
    for (const auto& e : fs::directory_iterator(sandbox_.kwe() + "/tmp")) {
      const std::string name = e.path().filename().string();
      if (name.rfind("mask", 0) == 0 || name.rfind("hpres", 0) == 0) return false;
    }
    return true;
  }());
}

// A scratch file seen while the tool waits for its source (a pipe): private,
// in the KWE root's tmp, never written through a link planted at its name,
// and gone after the run.
TEST_F(Forgebench, ScratchFilesArePrivateAndGoAway) {
  // The pipe holds the tool at its read, so its scratch file can be examined and its name replaced
  // mid-run. Only then does the test supply the source text and let the tool finish.
  make_keyed("/MASKS");
  make_keyed("/TFHLP.0");
  const std::string victim = sandbox_.path("victim");
  struct Case {
    const char* tool;
    std::vector<std::string> args;
    const char* prefix;
    const char* text;
  } cases[] = {
      {"formstamp", {"0:/TIO:/MASKS", "M", "-f"}, "mask", "x"},
      {"helppress", {"0:/TIO:/TFHLP.0", "-f"}, "hpres", "KEY\ntext"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tool);
    ASSERT_TRUE(testsupport::write_file(victim, "untouched"));
    const std::string pipe = sandbox_.path("source.pipe");
    // The second pass uses the same path, and mkfifo fails when the name exists.
    fs::remove(pipe);
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    std::vector<std::string> args = c.args;
    args.push_back(pipe);
    const std::string out = sandbox_.path("run.out");
    const pid_t pid = testsupport::run_in_child([&] {
      const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(o, 1);
      ::dup2(o, 2);
      const std::string path = forgebench_dir() + "/" + c.tool;
      std::vector<char*> argv{const_cast<char*>(path.c_str())};
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(path.c_str(), argv.data());
      // Reached only if execv fails; the status check on the child then reports it.
      return 127;
    });
    // Opening a pipe for writing blocks until a reader has it open. Keeping this end open
    // withholds the end of file, so the tool cannot finish before the checks are done.
    const int writer = ::open(pipe.c_str(), O_WRONLY);  // the tool has opened its source
    ASSERT_GE(writer, 0);
    std::string scratch;
    // Polls for up to 6000 * 5 ms, about 30 seconds, because the scratch file may appear a little
    // after the source is opened.
    for (int tries = 0; scratch.empty() && tries < 6000; ++tries) {
      for (const auto& e : fs::directory_iterator(sandbox_.kwe() + "/tmp"))
        if (e.path().filename().string().rfind(c.prefix, 0) == 0) scratch = e.path().string();
      if (scratch.empty()) testsupport::sleep_ms(5);
    }
    ASSERT_FALSE(scratch.empty()) << "no scratch file";
    struct stat st {};
    // lstat looks at the name itself, so a link would not pass for a regular file.
    ASSERT_EQ(::lstat(scratch.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(fs::path(scratch).filename().string().size(), std::strlen(c.prefix) + 6);
    // Someone replaces the name by a link to a file of ours.
    ASSERT_EQ(::unlink(scratch.c_str()), 0);
    ASSERT_EQ(::symlink(victim.c_str(), scratch.c_str()), 0);
    ASSERT_EQ(::write(writer, c.text, std::strlen(c.text)), static_cast<ssize_t>(std::strlen(c.text)));
    ::close(writer);
    EXPECT_EQ(testsupport::wait_child(pid), 0) << testsupport::read_file(out);
    EXPECT_EQ(testsupport::read_file(victim), "untouched");
    // symlink_status is needed because the planted link points to a file that still exists;
    // following it would report the victim instead of the leftover link.
    EXPECT_FALSE(fs::exists(fs::symlink_status(scratch)));
  }
  // The stored texts come from the pipe, not from the victim's "untouched", so replacing the name
  // did not change what was compiled either.
  EXPECT_EQ(records("/MASKS", "M"), std::vector<std::string>{"\x15\xf8"s + '\0'});
  EXPECT_EQ(records("/TFHLP.0", "KEY"), std::vector<std::string>{"text"});
}

// The toolkit draws what formstamp compiled: the source's text, with the
// protected regions where its markers were.
TEST_F(Forgebench, TheToolkitDrawsACompiledMask) {
  // A marker takes a screen cell of its own, drawn blank. In row 0, \P is cell 0, "Title" cells 1
  // to 5 and \N cell 6, hence the region 0,0-0,6 and the cursor at the first free cell, 0 7.
  make_keyed("/MASKS");
  make_keyed("/TFHLP.0");
  make_keyed("/MESS.0");
  const Outcome r = tool("formstamp", {"0:/TIO:/MASKS", "FORM", "-f",
                                       source("form.mask", "# a form\n\\PTitle\\N\nName \\P:\\N     \\P end\\N\n")});
  ASSERT_EQ(r.status, 0) << r.err;
  ScreenOptions options;
  options.terminfo_dir = sandbox_.root();
  // The 73 letters fill cells 7 to 79 of row 0. Then "bcdef" goes into cells 0 to 4 of row 1,
  // "XYZ" falls on the protected cells 5 to 7 and is lost, and "gh" lands in cells 8 and 9.
  ScreenProgram p({MOKAL_BINARY_DIR "/tests/tio/tioscript", "init|0|0:/TIO:/MASKS|0:/TIO:/TFHLP|0:/TIO:/MESS",
                   "mask|FORM|0", "regions", "where",
                   "puts|" + std::string(73, 'a') + "bcdefXYZgh", "exit"},
                  options);
  ASSERT_TRUE(p.wait_report("ready"));
  std::string text;
  ASSERT_TRUE(p.next_report(&text));
  EXPECT_EQ(text, "init 0");
  ASSERT_TRUE(p.next_report(&text));
  EXPECT_EQ(text, "mask 0");
  EXPECT_EQ(p.screen().row(0).substr(0, 8), " Title  ");
  EXPECT_EQ(p.screen().row(1).substr(0, 20), "Name  :        end  ");
  ASSERT_TRUE(p.next_report(&text));
  EXPECT_EQ(text, "regions 0,0-0,6 1,5-1,7 1,13-1,18");
  ASSERT_TRUE(p.next_report(&text));
  EXPECT_EQ(text, "at 0 7");
  // Text written from there skips the protected cells.
  ASSERT_TRUE(p.next_report(&text));
  EXPECT_EQ(p.screen().row(0), " Title " + std::string(73, 'a'));
  EXPECT_EQ(p.screen().row(1).substr(0, 20), "bcdef : gh     end  ");
  EXPECT_EQ(p.wait_exit(), 0);
}

// ---- helppress ----

TEST_F(Forgebench, HelppressCutsTextsIntoRecords) {
  // A topic is a key line followed by its text up to a form feed. Help records hold up to 255
  // bytes of plain text with no language byte or closing 00. A text of exactly 255 bytes therefore
  // makes one record, with no empty one after it as masks have, and a topic without text makes
  // none.
  make_keyed("/TFHLP.0");
  const std::string t255(255, 'a'), t256(256, 'b');
  const Outcome r = tool("helppress", {"0:/TIO:/TFHLP.0", "-f",
                                       source("h.src", "# comment\nFULL\n" + t255 + "\f\nOVER\n" + t256 +
                                                           "\f\nEMPTY\n\f\nTAB\nx\ty\n\f\nLONGKEY4567890123456789\nz")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(records("/TFHLP.0", "FULL"), std::vector<std::string>{t255});
  EXPECT_EQ(records("/TFHLP.0", "OVER"), (std::vector<std::string>{t256.substr(0, 255), "b"}));
  EXPECT_TRUE(records("/TFHLP.0", "EMPTY").empty());
  EXPECT_EQ(records("/TFHLP.0", "TAB"), std::vector<std::string>{"x\ty\n"});
  // helppress cuts a long key to its first 20 characters, where phrasepack and formstamp refuse
  // one of 21.
  EXPECT_EQ(records("/TFHLP.0", "LONGKEY4567890123456"), std::vector<std::string>{"z"});
  // Compiled again, a topic loses all its old records.
  ASSERT_EQ(tool("helppress", {"0:/TIO:/TFHLP.0", "-f", source("h2.src", "OVER\nshort")}).status, 0);
  EXPECT_EQ(records("/TFHLP.0", "OVER"), std::vector<std::string>{"short"});
}

// The two failures differ in how far the run gets. An empty key line stops it with status 7: A,
// before it, is stored, and C, after it, is not. A failed write gives status 8, but the topics
// that follow are still compiled.
TEST_F(Forgebench, HelppressEndsWithEmptyKeysAndFailedWrites) {
  make_keyed("/TFHLP.0");
  const Outcome empty = tool("helppress", {"0:/TIO:/TFHLP.0", "-f", source("e.src", "A\na\f\n\nb\f\nC\nc")});
  EXPECT_EQ(empty.status, 7);
  EXPECT_EQ(empty.err, forgebench_dir() + "/helppress: KEY is Null in file \"" + sandbox_.path("e.src") + "\".\n");
  EXPECT_EQ(records("/TFHLP.0", "A").size(), 1u);
  EXPECT_TRUE(records("/TFHLP.0", "C").empty());

  // A file of one track with one index sector holds fewer than twelve
  // records: B takes five places, A's twelve do not fit, and B's deleted
  // places take its new text.
  make_keyed("/SMALL", 1, 1);
  ASSERT_EQ(tool("helppress", {"0:/TIO:/SMALL", "-f", source("b.src", "B\n" + std::string(5 * 255, 'o'))}).status, 0);
  const Outcome full =
      tool("helppress", {"0:/TIO:/SMALL", "-f", source("f.src", "A\n" + std::string(12 * 255, 'a') + "\f\nB\nnew")});
  EXPECT_EQ(full.status, 8);
  EXPECT_EQ(full.err, forgebench_dir() + "/helppress: Cant write record \"A\"\n");
  // The records of A written before the file filled up stay, so between 1 and 11 of the twelve are
  // found.
  const std::size_t stored = records("/SMALL", "A").size();
  EXPECT_GT(stored, 0u);
  EXPECT_LT(stored, 12u);
  EXPECT_EQ(records("/SMALL", "B"), std::vector<std::string>{"new"});
}

// ---- keyfilemint and areaprobe ----

TEST_F(Forgebench, KeyfilemintMakesTheFileItIsAskedFor) {
  const Outcome r = tool("keyfilemint", {"0:/TIO:/KEYED:", "2", "12", "3"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Done [0]\n");
  const std::string path = tio_dir() + "/%keyed.dat";
  ASSERT_EQ(fs::file_size(path), 3u * 8192u + 20u);
  EXPECT_EQ(testsupport::FileBytes(path).hex(3 * 8192, 5), "02 0f 0c 03 00");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // Group members get write access as well, others none.
  EXPECT_EQ(st.st_mode & 0777, 0660u);

  struct Case {
    std::vector<std::string> args;
    int status;
    const char* out;
    const char* err;
  } cases[] = {
      {{"0:/TIO:/KEYED", "2", "12", "3"}, 1, "Done [1]\n", ""},  // exists already
      {{"0:/NOVOL:/K", "2", "12", "3"}, 3, "", "Cant open volume \"/NOVOL\"\n"},
      {{"7:/TIO:/K", "2", "12", "3"}, 2, "", "Cant open device 7\n"},
      {{"0:/TIO:/K", "2", "x", "3"}, 1, "usage : ", ""},
      {{"0:/TIO:/K", "2", "12"}, 1, "usage : ", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    const Outcome f = tool("keyfilemint", c.args);
    EXPECT_EQ(f.status, c.status);
    EXPECT_EQ(f.out.substr(0, std::strlen(c.out)), c.out);
    EXPECT_EQ(f.err, c.err);
  }
  // The refused calls for /K leave no file behind, not even an empty one.
  EXPECT_FALSE(fs::exists(tio_dir() + "/%k.dat"));
}

// The statuses follow the table in the tool's own usage text. Unlike phrasepack, areaprobe does
// not take two fields as volume and file on device 0: "0:/TIO" is refused for its missing third
// field.
TEST_F(Forgebench, AreaprobeStatuses) {
  testsupport::DataTree(sandbox_.data()).volume(0, "/TIO").tfa("/BOOKS");
  struct Case {
    const char* arg;
    int status;
    const char* err;
  } cases[] = {
      {"0::/X", 1, "\nERROR:Invalid input -- Null VOLUME\n"},
      {":/TIO:/X", 1, "\nERROR:Invalid input -- Null DEVICE\n"},
      {"0:/TIO", 1, "\nERROR:Invalid input -- Null TFA\n"},
      {"0:/TIO:", 1, "\nERROR:Invalid input -- Null TFA\n"},
      {"6:/TIO:/X", 2, "Cant open device 6\n"},
      {"0:/NOVOL:/X", 3, "Cant open volume \"/NOVOL\"\n"},
      {"0:/TIO:/NOAREA", 4, "Cant open TFA \"/NOAREA\"\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arg);
    const Outcome r = tool("areaprobe", {c.arg});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(volumes_in_use(), 1);
  }
  const Outcome ok = tool("areaprobe", {"0:/TIO:/BOOKS"});
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_EQ(volumes_in_use(), 1);
}

}  // namespace
}  // namespace tooltest
