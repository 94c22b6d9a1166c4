/*
 * Turns one directory name into a filled LibEntry, or into a reason to leave the file out.
 * read_library stats the file, opens it against that stat, reads the information sector and the
 * control area behind the last whole track, and lets library_area_fault judge the two before any
 * internal value reaches the entry. The helpers translate between host names and internal names or
 * numbers, so that LibEntry::consistent can compare both sides.
 */
#include "tools/mokalpath/lib_entry.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tools/mokalpath/examined.h"
#include "vurn/host/sys_fs.h"
#include "tools/mokalpath/tree_names.h"
#include "vurn/format/library_format.h"
#include "vurn/names/element_suffix.h"
#include "vurn/names/names.h"

namespace mokalpath {
namespace {

constexpr std::string_view kLibSuffix = ".lib";

std::string name_text(const std::array<std::uint8_t, vurn::kLcaNameSize>& field) {
  char text[vurn::kLcaNameSize + 1];
  vurn::lib_name_text(field, text);
  return text;
}

// Reads `size` bytes at `offset`; a file that ends before them fails with
// ENODATA.
bool read_at(int fd, void* data, std::size_t size, std::uint64_t offset) {
  const std::int64_t got = vurn::sys_pread_full(fd, data, size, static_cast<std::int64_t>(offset));
  if (got == static_cast<std::int64_t>(size)) return true;
  // A short read sets no errno of its own, so a stale value could end up in the caller's report.
  if (got >= 0) errno = ENODATA;
  return false;
}

}  // namespace

bool LibEntry::consistent() const {
  // The number link is compared by its whole spelling, not by ext_number: internal number 7 fits
  // ".7.lib" and nothing else.
  return named() ? ext_name == int_name : host == number_link_name(int_number);
}

void LibEntry::set_host(const std::string& name) {
  host = name;
  if (vurn::is_lib_number_name(name.c_str())) {
    // Skips the dot, and atoi stops at the next one: ".12.lib" gives 12. The other field is reset
    // in both branches because add_name calls this on a copied entry that may change kind.
    ext_number = std::atoi(name.c_str() + 1);
    ext_name.clear();
  } else {
    ext_number = -1;
    ext_name = mokal_name_of(name, kLibSuffix);
  }
}

std::string number_link_name(int number) {
  char name[16];
  std::snprintf(name, sizeof name, ".%d.lib", number);
  return name;
}

std::string named_file_name(const std::string& name) {
  if (!vurn::valid_name8(name.c_str())) return {};
  char host[vurn::kLcaNameSize + 1];
  if (!vurn::name_to_hostname(name.c_str(), host)) return {};
  return host + std::string(kLibSuffix);
}

const char* library_area_fault(const vurn::library_info& info, const vurn::lib_control_area& area,
                               std::uint64_t file_size) {
  if (info.control != area.control || name_text(info.name) != name_text(area.name))
    return "Corrupt control area: LIBRARY control areas do not match.";
  // The division drops the bytes behind the last whole track, where the control area lies: ten
  // tracks and 20 bytes count as ten.
  if (file_size / vurn::kTrackSize != info.tracks)
    return "Corrupt control area: Actual LIBRARY size doesn't match internal size.";
  // LibraryPass::add indexes its slot array with this number, so nothing out of range may pass.
  if (area.library_number() >= vurn::kLibraryCount) return "Corrupt control area: LIBRARY number out of range.";
  if (name_text(area.name).empty()) return "Corrupt control area: Null LIBRARY name.";
  return nullptr;
}

LibRead read_library(Report& report, const std::string& dir, const LibraryName& name, LibEntry& out,
                     const char*& fault) {
  fault = nullptr;
  out = LibEntry{};
  out.set_host(name.host);
  out.symlink = name.symlink;
  // For a symbolic link the target is examined, so both names get the same device and inode and
  // same_file() holds for them.
  out.real = name.symlink ? name.target : name.host;
  const std::string path = dir + "/" + out.real;
  struct stat seen {};
  const bool found = vurn::sys_lstat(path.c_str(), seen);
  if (!found || !S_ISREG(seen.st_mode)) {
    if (found) errno = EINVAL;  // replaced by something else since the walk saw it
    report.host_error("system stat() failure : " + dir + "/" + name.host);
    return LibRead::kHostError;
  }
  vurn::UniqueFd fd(open_examined(path.c_str(), seen, false));
  if (!fd.valid()) {
    report.host_error("system open() failure : " + dir + "/" + name.host);
    return LibRead::kHostError;
  }
  std::array<std::byte, vurn::kLibInfoSize> info_bytes{};
  if (!read_at(fd.get(), info_bytes.data(), info_bytes.size(), vurn::kLibInfo)) {
    report.host_error("read LIB control: " + dir + "/" + name.host);
    return LibRead::kHostError;
  }
  const std::uint64_t size = static_cast<std::uint64_t>(seen.st_size);
  std::array<std::byte, vurn::kControlAreaSize> area_bytes{};
  if (!read_at(fd.get(), area_bytes.data(), area_bytes.size(), size / vurn::kTrackSize * vurn::kTrackSize)) {
    report.host_error("read EOF control: " + dir + "/" + name.host);
    return LibRead::kHostError;
  }
  const vurn::library_info info = vurn::library_info::decode(info_bytes);
  vurn::lib_control_area area;
  (void)vurn::lib_control_area::decode(area_bytes, area);  // the 20 bytes are all there
  fault = library_area_fault(info, area, size);
  if (fault != nullptr) return LibRead::kCorrupt;
  out.int_name = name_text(area.name);
  out.int_number = area.library_number();
  out.dev = seen.st_dev;
  out.ino = seen.st_ino;
  out.nlink = seen.st_nlink;
  out.size = size;
  return LibRead::kOk;
}

}  // namespace mokalpath
