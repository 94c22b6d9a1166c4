/*
 * Finds the control area of a data or directory file, tests whether it is of the old format, and
 * rewrites it in fix mode. check_control_area does the file work and passes the bytes to
 * control_area_repair, which decides without any I/O and returns the replacement. The same offset
 * serves the read and the write back.
 */
#include "tools/mokalpath/control_area.h"

#include <array>
#include <cerrno>

#include "tools/mokalpath/examined.h"
#include "vurn/host/sys_fs.h"
#include "vurn/format/element_format.h"

namespace mokalpath {
namespace {

constexpr int kDataType = 2;
constexpr int kDirectoryType = 5;

std::uint64_t area_offset(std::uint64_t file_size) {
  // Integer division rounds down to whole tracks: with a track size of T, a file of 3T + 20 bytes
  // has its area at 3T.
  return file_size / vurn::kTrackSize * vurn::kTrackSize;
}

}  // namespace

std::optional<vurn::file_control_area> control_area_repair(std::span<const std::byte> stored,
                                                           std::uint64_t file_size) {
  vurn::file_control_area area;
  if (vurn::file_control_area::decode(stored, area) != vurn::FormatFault::kOk) return std::nullopt;
  // A valid area gives nothing, just as one that cannot be decoded does, so the caller leaves both
  // untouched.
  if (area.check_valid()) return std::nullopt;
  const std::uint64_t tracks = file_size / vurn::kTrackSize;
  // The count is limited before the cast, which would otherwise drop the high bits of a larger
  // one.
  return area.rebuilt(static_cast<std::uint16_t>(tracks > vurn::kMaxTracks ? vurn::kMaxTracks : tracks));
}

void check_control_area(Report& report, const std::string& path, const struct stat& seen, int type) {
  if (type != kDataType && type != kDirectoryType) {
    report.line("Error: not MOKAL data or directory file: %s\n", path.c_str());
    return;
  }
  if (!report.fix() && !report.selected(kReportControlAreas)) return;
  vurn::UniqueFd fd(open_examined(path.c_str(), seen, report.fix()));
  if (!fd.valid()) {
    report.line("Error: cannot open data/directory file: %s\n", path.c_str());
    return;
  }
  struct stat now {};
  if (!vurn::sys_fstat(fd.get(), now)) {
    report.host_error(path + ": reading EOF control area");
    report.mark_failed();
    return;
  }
  // The size comes from the open descriptor and not from `seen`, as the file may have changed
  // length since lstat.
  const std::uint64_t size = static_cast<std::uint64_t>(now.st_size);
  const std::uint64_t offset = area_offset(size);
  std::array<std::byte, vurn::kControlAreaSize> stored{};
  const std::int64_t got = vurn::sys_pread_full(fd.get(), stored.data(), stored.size(), static_cast<std::int64_t>(offset));
  if (got != static_cast<std::int64_t>(stored.size())) {
    // A short read is not a system error and sets no errno of its own.
    if (got >= 0) errno = ENODATA;  // a file that ends before its control area
    report.host_error(path + ": reading EOF control area");
    report.mark_failed();
    return;
  }
  const std::optional<vurn::file_control_area> fixed = control_area_repair(stored, size);
  if (!fixed) return;
  if (!report.fix()) {
    if (report.reports(kReportControlAreas)) report.line("Old control area   : %s\n", path.c_str());
    return;
  }
  std::array<std::byte, vurn::kControlAreaSize> bytes{};
  fixed->encode(bytes);
  if (!vurn::sys_pwrite_all(fd.get(), bytes.data(), bytes.size(), static_cast<std::int64_t>(offset))) {
    report.host_error(path + ": writing EOF control area");
    report.mark_failed();
    return;
  }
  report.line("Control area fixed: %s\n", path.c_str());
}

}  // namespace mokalpath
