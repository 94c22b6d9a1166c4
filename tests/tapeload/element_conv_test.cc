// The conversion of tape entries into the data tree, in this process: every
// element type with its contents, data files key by key, corrupt elements
// under the policy, duplicates and names, the volumes that are never
// written, replacement that keeps the old element until the new one is
// whole, and the spool.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tapeload/conversion/element_conv.h"
#include "tapeload/conversion/element_names.h"
#include "tapeload/legacy/labels.h"
#include "tapeload/legacy/legacy_calls.h"
#include "tests/support/keyed_check.h"
#include "tests/support/library_probe.h"
#include "tests/support/tallyd_server.h"
#include "tests/tapeload/convert_fixture.h"
#include "vurn/format/element_format.h"

namespace tapetest {
namespace {

namespace fs = std::filesystem;
using testsupport::OldDocument;
using testsupport::OldProgram;
using testsupport::OldRecord;
using testsupport::TapeElement;
using testsupport::TapeImage;
using testsupport::TapeVolume;

constexpr int kDevice = 1;

// ---- Tables ----------------------------------------------------------------

TEST(ConvertTables, SizesAndDirectoryLayouts) {
  struct Size {
    int tracks, made;
  } sizes[] = {{1, 2}, {24, 25}, {25, 26}, {26, 28}, {30, 32}, {50, 52}, {51, 54}};
  for (const Size& s : sizes) EXPECT_EQ(tapeload::grown_size(s.tracks), s.made) << s.tracks;
  // k (index entry length) and d (data length): the index sectors, and the
  // records a track holds with them against one sector fewer.
  struct Layout {
    int k, d, best;
  } layouts[] = {{13, 50, 7}, {11, 64, 5}, {23, 1, 30}, {4, 252, 1}, {23, 233, 3}, {3, 256, 1}};
  for (const Layout& l : layouts) {
    SCOPED_TRACE(std::to_string(l.k) + " " + std::to_string(l.d));
    const int best = tapeload::dir_layout_best(l.k, l.d);
    EXPECT_EQ(best, l.best);
    EXPECT_GE(vurn::dir_capacity(best, l.k, l.d), vurn::dir_capacity(best - 1, l.k, l.d));
    EXPECT_GE(vurn::dir_capacity(best, l.k, l.d), vurn::dir_capacity(best + 1, l.k, l.d));
  }
  EXPECT_EQ(vurn::dir_capacity(7, 13, 50), 128);
  EXPECT_EQ(vurn::dir_capacity(6, 13, 50), 117);
}

TEST(ConvertTables, ReportNamesOfTheLegacyErrorNumbers) {
  struct Case {
    int number;
    const char* name;
  } cases[] = {{100, "UNKNOWN   "}, {101, "LOGON     "}, {103, "UNDEFINED "}, {137, "VALIDATEPR"},
               {172, "CREATEELEM"}, {188, "TRACKIO   "}, {199, "UNDEFINED "}, {211, "GETNAME   "},
               {99, ""},            {212, ""}};
  for (const Case& c : cases) EXPECT_EQ(tapeload::function_name(c.number), c.name) << c.number;
  // The calls of the conversion and their legacy codes.
  EXPECT_EQ(tapeload::legacy_code(tapeload::LibCall::kCreatel), 72);
  EXPECT_EQ(tapeload::legacy_code(tapeload::LibCall::kWrkey), 25);
  EXPECT_EQ(tapeload::legacy_code(tapeload::LibCall::kOpdev), 9);
}

TEST(ConvertTables, LabelsOfADeviceAndAVolume) {
  std::tm day{};
  day.tm_year = 2026 - 1900;
  day.tm_mon = 2;
  day.tm_mday = 7;
  tapeload::cat_entry device;
  device.type = -1;
  tapeload::cat_entry volume;
  volume.type = 0;
  std::strcpy(volume.name1.data(), "/PAY");
  auto h = [](const std::string& s) { return testsupport::hstr(s); };
  std::string want_device = h("STREAMER") + "S" + h("03/07/26") + h("00/00/00");
  want_device.resize(80, '\0');
  std::string want_volume = h("LABEL") + h("STREAMER CONVERSION ") + "S" + h("03/07/26") + h("00/00/00") + h("/PAY");
  want_volume.resize(80, '\0');
  const tapeload::Label d = tapeload::cnv_make_label(device, day);
  const tapeload::Label v = tapeload::cnv_make_label(volume, day);
  EXPECT_EQ(std::string(d.begin(), d.end()), want_device);
  EXPECT_EQ(std::string(v.begin(), v.end()), want_volume);
  EXPECT_EQ(v[25], 'S');
  EXPECT_EQ(v[42], '/' | 0x80);
}

TEST(ConvertTables, InvalidCharactersAreReplaced) {
  struct Case {
    const char* name;
    const char* fixed;
    bool tried;  // the name may be tried as it is
  } cases[] = {{"A%B", "A_B", true},   {"IT'S", "IT_S", true}, {"..", "_.", false}, {".X", "_X", false},
               {".", "_", false},      {"A\x01Z", "A_Z", true}, {"/OK", "/OK", true}, {"", "", false}};
  for (const Case& c : cases) {
    EXPECT_EQ(tapeload::replace_invalid_characters(c.name), c.fixed) << c.name;
    EXPECT_EQ(tapeload::name_may_be_tried(c.name), c.tried) << c.name;
  }
}

// ---- Every element type --------------------------------------------------------

std::string sector_text(int prog, int i) {
  std::string s = "program " + std::to_string(prog) + " sector " + std::to_string(i);
  s.resize(256, '\0');
  return s;
}

TEST_F(ConvertTest, EveryElementTypeArrivesWithItsContents) {
  const testsupport::OldElement data = testsupport::old_data_file(2, 6, {{"ALPHA", "first"}, {"BETA", "second record"}});
  const testsupport::OldElement texts = testsupport::old_text_area(
      {{"Letter", 7, 0x12345678, std::string(600, 'x') + "end"}, {"Jan/Memo", 0, 42, "short"}, {"Empty", 99, 1, ""}},
      0x01020304, 3);
  const testsupport::OldElement lib = testsupport::old_library(
      {{2, "PAYROLL", 3, 0, ""}, {7, "INVOICE", 1, 2, ""}, {5, "LEDGERS-LONG-NAME", 2, 1, ""}}, true, 9);
  const testsupport::OldElement dir = testsupport::old_directory(
      2, 6, 40, {testsupport::hstr("KEY1") + std::string(2, ' ') + "data one", "\x01" + std::string(5, ' ') + "no key"});
  const testsupport::OldElement plain = testsupport::old_library({{8, "", 2, 3, ""}, {3, "", 1, 0, ""}}, false, 0);
  TapeElement resident{"/RES", 1, 2, {}, {}, {"resident track 0"}};
  TapeElement work{"/WORK", 6, 1, {}, {}, {"work track"}};
  TapeVolume vol{"/VOL",
                 {resident, data.element("/DATA", 2), texts.element("/TEXTS", 3), lib.element("/PROGS", 4),
                  dir.element("/DIR", 5), work, plain.element("/USERLIB", 4), plain.element("/SYSLIB", 4)},
                 {}};
  const ConvertOutcome out = convert(TapeImage("ARCHIVE1", 50).device({kDevice, "DISK1", {vol}, {}}).build());
  ASSERT_TRUE(out.completed) << out.report;
  EXPECT_FALSE(out.errors) << out.report;
  EXPECT_EQ(notes(out.report), std::vector<std::string>{}) << out.report;
  // The report: the device, the volume, and each element as it started.
  EXPECT_EQ(out.report,
            "  1                         -1\n"
            "  1     /VOL                0 \n"
            "  1     /VOL     /RES      1               \n"
            "  1     /VOL     /DATA     2               \n"
            "  1     /VOL     /TEXTS    3               \n"
            "  1     /VOL     /PROGS    4               \n"
            "  1     /VOL     /DIR      5               \n"
            "  1     /VOL     /WORK     6               \n"
            "  1     /VOL     /USERLIB  4               \n"
            "  1     /VOL     /SYSLIB   4               \n");
  const int vol_no = open_volume(kDevice, "/VOL");
  ASSERT_GE(vol_no, 0);

  // Resident area and work file: the tracks as they were.
  const std::vector<std::string> res = tracks_of(vol_no, "/RES", 1);
  ASSERT_EQ(res.size(), 2u);
  EXPECT_EQ(res[0].substr(0, 16), "resident track 0");
  EXPECT_EQ(testsupport::mark_of(res[1]).substr(0, 3), "c01");
  EXPECT_EQ(tracks_of(vol_no, "/WORK", 6).at(0).substr(0, 10), "work track");

  // Data file: made with one track more per 25, every record by key.
  const std::string dir_path = volume_dir(kDevice, "%vol");
  const testsupport::KeyedFileReport dat = testsupport::check_keyed_file(dir_path + "/%data.dat");
  ASSERT_TRUE(dat.sound()) << testsupport::fault_text(dat);
  EXPECT_EQ(dat.tracks, 2u);
  ASSERT_EQ(dat.records.size(), 2u);
  EXPECT_EQ(dat.records[0].number, 0u);  // the first slot, by record number
  EXPECT_EQ(dat.records[0].key, "ALPHA");
  EXPECT_EQ(dat.records[0].data, "first");
  EXPECT_EQ(dat.records[1].key, "BETA");
  EXPECT_EQ(dat.records[1].data, "second record");

  // Directory: keys into the index, the data the rest of each record; the
  // geometry the library accepts.
  const testsupport::KeyedFileReport dr = testsupport::check_keyed_file(dir_path + "/%dir.dir", true);
  ASSERT_TRUE(dr.sound()) << testsupport::fault_text(dr);
  ASSERT_EQ(dr.records.size(), 2u);
  EXPECT_EQ(dr.records[0].key, "KEY1");
  EXPECT_EQ(dr.records[0].data.substr(0, 8), "data one");
  EXPECT_EQ(dr.records[0].data.size(), 34u);
  EXPECT_EQ(dr.records[1].key, "");
  EXPECT_EQ(dr.records[1].data.substr(0, 6), "no key");

  // Text file area: every document with its name, type, text and
  // timestamp, and the area's own timestamp.
  ASSERT_EQ(cif_opentfa(vol_no, "/TEXTS"), 1);
  const int tfa = c_tfa;
  struct Doc {
    const char* name;
    int type;
    int stamp;
    std::string text;
  } docs[] = {{"Letter", 7, 0x12345678, std::string(600, 'x') + "end"}, {"Jan/Memo", 0, 42, "short"}, {"Empty", 99, 1, ""}};
  for (const Doc& d : docs) {
    SCOPED_TRACE(d.name);
    char path[kElempathBufferSize];
    int type = -1, stamp = -1;
    ASSERT_EQ(cif_findtfile(tfa, d.name, path, &type, &stamp), 1) << c_status;
    EXPECT_EQ(type, d.type);
    EXPECT_EQ(stamp, d.stamp);
    EXPECT_EQ(testsupport::read_file(path), d.text);
  }
  EXPECT_EQ(cif_timestamp(0, 0, 0, vol_no, "/TEXTS", 0), 1);
  EXPECT_EQ(c_rec, 0x01020304);
  (void)cif_clostfa(tfa);

  // Library: the programs one behind the other in number order behind the
  // name index, with their sizes and state bits; every name in the index.
  ASSERT_EQ(cif_getlibno(vol_no, "/PROGS"), 1);
  EXPECT_EQ(c_lib, 1);
  const auto programs = testsupport::stored_programs(dir_path + "/%progs.lib");
  EXPECT_EQ(testsupport::directory_text(programs), "2@32 5@35 7@37");
  EXPECT_EQ(programs.at(2).size, 3u);
  EXPECT_EQ(programs.at(5).state, 1u);
  EXPECT_EQ(programs.at(7).state, 2u);
  EXPECT_EQ(programs.at(5).bytes, sector_text(5, 0) + sector_text(5, 1));
  ASSERT_EQ(cif_doplib(7, vol_no, "/PROGS"), 1);
  std::map<std::string, int> names;
  char record[256];
  for (int r = 0; r < 200; ++r)
    if (cif_rdrec(0, 7, r, record) == 1) names[c_key] = static_cast<unsigned char>(record[0]);
  (void)cif_close(7);
  EXPECT_EQ(names, (std::map<std::string, int>{{"PAYROLL", 2}, {"INVOICE", 7}, {"LEDGERS-LONG-NAME", 5}}));

  // Libraries without names: their programs behind the header. The user
  // library is number 63, the system library 0.
  for (const auto& [name, number] : {std::pair<std::string, int>{"/USERLIB", 63}, {"/SYSLIB", 0}}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(cif_getlibno(vol_no, name.c_str()), 1);
    EXPECT_EQ(c_lib, number);
    const auto by_name =
        testsupport::stored_programs(dir_path + "/%" + (name == "/USERLIB" ? "userlib" : "syslib") + ".lib");
    EXPECT_EQ(testsupport::directory_text(by_name), "3@4 8@5");
    EXPECT_EQ(by_name.at(8).state, 3u);
    EXPECT_TRUE(fs::equivalent(dir_path + "/." + std::to_string(number) + ".lib",
                               dir_path + "/%" + (name == "/USERLIB" ? "userlib" : "syslib") + ".lib"));
  }
}


TEST_F(ConvertTest, ADocumentNamedTwiceKeepsItsLastText) {
  const int vol = make_volume(kDevice, "/VOL");
  const testsupport::OldElement texts =
      testsupport::old_text_area({{"DOC", 1, 10, std::string(700, 'a')}, {"DOC", 1, 20, "short"}}, 0, 2);
  const ConvertOutcome out = convert(TapeImage().element(kDevice, "/VOL", texts.element("/T", 3)).build());
  ASSERT_TRUE(out.completed);
  EXPECT_FALSE(out.errors) << out.report;
  ASSERT_EQ(cif_opentfa(vol, "/T"), 1);
  char path[kElempathBufferSize];
  int type = 0, stamp = 0;
  ASSERT_EQ(cif_findtfile(c_tfa, "DOC", path, &type, &stamp), 1);
  EXPECT_EQ(testsupport::read_file(path), "short");
  EXPECT_EQ(stamp, 20);
}

// ---- Data files ----------------------------------------------------------------

// Records of `count` bytes named K000, K001 ..., with "DUP" three times
// among them.
std::vector<OldRecord> many_records(int n, int length) {
  std::vector<OldRecord> out;
  for (int i = 0; i < n; ++i) {
    char key[16];
    std::snprintf(key, sizeof key, "K%03d", i);
    out.push_back({key, std::string(static_cast<std::size_t>(length), static_cast<char>('a' + i % 26)) + key});
    if (i % 40 == 20) out.push_back({"DUP", "dup " + std::to_string(i)});
  }
  return out;
}

// The data file `name` of `tracks` tracks written through the library's
// record commands one record a call, as the conversion orders them: the
// first record by number, each other one by key, behind the one before
// when the file is chained or the two share their key.
void write_record_by_record(int vol, const std::string& name, const std::vector<OldRecord>& records, bool chained,
                            int tracks) {
  const std::uint8_t control[3] = {2, 8 + 3, static_cast<std::uint8_t>(8 | (chained ? 0x80 : 0))};
  ASSERT_EQ(cif_createl(1, 0, vol, name.c_str(), 2, tracks, control), 1) << c_status;
  ASSERT_EQ(cif_opdata(7, vol, name.c_str()), 1);
  int previous = 0;
  for (std::size_t i = 0; i < records.size(); ++i) {
    std::string data = records[i].data;
    const int length = static_cast<int>(data.size());
    if (i == 0) {
      ASSERT_EQ(cif_wrrec(0, 7, 0, records[i].key.c_str(), length, data.data()), 1);
    } else {
      const int from = chained || records[i].key == records[i - 1].key ? previous : 0;
      ASSERT_EQ(cif_wrkey(0, 7, from, records[i].key.c_str(), length, data.data()), 1) << records[i].key;
      previous = c_rec;
    }
  }
  ASSERT_EQ(cif_close(7), 1);
}

TEST_F(ConvertTest, DataFilesKeepEveryKeyAndTheChainedOrder) {
  const int vol = make_volume(kDevice, "/VOL");
  for (const bool chained : {false, true}) {
    SCOPED_TRACE(chained ? "chained" : "hashed");
    // The window moves on with every track, or every 40 (the spool is
    // written and read in runs that do not divide it).
    options_.spool_size = chained ? 1 : 40;
    // More tracks than the library reads at once: the new file's tracks
    // past the first run are formatted in memory, not read.
    const std::vector<OldRecord> records = many_records(1500, 200);
    const testsupport::OldElement old = testsupport::old_data_file(2, 8, records, chained);
    ASSERT_GE(old.tracks.size(), 40u);
    const std::string name = chained ? "/CHAIN" : "/HASH";
    const ConvertOutcome out = convert(TapeImage("ARCHIVE1", 100).element(kDevice, "/VOL", old.element(name, 2)).build());
    ASSERT_TRUE(out.completed) << out.report;
    EXPECT_FALSE(out.errors) << out.report;
    ASSERT_EQ(cif_opdata(7, vol, name.c_str()), 1);
    char buffer[256];
    // The first slot of the file is its record 0, which no key search
    // visits (there as on the tape): read by number.
    ASSERT_EQ(cif_rdrec(0, 7, 0, buffer), 1);
    EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(c_strl)), records[0].data);
    EXPECT_EQ(std::string(c_key), records[0].key);
    if (chained) {
      // A chained file is read in its order, key search or not: every
      // record after the first comes back with its key, in the old order.
      std::size_t i = 1;
      for (int rec = 0; cif_rdkey(0, 7, rec, "", buffer) == 1; rec = c_rec, ++i) {
        ASSERT_LT(i, records.size());
        EXPECT_EQ(std::string(c_key), records[i].key) << i;
        EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(c_strl)), records[i].data) << i;
      }
      EXPECT_EQ(i, records.size());
    } else {
      for (const OldRecord& r : records) {
        if (r.key == "DUP" || &r == &records[0]) continue;
        ASSERT_EQ(cif_rdkey(0, 7, 0, r.key.c_str(), buffer), 1) << r.key;
        EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(c_strl)), r.data) << r.key;
      }
      // The records of one key come back in their old order.
      std::vector<std::string> dups;
      for (int rec = 0; cif_rdkey(0, 7, rec, "DUP", buffer) == 1; rec = c_rec) dups.emplace_back(buffer, c_strl);
      std::vector<std::string> expected;
      for (const OldRecord& r : records)
        if (r.key == "DUP") expected.push_back(r.data);
      EXPECT_EQ(dups, expected);
    }
    (void)cif_close(7);
    const testsupport::KeyedFileReport report =
        testsupport::check_keyed_file(volume_dir(kDevice, "%vol") + "/" + (chained ? "%chain.dat" : "%hash.dat"));
    ASSERT_TRUE(report.sound()) << testsupport::fault_text(report);
    ASSERT_EQ(report.records.size(), records.size());
    if (chained) {
      // In record-number order, the order of the old file.
      for (std::size_t i = 0; i < records.size(); ++i) EXPECT_EQ(report.records[i].data, records[i].data) << i;
    }
    EXPECT_EQ(static_cast<int>(report.tracks), tapeload::grown_size(static_cast<int>(old.tracks.size())));
    // The file was built in memory and written a track run at a time: its
    // bytes are those that writing each record through the library gives.
    write_record_by_record(vol, "/REF", records, chained, static_cast<int>(report.tracks));
    const std::string dir = volume_dir(kDevice, "%vol") + "/";
    EXPECT_TRUE(testsupport::read_file(dir + (chained ? "%chain.dat" : "%hash.dat")) ==
                testsupport::read_file(dir + "%ref.dat"));
    ASSERT_EQ(cif_deletel(vol, "/REF", 2), 1);
  }
}

// ---- Corrupt elements --------------------------------------------------------------

// The element's bytes as the tape holds them, track after track.
std::string joined(const testsupport::OldElement& e) {
  std::string out;
  for (const std::string& t : e.tracks) out += t;
  return out;
}

TEST_F(ConvertTest, CorruptElementsFollowThePolicy) {
  // A data file whose slot length is not its key length + 3.
  testsupport::OldElement bad_attrs = testsupport::old_data_file(2, 6, {{"A", "one"}});
  bad_attrs.attrs3[1] = 12;
  // A data file whose record on its third track lies outside the track: it
  // is found only when the window has moved on.
  testsupport::OldElement outside = testsupport::old_data_file(1, 6, many_records(60, 500));
  ASSERT_GE(outside.tracks.size(), 3u);
  outside.tracks[2][2] = 31;                          // sector 31 ...
  outside.tracks[2][3] = static_cast<char>(200);      // ... byte 200, 256 bytes long
  outside.tracks[2][4] = 0;
  // A directory without a key length.
  testsupport::OldElement keyless = testsupport::old_directory(2, 6, 40, {"ABCDEFrecord"});
  keyless.attrs3[2] = 0;
  // Text file areas: a document type above 99, a chain that comes back, a
  // chain leaving the element.
  testsupport::OldElement bad_type = testsupport::old_text_area({{"DOC", 120, 1, "text"}}, 0, 2);
  testsupport::OldElement loop = testsupport::old_text_area({{"DOC", 1, 1, std::string(2000, 'l')}}, 0, 2);
  loop.tracks[1][3 * 256 + 1] = 0;   // the first block's link back to itself
  loop.tracks[1][3 * 256 + 2] = 0;
  loop.tracks[1][3 * 256 + 3] = 1;
  testsupport::OldElement away = testsupport::old_text_area({{"DOC", 1, 1, "text"}}, 0, 2);
  away.tracks[0][256 + 36 + 36 + 31] = 9;  // the document's first track, behind the element
  // A library whose program lies behind its end.
  testsupport::OldElement lib = testsupport::old_library({{1, "", 2, 0, ""}}, false, 0);
  lib.tracks[0][2] = 3;

  struct Case {
    const char* name;
    const testsupport::OldElement* element;
    int type;
    int policy;                   // corrupt-file policy (3: the answer below)
    int answer;
    const char* note;             // the report's note
    bool raw;                     // its tracks arrived as they were
  } cases[] = {
      {"/ATTRS", &bad_attrs, 2, 2, 0, " 1:/VOL:/ATTRS DeclineRawConv", false},
      {"/ATTRS", &bad_attrs, 2, 1, 0, " 1:/VOL:/ATTRS RawDataTransfer", true},
      {"/ATTRS", &bad_attrs, 2, 3, 2, " 1:/VOL:/ATTRS DeclineRawConv", false},
      {"/OUTSIDE", &outside, 2, 3, 1, " 1:/VOL:/OUTSIDE RawDataTransfer", true},
      {"/NOKEY", &keyless, 5, 1, 0, " 1:/VOL:/NOKEY RawDataTransfer", true},
      {"/TYPE", &bad_type, 3, 1, 0, "TransferError2 1 /VOL /TYPE", false},
      {"/LOOP", &loop, 3, 1, 0, "TransferError2 1 /VOL /LOOP", false},
      {"/AWAY", &away, 3, 1, 0, "TransferError2 1 /VOL /AWAY", false},
      {"/LIB", &lib, 4, 1, 0, "TransferError2 1 /VOL /LIB", false},
  };
  const int vol = make_volume(kDevice, "/VOL");
  options_.spool_size = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " policy " + std::to_string(c.policy));
    options_.corrupt = c.policy;
    ui_.answers = {c.answer};
    ui_.errors.clear();
    const ConvertOutcome out =
        convert(TapeImage("ARCHIVE1", 50).element(kDevice, "/VOL", c.element->element(c.name, c.type)).build());
    ASSERT_TRUE(out.completed);
    EXPECT_EQ(notes(out.report), std::vector<std::string>{c.note});
    EXPECT_EQ(out.errors, c.type == 3 || c.type == 4);
    EXPECT_EQ(ui_.error_keys(), c.policy == 3 ? std::vector<std::string>{"CorruptFile"} : std::vector<std::string>{});
    const std::string suffix = c.type == 2 ? ".dat" : c.type == 5 ? ".dir" : c.type == 3 ? ".tfa" : ".lib";
    std::string host = c.name;
    host[0] = '%';
    for (char& ch : host) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    const std::string path = volume_dir(kDevice, "%vol") + "/" + host + suffix;
    EXPECT_EQ(fs::exists(path), c.raw);
    if (c.raw) {
      const std::string bytes = testsupport::read_file(path);
      const std::string tape = joined(*c.element);
      ASSERT_EQ(bytes.size(), tape.size() + 20);
      EXPECT_TRUE(bytes.compare(0, tape.size(), tape) == 0);
      const std::string control = bytes.substr(tape.size(), 3);
      EXPECT_EQ(control, c.type == 2 ? std::string("\x01\x03\x00", 3) : std::string("\x01\x00\x00", 3));
      EXPECT_EQ(cif_deletel(vol, c.name, c.type), 1);
    }
  }
  // Nothing else was left in the volume.
  EXPECT_TRUE(fs::is_empty(volume_dir(kDevice, "%vol")));
}


// ---- Duplicates, names and the system volume ---------------------------------------

// The host names in a directory, sorted.
std::set<std::string> entries_of(const std::string& dir) {
  std::set<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) out.insert(e.path().filename().string());
  return out;
}

// The data of the records of data file `name`, in record order.
std::vector<std::string> data_of(const std::string& path) {
  std::vector<std::string> out;
  for (const testsupport::KeyedRecord& r : testsupport::check_keyed_file(path).records) out.push_back(r.data);
  return out;
}

TEST_F(ConvertTest, DuplicatesAreSkippedReplacedOrAskedFor) {
  make_volume(kDevice, "/VOL");
  const std::string dir = volume_dir(kDevice, "%vol");
  auto tape = [](const std::string& text) {
    return TapeImage("ARCHIVE1", 50)
        .element(kDevice, "/VOL", testsupport::old_data_file(1, 4, {{"K", text}}).element("/D", 2))
        .element(kDevice, "/VOL",
                 testsupport::old_text_area({{"DOC" + text, 1, 5, text}}, 9, 2).element("/T", 3))
        .build();
  };
  ASSERT_TRUE(convert(tape("first")).completed);
  struct Case {
    const char* name;
    int policy;
    std::deque<int> answers;
    const char* kept;  // what the elements hold afterwards
    std::vector<std::string> notes;
    std::vector<std::string> windows;
  } cases[] = {
      {"skip", 2, {}, "first", {" 1:/VOL:/D DupllNotXferd", " 1:/VOL:/T DupllNotXferd"}, {}},
      {"ask: keep", 3, {2, 2}, "first", {" 1:/VOL:/D DupllNotXferd", " 1:/VOL:/T DupllNotXferd"},
       {"ElementExists", "ElementExists"}},
      {"ask: replace", 3, {1, 1}, "second", {}, {"ElementExists", "ElementExists"}},
      {"replace", 1, {}, "third", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    options_.duplicates = c.policy;
    ui_.answers = c.answers;
    ui_.errors.clear();
    const std::string text = std::string(c.name) == "replace" ? "third" : "second";
    const ConvertOutcome out = convert(tape(text));
    ASSERT_TRUE(out.completed);
    EXPECT_FALSE(out.errors) << out.report;
    EXPECT_EQ(notes(out.report), c.notes);
    EXPECT_EQ(ui_.error_keys(), c.windows);
    EXPECT_EQ(data_of(dir + "/%d.dat"), std::vector<std::string>{c.kept});
    // The area holds the documents of the tape that was written last, and
    // nothing else is left in the volume (no copy under another name).
    std::string document = std::string("doc") + c.kept;  // its host name: the letter case swapped
    for (char& ch : document) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    document.replace(0, 3, "doc");
    EXPECT_EQ(entries_of(dir + "/%t.tfa"), (std::set<std::string>{".tfa.dir", document}));
    EXPECT_EQ(entries_of(dir), (std::set<std::string>{"%d.dat", "%t.tfa"}));
  }
}

TEST_F(ConvertTest, NamesTheTreeRefusesFollowTheInvalidNamePolicy) {
  (void)cif_mkdev(kDevice);
  auto tape = [] {
    return TapeImage("ARCHIVE1", 50)
        .volume(kDevice, {"/V%1", {{"A%B", 6, 1, {}, {}, {}}, {".HIDE", 6, 1, {}, {}, {}}}, {}})
        .volume(kDevice, {"..", {{"/UP", 6, 1, {}, {}, {}}}, {}})
        .volume(kDevice, {".X", {{"/IN", 6, 1, {}, {}, {}}}, {}})
        .build();
  };
  struct Case {
    const char* name;
    int policy;
    std::deque<int> answers;
    std::deque<std::string> names;
    std::set<std::string> device;  // the device directory afterwards
    std::vector<std::string> notes;
    std::map<std::string, std::set<std::string>> volumes;  // host names: their elements
  } cases[] = {
      {"skipped", 2, {}, {},
       {},
       {" 1:/V%1: IllglNotXferd", " 1:..: IllglNotXferd", " 1:.X: IllglNotXferd"},
       {}},
      {"characters replaced", 1, {}, {}, {"%v_1", "_.", "_x"}, {},
       {{"%v_1", {"a_b.tmp", "_hide.tmp"}}, {"_.", {"%up.tmp"}}, {"_x", {"%in.tmp"}}}},
      {"new names typed", 3, {3, 3, 2, 3, 2}, {"/V1", "/AB"}, {"%v1"},
       {" 1:/V1:.HIDE IllglNotXferd", " 1:..: IllglNotXferd", " 1:.X: IllglNotXferd"},
       {{"%v1", {"%ab.tmp"}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(device_dir(kDevice));
    ASSERT_EQ(cif_mkdev(kDevice), 1);
    options_.invalid_names = c.policy;
    ui_.answers = c.answers;
    ui_.names = c.names;
    const ConvertOutcome out = convert(tape());
    ASSERT_TRUE(out.completed);
    EXPECT_EQ(notes(out.report), c.notes);
    EXPECT_EQ(entries_of(device_dir(kDevice)), c.device);
    for (const auto& [volume, elements] : c.volumes) EXPECT_EQ(entries_of(volume_dir(kDevice, volume)), elements);
    // Nothing landed beside the device or in the data root.
    EXPECT_EQ(entries_of(sandbox_.data()), (std::set<std::string>{"0.device", "1.device"}));
  }
}

TEST_F(ConvertTest, TheSystemVolumeItsControlFileAndSystemLibraryAreNeverWritten) {
  const testsupport::OldElement lib = testsupport::old_library({{1, "", 1, 0, ""}}, false, 0);
  const testsupport::OldElement scf = testsupport::old_data_file(1, 4, {{"K", "tape"}});
  const ConvertOutcome out = convert(TapeImage("ARCHIVE1", 50)
                                         .volume(0, {"/SYSVOL", {{"/X", 6, 1, {}, {}, {}}}, {}})
                                         .element(0, "/SYSVOL", scf.element("/SCF", 2))
                                         .element(0, "/SYSVOL", lib.element("/SYSLIB", 4))
                                         .element(0, "/SYSVOL", scf.element("/OTHER", 2))
                                         .build());
  ASSERT_TRUE(out.completed);
  EXPECT_EQ(notes(out.report), (std::vector<std::string>{" /SYSVOL XferDisallowed", " /SYSVOL:/SCF XferDisallowed",
                                                         " /SYSVOL:/SYSLIB XferDisallowed"}));
  EXPECT_EQ(entries_of(volume_dir(0, "%sysvol")), (std::set<std::string>{"%other.dat"}));
}


TEST_F(ConvertTest, TargetsAndSizesComeFromTheOptions) {
  make_volume(2, "/TGT");
  ASSERT_EQ(cif_mkdev(3), 1);
  options_.targets = true;
  std::strcpy(options_.target_volume.data(), "/TGT");
  options_.target_volume_device = 2;
  options_.target_device = 3;
  options_.resize = true;
  ui_.sizes = {40};
  const testsupport::OldElement data = testsupport::old_data_file(1, 4, {{"K", "data"}});
  const ConvertOutcome out = convert(TapeImage()
                                         .element(kDevice, "/VOL", data.element("/E", 2))
                                         .volume(kDevice, {"/V2", {{"/M", 6, 1, {}, {}, {"member"}}}, {}})
                                         .build());
  ASSERT_TRUE(out.completed);
  EXPECT_FALSE(out.errors) << out.report;
  // A top-level element goes into the target volume, a volume and its
  // members onto the target device.
  EXPECT_EQ(testsupport::check_keyed_file(volume_dir(2, "%tgt") + "/%e.dat").tracks, 40u);
  EXPECT_EQ(ui_.sizes_asked, std::vector<std::string>{"2 /TGT /E 2"});
  EXPECT_EQ(testsupport::read_file(volume_dir(3, "%v2") + "/%m.tmp").substr(0, 6), "member");
  EXPECT_FALSE(fs::exists(device_dir(kDevice)));
}

TEST_F(ConvertTest, ADeviceThatExistsIsSkippedWithAllItHolds) {
  ASSERT_EQ(cif_mkdev(kDevice), 1);
  const ConvertOutcome out = convert(TapeImage()
                                         .device({kDevice, "DISK1", {{"/VOL", {{"/W", 6, 1, {}, {}, {}}}, {}}}, {}})
                                         .device({2, "DISK2", {{"/VOL", {{"/W", 6, 1, {}, {}, {}}}, {}}}, {}})
                                         .build());
  ASSERT_TRUE(out.completed);
  EXPECT_EQ(notes(out.report), std::vector<std::string>{"DevExists 1"});
  EXPECT_TRUE(fs::is_empty(device_dir(kDevice)));
  EXPECT_TRUE(fs::exists(volume_dir(2, "%vol") + "/%w.tmp"));
}

// ---- Replacing ---------------------------------------------------------------------

// Every file under `dir` with a digest of its bytes.
std::map<std::string, std::size_t> snapshot(const std::string& dir) {
  std::map<std::string, std::size_t> out;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file())
      out[e.path().string()] = std::hash<std::string>{}(testsupport::read_file(e.path().string()));
  return out;
}

TEST_F(ConvertTest, ATapeEndingInsideTheNewCopyLeavesTheOldElementWhole) {
  make_volume(kDevice, "/VOL");
  options_.duplicates = 1;
  options_.spool_size = 1;
  const testsupport::OldElement lib_v1 = testsupport::old_library({{1, "ONE", 40, 0, ""}}, true, 0);
  ASSERT_GE(lib_v1.tracks.size(), 2u);
  auto tape = [&](const std::string& text) {
    return TapeImage("ARCHIVE1", 50)
        .element(kDevice, "/VOL", testsupport::old_data_file(1, 4, many_records(30, 300)).element("/D", 2))
        .element(kDevice, "/VOL", testsupport::old_text_area({{"DOC", 1, 5, text}}, 9, 2).element("/T", 3))
        .element(kDevice, "/VOL", lib_v1.element("/L", 4))
        .element(kDevice, "/VOL", TapeElement{"/R", 1, 3, {}, {}, {text}})
        .build();
  };
  ASSERT_TRUE(convert(tape("old")).completed);
  const std::string dir = volume_dir(kDevice, "%vol");
  const auto before = snapshot(dir);
  ASSERT_EQ(before.size(), 6u);  // the data file, the area and its document, two library names, the resident area
  // The new tape ends inside each element in turn (the header intact): the
  // elements before it are replaced, the one it ends in is not touched.
  const testsupport::TapeBuild full = tape("new");
  const char* const files[] = {"%d.dat", "%t.tfa", "%l.lib", "%r.res"};
  for (std::size_t i = 0; i < full.starts.size(); ++i) {
    SCOPED_TRACE(files[i]);
    damage_ = [&](const std::vector<std::string>& files) {
      fs::resize_file(files[0], static_cast<std::uintmax_t>(full.starts[i] + 1) * testsupport::kTapeBlock + 100);
    };
    ui_.errors.clear();
    const ConvertOutcome out = convert(full);
    EXPECT_FALSE(out.completed);
    ASSERT_FALSE(ui_.errors.empty());
    EXPECT_EQ(ui_.errors.back().key, "AuxReadFailed");
    const auto after = snapshot(dir);
    std::string touched;
    for (const auto& [path, digest] : before)
      if (path.find(files[i]) != std::string::npos && (after.count(path) == 0 || after.at(path) != digest))
        touched += " " + path;
    EXPECT_EQ(touched, "");
    EXPECT_EQ(after.size(), before.size());  // no copy left behind
  }
}

TEST_F(ConvertTest, AReplacedVolumeLosesOnlyWhatTheTapeDoesNotCarry) {
  (void)cif_mkdev(kDevice);
  options_.duplicates = 1;
  auto work = [](const std::string& name, const std::string& text) { return TapeElement{name, 6, 1, {}, {}, {text}}; };
  ASSERT_TRUE(convert(TapeImage().volume(kDevice, {"/VOL", {work("/A", "a1"), work("/B", "b1")}, {}}).build()).completed);
  const std::string dir = volume_dir(kDevice, "%vol");
  // A member that fails keeps every old element.
  const testsupport::OldElement bad = testsupport::old_text_area({{"DOC", 120, 1, "x"}}, 0, 2);
  ConvertOutcome out =
      convert(TapeImage().volume(kDevice, {"/VOL", {work("/A", "a2"), bad.element("/C", 3)}, {}}).build());
  ASSERT_TRUE(out.completed);
  EXPECT_TRUE(out.errors);
  EXPECT_EQ(entries_of(dir), (std::set<std::string>{"%a.tmp", "%b.tmp"}));
  EXPECT_EQ(testsupport::read_file(dir + "/%a.tmp").substr(0, 2), "a2");
  // When all convert, what the tape does not carry goes.
  out = convert(TapeImage().volume(kDevice, {"/VOL", {work("/A", "a3"), work("/C", "c3")}, {}}).build());
  ASSERT_TRUE(out.completed);
  EXPECT_FALSE(out.errors) << out.report;
  EXPECT_EQ(entries_of(dir), (std::set<std::string>{"%a.tmp", "%c.tmp"}));
  EXPECT_EQ(testsupport::read_file(dir + "/%a.tmp").substr(0, 2), "a3");
}

TEST_F(ConvertTest, AReplacedLibraryKeepsItsNumberAndTakesTheTapesPrograms) {
  const int vol = make_volume(kDevice, "/VOL");
  options_.duplicates = 1;
  const unsigned char control[3] = {20, 0, 5};
  ASSERT_EQ(cif_createl(1, 0, vol, "/L", 4, 4, control), 1) << c_status;
  const std::string path = volume_dir(kDevice, "%vol") + "/%l.lib";
  struct Step {
    std::vector<OldProgram> programs;
    const char* directory;
    std::map<std::string, int> names;
  } steps[] = {
      {{{1, "ONE", 2, 0, ""}, {2, "TWO", 1, 1, ""}}, "1@32 2@34", {{"ONE", 1}, {"TWO", 2}}},
      // Program 2 grows and changes its name, 3 is new, 1 goes.
      {{{2, "DEUX", 3, 0, ""}, {3, "THREE", 1, 0, ""}}, "2@32 3@35", {{"DEUX", 2}, {"THREE", 3}}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.directory);
    const testsupport::OldElement lib = testsupport::old_library(step.programs, true, 0);
    const ConvertOutcome out = convert(TapeImage().element(kDevice, "/VOL", lib.element("/L", 4)).build());
    ASSERT_TRUE(out.completed);
    EXPECT_FALSE(out.errors) << out.report;
    ASSERT_EQ(cif_getlibno(vol, "/L"), 1);
    EXPECT_EQ(c_lib, 5);
    const auto programs = testsupport::stored_programs(path);
    EXPECT_EQ(testsupport::directory_text(programs), step.directory);
    for (const OldProgram& p : step.programs) {
      EXPECT_EQ(programs.at(p.number).state, static_cast<std::uint32_t>(p.state));
      EXPECT_EQ(programs.at(p.number).bytes.substr(0, 256), sector_text(p.number, 0));
    }
    ASSERT_EQ(cif_doplib(7, vol, "/L"), 1);
    std::map<std::string, int> names;
    char record[256];
    for (int r = 0; r < 300; ++r)
      if (cif_rdrec(0, 7, r, record) == 1) names[c_key] = static_cast<unsigned char>(record[0]);
    (void)cif_close(7);
    EXPECT_EQ(names, step.names);
  }
  EXPECT_EQ(entries_of(volume_dir(kDevice, "%vol")), (std::set<std::string>{"%l.lib", ".5.lib"}));
}

// ---- The spool ---------------------------------------------------------------------

TEST_F(ConvertTest, TheSpoolIsPrivateAndGoneAfterEachElement) {
  make_volume(kDevice, "/VOL");
  options_.spool_size = 1;
  const std::string spool_dir = sandbox_.path("spool");
  fs::create_directory(spool_dir);
  options_.spool_name = spool_dir + "/convertXXXXXX";
  std::set<std::string> seen;
  int reads = 0;
  const ConvertOutcome out = convert(
      TapeImage()
          .element(kDevice, "/VOL", testsupport::old_data_file(1, 4, many_records(30, 300)).element("/D", 2))
          .element(kDevice, "/VOL", TapeElement{"/R", 1, 2, {}, {}, {}})
          .build(),
      {}, [&](int) {
        ++reads;
        const std::set<std::string> now = entries_of(spool_dir);
        ASSERT_EQ(now.size(), 1u);
        struct stat st {};
        ASSERT_EQ(::lstat((spool_dir + "/" + *now.begin()).c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        seen.insert(now.begin(), now.end());
      });
  ASSERT_TRUE(out.completed);
  EXPECT_GT(reads, 3);
  EXPECT_EQ(seen.size(), 2u);  // one for each element
  EXPECT_TRUE(fs::is_empty(spool_dir));

  // A name that is there already is never opened.
  const std::string planted = spool_dir + "/planted";
  ASSERT_TRUE(testsupport::write_file(sandbox_.path("victim"), "keep"));
  fs::create_symlink(sandbox_.path("victim"), planted);
  options_.spool_name = planted;
  ui_.errors.clear();
  EXPECT_FALSE(convert(TapeImage().element(kDevice, "/VOL", TapeElement{"/S", 1, 1, {}, {}, {}}).build()).completed);
  ASSERT_EQ(ui_.errors.size(), 1u);
  EXPECT_EQ(ui_.errors[0].key, "open");
  EXPECT_EQ(ui_.errors[0].error_number, EEXIST);
  EXPECT_TRUE(fs::is_symlink(planted));
  EXPECT_EQ(testsupport::read_file(sandbox_.path("victim")), "keep");
}

TEST_F(ConvertTest, ASpoolWithoutRoomIsRefusedBeforeAnythingIsWritten) {
  make_volume(kDevice, "/VOL");
  const std::string small = sandbox_.path("small");
  fs::create_directory(small);
  options_.spool_name = small + "/spoolXXXXXX";
  // In a child with a mount namespace of its own: a file system of 64 KiB.
  const pid_t pid = testsupport::run_in_child([&] {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=64k") != 0)
      return 120;
    ui_.errors.clear();
    const ConvertOutcome out =
        convert(TapeImage().element(kDevice, "/VOL", TapeElement{"/BIG", 1, 10, {}, {}, {}}).build());
    if (out.completed || ui_.errors.size() != 1) return 1;
    if (ui_.errors[0].key != "write" || ui_.errors[0].error_number != ENOSPC) return 2;
    if (!fs::is_empty(small)) return 3;  // the spool went with the error
    if (fs::exists(volume_dir(kDevice, "%vol") + "/%big.res")) return 4;
    return 0;
  });
  const int status = testsupport::wait_child(pid, 60000);
  if (status == 120) GTEST_SKIP() << "no mount namespace here";
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace tapetest
