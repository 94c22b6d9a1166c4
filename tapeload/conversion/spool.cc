#include "tapeload/conversion/spool.h"

#include <fcntl.h>
#include <sys/statfs.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "vurn/host/sys_fs.h"
#include "vurn/host/sys_io.h"

namespace tapeload {
namespace {

// Tracks a host call writes or reads.
constexpr int kRunTracks = 32;

// The spool may take up to this share of the free space.
constexpr std::uint64_t kUsablePercent = 95;
constexpr std::uint64_t kPercent = 100;

bool unique_name(const std::string& name) {
  const std::string suffix = kUniqueSuffix;
  return name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

Spool::~Spool() {
  if (fd_ >= 0) vurn::sys_close(fd_);
  if (!path_.empty()) (void)vurn::sys_unlink(path_.c_str());  // on the way out after a fatal error
}

void Spool::create(const std::string& name) {
  std::string path = name;
  const int fd = unique_name(name)
                     ? vurn::sys_mkstemp(path.data())
                     // Outside the data tree: the spool file.
                     : vurn::sys_open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) ui_->host_error("open", name.c_str());
  fd_ = fd;
  path_ = path;
  first_ = 0;
  last_ = -1;
  in_block_ = -1;
  backwards_ = false;
  tracks_read_ = 0;
  run_count_ = 0;
  shown_ = empty_.data();
}

void Spool::remove() {
  if (fd_ >= 0) vurn::sys_close(fd_);
  fd_ = -1;
  if (path_.empty()) return;
  const std::string path = path_;
  path_.clear();
  if (!vurn::sys_unlink(path.c_str())) ui_->host_error("unlink", path.c_str());
}

void Spool::cnv_spool_element(int start, int count, int length) {
  start_ = start;
  length_ = length;
  count = std::clamp(count, 0, length);
  struct statfs fs {};
  if (!vurn::sys_statfs(path_.c_str(), fs)) ui_->host_error("statfs", path_.c_str());
  const std::uint64_t need = static_cast<std::uint64_t>(count) * kBlockSize;
  const std::uint64_t room = static_cast<std::uint64_t>(fs.f_bavail) * static_cast<std::uint64_t>(fs.f_bsize);
  if (count > 0 && need * kPercent >= room * kUsablePercent) {
    errno = ENOSPC;
    ui_->host_error("write", path_.c_str());
  }
  if (count > 0) fill(0, count - 1);
}

void Spool::fill(int first, int last) {
  run_.resize(static_cast<std::size_t>(kRunTracks) * kBlockSize);
  run_count_ = 0;
  in_block_ = -1;
  shown_ = empty_.data();
  for (int t = first; t <= last;) {
    const int count = std::min(kRunTracks, last - t + 1);
    run_count_ = 0;
    for (int i = 0; i < count; ++i) {
      const BlockView block = (*tape_)(start_ + t + i);
      ++tracks_read_;
      std::memcpy(run_.data() + static_cast<std::size_t>(i) * kBlockSize, block.data(), kBlockSize);
    }
    const auto at = static_cast<std::int64_t>(t - first) * static_cast<std::int64_t>(kBlockSize);
    if (!vurn::sys_pwrite_all(fd_, run_.data(), static_cast<std::size_t>(count) * kBlockSize, at))
      ui_->host_error("write", path_.c_str());
    // The run written last is in the file and in run_ alike: it is served
    // from here until another takes its place (a window of one run is read
    // without reading the file back).
    run_first_ = t;
    run_count_ = count;
    t += count;
  }
  first_ = first;
  last_ = last;
}

bool Spool::spool_read_track(int t) {
  if (t < 0 || t >= length_) return false;
  if (t == in_block_) return true;
  if (t < first_ || t > last_) {
    if (t < first_ && !backwards_) return false;
    fill(t, std::min(t + window_ - 1, length_ - 1));
  }
  if (t < run_first_ || t >= run_first_ + run_count_) {
    // The run from t on, as far as the window goes.
    const int count = std::min(kRunTracks, last_ - t + 1);
    const auto size = static_cast<std::int64_t>(count) * static_cast<std::int64_t>(kBlockSize);
    const auto at = static_cast<std::int64_t>(t - first_) * static_cast<std::int64_t>(kBlockSize);
    run_count_ = 0;
    const std::int64_t got = vurn::sys_pread_full(fd_, run_.data(), static_cast<std::size_t>(size), at);
    if (got != size) {
      if (got >= 0) errno = EIO;  // the file was cut meanwhile
      ui_->host_error("read", path_.c_str());
    }
    run_first_ = t;
    run_count_ = count;
  }
  shown_ = run_.data() + static_cast<std::size_t>(t - run_first_) * kBlockSize;
  in_block_ = t;
  return true;
}

}  // namespace tapeload
