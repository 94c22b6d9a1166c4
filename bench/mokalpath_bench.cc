// The data-tree checker reporting on a generated tree of 100,000 elements
// (10 volumes of 9,000 work files, 960 data files with their control areas
// and 20 libraries under both names), beside find printing each entry's
// mode and owner (as numbers, as the checker compares them) over the same
// tree in the same run. Items are entries examined: read the ratio of the
// two items_per_second figures.
//
// The checker runs in this process with every report but the verifier
// (keyaudit is an outside program, one process per data file); find runs
// as its own process. Both see the tree in the page cache after the first
// repetition.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/mokalpath/report.h"
#include "tools/mokalpath/tree_walk.h"
#include "vurn/format/element_codec.h"
#include "vurn/format/library_codec.h"
#include "vurn/format/library_format.h"
#include "vurn/format/tree_modes.h"

namespace {

namespace fs = std::filesystem;

constexpr int kVolumes = 10;
constexpr int kWorkFiles = 9000;
constexpr int kDataFiles = 960;
constexpr int kLibraries = 20;
// Entries the walk examines per volume: the elements, both names of each
// library, the volume's "." and "..".
constexpr long kEntries = static_cast<long>(kVolumes) * (kWorkFiles + kDataFiles + 2 * kLibraries + 2) + kVolumes + 2;

void write_at(int fd, const void* bytes, std::size_t size, off_t offset) {
  if (::pwrite(fd, bytes, size, offset) != static_cast<ssize_t>(size)) std::abort();
}

// One element file of one track: sparse but for the bytes given.
void element(const std::string& path, const std::vector<std::pair<off_t, std::vector<std::byte>>>& parts) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0660);
  if (fd < 0 || ::ftruncate(fd, vurn::kTrackSize + vurn::kControlAreaSize) != 0) std::abort();
  for (const auto& [offset, bytes] : parts) write_at(fd, bytes.data(), bytes.size(), offset);
  ::fchmod(fd, vurn::kElementFileMode);
  ::close(fd);
}

// The tree's directory, removed when the process exits.
char g_dir[] = "/tmp/mokalpath-bench-XXXXXX";

// The tree, made once per process; its root.
const std::string& tree() {
  static const std::string root = [] {
    if (::mkdtemp(g_dir) == nullptr) std::abort();
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(g_dir, ec);
    });
    const std::string dir = g_dir;
    const std::string data = dir + "/data";
    std::array<std::byte, vurn::kControlAreaSize> area{};
    vurn::file_control_area::create(3, 12, 9, 1).encode(area);
    for (int v = 0; v < kVolumes; ++v) {
      const std::string vol = data + "/0.device/vol" + std::to_string(v);
      fs::create_directories(vol);
      for (int i = 0; i < kWorkFiles; ++i) element(vol + "/w" + std::to_string(i) + ".tmp", {});
      for (int i = 0; i < kDataFiles; ++i)
        element(vol + "/d" + std::to_string(i) + ".dat",
                {{vurn::kTrackSize, std::vector<std::byte>(area.begin(), area.end())}});
      for (int n = 1; n <= kLibraries; ++n) {
        const std::string name = "LIB" + std::to_string(n);
        vurn::lib_control_area lib;
        lib.control[2] = static_cast<std::uint8_t>(n);
        lib.name = vurn::lib_name_field(name.c_str());
        std::array<std::byte, vurn::kControlAreaSize> lib_area{};
        std::array<std::byte, vurn::kLibInfoSize> info{};
        lib.encode(lib_area);
        vurn::library_info::fresh(lib, 1).encode(info);
        const std::string named = vol + "/lib" + std::to_string(n) + ".lib";
        element(named, {{vurn::kLibInfo, std::vector<std::byte>(info.begin(), info.end())},
                        {vurn::kTrackSize, std::vector<std::byte>(lib_area.begin(), lib_area.end())}});
        fs::create_hard_link(named, vol + "/." + std::to_string(n) + ".lib");
      }
    }
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(data))
      if (e.is_directory()) ::chmod(e.path().c_str(), vurn::kTreeDirMode);
    ::chmod(data.c_str(), vurn::kTreeDirMode);
    return data;
  }();
  return root;
}

void BM_MokalpathReport(benchmark::State& state) {
  const std::string& root = tree();
  std::FILE* out = std::fopen("/dev/null", "w");
  for (auto _ : state) {
    mokalpath::Report report(mokalpath::kReportAll & ~mokalpath::kReportVerifier, false, false, out, out);
    mokalpath::TreeWalk walk(report, {::geteuid(), ::getegid()}, false);
    if (!walk.walk_root(root)) state.SkipWithError("no tree");
    walk.walk_devices();
    benchmark::DoNotOptimize(report.failed());
  }
  std::fclose(out);
  state.SetItemsProcessed(state.iterations() * kEntries);
}

void BM_FindModeAndOwner(benchmark::State& state) {
  std::string root = tree();
  std::string find = "/usr/bin/find", format = "%m %U %G %p\n", printf_flag = "-printf";
  std::vector<char*> argv{find.data(), root.data(), printf_flag.data(), format.data(), nullptr};
  for (auto _ : state) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    if (::posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ) != 0) state.SkipWithError("no find");
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("find failed");
  }
  state.SetItemsProcessed(state.iterations() * kEntries);
}

BENCHMARK(BM_MokalpathReport)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FindModeAndOwner)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
