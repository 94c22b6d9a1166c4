// A sort of one million tags as an IL program runs it, beside the host sort
// alone on the same tag file, in the same run.
//   Il_SortFetch     set-up (-63), one million numeric tags (SORT, keys
//                    spread by a multiplier prime to the modulus), the host
//                    sort (-62), one million FETCHes of file -1 (key into
//                    Z, REC)
//   HostSortAlone    the host sort with LC_ALL=C, standard input the same
//                    work file (35 MB), standard output a new file
// The work file of the reference is the one the IL loop wrote, copied
// aside before the timing. Read the two items_per_second figures as a
// ratio: what writing, running and reading back the sort adds to the host
// sort's own time.
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/bench_tree.h"
#include "interp/core/services.h"
#include "interp/sort/sort.h"

extern char** environ;

namespace {

using namespace interp::core;

constexpr std::int64_t kTags = 1000000;

// Program 1: a sort set up in the root's tmp; N8 counts the tags up to N9,
// tag i the number i * 7919 mod 1000003 for record i; the sort run; FETCH
// -1 counted in N10 until the end. Program 2: the same without the FETCHes.
constexpr const char* kPrograms = R"(
.program 1
        0
        FIELD 2 #-63
        GOSUB
wloop:  N8
        REC=
        N8
        FIELD 2 #7919
        *
        FIELD 4 #1000003
        /
        N3=
        REM
        15
        SORT .
        N8
        1
        +
        N8=
        N8
        N9
        IF < wloop
        FIELD 2 #-62
        GOSUB
floop:  FIELD 2 #-1
        FETCH fend
        N10
        1
        +
        N10=
        GO TO floop
fend:   ESC
.program 2
        0
        FIELD 2 #-63
        GOSUB
wloop:  N8
        REC=
        N8
        FIELD 2 #7919
        *
        FIELD 4 #1000003
        /
        N3=
        REM
        15
        SORT .
        N8
        1
        +
        N8=
        N8
        N9
        IF < wloop
        FIELD 2 #-62
        GOSUB
        ESC
)";

// A root of its own with its tmp, removed at exit.
struct Root {
  std::string dir;
  Root() {
    std::string pattern = "/tmp/sort_bench.XXXXXX";
    dir = ::mkdtemp(pattern.data());
    std::filesystem::create_directory(dir + "/tmp");
  }
  ~Root() { std::filesystem::remove_all(dir); }
};
const Root& root() {
  static Root r;
  return r;
}

bool set_up_machine() {
  if (!bench::start_machine(kPrograms, "sort_bench")) return false;
  g_proc.root = root().dir;
  return true;
}

void tear_down_machine() {
  sort_cleanup();
  seg_cache_free();
  machine_free();
}

// Runs program p with N8 = 0, N9 = the tag count, N10 = 0.
bool run_program(int p) {
  page().n[8] = 0;
  page().n[9] = kTags;
  page().n[10] = 0;
  seg_load(0, 5, p, 0);
  il_run_restartable();
  return page().n[8] == kTags;
}

void Il_SortFetch(benchmark::State& state) {
  if (!set_up_machine()) {
    state.SkipWithError("machine set-up failed");
    return;
  }
  for (auto _ : state) {
    if (!run_program(1) || page().n[10] != kTags) {
      state.SkipWithError("the IL program stopped early");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kTags);
  tear_down_machine();
}
BENCHMARK(Il_SortFetch)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

// The work file program 2 leaves in tmp, copied to path.
bool write_tag_file(const std::string& path) {
  if (!set_up_machine()) return false;
  bool ok = run_program(2);
  const std::string tmp = root().dir + "/tmp";
  const std::string prefix = "psort" + std::to_string(::getpid()) + ".";
  ok = false;
  for (const auto& e : std::filesystem::directory_iterator(tmp))
    if (e.path().filename().string().rfind(prefix, 0) == 0)
      ok = std::filesystem::copy_file(e.path(), path, std::filesystem::copy_options::overwrite_existing);
  tear_down_machine();
  return ok && std::filesystem::file_size(path) == static_cast<std::uintmax_t>(kTags) * 35;
}

void HostSortAlone(benchmark::State& state) {
  const std::string tags = root().dir + "/tags";
  const std::string sorted = root().dir + "/sorted";
  if (!write_tag_file(tags)) {
    state.SkipWithError("no tag file");
    return;
  }
  const std::string& program = interp::sort::host_sort_program();
  char* const argv[] = {const_cast<char*>("sort"), nullptr};
  char locale[] = "LC_ALL=C";
  char* const envp[] = {locale, nullptr};
  for (auto _ : state) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, tags.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, sorted.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    int status = -1;
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp) != 0 ||
        ::waitpid(pid, &status, 0) != pid || status != 0) {
      posix_spawn_file_actions_destroy(&actions);
      state.SkipWithError("the host sort failed");
      break;
    }
    posix_spawn_file_actions_destroy(&actions);
  }
  state.SetItemsProcessed(state.iterations() * kTags);
}
BENCHMARK(HostSortAlone)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
