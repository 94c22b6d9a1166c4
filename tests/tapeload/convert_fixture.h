// Fixture of the tests of the conversion in this process: a logged-on
// sandbox, a tape written from a test image and read through the real tape
// access, the conversion of its selected entries with a stand-in for the
// screen, and helpers to look at what arrived in the data tree.
#pragma once

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tapeload/tape/archive.h"
#include "tapeload/conversion/convert_entries.h"
#include "tapeload/screens/levels.h"
#include "tapeload/tape/tape_access.h"
#include "tests/support/sandbox.h"
#include "tests/support/tape_image.h"
#include "tests/support/vurn_fixture.h"
#include "tests/tapeload/fake_tape_ui.h"
#include "vurn/client/cif_stubs.h"
#include "vurn/l_vurnif.h"

namespace tapetest {

struct ConvertOutcome {
  bool completed = false;  // no fatal error
  bool errors = false;
  std::string report;      // the report file, without its heading
};

using Selector = std::function<bool(const tapeload::cat_entry&)>;

class ConvertTest : public testsupport::LoggedOnTest {
 protected:
  void SetUp() override {
    LoggedOnTest::SetUp();
    options_.spool_name = sandbox_.path("spoolXXXXXX");
    options_.spool_size = 1000;
    options_.duplicates = 2;
    options_.invalid_names = 2;
    options_.corrupt = 2;
  }
  void TearDown() override {
    tapeload::tape_close(tape_);
    LoggedOnTest::TearDown();
  }

  // The tape of `build` in the drive, read and expanded.
  tapeload::Archive read_tape(const testsupport::TapeBuild& build) {
    load_tape(build);
    return read_archive();
  }
  // Writes the cartridges of `build` and puts the first in the drive.
  void load_tape(const testsupport::TapeBuild& build) {
    ui_.files = build.write(sandbox_.path("cartridge" + std::to_string(++tapes_) + "."));
    if (damage_) damage_(ui_.files);
    ui_.device = sandbox_.path("drive");
    tape_.path = ui_.device;
  }
  // Reads the header of the tape in the drive and expands its catalogue.
  tapeload::Archive read_archive() {
    tapeload::tape_close(tape_);
    tapeload::Archive archive;
    EXPECT_TRUE(tapeload::arc_read_header(tape_, archive));
    tapeload::cat_expand_list(tape_, archive);
    return archive;
  }

  // Converts the entries `select` chooses (all when empty) of the tape
  // `build`. `watch` sees every tape track the conversion reads.
  ConvertOutcome convert(const testsupport::TapeBuild& build, const Selector& select = {},
                         const std::function<void(int)>& watch = {}) {
    tapeload::Archive archive = read_tape(build);
    for (tapeload::cat_entry& e : archive.list)
      if (!select || select(e)) e.flags |= tapeload::kCatSelected;
    tapeload::cat_save_list(archive.list, archive.saved);
    return convert_list(archive.saved, watch);
  }

  ConvertOutcome convert_list(tapeload::CatList& selected, const std::function<void(int)>& watch = {}) {
    ConvertOutcome out;
    tapeload::Report report;
    EXPECT_TRUE(report.create());
    const tapeload::TapeTrack tape = [&](int track) -> tapeload::BlockView {
      if (watch) watch(track);
      tapeload::tape_seek_track(tape_, track);
      return tapeload::tape_block(tape_);
    };
    {
      tapeload::Spool spool(ui_, tape, options_.spool_size);
      tapeload::Conversion cv{ui_, options_, report, spool};
      try {
        tapeload::convert_entries(cv, selected);
        out.completed = true;
      } catch (const tapeload::LevelJump&) {
      }
      out.errors = cv.errors;
    }
    report.close();
    out.report = testsupport::read_file(report.path());
    std::filesystem::remove(report.path());
    return out;
  }

  // Makes device `dev` and its volume `name`; the volume's local number.
  int make_volume(int dev, const std::string& name) {
    (void)cif_mkdev(dev);
    EXPECT_EQ(cif_mkvol(dev, 0, name.c_str()), 1) << name << " c_status " << c_status;
    EXPECT_EQ(cif_opvol(dev, name.c_str()), 1);
    return c_vol;
  }
  int open_volume(int dev, const std::string& name) {
    return cif_opvol(dev, name.c_str()) == 1 ? c_vol : -1;
  }

  // The host directory of a volume and the host path of an element.
  std::string volume_dir(int dev, const std::string& host_name) const {
    return device_dir(dev) + "/" + host_name;
  }
  std::string element_file(int vol, int chan) {
    static char path[kElempathBufferSize];
    (void)vol;
    return cif_elempath(0, chan, path) == 1 ? std::string(path) : std::string();
  }

  // Every track of element `name` of type 1 or 6 (or any file opened as a
  // work file).
  std::vector<std::string> tracks_of(int vol, const std::string& name, int type) {
    std::vector<std::string> out;
    if (cif_openwork(7, vol, type, name.c_str()) != 1) return out;
    static char buffer[8192];
    for (int t = 0; cif_rdtrack(0, 7, t, buffer) == 1; ++t) out.emplace_back(buffer, sizeof buffer);
    (void)cif_close(7);
    return out;
  }

  // The report's lines that are not entry lines ("  <device> ...").
  static std::vector<std::string> notes(const std::string& report) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < report.size()) {
      const std::size_t end = report.find('\n', at);
      const std::string line = report.substr(at, end == std::string::npos ? std::string::npos : end - at);
      if (line.rfind("  ", 0) != 0 && !line.empty()) out.push_back(line);
      if (end == std::string::npos) break;
      at = end + 1;
    }
    return out;
  }

  FakeUi ui_;
  // Changes the cartridge files of the next tapes (cuts them short, say).
  std::function<void(const std::vector<std::string>&)> damage_;
  tapeload::Tape tape_{ui_};
  tapeload::Options options_;
  int tapes_ = 0;
};

// Selectors.
inline Selector named(const std::string& name) {
  return [name](const tapeload::cat_entry& e) { return name == e.name2.data() || (e.is_volume() && name == e.name1.data()); };
}

}  // namespace tapetest
