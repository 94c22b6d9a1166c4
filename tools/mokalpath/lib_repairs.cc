// The repairs of the library pass: the host steps that change the library
// directory (renumbering, renaming, linking and unlinking names, moving a
// file aside), each keeping the pass's entries in step with the directory.
#include "tools/mokalpath/lib_pass.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tools/mokalpath/examined.h"
#include "vurn/host/sys_fs.h"

namespace mokalpath {
namespace {

// Numbers a library can be moved to (0 and 63 are the fixed ones).
constexpr int kFirstMovable = 1;
constexpr int kLastMovable = 62;

// Names tried for a file moved aside before giving up.
constexpr int kAsideTries = 100;
constexpr std::size_t kAsideLetters = 6;

}  // namespace

int LibraryPass::free_number() const {
  for (int n = kFirstMovable; n <= kLastMovable; ++n) {
    if (!live(n).empty() || find_host(number_link_name(n)) >= 0) continue;
    struct stat st {};
    if (!vurn::sys_lstat((dir_ + "/" + number_link_name(n)).c_str(), st) && errno == ENOENT) return n;
  }
  return -1;
}

void LibraryPass::renumber(int e, int to) {
  const std::vector<int> group = group_of(e);
  const int from = entries_[static_cast<std::size_t>(e)].int_number;
  std::vector<const LibEntry*> files;
  for (int g : group) {
    const LibEntry& x = entries_[static_cast<std::size_t>(g)];
    if (std::none_of(files.begin(), files.end(), [&](const LibEntry* f) { return f->same_file(x); }))
      files.push_back(&x);
  }
  for (const LibEntry* file : files) {
    if (!rewrite_areas(*file, to, file->int_name)) {
      repair_failed(path_of(e), "Error during internal library number reassign");
      fatal_exit();
    }
  }
  std::vector<int>& list = slots_[static_cast<std::size_t>(to)];
  for (int g : group) {
    entries_[static_cast<std::size_t>(g)].int_number = to;
    if (std::find(list.begin(), list.end(), g) == list.end()) list.push_back(g);
  }
  char text[160];
  std::snprintf(text, sizeof text, "Re-assigning internal library number from %d to %d", from, to);
  repaired(path_of(e), text);
}

// Writes library number and name into both control areas of the file of
// `e`, the information sector first and the end control area last (see the
// header's note 3). Only a file that is still the one read and still sound.
bool LibraryPass::rewrite_areas(const LibEntry& e, int number, const std::string& name) {
  const std::string path = dir_ + "/" + e.real;
  struct stat seen {};
  if (!vurn::sys_lstat(path.c_str(), seen)) return false;
  if (seen.st_dev != e.dev || seen.st_ino != e.ino) {
    errno = ESTALE;
    return false;
  }
  vurn::UniqueFd fd(open_examined(path.c_str(), seen, true));
  if (!fd.valid()) return false;
  std::array<std::byte, vurn::kLibInfoSize> info_bytes{};
  std::array<std::byte, vurn::kControlAreaSize> area_bytes{};
  const std::uint64_t size = static_cast<std::uint64_t>(seen.st_size);
  const std::int64_t area_at = static_cast<std::int64_t>(size / vurn::kTrackSize * vurn::kTrackSize);
  if (vurn::sys_pread_full(fd.get(), info_bytes.data(), info_bytes.size(), vurn::kLibInfo) !=
          static_cast<std::int64_t>(info_bytes.size()) ||
      vurn::sys_pread_full(fd.get(), area_bytes.data(), area_bytes.size(), area_at) !=
          static_cast<std::int64_t>(area_bytes.size())) {
    errno = errno != 0 ? errno : ENODATA;
    return false;
  }
  vurn::library_info info = vurn::library_info::decode(info_bytes);
  vurn::lib_control_area area;
  if (vurn::lib_control_area::decode(area_bytes, area) != vurn::FormatFault::kOk ||
      library_area_fault(info, area, size) != nullptr) {
    errno = EINVAL;
    return false;
  }
  info.control[2] = area.control[2] = static_cast<std::uint8_t>(number);
  info.name = area.name = vurn::lib_name_field(name.c_str());
  info.encode(info_bytes);
  area.encode(area_bytes);
  return vurn::sys_pwrite_all(fd.get(), info_bytes.data(), info_bytes.size(), vurn::kLibInfo) &&
         vurn::sys_pwrite_all(fd.get(), area_bytes.data(), area_bytes.size(), area_at);
}

bool LibraryPass::equal_bytes(int a, int b) const {
  const LibEntry& x = entries_[static_cast<std::size_t>(a)];
  const LibEntry& y = entries_[static_cast<std::size_t>(b)];
  if (x.same_file(y)) return true;
  if (x.size != y.size) return false;
  struct stat sx {}, sy {};
  const std::string px = dir_ + "/" + x.real, py = dir_ + "/" + y.real;
  if (!vurn::sys_lstat(px.c_str(), sx) || !vurn::sys_lstat(py.c_str(), sy)) return false;
  if (sx.st_ino != x.ino || sx.st_dev != x.dev || sy.st_ino != y.ino || sy.st_dev != y.dev) return false;
  vurn::UniqueFd fx(open_examined(px.c_str(), sx, false)), fy(open_examined(py.c_str(), sy, false));
  if (!fx.valid() || !fy.valid()) return false;
  constexpr std::size_t kChunk = 64 * 1024;
  const auto bx = std::make_unique<char[]>(kChunk), by = std::make_unique<char[]>(kChunk);
  for (std::int64_t at = 0;; at += static_cast<std::int64_t>(kChunk)) {
    const std::int64_t gx = vurn::sys_pread_full(fx.get(), bx.get(), kChunk, at);
    const std::int64_t gy = vurn::sys_pread_full(fy.get(), by.get(), kChunk, at);
    if (gx < 0 || gx != gy || std::memcmp(bx.get(), by.get(), static_cast<std::size_t>(gx)) != 0) return false;
    if (gx < static_cast<std::int64_t>(kChunk)) return true;
  }
}

bool LibraryPass::link_entry(const LibEntry& e, const std::string& to_host) {
  const std::string path = dir_ + "/" + e.real;
  struct stat seen {};
  if (!vurn::sys_lstat(path.c_str(), seen)) return false;
  if (seen.st_dev != e.dev || seen.st_ino != e.ino) {
    errno = ESTALE;
    return false;
  }
  vurn::UniqueFd fd(open_examined(path.c_str(), seen, false));
  return fd.valid() && vurn::sys_link_fd(fd.get(), (dir_ + "/" + to_host).c_str());
}

// Unlinks the name of `e` when it is still what was read: a symbolic link
// for a symbolic number link, else a name of the same file.
bool LibraryPass::unlink_entry(const LibEntry& e) {
  const std::string path = dir_ + "/" + e.host;
  struct stat seen {};
  if (!vurn::sys_lstat(path.c_str(), seen)) return false;
  const bool same = e.symlink ? S_ISLNK(seen.st_mode)
                              : S_ISREG(seen.st_mode) && seen.st_dev == e.dev && seen.st_ino == e.ino;
  if (!same) {
    errno = ESTALE;
    return false;
  }
  return vurn::sys_unlink(path.c_str());
}

// A new hard link `host` of the file of `like` was made: its entry, in the
// same slot.
int LibraryPass::add_name(int like, const std::string& host) {
  LibEntry entry = entries_[static_cast<std::size_t>(like)];
  entry.set_host(host);
  entry.real = host;
  entry.symlink = false;
  entry.partner = -1;
  entries_.push_back(std::move(entry));
  const int added = static_cast<int>(entries_.size() - 1);
  for (LibEntry& x : entries_)
    if (!x.gone && x.same_file(entries_.back())) ++x.nlink;
  slots_[static_cast<std::size_t>(entries_.back().int_number)].push_back(added);
  return added;
}

// The name of `e` was unlinked.
void LibraryPass::drop_name(int e) {
  LibEntry& gone = entries_[static_cast<std::size_t>(e)];
  gone.gone = true;
  if (gone.partner >= 0) entries_[static_cast<std::size_t>(gone.partner)].partner = -1;
  if (gone.symlink) return;
  for (LibEntry& x : entries_)
    if (!x.gone && x.same_file(gone) && x.nlink > 0) --x.nlink;
}

// `e` now has the hard-linked name `new_host` instead of its old one.
void LibraryPass::renamed(int e, const std::string& new_host) {
  LibEntry& x = entries_[static_cast<std::size_t>(e)];
  if (x.symlink) {
    // A symbolic link was replaced by a hard link: one more link.
    for (LibEntry& y : entries_)
      if (!y.gone && y.same_file(x)) ++y.nlink;
  } else {
    for (LibEntry& y : entries_)
      if (!y.gone && y.symlink && y.real == x.host) y.real = new_host;
  }
  x.set_host(new_host);
  x.real = new_host;
  x.symlink = false;
}

// Makes the name `host` free for `for_entry`: free already, or held by a
// library file (not a symbolic link) whose internal number is not lower,
// which is moved aside.
LibraryPass::Taken LibraryPass::take_name(const std::string& host, int for_entry) {
  struct stat st {};
  if (!vurn::sys_lstat((dir_ + "/" + host).c_str(), st)) return errno == ENOENT ? Taken::kFree : Taken::kFailed;
  const int holder = find_host(host);
  if (holder < 0 || holder == for_entry) return Taken::kUsed;
  const LibEntry& h = entries_[static_cast<std::size_t>(holder)];
  if (h.symlink || h.same_file(entries_[static_cast<std::size_t>(for_entry)]) ||
      h.int_number < entries_[static_cast<std::size_t>(for_entry)].int_number)
    return Taken::kUsed;
  return move_aside(holder) ? Taken::kTakenOver : Taken::kFailed;
}

bool LibraryPass::move_aside(int holder) {
  static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::uniform_int_distribution<std::size_t> pick(0, sizeof kLetters - 2);
  const std::string path = path_of(holder);
  std::string aside;
  bool linked = false;
  for (int attempt = 0; attempt < kAsideTries && !linked; ++attempt) {
    aside.clear();
    for (std::size_t i = 0; i < kAsideLetters; ++i) aside += kLetters[pick(random_)];
    aside += ".lib";
    linked = link_entry(entries_[static_cast<std::size_t>(holder)], aside);
    if (!linked && errno != EEXIST) break;
  }
  if (!linked) {
    repair_failed(path, "Cannot create temporary name link for rename.");
    return false;
  }
  unstable_ = true;
  if (!unlink_entry(entries_[static_cast<std::size_t>(holder)])) {
    repair_failed(path, "Cannot unlink for rename.");
    (void)add_name(holder, aside);
    return false;
  }
  renamed(holder, aside);
  return true;
}

LibraryPass::Renamed LibraryPass::rename_entry(int e, const std::string& to_host) {
  const std::string path = path_of(e);
  switch (take_name(to_host, e)) {
    case Taken::kUsed: return Renamed::kNameUsed;
    case Taken::kFailed: return Renamed::kFailed;
    case Taken::kFree:
    case Taken::kTakenOver: break;
  }
  if (!link_entry(entries_[static_cast<std::size_t>(e)], to_host)) {
    repair_failed(path, "Cannot create temporary name link for rename.");
    return Renamed::kFailed;
  }
  if (!unlink_entry(entries_[static_cast<std::size_t>(e)])) {
    repair_failed(path, "Cannot unlink for rename.");
    (void)add_name(e, to_host);
    return Renamed::kFailed;
  }
  renamed(e, to_host);
  return Renamed::kDone;
}

void LibraryPass::remove_unnecessary(int e) {
  const std::string path = path_of(e);
  if (!unlink_entry(entries_[static_cast<std::size_t>(e)])) {
    repair_failed(path, "Cannot remove unnecessary library link file.");
    fatal_exit();
  }
  drop_name(e);
  repaired(path, "Removed unnecessary library link file.");
}

}  // namespace mokalpath
