// mokalpath's library pass (report mode) over volume directories of
// library files made from the input: named files and number links,
// hard and symbolic links between them, internal names and numbers,
// control areas that disagree, sizes that do not match, and files of raw
// bytes. The pass must read, pair and report whatever it meets without a
// fault and without changing a byte (a broken promise traps).
//
// Input: up to 8 records of 6 bytes: a name, what the name is (a new
// library, a hard or symbolic link to an earlier name, raw bytes), the
// library's number, its internal name, its tracks and a damage byte; raw
// files take their bytes from the rest of the input.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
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

namespace {

namespace fs = std::filesystem;
using namespace vurn;

void require(bool promise) {
  if (!promise) __builtin_trap();
}

constexpr std::array<const char*, 12> kHostNames = {".0.lib", ".3.lib",  ".4.lib",       ".63.lib",
                                                    ".07.lib", "pay.lib", "%userlib.lib", "%syslib.lib",
                                                    "payx.lib", "gl.lib", "a.lib",        ".lib"};
constexpr std::array<const char*, 7> kNames = {"PAY", "GL", "/USERLIB", "/SYSLIB", "A", "PAYX", ""};
constexpr std::size_t kRecord = 6;
constexpr std::size_t kMaxFiles = 8;

// The fuzzer's own directory, removed when it exits.
char g_root[] = "/tmp/mokalpath-fuzz-XXXXXX";

const char* root() {
  static const bool made = [] {
    if (::mkdtemp(g_root) == nullptr) std::abort();
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(g_root, ec);
    });
    return true;
  }();
  (void)made;
  return g_root;
}

std::vector<std::byte> library_bytes(int number, const char* name, int tracks, std::uint8_t damage) {
  std::vector<std::byte> image(static_cast<std::size_t>(tracks) * kTrackSize + kControlAreaSize);
  lib_control_area area;
  area.control[2] = static_cast<std::uint8_t>(number);
  area.name = lib_name_field(name);
  library_info info = library_info::fresh(area, static_cast<std::uint16_t>(tracks));
  if (damage & 1) info.control[2] = static_cast<std::uint8_t>(info.control[2] + 1);
  if (damage & 2) info.name[0] = static_cast<std::uint8_t>(info.name[0] ^ 1);
  if (damage & 4) info.tracks = static_cast<std::uint16_t>(info.tracks + 1);
  info.encode(std::span(image).subspan<kLibInfo, kLibInfoSize>());
  area.encode(std::span(image).last<kControlAreaSize>());
  if (damage & 8) image.resize(image.size() - 1 - (damage >> 4));
  return image;
}

void write_file(const std::string& path, const void* bytes, std::size_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 02660);
  if (fd < 0) return;
  (void)!::write(fd, bytes, size);
  ::close(fd);
}

// What a report run may not change: every name with its inode, link count,
// mode and size.
std::string state(const std::string& dir) {
  std::vector<std::string> lines;
  std::error_code ec;
  for (const fs::directory_entry& e : fs::directory_iterator(dir, ec)) {
    struct stat st {};
    if (::lstat(e.path().c_str(), &st) != 0) continue;
    lines.push_back(e.path().filename().string() + " " + std::to_string(st.st_ino) + " " +
                    std::to_string(st.st_nlink) + " " + std::to_string(st.st_mode) + " " + std::to_string(st.st_size));
  }
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string data_root = std::string(root()) + "/data";
  const std::string volume = data_root + "/0.device/vol";
  std::error_code ec;
  fs::remove_all(data_root, ec);
  fs::create_directories(volume);
  std::vector<std::string> made;
  std::size_t at = 0;
  const std::size_t records = std::min(kMaxFiles, size / kRecord);
  std::size_t raw = records * kRecord;
  for (std::size_t r = 0; r < records; ++r, at += kRecord) {
    const std::string host = kHostNames[data[at] % kHostNames.size()];
    const std::string path = volume + "/" + host;
    if (fs::exists(fs::symlink_status(path, ec))) continue;
    const int kind = data[at + 1] % 4;
    if ((kind == 1 || kind == 2) && !made.empty()) {
      const std::string& to = made[data[at + 2] % made.size()];
      if (kind == 1)
        fs::create_hard_link(volume + "/" + to, path, ec);
      else
        fs::create_symlink(to, path, ec);
    } else if (kind == 3) {
      const std::size_t length = std::min<std::size_t>(size - std::min(size, raw), data[at + 2] * 16u);
      write_file(path, data + std::min(size, raw), length);
      raw += length;
    } else {
      const std::vector<std::byte> image =
          library_bytes(data[at + 2] % 80, kNames[data[at + 3] % kNames.size()], 1 + data[at + 4] % 2, data[at + 5]);
      write_file(path, image.data(), image.size());
    }
    made.push_back(host);
  }
  const std::string before = state(volume);
  std::FILE* out = std::fopen("/dev/null", "w");
  {
    mokalpath::Report report(mokalpath::kReportLibraries, false, false, out, out);
    mokalpath::TreeWalk walk(report, {::geteuid(), ::getegid()}, true);
    require(walk.walk_root(data_root));
    walk.walk_devices();
  }
  std::fclose(out);
  require(state(volume) == before);
  return 0;
}
