#include "vurn/lib/lib_keep.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/chan_fixture.h"
#include "tests/support/data_tree.h"
#include "tests/support/library_probe.h"
#include "tests/support/object_file.h"
#include "vurn/client/cif_stubs.h"
#include "vurn/l_vurncmd.h"
#include "vurn/l_vurnif.h"
#include "vurn/format/library_format.h"

namespace {

using testsupport::FileBytes;
using testsupport::LibraryProgram;
using testsupport::LibrarySpec;
using testsupport::loaded_segment;
using testsupport::ObjectSector;
using testsupport::ObjectSpec;
using testsupport::object_sectors;
using testsupport::Peer;
using testsupport::program_contents;
using testsupport::status_text;
using testsupport::stored_programs;

constexpr int kChan = 3;

std::string text_of(const std::vector<ObjectSector>& sectors) {
  std::string text;
  for (const ObjectSector& s : sectors) text.append(s.begin(), s.end());
  return text;
}

// Library PAY, number 5, three tracks, with a name index of 8-character
// keys, so programs begin at sector 32: program 1 in sectors 32-35, program
// 2 in 36-38, next free 39.
LibrarySpec indexed_library() {
  return {.number = 5,
          .tracks = 3,
          .index_key = 8,
          .programs = {LibraryProgram{.number = 1, .sectors = 4}, LibraryProgram{.number = 2, .sectors = 3}}};
}

// Library PAY, number 5, two tracks, no index:
//   program 1   4-23
//   [program 255 24-25, in the second form]
//   sectors    24-29 free (26-29 with 255)
//   program 2  30-49
//   program 3  50-55
//   sectors    56-63 free: eight sectors at the end
LibrarySpec gapped_library(bool with_255) {
  LibrarySpec spec{.number = 5, .tracks = 2};
  spec.programs.push_back({.number = 1, .sectors = 20});
  if (with_255) spec.programs.push_back({.number = 255, .sectors = 2});
  spec.programs.push_back({.number = 2, .sectors = 20, .first = 30});
  spec.programs.push_back({.number = 3, .sectors = 6});
  return spec;
}

class KeepObject : public testsupport::SysvolTreeTest {
 protected:
  // Opens library `name` on `chan` (status 1 without a name index) and
  // protects it, as the object keeper does.
  static void open_library(const char* name, int chan = kChan, bool protect = true) {
    c_vol = 0;
    const int result = c_doplib(chan, name);
    ASSERT_TRUE(result == 1 || c_status == 1) << status_text();
    if (protect) {
      ASSERT_EQ(cif_protfile(chan), 1) << status_text();
    }
  }

  // An object file of `count` sectors marked with `tag`.
  std::string object(char tag, int count, const std::string& file = "prog.j") {
    const std::string path = sandbox_.path(file);
    EXPECT_TRUE(testsupport::write_object_file(path, ObjectSpec{.sectors = count}, object_sectors(tag, count)));
    return path;
  }

  int keep(int prog, int start, int count, const std::string& object_path, const char* name = nullptr,
           int assembler = 0, int object_start = 0) {
    return c_keepobj(kChan, name, prog, object_path.c_str(), start, count, assembler, object_start);
  }

  // The records of the name index: name -> program number.
  static std::map<std::string, int> index_records() {
    std::map<std::string, int> records;
    std::array<char, 256> record{};
    for (int r = 0; r < 400; ++r) {
      if (cif_rdrec(0, kChan, r, record.data()) == 1) records[c_key] = static_cast<std::uint8_t>(record[0]);
      else if (c_status == 4) break;
    }
    return records;
  }
  static void index(const char* name, int prog) {
    std::array<char, 256> record{};
    record[0] = static_cast<char>(prog);
    ASSERT_EQ(cif_wrkey(0, kChan, 0, name, 3, record.data()), 1) << status_text();
  }
};

TEST_F(KeepObject, NewProgramLandsAtNextFreeWithAnIndexRecordKeyedByItsName) {
  const std::string path = sysvol_.library("PAY", indexed_library());
  open_library("PAY");
  const auto before = stored_programs(path);
  ASSERT_EQ(keep(20, 0, 3, object('a', 3), "HELLO"), 1) << status_text();

  const auto after = stored_programs(path);
  ASSERT_EQ(after.count(20), 1u);
  EXPECT_EQ(after.at(20).first, 39u);
  EXPECT_EQ(after.at(20).size, 3u);
  EXPECT_EQ(after.at(20).bytes, text_of(object_sectors('a', 3)));
  EXPECT_EQ(after.at(1), before.at(1));
  EXPECT_EQ(after.at(2), before.at(2));
  const FileBytes file(path);
  EXPECT_EQ(file.le16(vurn::kLibInfo + vurn::kLiNextFree), 42);
  EXPECT_EQ(file.u8(vurn::kLibInfo + vurn::kLiCompress), 0);
  EXPECT_EQ(index_records(), (std::map<std::string, int>{{"HELLO", 20}}));
  EXPECT_EQ(loaded_segment(5, 20, 2), text_of({object_sectors('a', 3)[2]}));

  // Without a name nothing goes into the index.
  ASSERT_EQ(keep(21, 0, 1, object('b', 1)), 1) << status_text();
  EXPECT_EQ(stored_programs(path).at(21).first, 42u);
  EXPECT_EQ(FileBytes(path).hex(vurn::kLibraryIndexBase, 256), file.hex(vurn::kLibraryIndexBase, 256));
}

TEST_F(KeepObject, RefusalsChangeNothing) {
  const std::string path = sysvol_.library("PAY", indexed_library());
  make_keyed("cust", {testsupport::KeyedFileKind::kData, 9, 3, 0, 2});
  open_library("PAY");
  c_vol = 0;
  ASSERT_EQ(c_opdata(4, "CUST"), 1);
  const std::string three = object('a', 3);
  const std::string header_only = sandbox_.path("empty.j");
  ASSERT_TRUE(testsupport::write_object_file(header_only, ObjectSpec{.sectors = 0}, {}));
  const std::string raw = sandbox_.path("overlay.bin");
  ASSERT_TRUE(testsupport::write_sector_file(raw, object_sectors('r', 4)));
  const std::string cut = sandbox_.path("cut.j");
  ASSERT_TRUE(testsupport::write_file(cut, testsupport::read_file(three).substr(0, 80 + 3 * 256 - 1)));
  const std::string long_one = sandbox_.path("long.j");
  ASSERT_TRUE(testsupport::write_file(long_one, testsupport::read_file(three) + "x"));
  const std::string fifo = sandbox_.path("fifo.j");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const FileBytes before(path);

  struct Case {
    const char* name;
    int chan, prog, start, count, assembler, object_start;
    std::string object;
    int status, errcode;
  };
  const Case cases[] = {
      {"object one byte short", kChan, 20, 0, 3, 0, 0, cut, 4, 0},
      {"object one byte long", kChan, 20, 0, 3, 0, 0, long_one, 4, 0},
      {"object without its header", kChan, 20, 0, 3, 0, 0, raw, 4, 0},
      {"overlay reaching past the file", kChan, 1, 1, 3, 1, 2, raw, 4, 0},
      {"no sectors", kChan, 20, 0, 0, 0, 0, header_only, 4, 0},
      {"more sectors than a size byte holds", kChan, 20, 0, 256, 0, 0, three, 4, 0},
      {"new program with a start sector", kChan, 20, 1, 3, 0, 0, three, 5, 0},
      {"overlay not fitting the program", kChan, 1, 2, 3, 1, 0, raw, 6, 0},
      {"partial store not fitting the program", kChan, 1, 2, 3, 0, 0, three, 6, 0},
      {"missing object file", kChan, 20, 0, 3, 0, 0, sandbox_.path("none.j"), -1, ENOENT},
      {"a pipe as the object file, never waited on", kChan, 20, 0, 3, 0, 0, fifo, -1, EINVAL},
      {"a directory as the object file", kChan, 20, 0, 3, 0, 0, sandbox_.path(""), -1, EINVAL},
      {"program 256", kChan, 256, 0, 3, 0, 0, three, -2, VE_PROG_RANGE},
      {"start sector -1", kChan, 1, -1, 3, 0, 0, three, -2, VE_BAD_SECTOR},
      {"channel 32", 32, 20, 0, 3, 0, 0, three, -2, VE_FILE_RANGE},
      {"closed channel", 7, 20, 0, 3, 0, 0, three, -2, VE_FILE_CLOSED},
      {"data file", 4, 20, 0, 3, 0, 0, three, -2, VE_NOT_PERMITTED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c_keepobj(c.chan, "HELLO", c.prog, c.object.c_str(), c.start, c.count, c.assembler,
                        c.object_start),
              0);
    EXPECT_EQ(c_status, c.status);
    if (c.status < 0) {
      EXPECT_EQ(c_errcode, c.errcode);
    }
    EXPECT_EQ(FileBytes(path).dump(0, before.size()), before.dump(0, before.size()));
  }
  // The header's sector lock went with every refusal: another store works.
  EXPECT_EQ(keep(20, 0, 3, three), 1) << status_text();
}

TEST_F(KeepObject, ReplacingInPlaceRelocatingAndOverlaying) {
  const std::string path = sysvol_.library("PAY", indexed_library());
  open_library("PAY");
  index("PROG1", 1);
  index("PROG2", 2);
  const auto before = stored_programs(path);
  const FileBytes old_file(path);

  // Shorter: in place, the size cut, the gap noted, the record renamed.
  ASSERT_EQ(keep(1, 0, 2, object('s', 2), "FIRST"), 1) << status_text();
  auto now = stored_programs(path);
  EXPECT_EQ(now.at(1).first, 32u);
  EXPECT_EQ(now.at(1).size, 2u);
  EXPECT_EQ(now.at(1).bytes, text_of(object_sectors('s', 2)));
  EXPECT_EQ(FileBytes(path).u8(vurn::kLibInfo + vurn::kLiCompress), 1);
  EXPECT_EQ(index_records(), (std::map<std::string, int>{{"FIRST", 1}, {"PROG2", 2}}));
  EXPECT_EQ(now.at(2), before.at(2));

  // Longer: moved to the next free sector; its old sectors stay as a gap.
  ASSERT_EQ(keep(2, 0, 5, object('l', 5), "PROG2"), 1) << status_text();
  now = stored_programs(path);
  EXPECT_EQ(now.at(2).first, 39u);
  EXPECT_EQ(now.at(2).size, 5u);
  EXPECT_EQ(now.at(2).bytes, text_of(object_sectors('l', 5)));
  EXPECT_EQ(FileBytes(path).le16(vurn::kLibInfo + vurn::kLiNextFree), 44);
  EXPECT_EQ(FileBytes(path).hex(36 * 256, 3 * 256), old_file.hex(36 * 256, 3 * 256));
  EXPECT_EQ(index_records(), (std::map<std::string, int>{{"FIRST", 1}, {"PROG2", 2}}));

  // An overlay: sectors 2-3 of a plain file onto sectors 1-2 of program 2;
  // its size stays.
  const std::string raw = sandbox_.path("overlay.bin");
  ASSERT_TRUE(testsupport::write_sector_file(raw, object_sectors('r', 4)));
  ASSERT_EQ(keep(2, 1, 2, raw, nullptr, 1, 2), 1) << status_text();
  now = stored_programs(path);
  const auto overlay = object_sectors('r', 4);
  const auto longer = object_sectors('l', 5);
  EXPECT_EQ(now.at(2).size, 5u);
  EXPECT_EQ(now.at(2).bytes, text_of({longer[0], overlay[2], overlay[3], longer[3], longer[4]}));

  // A new program leaves the gaps where they are: the flag stays set.
  ASSERT_EQ(keep(3, 0, 1, object('n', 1)), 1) << status_text();
  EXPECT_EQ(FileBytes(path).u8(vurn::kLibInfo + vurn::kLiCompress), 1);
}

TEST_F(KeepObject, ProgramMissingFromTheIndexKeepsItsOldCode) {
  const std::string path = sysvol_.library("PAY", indexed_library());
  open_library("PAY");
  index("PROG2", 2);
  const FileBytes before(path);
  EXPECT_EQ(keep(1, 0, 2, object('s', 2), "FIRST"), 0);
  EXPECT_EQ(c_status, 1);
  EXPECT_EQ(FileBytes(path).dump(0, before.size()), before.dump(0, before.size()));
  // The search left no record locked: the record can be read with lock.
  std::array<char, 256> record{};
  EXPECT_EQ(cif_rdkey(0x40, kChan, 0, "PROG2", record.data()), 1) << status_text();
  EXPECT_EQ(record[0], 2);
}

TEST_F(KeepObject, NameIndexIsReadInOrderWhateverTheKey) {
  const std::uint8_t control[3] = {8, 0, 6};
  ASSERT_EQ(cif_createl(1, 0, 0, "BOOKS", 4, 3, control), 1) << status_text();
  open_library("BOOKS");
  const std::vector<std::pair<std::string, int>> stored = {{"ALPHA", 7}, {"BETA", 3}, {"GAMMA", 9}};
  for (const auto& [name, prog] : stored)
    ASSERT_EQ(keep(prog, 0, 1, object('a', 1), name.c_str()), 1) << status_text();

  // A library channel places its index records without the key hash, so a
  // keyed read is positional: from record 0 every key, even one that is not
  // stored, gives the first record, and reports that record's own key.
  std::array<char, 256> record{};
  for (const char* key : {"ALPHA", "BETA", "GAMMA", "NONE"}) {
    SCOPED_TRACE(key);
    ASSERT_EQ(cif_rdkey(0, kChan, 0, key, record.data()), 1) << status_text();
    EXPECT_STREQ(c_key, "ALPHA");
    EXPECT_EQ(record[0], 7);
    EXPECT_EQ(c_rec, 1);
  }
  // Finding a name means reading on after each record and comparing the
  // key it reports: every record in turn, then the end.
  std::vector<std::pair<std::string, int>> seen;
  for (int rec = 0; cif_rdkey(0, kChan, rec, "GAMMA", record.data()) == 1; rec = c_rec)
    seen.emplace_back(c_key, static_cast<std::uint8_t>(record[0]));
  EXPECT_EQ(c_status, 2);
  EXPECT_EQ(seen, stored);
}

TEST_F(KeepObject, ProgramThatDoesNotFitCompactsTheLibraryFirst) {
  struct Case {
    bool with_255;
    const char* directory;
  };
  // Compaction moves program 3 into the gap; program 255, when there, is
  // set aside and placed last. Without it there is no entry 255 afterwards.
  const Case cases[] = {
      {false, "1@4 2@30 3@24 7@50"},
      {true, "1@4 2@30 3@24 7@52 255@50"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.with_255 ? "with program 255" : "without program 255");
    const std::string path = sysvol_.library("PAY", gapped_library(c.with_255));
    // The gap the flag records is gone after the compaction.
    ASSERT_TRUE(testsupport::poke_byte(path, vurn::kLibInfo + vurn::kLiCompress, 1));
    open_library("PAY");
    const auto before = program_contents(stored_programs(path));

    ASSERT_EQ(keep(7, 0, 10, object('n', 10)), 1) << status_text();
    EXPECT_EQ(FileBytes(path).u8(vurn::kLibInfo + vurn::kLiCompress), 0);
    const auto after = stored_programs(path);
    EXPECT_EQ(testsupport::directory_text(after), c.directory);
    EXPECT_EQ(after.at(7).bytes, text_of(object_sectors('n', 10)));
    auto kept = program_contents(after);
    kept.erase(7);
    EXPECT_EQ(kept, before);
    EXPECT_EQ(FileBytes(path).le16(vurn::kLibInfo + vurn::kLiNextFree), c.with_255 ? 62 : 60);
    ASSERT_EQ(cif_unprot(0, 0), 1);
    ASSERT_EQ(cif_close(kChan), 1);
  }
}

TEST_F(KeepObject, ProgramThatCannotFitEvenCompactedChangesNothing) {
  const std::string path = sysvol_.library("PAY", gapped_library(false));
  open_library("PAY");
  const FileBytes before(path);
  // 46 sectors stored, 4 for the header: 14 free in all.
  EXPECT_EQ(keep(7, 0, 15, object('n', 15)), 0);
  EXPECT_EQ(c_status, 3);
  EXPECT_EQ(FileBytes(path).dump(0, before.size()), before.dump(0, before.size()));
  // Unprotected, compaction is refused: status 2, nothing changed either.
  ASSERT_EQ(cif_unprot(0, 0), 1);
  EXPECT_EQ(keep(7, 0, 10, object('n', 10)), 0);
  EXPECT_EQ(c_status, 2);
  EXPECT_EQ(FileBytes(path).dump(0, before.size()), before.dump(0, before.size()));
  // Exactly full is room enough.
  ASSERT_EQ(cif_protfile(kChan), 1);
  ASSERT_EQ(keep(7, 0, 14, object('n', 14)), 1) << status_text();
  EXPECT_EQ(FileBytes(path).le16(vurn::kLibInfo + vurn::kLiNextFree), 64);
}

TEST_F(KeepObject, StoreByAnotherProcessIsSeenAtTheNextLoadAndBlocksWhileProtected) {
  const std::string path = sysvol_.library("PAY", indexed_library());
  const std::string obj = object('p', 2);
  // Loading keeps slot B open on the library from here on.
  EXPECT_EQ(loaded_segment(5, 1, 0).size(), 256u);
  EXPECT_EQ(cif_ldilseg(0, 5, 30, 0, nullptr), 0);
  EXPECT_EQ(c_errcode, VE_NO_PROGRAM);

  Peer keeper([&](Peer& self) {
    open_library("PAY");
    self.signal();  // protected
    self.wait();
    EXPECT_EQ(keep(30, 0, 2, obj, "NEW"), 1) << status_text();
    self.signal();
    self.wait();
  });
  ASSERT_TRUE(keeper.wait());
  // While the other process protects the library a store here is refused.
  open_library("PAY", kChan, false);
  const FileBytes before(path);
  EXPECT_EQ(keep(31, 0, 2, obj), 0);
  EXPECT_EQ(c_status, 1);
  EXPECT_EQ(FileBytes(path).dump(0, before.size()), before.dump(0, before.size()));

  keeper.signal();
  ASSERT_TRUE(keeper.wait());
  EXPECT_EQ(loaded_segment(5, 30, 1), text_of({object_sectors('p', 2)[1]}));
  keeper.signal();
  EXPECT_EQ(keeper.join(), 0);
}

}  // namespace
