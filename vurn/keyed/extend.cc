#include "vurn/keyed/extend.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <ctime>

#include "vurn/element/element_ctrl.h"
#include "vurn/element/first_access.h"
#include "vurn/engine/chan_share.h"
#include "vurn/engine/engine_error.h"
#include "vurn/engine/vurn_work.h"
#include "vurn/host/host_command.h"
#include "vurn/host/sys_fs.h"
#include "vurn/host/sys_io.h"
#include "vurn/host/sys_lock.h"
#include "vurn/host/sys_proc.h"
#include "vurn/names/path_settings.h"
#include "vurn/paths/host_paths.h"

namespace vurn {
namespace {

// Frozen: where the extension log lives under the installation root.
constexpr const char* kExtendLog = "/log/kwe_extend";
// The log is shared by the installation's group.
constexpr mode_t kExtendLogMode = 0660;

// A write that failed for want of room is status 3, anything else -1.
Result write_failure(int error) {
  if (error == ENOSPC || error == EFBIG) return Result::status(HostStatus::kNoRoom);
  errno = error;
  return Result::host(error);
}

}  // namespace

namespace {

// extend_auto's work under the exclusive header lock.
Result grow_under_lock(int chan, std::uint32_t seen_tracks, bool& grown) {
  const vurn_fcb& ch = vurn_work.fcb[chan];
  const int fd = ch.fd;
  file_control_area area;
  std::uint64_t size = 0;
  if (const Result read = dctrl_read(fd, area, &size); !read.is_ok()) return read;
  std::uint32_t whole = 0;
  bool unfinished = false;
  if (const Result r = dctrl_tracks_in_use(fd, size, whole, &unfinished); !r.is_ok()) return r;
  if (unfinished) {
    // An extension killed between its two writes: its track comes first.
    if (!extend_finish_track(fd, fcb_geometry(ch), whole)) return write_failure(errno);
    ++whole;
  }
  if (whole > seen_tracks) {  // another process grew it while this one waited
    grown = true;
    return Result::ok();
  }
  if (!area.auto_extension_allowed()) return Result::ok();
  const std::uint32_t count = extend_count(area, whole);
  if (count == 0) return Result::ok();
  std::uint32_t added = 0;
  const Result extended = extend_file(chan, area, count, added);
  grown = added > 0;
  return extended;
}

}  // namespace

std::uint32_t extend_count(const file_control_area& area, std::uint64_t whole_tracks) {
  return extension_track_count(area, whole_tracks);
}

bool extend_finish_track(int fd, const KeyedGeometry& g, std::uint32_t track) {
  // Behind the head the fresh track is zero: a cut between its two pages
  // leaves the second as the file had it, zero (never written) too.
  std::array<std::byte, kTrackSize> bytes{};
  track_head::fresh(g, track).encode(std::span(bytes).first<kTrackHeadSize>());
  return sys_pwrite_all(fd, bytes.data(), bytes.size(), track_offset(track));
}

bool extend_add_track(int fd, const KeyedGeometry& g, std::uint32_t track,
                      const file_control_area& area) {
  std::array<std::byte, kControlAreaSize> control{};
  area.encode(control);
  if (sys_pwrite_all(fd, control.data(), control.size(), track_offset(track + 1)) &&
      extend_finish_track(fd, g, track))
    return true;
  // The area goes back over the new track's start before the file is cut,
  // so that it is never without one.
  const int error = errno;
  (void)sys_pwrite_all(fd, control.data(), control.size(), track_offset(track));
  (void)sys_ftruncate(fd, static_cast<std::int64_t>(element_file_size(track)));
  errno = error;
  return false;
}

Result extend_file(int chan, file_control_area& area, std::uint32_t count, std::uint32_t& added) {
  added = 0;
  const vurn_fcb& ch = vurn_work.fcb[chan];
  const int fd = ch.fd;
  const KeyedGeometry g = fcb_geometry(ch);
  struct stat st {};
  if (!sys_fstat(fd, st)) return Result::host_now();
  const auto before = static_cast<std::uint32_t>(whole_tracks(static_cast<std::uint64_t>(st.st_size)));
  // Every new end carries the area as read; an invalid one is rebuilt for
  // the file as it was.
  if (!area.check_valid()) area = area.rebuilt(static_cast<std::uint16_t>(before));
  std::uint32_t tracks = before;
  int write_error = 0;
  while (added < count) {
    if (!extend_add_track(fd, g, tracks, area)) {
      // Lack of room for a larger file ends the growth without an error.
      if (errno != EFBIG) write_error = errno;
      break;
    }
    ++tracks;
    ++added;
  }
  if (added == 0) return write_error != 0 ? write_failure(write_error) : Result::ok();
  if (static_cast<std::uint16_t>(ch.hash_tracks) == before) {
    const char* path = nullptr;
    if (getpaths_elem_path(ch.volume, ch.name, static_cast<int>(ch.type), path).is_ok()) {
      const std::string element_path = path;
      const std::string date = extend_timestamp_now();
      if (extend_log(element_path, date)) extend_run_hook(element_path, date);
    }
  }
  return Result::ok();
}

Result extend_auto(int chan, Cmd cmd, std::uint32_t seen_tracks, bool& grown) {
  grown = false;
  const vurn_fcb& ch = vurn_work.fcb[chan];
  if (!path_settings().extend_hook || (cmd != Cmd::kWrrec && cmd != Cmd::kWrkey) ||
      (ch.type != FcbType::kData && ch.type != FcbType::kDirectory))
    return Result::ok();
  const int fd = ch.fd;
  Result failure;
  {
    HeaderLock lock(failure, fd, true, fd_protected(fd));
    if (lock.ok()) failure = grow_under_lock(chan, seen_tracks, grown);
  }  // the header lock is given up here, its failure the latest
  return failure;
}

std::string extend_timestamp_now() {
  const std::time_t now = std::time(nullptr);
  char text[32] = {};
  if (::ctime_r(&now, text) == nullptr) return "";
  std::string date = text;
  if (!date.empty() && date.back() == '\n') date.pop_back();
  return date;
}

bool extend_log(const std::string& element_path, const std::string& date) {
  const std::string path = path_settings().kwe + kExtendLog;
  // A fixed name in a directory of the group: never through a link.
  // Outside the data tree: the extension log.
  UniqueFd fd(sys_open_shared(path.c_str(), O_WRONLY | O_APPEND | O_CREAT, kExtendLogMode,
                              SharedFileOwner::kGroup));
  if (!fd.valid()) return false;
  if (!sys_lock_wait(fd.get(), LockKind::kWrite, 0, 0)) return false;
  const std::string line = element_path + "  \"" + date + "\"  \n";
  const bool written = sys_write_all(fd.get(), line.data(), line.size());
  (void)sys_lock_try(fd.get(), LockKind::kUnlock, 0, 0);  // the close releases it anyway
  return written;
}

void extend_run_hook(const std::string& element_path, const std::string& date) {
  const std::string& program = path_settings().extend_program;
  if (program.empty() || !sys_executable(program.c_str())) return;
  const char* const argv[] = {program.c_str(), element_path.c_str(), date.c_str(), nullptr};
  (void)run_host_command(argv, HostRun::kBackground);  // the hook's fate is its own
}

}  // namespace vurn
