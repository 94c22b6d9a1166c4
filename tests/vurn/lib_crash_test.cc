// A program library's store, delete and rename, killed at each of their
// host calls in turn: afterwards every program loads with its complete old
// or new code, the header passes its check, the name index names a stored
// program by its old or new name, and the same command run again completes
// (a store leaving exactly one index record for its program).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/chan_fixture.h"
#include "tests/support/crash_points.h"
#include "tests/support/data_tree.h"
#include "tests/support/library_probe.h"
#include "tests/support/object_file.h"
#include "vurn/client/cif_stubs.h"
#include "vurn/format/library_codec.h"
#include "vurn/format/library_format.h"
#include "vurn/lib/lib_open.h"
#include "vurn/l_vurncmd.h"
#include "vurn/l_vurnif.h"

namespace {

using testsupport::FileBytes;
using testsupport::LibraryProgram;
using testsupport::LibrarySpec;
using testsupport::status_text;
using testsupport::StoredProgram;

constexpr int kChan = 3;
constexpr int kLib = 5;

// Index records as (key, program), in record order.
using IndexRecords = std::vector<std::pair<std::string, int>>;

// Library PAY, number 5, two tracks, a name index of 8-character keys
// (programs from sector 32): program 1 of 4 sectors, program 2 of 3, and
// program 9 filling the library up to `free` sectors at its end. With
// `gap`, 6 free sectors lie between programs 1 and 2 (so compaction can
// make room).
LibrarySpec pay(int free, bool gap = false) {
  LibrarySpec spec{.number = kLib, .tracks = 2, .index_key = 8};
  spec.programs.push_back(LibraryProgram{.number = 1, .sectors = 4});
  spec.programs.push_back(LibraryProgram{.number = 2, .sectors = 3, .first = gap ? 42 : 0});
  const int filler = 64 - free - (gap ? 45 : 39);
  if (filler > 0) spec.programs.push_back(LibraryProgram{.number = 9, .sectors = filler});
  return spec;
}

struct StoreCase {
  const char* name;
  LibrarySpec library;
  bool protect;             // the keeper protects the library (compaction needs it)
  int prog, start, count;
  bool assembler;
  int object_start;         // assembler: the overlay file's first sector taken
  const char* program;      // name given (null: none)
  bool makes_room;          // the store compacts or grows the library
};

const StoreCase kStores[] = {
    {"NewProgram", pay(20), false, 20, 0, 3, false, 0, "NEWPROG", false},
    {"NewProgramAfterACompaction", pay(10, true), true, 20, 0, 12, false, 0, "NEWPROG", true},
    {"ShorterInPlaceUnderANewName", pay(20), false, 1, 0, 2, false, 0, "FIRST", false},
    {"EqualInPlace", pay(20), false, 1, 0, 4, false, 0, "PROG1", false},
    {"EqualInPlaceAfterACompaction", pay(2, true), true, 1, 0, 4, false, 0, "PROG1", true},
    {"EqualInPlaceOnTracksAddedForTheStore", pay(2), false, 1, 0, 4, false, 0, "PROG1", true},
    {"EqualInPlaceOnTracksAddedWhileProtected", pay(0), true, 1, 0, 4, false, 0, "PROG1", true},
    {"LargerMovesToTheEnd", pay(20), false, 2, 0, 5, false, 0, "PROG2", false},
    {"LargerMovesToTheEndAfterACompaction", pay(2, true), true, 2, 0, 5, false, 0, "SECOND", true},
    {"PartialWithTheAssemblerFlag", pay(20), false, 2, 1, 2, true, 2, nullptr, false},
    {"SameProgramUnderANewName", pay(20), false, 2, 0, 3, false, 0, "SECOND", false},
    {"WithoutAName", pay(20), false, 1, 0, 3, false, 0, nullptr, false},
};

void PrintTo(const StoreCase& c, std::ostream* out) { *out << c.name; }

class LibraryCrash : public testsupport::SysvolTreeTest {
 protected:
  // Opens PAY on `chan` (not protected).
  static void open_pay(int chan = kChan) {
    c_vol = 0;
    ASSERT_EQ(c_doplib(chan, "PAY"), 1) << status_text();
  }

  static IndexRecords index_records(int chan = kChan) {
    IndexRecords records;
    std::array<char, 256> record{};
    for (int r = 0; r < 300; ++r) {
      if (cif_rdrec(0, chan, r, record.data()) == 1)
        records.emplace_back(c_key, static_cast<std::uint8_t>(record[0]));
      else if (c_status == 4)
        break;
    }
    return records;
  }
  static void index(const char* name, int prog) {
    std::array<char, 256> record{};
    record[0] = static_cast<char>(prog);
    ASSERT_EQ(cif_wrkey(0, kChan, 0, name, 3, record.data()), 1) << status_text();
  }

  // The header of the file at `path` against its control area and size.
  static bool header_passes(const std::string& path) {
    const std::string bytes = testsupport::read_file(path);
    if (bytes.size() < vurn::kLibHeaderSize + vurn::kControlAreaSize) return false;
    const auto image = std::as_bytes(std::span(bytes.data(), bytes.size()));
    const vurn::library_info info =
        vurn::library_info::decode(image.subspan(vurn::kLibInfo).first<vurn::kLibInfoSize>());
    vurn::lib_control_area area;
    const std::size_t tracks = bytes.size() / vurn::kTrackSize;
    if (vurn::lib_control_area::decode(image.subspan(tracks * vurn::kTrackSize), area) != vurn::FormatFault::kOk)
      return false;
    return vurn::libhdr_matches(info, area, static_cast<std::uint32_t>(tracks));
  }

  // Every program as the loaders give it, compared with the file's view.
  static void expect_loads(const std::map<int, StoredProgram>& programs) {
    for (const auto& [prog, p] : programs) {
      SCOPED_TRACE("program " + std::to_string(prog));
      std::array<char, 256> segment{};
      ASSERT_EQ(cif_valprog(0, kLib, prog, segment.data()), 1) << status_text();
      EXPECT_EQ(static_cast<std::uint32_t>(c_numsecs), p.size);
      std::string loaded;
      for (std::uint32_t s = 0; s < p.size; ++s) {
        ASSERT_EQ(cif_ldilseg(0, kLib, prog, static_cast<int>(s), segment.data()), 1) << status_text();
        loaded.append(segment.begin(), segment.end());
      }
      EXPECT_EQ(loaded, p.bytes);
    }
    // The loading slot goes: the next check must read the file then on disk.
    (void)vurn::libmng_select_slot(kLib);
    EXPECT_TRUE(vurn::libmng_close_slot().is_ok());
  }
};

class LibraryStoreCrash : public LibraryCrash, public ::testing::WithParamInterface<StoreCase> {};

TEST_P(LibraryStoreCrash, EveryProgramLoadsOldOrNewAfterAKillAtAnyHostCall) {
  const StoreCase& c = GetParam();
  const std::string path = sysvol_.library("PAY", c.library);
  if (c.library.programs.size() > 1 && c.library.programs[1].first != 0) {
    ASSERT_TRUE(testsupport::poke_byte(path, vurn::kLibInfo + vurn::kLiCompress, 1));
  }
  open_pay();
  if (HasFatalFailure()) return;
  index("PROG1", 1);
  index("PROG2", 2);
  const std::string object = sandbox_.path("store.j");
  if (c.assembler) {
    ASSERT_TRUE(testsupport::write_sector_file(object, testsupport::object_sectors('r', 4)));
  } else {
    ASSERT_TRUE(testsupport::write_object_file(object, testsupport::ObjectSpec{.sectors = c.count},
                                               testsupport::object_sectors('n', c.count)));
  }
  const std::string image = testsupport::read_file(path);
  const auto before = testsupport::stored_programs(path);
  const IndexRecords index_before = index_records();
  ASSERT_TRUE(header_passes(path));

  testsupport::CrashPlan plan;
  if (c.protect) plan.setup = [] { return cif_protfile(kChan) == 1; };
  auto store = [&] {
    return c_keepobj(kChan, c.program, c.prog, object.c_str(), c.start, c.count, c.assembler ? 1 : 0,
                     c.object_start) == 1;
  };
  plan.command = store;
  auto restore = [&] { ASSERT_TRUE(testsupport::write_file(path, image)); };
  restore();
  ASSERT_EQ(testsupport::run_in_child(plan, 0), testsupport::CrashOutcome::kCompleted);
  const auto after = testsupport::stored_programs(path);
  const IndexRecords index_after = index_records();
  ASSERT_NE(after.at(c.prog).bytes, before.count(c.prog) != 0 ? before.at(c.prog).bytes : "");
  EXPECT_TRUE(header_passes(path));
  EXPECT_EQ(FileBytes(path).size(), image.size()) << "tracks added for the store are given back";
  // Names the stored program may have: its old ones and the new one.
  std::set<std::string> names;
  for (const auto& [key, prog] : index_before)
    if (prog == c.prog) names.insert(key);
  if (c.program != nullptr) names.insert(c.program);

  bool made_room = false;  // a kill found programs moved or the file longer
  const long calls = testsupport::for_each_crash_point(plan, restore, [&](long n) {
    SCOPED_TRACE("killed at host call " + std::to_string(n));
    const auto now = testsupport::stored_programs(path);
    for (const auto& [prog, p] : now)
      if (prog != c.prog && before.count(prog) != 0 && before.at(prog).first != p.first) made_room = true;
    if (FileBytes(path).size() > image.size()) made_room = true;
    std::set<int> numbers;
    for (const auto* m : {&before, &after, &now})
      for (const auto& [prog, p] : *m) numbers.insert(prog);
    for (const int prog : numbers) {
      const auto seen = now.find(prog);
      auto same = [&](const std::map<int, StoredProgram>& m) {
        const auto found = m.find(prog);
        if (found == m.end() || seen == now.end()) return (found == m.end()) == (seen == now.end());
        return found->second.bytes == seen->second.bytes && found->second.state == seen->second.state;
      };
      EXPECT_TRUE(same(before) || same(after)) << "program " << prog << " is neither old nor new";
    }
    expect_loads(now);
    // The index: other programs' records as they were; this program's under
    // its old or new names.
    const IndexRecords records = index_records();
    IndexRecords others, others_before;
    for (const auto& r : records) {
      if (r.second != c.prog) {
        others.push_back(r);
        continue;
      }
      EXPECT_EQ(names.count(r.first), 1u) << "program " << c.prog << " named " << r.first;
    }
    for (const auto& r : index_before)
      if (r.second != c.prog) others_before.push_back(r);
    EXPECT_EQ(others, others_before);
    if (c.program != nullptr && now.count(c.prog) != 0) {
      EXPECT_TRUE(std::any_of(records.begin(), records.end(), [&](const auto& r) { return r.second == c.prog; }))
          << "program " << c.prog << " has no name";
    }
    // Opening the library mends what the header copies of the control area
    // (a kill while tracks were added); then the header passes its check.
    open_pay(5);
    EXPECT_TRUE(header_passes(path));
    EXPECT_EQ(c_close(5), 1);
    // The store run again completes, and leaves one record for the program.
    if (c.protect) {
      ASSERT_EQ(cif_protfile(kChan), 1) << status_text();
    }
    ASSERT_TRUE(store()) << status_text();
    if (c.protect) {
      ASSERT_EQ(cif_unprot(0, 0), 1);
    }
    const auto again = testsupport::stored_programs(path);
    EXPECT_EQ(again.at(c.prog).bytes, after.at(c.prog).bytes);
    if (c.program != nullptr) {
      int named = 0;
      for (const auto& r : index_records()) named += r.second == c.prog;
      EXPECT_EQ(named, 1);
      EXPECT_EQ(index_records(), index_after);
    }
    EXPECT_TRUE(header_passes(path));
  });
  EXPECT_EQ(made_room, c.makes_room);
  RecordProperty("kill_points", static_cast<int>(calls));
}

INSTANTIATE_TEST_SUITE_P(Stores, LibraryStoreCrash, ::testing::ValuesIn(kStores),
                         [](const auto& info) { return std::string(info.param.name); });

// Delete and rename work on the volume's links: PAY (number 5, with pay.lib
// and .5.lib) next to TAX (number 6), which they must not touch.
class LibraryLinksCrash : public LibraryCrash {
 protected:
  using Names = std::set<std::string>;
  std::string dir() const { return std::filesystem::path(sysvol_path("pay", ".lib")).parent_path().string(); }
  Names entries() const {
    Names names;
    for (const std::string& e : sysvol_.entries()) names.insert(e);
    return names;
  }
  ino_t inode(const std::string& entry) const {
    struct stat st {};
    return ::stat((dir() + "/" + entry).c_str(), &st) == 0 ? st.st_ino : 0;
  }
  void restore() {
    for (const char* entry : {"pay.lib", "wages.lib", ".5.lib"}) (void)::unlink((dir() + "/" + entry).c_str());
    sysvol_.library("PAY", pay(20));
  }
  // The library's programs load by its number as pay(20) made them.
  void expect_programs_load() {
    const auto programs = testsupport::stored_programs(dir() + "/.5.lib");
    EXPECT_EQ(testsupport::directory_text(programs), "1@32 2@36 9@39");
    expect_loads(programs);
  }
};

TEST_F(LibraryLinksCrash, ADeletedLibraryIsWholeOrGoneOnceTheDeleteIsRepeated) {
  sysvol_.library("TAX", {.number = 6});
  restore();
  testsupport::CrashPlan plan;
  plan.command = [] { return c_deletel("PAY", 4) == 1; };
  const long calls = testsupport::for_each_crash_point(plan, [&] { restore(); }, [&](long n) {
    SCOPED_TRACE("killed at host call " + std::to_string(n));
    const Names now = entries();
    EXPECT_EQ(now.count("tax.lib") + now.count(".6.lib"), 2u);
    if (now.count(".5.lib") != 0) {
      ASSERT_EQ(now.count("pay.lib"), 1u) << "the number link is never left alone";
      EXPECT_TRUE(header_passes(dir() + "/pay.lib"));
      expect_programs_load();
    }
    if (now.count("pay.lib") != 0) {
      ASSERT_EQ(c_deletel("PAY", 4), 1) << status_text();
    }
    EXPECT_EQ(entries(), (Names{".6.lib", "tax.lib"}));
  });
  EXPECT_GT(calls, 3);
  RecordProperty("kill_points", static_cast<int>(calls));
}

TEST_F(LibraryLinksCrash, ARenamedLibraryIsReachableUnderItsOldOrNewName) {
  restore();
  testsupport::CrashPlan plan;
  plan.setup = [] {
    c_vol = 0;
    return c_doplib(kChan, "PAY") == 1;
  };
  plan.command = [] { return c_renamel(kChan, "WAGES") == 1; };
  const long calls = testsupport::for_each_crash_point(plan, [&] { restore(); }, [&](long n) {
    SCOPED_TRACE("killed at host call " + std::to_string(n));
    const Names now = entries();
    ASSERT_EQ(now.count(".5.lib"), 1u);
    const ino_t ino = inode(".5.lib");
    int names = 0;
    for (const char* name : {"PAY", "WAGES"}) {
      std::string host = name;
      for (char& ch : host) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      if (now.count(host + ".lib") == 0) continue;
      ++names;
      EXPECT_EQ(inode(host + ".lib"), ino) << name;
      c_vol = 0;
      ASSERT_EQ(c_doplib(4, name), 1) << name << " " << status_text();
      // After the open the header names the library as its control area does.
      const FileBytes file(dir() + "/.5.lib");
      const std::uint64_t area = file.size() - vurn::kControlAreaSize;
      EXPECT_EQ(file.hex(vurn::kLibInfo + vurn::kLiName, 8), file.hex(area + vurn::kLcaName, 8));
      EXPECT_TRUE(header_passes(dir() + "/.5.lib"));
      c_lib = kLib;
      ASSERT_EQ(c_getlibname(), 1) << status_text();
      EXPECT_TRUE(std::string(c_key) == "PAY" || std::string(c_key) == "WAGES") << c_key;
      ASSERT_EQ(c_close(4), 1);
    }
    EXPECT_GE(names, 1) << "reachable under its old name or its new one";
    expect_programs_load();
  });
  EXPECT_GT(calls, 3);
  RecordProperty("kill_points", static_cast<int>(calls));
}

}  // namespace
