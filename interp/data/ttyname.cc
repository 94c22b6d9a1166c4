/*
 * Finds the name of a terminal and its index in the login records. v_ttyslot takes the first name
 * v_ttyname gives for descriptors 0 to 2 and looks it up with ttyslot_of. On the variants that
 * need it, v_ttyname loads the directory list and lets v_ttyname_search compare device files with
 * the open descriptor, directory by directory. Environment variables step in where these ways give
 * nothing. Names are returned from one shared string, so a later call overwrites an earlier result
 * and threads must not call in parallel.
 */
#include "interp/data/ttyname.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "vurn/host/sys_io.h"
#include "vurn/format/coding.h"

namespace interp::data {
namespace {

// Paths longer than this are not considered (the search keeps names in
// buffers of this size).
constexpr std::size_t kMaxTtyPath = 128;

// Deepest level below a searched directory that is still descended into.
constexpr int kMaxScanDepth = 3;

// utmp record layout. Frozen: written by the host's login programs.
//
//   OFFSET SIZE MEANING
//        0    2 record type; 7 = USER_PROCESS
//        8   32 terminal line, without "/dev/"
constexpr std::size_t kUtmpRecordSize = 384;
constexpr std::size_t kUtmpLineOffset = 8;
// A line name that fills all 32 bytes has no NUL behind it, so comparisons must be bounded by this
// size.
constexpr std::size_t kUtmpLineSize = 32;
constexpr int kUtmpUserProcess = 7;

// Carried through all directories of one search: exact ends it, while partial is overwritten by
// each later partial hit and counts only when no exact match turns up.
struct ScanResult {
  std::string exact;
  std::string partial;
};

bool listed(const std::vector<TtySearchDir>* skip, const std::string& dir) {
  if (skip == nullptr) return false;
  for (const TtySearchDir& entry : *skip)
    if (entry.path == dir) return true;
  return false;
}

// Scans `dir` for the device `target`; true once an exact match is found.
bool ttysrch_scan_dir(const std::string& dir, unsigned required, int depth,
                      const std::vector<TtySearchDir>* skip, const struct stat& target,
                      ScanResult& result) {
  // Depth 0 is the starting directory of the closing pass over "/dev". It is scanned even when
  // listed itself; only listed directories below it are left out.
  if (depth != 0 && listed(skip, dir)) return false;
  DIR* stream = ::opendir(dir.c_str());
  if (stream == nullptr) return false;
  bool found = false;
  while (!found) {
    const dirent* entry = ::readdir(stream);
    if (entry == nullptr) break;
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    std::string path = dir + "/" + entry->d_name;
    if (path.size() >= kMaxTtyPath) continue;
    struct stat info{};
    // lstat does not follow links, so a symbolic link is neither descended into, which could loop,
    // nor accepted as a device.
    if (::lstat(path.c_str(), &info) == -1) continue;
    if (S_ISDIR(info.st_mode)) {
      // A scan started at depth 4 stays in its own directory, one started at 1 goes down three
      // levels, and one started at 0 four.
      if (depth <= kMaxScanDepth)
        found = ttysrch_scan_dir(path, required, depth + 1, skip, target, result);
      continue;
    }
    if (!S_ISCHR(info.st_mode)) continue;
    unsigned matched = 0;
    if (info.st_dev == target.st_dev) matched |= kMatchDev;
    if (info.st_rdev == target.st_rdev) matched |= kMatchRdev;
    if (info.st_ino == target.st_ino) matched |= kMatchInode;
    // Only the required bits decide. With M alone (1), a file matching M and F (3) is exact; with
    // all three required (7), the same file is only partial.
    if ((matched & required) == required) {
      result.exact = path;
      found = true;
    } else if ((matched & (kMatchDev | kMatchRdev)) == (kMatchDev | kMatchRdev)) {
      result.partial = path;
    }
  }
  ::closedir(stream);
  return found;
}

void report_on_console(const std::string& entry) {
  // O_NOCTTY keeps the console from becoming the controlling terminal, and O_NONBLOCK keeps the
  // open from waiting for it.
  const int console =
      vurn::sys_open("/dev/console", O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (console == -1) return;
  const std::string text = "ERROR: Entry '" + entry + "' in /etc/ttysrch ignored.\n";
  (void)vurn::sys_write_stream(console, text.data(), text.size());  // best effort
  vurn::sys_close(console);
}

bool is_directory(const std::string& path) {
  struct stat info{};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

std::vector<TtySearchDir> ttysrch_parse(std::string_view text,
                                        std::vector<std::string>* rejected) {
  std::vector<TtySearchDir> dirs;
  std::istringstream lines{std::string(text)};
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string path, letters;
    // Reading with >> skips leading blanks, and blank lines fail here and are passed over like
    // comments.
    if (!(fields >> path) || path[0] == '#') continue;
    fields >> letters;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    if (path.compare(0, 4, "/dev") != 0) {
      if (rejected != nullptr) rejected->push_back(path);
      continue;
    }
    unsigned flags = 0;
    // "MI" gives 1 | 4 = 5. Other letters add nothing, so a field made up only of those ends at 0
    // and is treated like a missing one.
    for (char letter : letters) {
      if (letter == 'M') flags |= kMatchRdev;
      if (letter == 'F') flags |= kMatchDev;
      if (letter == 'I') flags |= kMatchInode;
    }
    dirs.push_back({path, flags == 0 ? unsigned{kMatchAll} : flags});
  }
  return dirs;
}

std::vector<TtySearchDir> ttysrch_load(const char* path) {
  // Outside the data tree: the host's terminal search list.
  std::ifstream in(path);
  if (in) {
    std::ostringstream text;
    text << in.rdbuf();
    std::vector<std::string> rejected;
    std::vector<TtySearchDir> dirs = ttysrch_parse(text.str(), &rejected);
    for (const std::string& entry : rejected) report_on_console(entry);
    // A file that holds only comments or rejected entries leads to the built-in list as well.
    if (!dirs.empty()) return dirs;
  }
  return {{"/dev/pts", kMatchAll}, {"/dev", kMatchAll}};
}

std::string v_ttyname_search(int fd, const std::vector<TtySearchDir>& dirs) {
  struct stat target{};
  // Anything but a terminal gets "" before a directory is read.
  if (!::isatty(fd) || ::fstat(fd, &target) == -1 || !S_ISCHR(target.st_mode)) return "";
  ScanResult result;
  for (const TtySearchDir& dir : dirs) {
    if (!is_directory(dir.path)) continue;
    // "/dev" itself is searched flat here, since its subdirectories are left to the closing pass;
    // other directories are searched with their subdirectories.
    const int depth = dir.path == "/dev" ? kMaxScanDepth + 1 : 1;
    if (ttysrch_scan_dir(dir.path, dir.flags, depth, nullptr, target, result)) return result.exact;
  }
  // Last resort: all of "/dev" with the listed directories skipped below the top, as they were
  // searched above. All three matches are required here, whatever letters the list gave.
  if (ttysrch_scan_dir("/dev", kMatchAll, 0, &dirs, target, result)) return result.exact;
  return result.partial;
}

int ttyslot_in(const char* utmp_path, const char* name) {
  if (std::strncmp(name, "/dev/", 5) == 0) name += 5;
  const std::size_t name_len = std::strlen(name);
  // A longer name cannot stand in the field; the bounded comparison below would look only at its
  // first 32 characters and could match wrongly.
  if (name_len > kUtmpLineSize) return -1;
  // Outside the data tree: the host's login records.
  std::ifstream in(utmp_path, std::ios::binary);
  char record[kUtmpRecordSize];
  // The slot counts records of every type, not just the user ones, and an incomplete record at the
  // end stops the loop.
  for (int slot = 0; in.read(record, sizeof record); ++slot) {
    const int type = static_cast<std::int16_t>(vurn::load_le16(reinterpret_cast<const std::byte*>(record)));
    const char* line = record + kUtmpLineOffset;
    if (type == kUtmpUserProcess && std::strncmp(line, name, kUtmpLineSize) == 0) return slot;
  }
  return -1;
}

}  // namespace interp::data

namespace {

std::string g_ttyname;  // the answer of the last v_ttyname call

const char* nonempty_env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

}  // namespace

const char* v_ttyname(int fd) {
  const char* name = ::ttyname(fd);
  const char* variant = std::getenv("KWE_UNIX");
  // A null name or "/dev/tty" does not say which device is meant, so it is dropped for the search
  // result, even when the search finds nothing.
  if (variant != nullptr && (std::strcmp(variant, "SVR4") == 0 || std::strcmp(variant, "SCO") == 0) &&
      (name == nullptr || std::strcmp(name, "/dev/tty") == 0)) {
    g_ttyname = interp::data::v_ttyname_search(fd, interp::data::ttysrch_load("/etc/ttysrch"));
    name = g_ttyname.empty() ? nullptr : g_ttyname.c_str();
  }
  if (name == nullptr) name = nonempty_env("KWE_TTY");
  if (name == nullptr) return nullptr;
  // Names from ttyname or the environment are copied, because that storage is not ours and may
  // change; a search result already lies in g_ttyname.
  if (name != g_ttyname.c_str()) g_ttyname = name;
  return g_ttyname.c_str();
}

int ttyslot_of(const char* name) { return interp::data::ttyslot_in("/var/run/utmp", name); }

int v_ttyslot() {
  const char* name = nullptr;
  // With KWE_TTY set, v_ttyname already answers for descriptor 0, so 1 and 2 are tried only
  // without it.
  for (int fd = 0; fd <= 2 && name == nullptr; ++fd) name = v_ttyname(fd);
  int slot = name != nullptr ? ttyslot_of(name) : -1;
  // Reached both without a name and with a name that has no login record.
  if (slot == -1) {
    if (const char* env = nonempty_env("KWE_SLOT")) slot = std::atoi(env);
  }
  return slot;
}
