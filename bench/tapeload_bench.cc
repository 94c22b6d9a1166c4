// The tape conversion of a data file of 100 MB (12,800 tracks of 37
// records of 200 bytes, keys of 8 characters) from an archive image file
// into the data tree, beside cp copying the same image file, in the same
// run. Items are tracks: read the ratio of the two items_per_second figures.
//
// The conversion runs in this process as tapeload runs it: the tape read
// as tapeload reads an image file, the element spooled (the spool size is the element's, as
// the option screen proposes), every record written by key. The data file
// is deleted again between repetitions, outside the timing.
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tapeload/tape/archive.h"
#include "tapeload/conversion/convert_entries.h"
#include "tapeload/screens/levels.h"
#include "tapeload/tape/tape_access.h"
#include "tests/support/tape_image.h"
#include "vurn/client/cif_stubs.h"
#include "vurn/l_vurnif.h"
#include "vurn/tables/shm_create.h"

namespace {

namespace fs = std::filesystem;

constexpr int kTracks = 12800;
constexpr int kRecordLength = 200;
constexpr int kKeyLength = 8;
constexpr int kIndexSectors = 3;
constexpr int kDevice = 1;

// A screen that shows nothing and answers nothing.
class QuietUi final : public tapeload::ConvertUi {
 public:
  void status(const char*, std::initializer_list<tapeload::TextArg>) override {}
  void wait_key() override {}
  void settle() override {}
  int error(const char*, const char*, const tapeload::TextArg&, int, int mode) override {
    if (mode == tapeload::kFatal) throw tapeload::LevelJump{tapeload::Level::kTop};
    return 1;
  }
  [[noreturn]] void host_error(const char*, const char*) override { throw tapeload::LevelJump{tapeload::Level::kTop}; }
  std::string text(const char* key, std::initializer_list<tapeload::TextArg>) override { return key; }
  std::string ask_name() override { return ""; }
  int ask_size(int, const std::string&, const std::string&, int proposed) override { return proposed; }
  void show_entry(const std::string&) override {}
  void show_progress(int, const std::string&) override {}
  void show_report_line(const std::string&) override {}
  [[noreturn]] void vurn_error(const tapeload::TextArg&, int) override {
    throw tapeload::LevelJump{tapeload::Level::kTop};
  }
};

char g_dir[] = "/tmp/tapeload-bench-XXXXXX";

// The installation, the data tree with the volume, and the image of the
// tape; made once per process, logged on. The image's path.
const std::string& image() {
  static const std::string path = [] {
    if (::mkdtemp(g_dir) == nullptr) std::abort();
    std::atexit([] {
      cif_finish();
      remove_shm_ma();
      std::error_code ec;
      fs::remove_all(g_dir, ec);
    });
    const std::string dir = g_dir;
    for (const char* sub : {"kwe/tmp", "kwe/log", "kwe/pid", "kwe/config", "data/0.device/%sysvol", "home"})
      fs::create_directories(dir + "/" + sub);
    ::setenv("KWE", (dir + "/kwe").c_str(), 1);
    ::setenv("MOKALPATH", (dir + "/data").c_str(), 1);
    ::setenv("HOME", (dir + "/home").c_str(), 1);
    if (create_shm_ma(-1) != 0 || cif_init(0) != 1 || cif_mkdev(kDevice) != 1 || cif_mkvol(kDevice, 0, "/VOL") != 1)
      std::abort();
    std::vector<testsupport::OldRecord> records;
    const int per_track = (8192 - kIndexSectors * 256) / kRecordLength;
    for (int i = 0; i < kTracks * per_track; ++i) {
      char key[16];
      std::snprintf(key, sizeof key, "K%07d", i);
      records.push_back({key, std::string(kRecordLength, static_cast<char>('a' + i % 26))});
    }
    const testsupport::OldElement big = testsupport::old_data_file(kIndexSectors, kKeyLength, records);
    if (big.tracks.size() != static_cast<std::size_t>(kTracks)) std::abort();
    const testsupport::TapeBuild build =
        testsupport::TapeImage("BENCH", kTracks + 10).element(kDevice, "/VOL", big.element("/BIG", 2)).build();
    return build.write(dir + "/image.")[0];
  }();
  return path;
}

void BM_ConvertDataFile(benchmark::State& state) {
  const std::string& path = image();
  QuietUi ui;
  tapeload::Options options;
  options.spool_name = std::string(g_dir) + "/kwe/tmp/cnvsXXXXXX";
  options.spool_size = kTracks;
  options.duplicates = 2;
  for (auto _ : state) {
    state.PauseTiming();
    (void)cif_opvol(kDevice, "/VOL");
    (void)cif_deletel(c_vol, "/BIG", 2);
    state.ResumeTiming();
    tapeload::Tape tape(ui);
    tape.path = path;
    tapeload::Archive archive;
    if (!tapeload::arc_read_header(tape, archive)) state.SkipWithError("no archive");
    for (tapeload::cat_entry& e : archive.list) e.flags |= tapeload::kCatSelected;
    tapeload::cat_save_list(archive.list, archive.saved);
    tapeload::Report report;
    const tapeload::TapeTrack read = [&](int track) -> tapeload::BlockView {
      tapeload::tape_seek_track(tape, track);
      return tapeload::tape_block(tape);
    };
    tapeload::Spool spool(ui, read, options.spool_size);
    tapeload::Conversion cv{ui, options, report, spool};
    try {
      tapeload::convert_entries(cv, archive.saved);
    } catch (const tapeload::LevelJump&) {
      state.SkipWithError("the conversion failed");
    }
    if (cv.errors) state.SkipWithError("errors in the conversion");
  }
  state.SetItemsProcessed(state.iterations() * kTracks);
  state.SetBytesProcessed(state.iterations() * kTracks * 8192L);
}

void BM_CopyImage(benchmark::State& state) {
  std::string from = image();
  std::string to = std::string(g_dir) + "/copy";
  std::string cp = "/bin/cp";
  std::vector<char*> argv{cp.data(), from.data(), to.data(), nullptr};
  for (auto _ : state) {
    pid_t child = 0;
    if (::posix_spawn(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0) state.SkipWithError("no cp");
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("cp failed");
    state.PauseTiming();
    fs::remove(to);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kTracks);
  state.SetBytesProcessed(state.iterations() * kTracks * 8192L);
}

BENCHMARK(BM_ConvertDataFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_CopyImage)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
