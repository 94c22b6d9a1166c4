// Replacing an element, killed at every host call of the conversion: the
// volume holds the old element or the new one under its name, never
// neither, and never a mix of the two (a library: each program old or new,
// the library keeping its number).
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tapeload/tape/tape_access.h"
#include "tests/support/crash_points.h"
#include "tests/support/keyed_check.h"
#include "tests/support/library_probe.h"
#include "tests/tapeload/convert_fixture.h"

namespace tapetest {
namespace {

namespace fs = std::filesystem;
using testsupport::OldProgram;
using testsupport::TapeImage;

constexpr int kDevice = 1;

// What a volume holds of the element under test: its contents as a text,
// "" when it is not there.
using Contents = std::function<std::string(const std::string& volume_dir)>;

std::string data_file_contents(const std::string& dir) {
  if (!fs::exists(dir + "/%e.dat")) return "";
  const testsupport::KeyedFileReport r = testsupport::check_keyed_file(dir + "/%e.dat");
  if (!r.sound()) return "unsound: " + testsupport::fault_text(r);
  std::string out;
  for (const testsupport::KeyedRecord& rec : r.records) out += rec.key + "=" + rec.data + ";";
  return out;
}

std::string text_area_contents(const std::string& dir) {
  if (!fs::exists(dir + "/%e.tfa/.tfa.dir")) return "";
  std::string out;
  for (const char* doc : {"DOC", "OLDONLY", "NEWONLY"}) {
    std::string host = doc;
    for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::string path = dir + "/%e.tfa/" + host;
    if (fs::exists(path)) out += std::string(doc) + "=" + testsupport::read_file(path) + ";";
  }
  return out;
}

// Each program's bytes; the library's number link must be its own.
std::string library_contents(const std::string& dir) {
  if (!fs::exists(dir + "/%e.lib")) return "";
  if (!fs::exists(dir + "/.5.lib") || !fs::equivalent(dir + "/%e.lib", dir + "/.5.lib")) return "lost its number";
  std::string out;
  for (const auto& [prog, p] : testsupport::stored_programs(dir + "/%e.lib"))
    out += std::to_string(prog) + "=" + std::to_string(std::hash<std::string>{}(p.bytes)) + ";";
  return out;
}

class ReplaceCrash : public ConvertTest {
 protected:
  // Converts the tape `old_tape`, then kills the conversion of `new_tape`
  // at every host call and checks what the volume holds after each kill.
  void run(const testsupport::TapeBuild& old_tape, const testsupport::TapeBuild& new_tape, const Contents& contents,
           bool per_program) {
    options_.duplicates = 1;
    options_.spool_size = 1;
    const std::string dir = volume_dir(kDevice, "%vol");
    const std::string saved = sandbox_.path("saved");
    ASSERT_TRUE(convert(new_tape).completed);
    const std::string new_state = contents(dir);
    ASSERT_TRUE(convert(old_tape).completed);
    const std::string old_state = contents(dir);
    ASSERT_NE(old_state, "");
    ASSERT_NE(old_state, new_state);
    ASSERT_TRUE(testsupport::copy_tree(dir, saved));

    load_tape(new_tape);
    tapeload::Archive archive = read_archive();
    for (tapeload::cat_entry& e : archive.list) e.flags |= tapeload::kCatSelected;
    tapeload::cat_save_list(archive.list, archive.saved);
    tapeload::tape_close(tape_);

    // Each run logs on to tables of its own: a killed run leaves its uses of
    // volumes and text file areas behind in the tables.
    ASSERT_EQ(cif_finish(), 1);
    testsupport::CrashPlan plan;
    plan.setup = [&] {
      if (cif_init(0) != 1) return false;
      tapeload::tape_open(tape_);
      return true;
    };
    plan.command = [&] {
      ConvertOutcome out = convert_list(archive.saved);
      return out.completed && !out.errors;
    };
    auto restore = [&] {
      // In this process: a program started for each of a thousand kill
      // points made most of the test's time on a loaded machine.
      fs::remove_all(dir);
      ASSERT_TRUE(testsupport::copy_tree(saved, dir));
      remove_shm_ma();
      ASSERT_EQ(create_shm_ma(-1), 0);
    };
    const long calls = testsupport::for_each_crash_point(plan, restore, [&](long n) {
      const std::string now = contents(dir);
      if (!per_program) {
        EXPECT_TRUE(now == old_state || now == new_state) << "killed at call " << n << ": " << now;
        return;
      }
      // Each program is old or new.
      EXPECT_NE(now, "") << "killed at call " << n;
      EXPECT_EQ(now.find("lost"), std::string::npos) << "killed at call " << n;
      std::size_t at = 0;
      while (at < now.size()) {
        const std::size_t end = now.find(';', at);
        const std::string item = now.substr(at, end - at + 1);
        EXPECT_TRUE(old_state.find(item) != std::string::npos || new_state.find(item) != std::string::npos)
            << "killed at call " << n << ": program " << item;
        at = end + 1;
      }
    });
    EXPECT_GT(calls, 10);
    restore();
    ASSERT_EQ(testsupport::run_in_child(plan, 0), testsupport::CrashOutcome::kCompleted);
    EXPECT_EQ(contents(dir), new_state);
    ASSERT_EQ(cif_init(0), 1);
  }
};

TEST_F(ReplaceCrash, ADataFileIsOldOrNew) {
  make_volume(kDevice, "/VOL");
  auto tape = [](const std::string& text) {
    return TapeImage()
        .element(kDevice, "/VOL",
                 testsupport::old_data_file(1, 4, {{"A", text + "a"}, {"B", text + "b"}, {"C", std::string(900, 'c')}})
                     .element("/E", 2))
        .build();
  };
  run(tape("old"), tape("new"), data_file_contents, false);
}

TEST_F(ReplaceCrash, ATextFileAreaIsOldOrNew) {
  make_volume(kDevice, "/VOL");
  auto tape = [](const std::string& text, const std::string& other) {
    return TapeImage()
        .element(kDevice, "/VOL",
                 testsupport::old_text_area({{"DOC", 1, 5, text}, {other, 2, 6, other}}, 9, 2).element("/E", 3))
        .build();
  };
  run(tape("old text", "OLDONLY"), tape("new text", "NEWONLY"), text_area_contents, false);
}

TEST_F(ReplaceCrash, ALibraryKeepsItsNumberAndEachProgramIsOldOrNew) {
  const int vol = make_volume(kDevice, "/VOL");
  const unsigned char control[3] = {20, 0, 5};
  ASSERT_EQ(cif_createl(1, 0, vol, "/E", 4, 4, control), 1);
  auto tape = [](std::vector<OldProgram> programs) {
    return TapeImage()
        .element(kDevice, "/VOL", testsupport::old_library(programs, true, 0).element("/E", 4))
        .build();
  };
  auto code = [](char c, int sectors) { return std::string(static_cast<std::size_t>(sectors) * 256, c); };
  // 1 grows, 2 shrinks and changes its name, 3 keeps its size, 4 goes, 5
  // is new.
  run(tape({{1, "ONE", 0, 0, code('a', 2)}, {2, "TWO", 0, 0, code('b', 3)}, {3, "THREE", 0, 0, code('c', 1)},
            {4, "FOUR", 0, 0, code('d', 1)}}),
      tape({{1, "ONE", 0, 0, code('A', 3)}, {2, "DEUX", 0, 0, code('B', 1)}, {3, "THREE", 0, 0, code('C', 1)},
            {5, "FIVE", 0, 0, code('E', 2)}}),
      library_contents, true);
}

}  // namespace
}  // namespace tapetest
