// The archive tape as tapeload reads it, from images written by the test
// builder: the header and its catalogue, the expansion by device and volume
// tracks, the spreading of a selection, several cartridges with their label
// checks, and tapes that end too early. The windows the reader would show
// are recorded by a stand-in for the screen.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tapeload/tape/archive.h"
#include "tapeload/screens/list_screen.h"
#include "tests/support/sandbox.h"
#include "tests/support/tape_image.h"
#include "tests/tapeload/fake_tape_ui.h"
#include "vurn/host/sys_io.h"

namespace tapetest {
namespace {

using tapeload::Archive;
using tapeload::cat_entry;
using tapeload::LevelJump;
using tapeload::Tape;
using testsupport::TapeBuild;
using testsupport::TapeDevice;
using testsupport::TapeElement;
using testsupport::TapeImage;
using testsupport::TapeVolume;

enum class Outcome { kRead, kRefused, kFatal };

class TapeReader : public testsupport::SandboxTest {
 protected:
  // Writes the cartridges of `build` and puts cartridge `first` in the drive.
  void load(const TapeBuild& build, int first = 1) {
    ui_.files = build.write(sandbox_.path("cartridge"));
    ui_.device = sandbox_.path("drive");
    ui_.first = first;
    tape_.path = ui_.device;
  }
  Outcome read_header() {
    try {
      return tapeload::arc_read_header(tape_, archive_) ? Outcome::kRead : Outcome::kRefused;
    } catch (const LevelJump&) {
      return Outcome::kFatal;
    }
  }
  Outcome expand() {
    try {
      tapeload::cat_expand_list(tape_, archive_);
      return Outcome::kRead;
    } catch (const LevelJump&) {
      return Outcome::kFatal;
    }
  }
  Outcome seek(int track) {
    try {
      tapeload::tape_seek_track(tape_, track);
      return Outcome::kRead;
    } catch (const LevelJump&) {
      return Outcome::kFatal;
    }
  }
  // "name:start" of every entry, in list order (name 2, else name 1).
  std::vector<std::string> starts() const {
    std::vector<std::string> out;
    for (const cat_entry& e : archive_.list)
      out.push_back(std::string(e.name2[0] != '\0' ? e.name2.data() : e.name1.data()) + ":" + std::to_string(e.start));
    return out;
  }
  std::string mark() const { return testsupport::mark_of(tapeload::tape_block(tape_).data()); }

  FakeUi ui_;
  Tape tape_{ui_};
  Archive archive_;
};

TapeImage raw_tracks(int tpt, std::vector<int> counts) {
  TapeImage image("ARCHIVE1", tpt);
  for (std::size_t i = 0; i < counts.size(); ++i) image.raw(2, 1, "/VOL", "E" + std::to_string(i + 1), counts[i]);
  return image;
}

TEST_F(TapeReader, HeaderAndCatalogue) {
  struct Case {
    const char* name;
    std::function<TapeBuild()> image;
    int first;
    Outcome outcome;
    std::vector<std::string> windows;
    std::vector<std::string> entries;  // "name:start"; checked when not empty
  } cases[] = {
      {"a first block without the label mark",
       [] {
         TapeBuild b = raw_tracks(10, {1}).build();
         b.tracks[0][3] = 'x';
         return b;
       },
       1, Outcome::kRefused, {"NotArchiveTape"}, {}},
      {"cartridge 2 first", [] { return raw_tracks(4, {1, 1, 1, 1, 1}).build(); }, 2, Outcome::kRefused,
       {"NotFirstTape"}, {}},
      {"start tracks are running sums from 1", [] { return raw_tracks(10, {3, 5, 2}).build(); }, 1, Outcome::kRead,
       {}, {"E1:1", "E2:4", "E3:9"}},
      {"equal start tracks keep tape order", [] { return raw_tracks(10, {0, 0, 2, 0, 1}).build(); }, 1,
       Outcome::kRead, {}, {"E1:1", "E2:1", "E3:1", "E4:3", "E5:3"}},
      {"a type outside -1..6", [] { return raw_tracks(10, {1}).raw(7, 0, "/V", "X", 1).build(); }, 1,
       Outcome::kFatal, {"BadLabel"}, {}},
      {"a type below -1", [] { return raw_tracks(10, {1}).raw(-2, 0, "/V", "X", 1).build(); }, 1, Outcome::kFatal,
       {"BadLabel"}, {}},
      {"type 63: tracks missing", [] { return raw_tracks(10, {1}).raw(63, 0, "/V", "X", 1).build(); }, 1,
       Outcome::kFatal, {"NoTracks"}, {}},
      {"a negative track count",
       [] {
         TapeBuild b = raw_tracks(10, {1}).build();
         b.tracks[0][1024 + 2 + 4 + 2] = '\xFF';  // the first entry's count: 0xFF01
         return b;
       },
       1, Outcome::kFatal, {"BadLabel"}, {}},
      {"fewer than 2 tracks per cartridge", [] { return raw_tracks(1, {}).build(); }, 1, Outcome::kFatal,
       {"BadLabel"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ui_ = FakeUi();
    archive_ = Archive();
    tapeload::tape_close(tape_);
    load(c.image(), c.first);
    EXPECT_EQ(read_header(), c.outcome);
    EXPECT_EQ(ui_.error_keys(), c.windows);
    if (!c.entries.empty()) {
      EXPECT_EQ(starts(), c.entries);
    }
    if (c.outcome != Outcome::kRead) {
      EXPECT_TRUE(archive_.list.empty());
    }
    if (!c.windows.empty() && c.windows[0] == "NotFirstTape") {
      EXPECT_EQ(ui_.errors[0].arg, "2");
      EXPECT_EQ(tape_.fd, -1);
    }
  }
}

TEST_F(TapeReader, ACatalogueFillingItsBlockEndsAtTheBlocksEnd) {
  const TapeBuild build = raw_tracks(10, {2}).fill_catalogue().build();
  ASSERT_GT(build.catalogue_entries, 300);
  load(build);
  ASSERT_EQ(read_header(), Outcome::kRead);
  EXPECT_TRUE(ui_.errors.empty());
  ASSERT_EQ(archive_.list.size(), static_cast<std::size_t>(build.catalogue_entries));
  EXPECT_EQ(starts().front(), "E1:1");
  EXPECT_EQ(starts().back(), "F" + std::to_string(10000 + build.catalogue_entries - 2).substr(1) + ":3");
}

// Device 3 with two volumes, a volume of device 5 and an element, all at
// the top level; empty directory and table entries between.
TapeBuild expandable() {
  TapeVolume vola{"/VOLA", {}, {}};
  vola.elements.push_back({"/DATA1", 2, 3, {1, 2, 3, 4, 5, 6, 7, 8}, {9, 26, 23}, {}});
  vola.elements.push_back({"/TEXT", 3, 2, {}, {1, 1, 0}, {}});
  TapeVolume volb{"/VOLB", {}, {}};
  testsupport::RawEntry free_entry = {0xFF, 'X' | 0x80, 'Y', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 1, 0, 1};
  testsupport::RawEntry empty_entry = {0, 'Z', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 1, 0, 1};
  volb.extra_entries = {free_entry, empty_entry};
  volb.elements.push_back({"/LIB", 4, 1, {}, {0, 0, 5}, {}});
  TapeDevice dev{3, "DISK3", {vola, volb}, {empty_entry}};
  TapeVolume solo{"/SOLO", {}, {}};
  solo.elements.push_back({"/WORK", 6, 1, {}, {}, {}});
  return TapeImage("ARCHIVE1", 50)
      .device(dev)
      .volume(5, solo)
      .element(7, "/MISC", {"/LOOSE", 5, 2, {}, {3, 40, 10}, {}})
      .build();
}

TEST_F(TapeReader, ExpansionAddsTheVolumesAndElementsAtAbsoluteStarts) {
  load(expandable());
  ASSERT_EQ(read_header(), Outcome::kRead);
  EXPECT_EQ(starts(), (std::vector<std::string>{"DISK3:1", "/SOLO:10", "/LOOSE:12"}));
  ASSERT_EQ(expand(), Outcome::kRead);
  EXPECT_TRUE(ui_.errors.empty());
  EXPECT_EQ(starts(), (std::vector<std::string>{"DISK3:1", "/VOLA:2", "/DATA1:3", "/TEXT:6", "/VOLB:8", "/LIB:9",
                                                "/SOLO:10", "/WORK:11", "/LOOSE:12"}));
  struct Expect {
    int type;
    int device;
    const char* name1;
    int tracks;
    bool top;
  } expected[] = {{-1, 3, "DISK3", 9, true}, {0, 3, "/VOLA", 6, false}, {2, 3, "/VOLA", 3, false},
                  {3, 3, "/VOLA", 2, false}, {0, 3, "/VOLB", 2, false}, {4, 3, "/VOLB", 1, false},
                  {0, 5, "/SOLO", 2, true},  {6, 5, "/SOLO", 1, false}, {5, 7, "/MISC", 2, true}};
  auto it = archive_.list.begin();
  for (const Expect& e : expected) {
    SCOPED_TRACE(e.name1);
    EXPECT_EQ(it->type, e.type);
    EXPECT_EQ(it->device, e.device);
    EXPECT_STREQ(it->name1.data(), e.name1);
    EXPECT_EQ(it->tracks, e.tracks);
    EXPECT_EQ(it->top_level(), e.top);
    ++it;
  }
  const cat_entry& data1 = *std::next(archive_.list.begin(), 2);
  EXPECT_EQ(data1.attrs8, (std::array<std::uint8_t, 8>{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(data1.attrs3, (std::array<std::uint8_t, 3>{9, 26, 23}));
  EXPECT_EQ(archive_.list.back().attrs3, (std::array<std::uint8_t, 3>{3, 40, 10}));
  // The labels: fixed bytes as on the tape, strings as high-bit strings.
  const std::string device_label = "STREAMERS" + testsupport::hstr("DISK3") + testsupport::hstr("01/02/93");
  const auto& label = archive_.list.front().label;
  EXPECT_EQ(std::string(label.begin(), label.begin() + static_cast<long>(device_label.size())), device_label);
  EXPECT_EQ(label[device_label.size()], 0);
  const cat_entry& vola = *std::next(archive_.list.begin());
  EXPECT_EQ(std::string(vola.label.begin(), vola.label.begin() + 11), "LABEL" + testsupport::hstr("/VOLA") + "S");
  // A second expansion reads nothing.
  const std::size_t asked = ui_.statuses.size();
  ASSERT_EQ(expand(), Outcome::kRead);
  EXPECT_EQ(ui_.statuses.size(), asked);
}

TEST_F(TapeReader, ASelectionSpreadsToMembersAndADeselectionToOwners) {
  load(expandable());
  ASSERT_EQ(read_header(), Outcome::kRead);
  ASSERT_EQ(expand(), Outcome::kRead);
  auto selected = [&] {
    std::string s;
    for (const cat_entry& e : archive_.list) s += e.selected() ? 'x' : '.';
    return s;
  };
  struct Case {
    const char* name;
    std::vector<std::pair<int, bool>> steps;  // entry, selected
    const char* after;                        // DISK3 VOLA DATA1 TEXT VOLB LIB SOLO WORK LOOSE
  } cases[] = {
      {"a device gives its members its selection", {{0, true}}, "xxxxxx..."},
      {"deselecting an element deselects its volume and device", {{0, true}, {2, false}}, "...xxx..."},
      {"deselecting a volume deselects its members and device", {{0, true}, {4, false}}, ".xxx....."},
      {"a volume gives its members its selection", {{4, true}}, "....xx..."},
      {"a top-level volume's members end at the next top-level entry", {{6, true}}, "......xx."},
      {"an element of a top-level volume deselects that volume", {{6, true}, {7, false}}, "........."},
      {"a top-level element alone", {{8, true}}, "........x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tapeload::cat_select_all(archive_.list, false);
    for (const auto& [entry, select] : c.steps)
      tapeload::cat_set_selected(archive_.list, std::next(archive_.list.begin(), entry), select);
    EXPECT_EQ(selected(), c.after);
  }
}

TEST_F(TapeReader, ElementsInTheLegacyLayoutsKeepTheirAttributesAndTracks) {
  const testsupport::OldElement data =
      testsupport::old_data_file(3, 10, {{"KEY1", "first record"}, {"KEY2", std::string(256, 'r')}});
  const testsupport::OldElement texts =
      testsupport::old_text_area({{"LETTER", 4, 1000, std::string(600, 't')}, {"NOTE", 7, 2000, "short"}}, 3000, 3);
  const testsupport::OldElement lib = testsupport::old_library({{1, "/MAIN", 2}, {9, "/SUB", 40}}, true, 5);
  const testsupport::OldElement dir = testsupport::old_directory(2, 8, 40, {"AAAAAAAAdata", "BBBBBBBBdata"});
  TapeVolume volume{"/OLD", {}, {}};
  volume.elements = {data.element("/DATA", 2), texts.element("/TEXTS", 3), lib.element("/LIB", 4),
                     dir.element("/DIR", 5)};
  load(TapeImage("ARCHIVE1", 100).volume(1, volume).build());
  ASSERT_EQ(read_header(), Outcome::kRead);
  ASSERT_EQ(expand(), Outcome::kRead);
  ASSERT_EQ(archive_.list.size(), 5u);
  const testsupport::OldElement* layouts[] = {&data, &texts, &lib, &dir};
  auto it = std::next(archive_.list.begin());
  for (const testsupport::OldElement* layout : layouts) {
    SCOPED_TRACE(it->name2.data());
    EXPECT_EQ(it->attrs3, layout->attrs3);
    EXPECT_EQ(it->tracks, static_cast<int>(layout->tracks.size()));
    ASSERT_EQ(seek(it->start), Outcome::kRead);
    const tapeload::BlockView block = tapeload::tape_block(tape_);
    EXPECT_EQ(std::string(block.begin(), block.end()), layout->tracks[0]);
    ++it;
  }
  EXPECT_EQ(data.attrs3, (std::array<std::uint8_t, 3>{3, 13, 10}));
  EXPECT_EQ(lib.tracks.size(), 2u);  // 4 header sectors (names in the fourth), 42 program sectors
}

TEST_F(TapeReader, TracksAreReadFromTheirCartridgesAndTheListAgrees) {
  // tpt 4: a label and three tracks on every cartridge; 10 tracks on 4.
  const TapeBuild build = raw_tracks(4, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}).build();
  ASSERT_EQ(build.cartridge_count(), 4);
  load(build);
  ASSERT_EQ(read_header(), Outcome::kRead);
  EXPECT_EQ(tapeload::tape_current_track(tape_), 0);
  // The first and the last track of every cartridge, forward, then back.
  for (const int t : {1, 3, 4, 6, 7, 9, 10, 9, 7, 1, 3, 10, 4}) {
    SCOPED_TRACE(t);
    ASSERT_EQ(seek(t), Outcome::kRead);
    const int cartridge = (t - 1) / 3 + 1;
    const int block = (t - 1) % 3 + 1;
    EXPECT_EQ(mark(), testsupport::block_mark(cartridge, block, t));
    EXPECT_EQ(tapeload::tape_current_track(tape_), t);
    EXPECT_EQ(tape_.cartridge, cartridge);
  }
  EXPECT_TRUE(ui_.errors.empty());
  // Back on the same cartridge the tape is rewound, not changed.
  EXPECT_NE(std::find(ui_.statuses.begin(), ui_.statuses.end(), "Rewinding"), ui_.statuses.end());
  // The list's last column is the cartridge each entry begins on.
  int t = 1;
  for (const cat_entry& e : archive_.list) {
    const std::string line = tapeload::list_line(e, build.tpt);
    EXPECT_EQ(std::stoi(line.substr(line.find_last_not_of(' ', line.size() - 1) - 2)), (t - 1) / 3 + 1) << line;
    ++t;
  }
}

TEST_F(TapeReader, ACartridgeOfAnotherArchiveIsRefusedWithBothLabels) {
  const TapeBuild ours = raw_tracks(4, {1, 1, 1, 1, 1, 1}).build();
  TapeBuild other = TapeImage("OTHER", 5).raw(2, 1, "/V", "X", 8).build();
  load(ours);
  const std::string right = ui_.files[1];
  ui_.files[1] = other.write(sandbox_.path("other"))[1];
  ASSERT_EQ(read_header(), Outcome::kRead);
  // 1: another cartridge, the right one this time.
  ui_.answers = {1};
  ui_.on_error = [&](const ShownError&) { ui_.files[1] = right; };
  ASSERT_EQ(seek(5), Outcome::kRead);
  ASSERT_EQ(ui_.error_keys(), std::vector<std::string>{"BadArcLable"});
  EXPECT_EQ(ui_.errors[0].arg, "2  ARCHIVE1 4           2  OTHER    5");
  EXPECT_EQ(mark(), testsupport::block_mark(2, 2, 5));
  EXPECT_EQ(ui_.media_requests(), 3);

  // 2: back to the main menu.
  tapeload::tape_close(tape_);
  ui_.files[1] = other.write(sandbox_.path("other"))[1];
  ui_.on_error = nullptr;
  ui_.answers = {2};
  EXPECT_EQ(seek(5), Outcome::kFatal);
  // 3: the cartridge is taken as it is.
  ui_.answers = {3};
  ASSERT_EQ(seek(4), Outcome::kRead);
  EXPECT_EQ(mark(), testsupport::block_mark(2, 1, 5));
}

TEST_F(TapeReader, TapesThatEndEarlyFailWithTheBytesRead) {
  struct Case {
    const char* name;
    std::size_t kept;  // bytes of cartridge 1
    const char* arg_end;
  } cases[] = {
      {"a truncated block", 2 * testsupport::kTapeBlock + 4000, "(4000 bytes read)"},
      {"no more blocks (zero-byte reads)", 2 * testsupport::kTapeBlock, "(0 bytes read)"},
  };
  const TapeBuild build = raw_tracks(10, {1, 1, 1, 1}).build();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ui_ = FakeUi();
    archive_ = Archive();
    tapeload::tape_close(tape_);
    load(build);
    std::filesystem::resize_file(ui_.files[0], c.kept);
    ASSERT_EQ(read_header(), Outcome::kRead);
    ASSERT_EQ(seek(1), Outcome::kRead);
    vurn::sys_fail_nth(0, 0);  // counts the calls from here
    EXPECT_EQ(seek(2), Outcome::kFatal);
    EXPECT_LE(vurn::sys_call_count(), 1 + tapeload::kZeroReadRetries);
    ASSERT_EQ(ui_.error_keys(), std::vector<std::string>{"AuxReadFailed"});
    const std::string& arg = ui_.errors[0].arg;
    EXPECT_EQ(arg.substr(arg.size() - std::string(c.arg_end).size()), c.arg_end) << arg;
    EXPECT_EQ(arg.rfind("streamer=", 0), 0u) << arg;
    EXPECT_EQ(ui_.errors[0].mode, tapeload::kFatal);
  }
}

// An image file is read kReadAheadBlocks blocks a host call; where it ends
// or a read fails is shown at the block that read reaches, as a device's
// read of that block would show it, and every block before it is there.
TEST_F(TapeReader, AnImageIsReadAheadAndItsEndShownAtTheBlockItReaches) {
  constexpr int kAhead = static_cast<int>(tapeload::kReadAheadBlocks);
  constexpr auto kBlock = testsupport::kTapeBlock;
  struct Case {
    const char* name;
    int whole;           // whole blocks of cartridge 1 (the header and tracks 1 .. whole - 1)
    std::size_t part;    // bytes of the block after them
    int fail_at;         // a read fails with EIO at this track (0: none)
    const char* arg_end;
    int error;
  } cases[] = {
      {"cut inside the second read", kAhead + 8, 100, 0, "(100 bytes read)", 0},
      {"cut one byte short of a block", kAhead + 1, kBlock - 1, 0, "(8191 bytes read)", 0},
      {"ending where a read ends", 2 * kAhead, 0, 0, "(0 bytes read)", 0},
      {"a failing read", 3 * kAhead, 0, 2 * kAhead, "(0 bytes read)", EIO},
  };
  const TapeBuild build = raw_tracks(4 * kAhead, {3 * kAhead}).build();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ui_ = FakeUi();
    archive_ = Archive();
    tapeload::tape_close(tape_);
    load(build);
    std::filesystem::resize_file(ui_.files[0], static_cast<std::size_t>(c.whole) * kBlock + c.part);
    ASSERT_EQ(read_header(), Outcome::kRead);
    const int last = c.fail_at != 0 ? c.fail_at : c.whole;
    vurn::sys_fail_nth(0, 0);  // counts the calls from here
    for (int t = 1; t < last; ++t) {
      ASSERT_EQ(seek(t), Outcome::kRead) << t;
      ASSERT_EQ(mark(), testsupport::block_mark(1, t, t));
    }
    // The header's read brought tracks 1 .. kAhead - 1 along.
    EXPECT_EQ(vurn::sys_call_count(), (last - 1) / kAhead);
    if (c.fail_at != 0) vurn::sys_fail_nth(1, EIO);
    else vurn::sys_fail_nth(0, 0);
    EXPECT_EQ(seek(last), Outcome::kFatal);
    if (c.fail_at == 0) {
      // A short block is found by the read before: no call. At the end, the
      // zero-byte reads are repeated as a device's are.
      EXPECT_EQ(vurn::sys_call_count(), c.part != 0 ? 0 : 1 + tapeload::kZeroReadRetries);
    }
    vurn::sys_fail_nth(0, 0);
    ASSERT_EQ(ui_.error_keys(), std::vector<std::string>{"AuxReadFailed"});
    const std::string& arg = ui_.errors[0].arg;
    EXPECT_EQ(arg.substr(arg.size() - std::string(c.arg_end).size()), c.arg_end) << arg;
    EXPECT_EQ(ui_.errors[0].error_number, c.error);
    EXPECT_EQ(tape_.blocks_read, last);
  }
}

// A device (anything but a regular file) is read one block a host call.
TEST_F(TapeReader, ADeviceIsReadOneBlockACall) {
  tape_.path = "/dev/zero";
  tapeload::tape_open(tape_);
  vurn::sys_fail_nth(0, 0);
  for (int i = 1; i <= 3; ++i) {
    tapeload::tape_read_block(tape_);
    EXPECT_EQ(vurn::sys_call_count(), i);
  }
  const tapeload::BlockView block = tapeload::tape_block(tape_);
  EXPECT_TRUE(std::all_of(block.begin(), block.end(), [](std::uint8_t b) { return b == 0; }));
  EXPECT_EQ(tape_.blocks_read, 3);
}

TEST_F(TapeReader, ADeviceThatCannotBeOpenedIsTriedAgainOrLeft) {
  load(raw_tracks(10, {1}).build());
  tape_.path = sandbox_.path("nothing-here");
  ui_.answers = {1, 2};
  int windows = 0;
  ui_.on_error = [&](const ShownError& e) {
    EXPECT_EQ(e.key, "CantOpenAuxDev");
    EXPECT_EQ(e.arg, tape_.path);
    EXPECT_EQ(e.error_number, ENOENT);
    EXPECT_EQ(e.mode, 2);
    ++windows;
  };
  EXPECT_EQ(read_header(), Outcome::kFatal);
  EXPECT_EQ(windows, 2);
  // Tried again after 1, the device opens once it is there.
  ui_ = FakeUi();
  load(raw_tracks(10, {1}).build());
  tape_.path = sandbox_.path("late");
  ui_.answers = {1};
  ui_.on_error = [&](const ShownError&) { std::filesystem::create_symlink(ui_.files[0], sandbox_.path("late")); };
  EXPECT_EQ(read_header(), Outcome::kRead);
}

}  // namespace
}  // namespace tapetest
