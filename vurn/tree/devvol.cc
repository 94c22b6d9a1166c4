// Devices and volumes (see devvol.h). Every command checks its arguments and
// the state it depends on before it changes the tree or the tables, and a
// command that fails part-way undoes what it made, so a failing command
// leaves both as they were.
#include "vurn/tree/devvol.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "vurn/chan/chan_close.h"
#include "vurn/engine/engine_error.h"
#include "vurn/engine/vurn_work.h"
#include "vurn/format/shm_format.h"
#include "vurn/host/host_dir.h"
#include "vurn/host/sys_fs.h"
#include "vurn/host/sys_io.h"
#include "vurn/host/tree_open.h"
#include "vurn/l_vurnif.h"
#include "vurn/names/names.h"
#include "vurn/names/path_settings.h"
#include "vurn/paths/host_paths.h"
#include "vurn/tables/shm_tables.h"
#include "vurn/text/tfa_dir.h"
#include "vurn/format/tree_modes.h"

namespace vurn {
namespace {

constexpr int kDevices = 32;

bool device_in_range(int dev) { return dev >= 0 && dev < kDevices; }

std::string device_dir(int dev) { return path_settings().mokalpath + "/" + std::to_string(dev) + ".device"; }

std::string volume_dir(int dev, const char* host_name) { return device_dir(dev) + "/" + host_name; }

// Owns a directory stream.
class DirStream {
 public:
  explicit DirStream(const std::string& path) : dir_(sys_opendir(path.c_str())) {}
  ~DirStream() {
    if (dir_ != nullptr) sys_closedir(dir_);
  }
  DirStream(const DirStream&) = delete;
  DirStream& operator=(const DirStream&) = delete;
  DIR* get() const { return dir_; }

 private:
  DIR* dir_;
};

// The next entry other than "." and ".."; null at the end or on a read error
// (errno set then, 0 at the end).
const dirent* next_entry(DIR* dir) { return sys_readdir(dir); }

bool is_dir(const std::string& path) {
  struct stat st {};
  return sys_stat(path.c_str(), st) && S_ISDIR(st.st_mode);
}

// mkdir with the library's directory mode. 0 or errno; a directory whose mode
// cannot be set is removed again.
int make_dir(const std::string& path) {
  if (!sys_mkdir(path.c_str(), kTreeDirMode)) return errno;
  // The mode through the new folder itself: a link put in its place meanwhile
  // is not followed.
  UniqueFd made(sys_open_tree_folder(path.c_str()));
  if (!made.valid() || !sys_fchmod(made.get(), kTreeDirMode)) {
    const int err = errno;
    (void)sys_rmdir(path.c_str());  // the first failure is the one reported
    return err;
  }
  return 0;
}

// Creates the empty mount-point marker. 0 or errno.
int make_marker(const std::string& voldir) {
  const std::string path = voldir + "/" + kMountMarker;
  UniqueFd fd(sys_open_tree(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, kTreeFileMode));
  if (!fd.valid()) return errno;
  if (!sys_fchmod(fd.get(), kTreeFileMode)) {
    const int err = errno;
    (void)sys_unlink(path.c_str());  // the first failure is the one reported
    return err;
  }
  return 0;
}

void set_errno_status(vurn_packet& pk, int err) {
  errno = err;
  err_errno(pk);
}

// Closes every channel of this process open on the device's directory.
void close_device_channels(int dev) {
  for (int chan = 0; chan < kFcbChannels; ++chan) {
    const vurn_fcb& ch = vurn_work.fcb[chan];
    if (!ch.in_use || ch.type != FcbType::kDeviceDir || ch.device != dev) continue;
    (void)close_channel(chan);  // what the close reports does not stop the command
  }
}

// ---- Deleting volumes ----------------------------------------------------

struct VolumeContents {
  bool marker = false;  // "%mountpt.res" present
  bool other = false;   // any other entry
};

// Reads the volume directory. -1 with errno when it cannot be read.
int read_volume(const std::string& voldir, VolumeContents& out) {
  DirStream dir(voldir);
  if (dir.get() == nullptr) return -1;
  while (const dirent* ent = next_entry(dir.get())) {
    if (std::strcmp(ent->d_name, kMountMarker) == 0)
      out.marker = true;
    else
      out.other = true;
  }
  return errno == 0 ? 0 : -1;
}

void delete_by_number(vurn_packet& pk) {
  const int local = pk.pk_arg;
  int protector = -1;
  bool mine = false;
  if (!ok_or_report(pk, volume_protector(local, protector, mine))) return;
  if (!mine) {
    set_status(pk, DelvolStatus::kNotProtected);
    return;
  }
  int dev = 0;
  char host[10] = {};
  bool found = false;
  if (!ok_or_report(pk, volume_of_local(local, dev, host, found))) return;
  if (!found) {
    set_status(pk, DelvolStatus::kNotProtected);
    return;
  }
  const std::string voldir = volume_dir(dev, host);
  VolumeContents contents;
  if (read_volume(voldir, contents) != 0) {
    err_errno(pk);
    return;
  }
  if (contents.marker || contents.other) {
    set_status(pk, DelvolStatus::kNotEmpty);
    return;
  }
  if (!sys_rmdir(voldir.c_str())) {
    if (errno == ENOTEMPTY || errno == EEXIST)
      set_status(pk, DelvolStatus::kNotEmpty);
    else
      err_errno(pk);
    return;
  }
  // This process protects the volume, so nobody else has it open.
  bool deleted = false;
  if (ok_or_report(pk, delete_volume_entry(local, deleted)) && !deleted) set_status(pk, DelvolStatus::kNotProtected);
}

void delete_by_name(vurn_packet& pk) {
  const int dev = pk.pk_arg;
  if (!device_in_range(dev)) {
    err_internal(pk, VE_DEV_RANGE);
    return;
  }
  if (pk.pk_name == nullptr || !valid_name8(pk.pk_name)) {
    set_status(pk, DelvolStatus::kNoVolume);
    return;
  }
  char host[10] = {};
  name_to_hostname(pk.pk_name, host);
  const std::string voldir = volume_dir(dev, host);

  VolumeContents contents;
  if (read_volume(voldir, contents) != 0) {
    if (errno == ENOENT || errno == ENOTDIR)
      set_status(pk, DelvolStatus::kNoVolume);
    else
      err_errno(pk);
    return;
  }
  if (contents.other) {
    set_status(pk, DelvolStatus::kNotEmpty);
    return;
  }
  // Under the volume table's lock: nobody else has the volume open and, if
  // this process has, it protects it. The marker goes only with the volume.
  report(pk, delete_volume_by_name(host, dev, [&]() {
    const std::string marker = voldir + "/" + kMountMarker;
    bool marker_removed = false;
    if (contents.marker) {
      if (sys_unlink(marker.c_str())) {
        marker_removed = true;
      } else if (errno != ENOENT) {
        return Result::host_now();
      }
    }
    if (!sys_rmdir(voldir.c_str())) {
      const int err = errno;
      // Something arrived meanwhile: the volume stays a mount point.
      if (marker_removed) (void)make_marker(voldir);
      errno = err;
      if (err == ENOTEMPTY || err == EEXIST) return Result::status(DelvolStatus::kNotEmpty);
      return Result::host(err);
    }
    return Result::ok();
  }));
}

// Drops the current TFA: its index is closed, its number becomes -1.
void drop_current_tfa() {
  CurrentTfa& tfa = vurn_work.tfa;
  if (tfa.index_fd >= 0) {
    sys_close(tfa.index_fd);
    tfa.index_fd = -1;
    tfa.number = -1;
  }
}

// Opens (creating when missing) the index of the TFA directory and makes
// sure it holds a header. The descriptor, or -1 with the status set.
int open_tfa_index(vurn_packet& pk, const std::string& tfa_dir) {
  const std::string path = tfa_dir + "/" + kTfadirFileName;
  bool created = false;
  const int fd = sys_open_tree(path.c_str(), O_RDWR | O_CREAT, kTreeFileMode, TreeFile::kUse, &created);
  if (fd < 0) {
    set_status(pk, errno == EACCES ? OpentfaStatus::kNoAccess : OpentfaStatus::kNotUsable);
    return -1;
  }
  UniqueFd index(fd);
  struct stat st {};
  int err = sys_fstat(fd, st) ? 0 : errno;
  if (err == 0 && st.st_size < static_cast<off_t>(kTfadirHeaderSize)) {
    err = tfadir_write_fresh_header(fd);
    const mode_t mode = mandatory_mode(created ? kTreeFileMode : (st.st_mode & 07777));
    if (err == 0 && !sys_fchmod(fd, mode)) err = errno;
  }
  if (err != 0) {
    if (created) (void)sys_unlink(path.c_str());
    set_status(pk, err == EACCES ? OpentfaStatus::kNoAccess : OpentfaStatus::kNotUsable);
    return -1;
  }
  return index.release();
}

}  // namespace

Result dirmng_next_device(DIR* root, int& device, const char*& name_out) {
  name_out = nullptr;
  while (const dirent* ent = next_entry(root)) {
    const char* name = ent->d_name;
    std::size_t digits = 0;
    int value = 0;
    while (name[digits] >= '0' && name[digits] <= '9' && value < kDevices) {
      value = value * 10 + (name[digits] - '0');
      ++digits;
    }
    if (digits == 0 || value >= kDevices || std::strcmp(name + digits, ".device") != 0) continue;
    device = value;
    name_out = name;
    return Result::ok();
  }
  return errno != 0 ? Result::host_now() : Result::ok();
}

void dirmng_opdev(vurn_packet& pk) {
  const int dev = pk.pk_opt;
  if (!device_in_range(dev)) {
    set_status(pk, OpdevStatus::kOutOfRange);
    return;
  }
  if (!is_dir(device_dir(dev))) set_status(pk, OpdevStatus::kNoDevice);
}

Result open_volume(int device, const char* name, int& local, int& slot) {
  local = -1;
  slot = -1;
  int dev = device;
  bool mount_aware = false;
  if (dev >= kAnyDevice - kMountAwareBias && dev < kAnyDevice) {
    mount_aware = true;
    dev -= kMountAwareBias;
  }
  // 127 is -1 after the bias: any device in mount-point-aware mode.
  const bool any_device = dev == kAnyDevice || (mount_aware && dev == -1);
  if (name == nullptr || !valid_name8(name)) return Result::status(OpvolStatus::kNoVolume);
  char host[10] = {};
  name_to_hostname(name, host);

  std::string voldir;
  if (device_in_range(dev)) {
    voldir = volume_dir(dev, host);
    if (!is_dir(voldir)) return Result::status(OpvolStatus::kNoVolume);
  } else if (any_device) {
    // The first device in the root's own order that holds the volume.
    DirStream root(path_settings().mokalpath);
    if (root.get() == nullptr) return Result::host_now();
    bool found = false;
    int n = 0;
    Result listed;
    const char* device_name = nullptr;
    while (!found && (listed = dirmng_next_device(root.get(), n, device_name)).is_ok() && device_name != nullptr) {
      voldir = volume_dir(n, host);
      found = is_dir(voldir);
    }
    if (!listed.is_ok()) return listed;
    if (!found) return Result::status(OpvolStatus::kNoVolume);
    dev = n;
  } else {
    return Result::status(OpvolStatus::kBadDevice);
  }

  struct stat st {};
  if (sys_stat((voldir + "/" + kMountMarker).c_str(), st)) {
    // A visible marker: nothing is mounted on this mount point.
    return Result::status(mount_aware ? OpvolStatus::kNotMounted : OpvolStatus::kNoVolume);
  }
  if (errno != ENOENT) return Result::host_now();
  if (mount_aware && is_mount_point(voldir.c_str()) < 0) return Result::host_now();
  return open_volume_entry(host, dev, local, slot);
}

void dirmng_opvol(vurn_packet& pk) {
  int local = -1;
  int slot = -1;
  const Result opened = open_volume(pk.pk_opt, pk.pk_name, local, slot);
  pk.pk_code2 = static_cast<std::int16_t>(slot);
  if (!ok_or_report(pk, opened)) return;
  pk.pk_code = static_cast<std::int16_t>(local);
}

void dirmng_opentfa(vurn_packet& pk) {
  pk.pk_code = -1;
  if (pk.pk_name == nullptr || !valid_name8(pk.pk_name)) {
    set_status(pk, OpentfaStatus::kNoTfa);
    return;
  }
  const int local = pk.pk_opt;
  int dev = 0;
  char volhost[10] = {};
  bool found = false;
  if (!ok_or_report(pk, volume_of_local(local, dev, volhost, found))) return;
  if (!found) {
    set_status(pk, OpentfaStatus::kVolumeNotOpen);
    return;
  }
  char host[10] = {};
  name_to_hostname(pk.pk_name, host);

  drop_current_tfa();
  CurrentTfa& tfa = vurn_work.tfa;
  std::memcpy(tfa.host_name, host, sizeof tfa.host_name);
  tfa.host_name[sizeof tfa.host_name - 1] = '\0';
  tfa.volume = local;
  set_current_tfa_host_name(host);

  const std::string tfa_dir = volume_dir(dev, volhost) + "/" + host + ".tfa";
  struct stat st {};
  if (!sys_stat(tfa_dir.c_str(), st)) {
    set_status(pk, errno == EACCES   ? OpentfaStatus::kNoAccess
                   : errno == ENOENT ? OpentfaStatus::kNoTfa
                                     : OpentfaStatus::kNotUsable);
    return;
  }
  if (!S_ISDIR(st.st_mode)) {
    set_status(pk, OpentfaStatus::kNotUsable);
    return;
  }

  int before = -1;
  report(pk, find_tfa_entry(local, host, before));
  const bool held_before = before >= 0 && tfa_held_by_me(before);
  int number = -1;
  if (!ok_or_report(pk, open_tfa_entry(local, host, number))) return;
  const int fd = open_tfa_index(pk, tfa_dir);
  if (fd < 0) {
    // The command reports why the index failed, not how the undo went.
    if (!held_before) (void)close_tfa_entry(number);
    return;
  }
  tfa.index_fd = fd;
  tfa.number = number;
  pk.pk_code = static_cast<std::int16_t>(number);
}

void dirmng_mkdev_deldev(vurn_packet& pk) {
  const int dev = pk.pk_arg;
  if (!device_in_range(dev)) {
    err_internal(pk, VE_DEV_RANGE);
    return;
  }
  const std::string path = device_dir(dev);
  struct stat st {};
  const bool exists = sys_lstat(path.c_str(), st);
  const int look_err = exists ? 0 : errno;

  if (static_cast<DeviceOption>(pk.pk_opt) == DeviceOption::kMake) {
    if (exists) {
      set_status(pk, MkdevStatus::kExists);
      return;
    }
    if (look_err != ENOENT) {
      set_errno_status(pk, look_err);
      return;
    }
    if (const int err = make_dir(path); err != 0) set_errno_status(pk, err);
    return;
  }

  if (!exists) {
    if (look_err == ENOENT || look_err == ENOTDIR)
      set_status(pk, DeldevStatus::kNoDevice);
    else
      set_errno_status(pk, look_err);
    return;
  }
  {
    DirStream dir(path);
    if (dir.get() == nullptr) {
      err_errno(pk);
      return;
    }
    if (next_entry(dir.get()) != nullptr) {
      set_status(pk, DeldevStatus::kNotEmpty);
      return;
    }
    if (errno != 0) {
      err_errno(pk);
      return;
    }
  }
  if (!sys_rmdir(path.c_str())) {
    if (errno == ENOTEMPTY || errno == EEXIST)
      set_status(pk, DeldevStatus::kNotEmpty);
    else
      err_errno(pk);
    return;
  }
  close_device_channels(dev);
}

void dirmng_mkvol(vurn_packet& pk) {
  const int mount_point = pk.pk_chan;
  if (mount_point != 0 && mount_point != 1) {
    err_internal(pk, VE_BAD_VOL_TYPE);
    return;
  }
  const int dev = pk.pk_arg;
  if (!device_in_range(dev)) {
    err_internal(pk, VE_DEV_RANGE);
    return;
  }
  if (pk.pk_name == nullptr || !valid_name8(pk.pk_name)) {
    set_status(pk, MkvolStatus::kBadName);
    return;
  }
  char host[10] = {};
  name_to_hostname(pk.pk_name, host);

  struct stat st {};
  if (!sys_stat(device_dir(dev).c_str(), st)) {
    if (errno == EACCES)
      err_errno(pk);
    else
      set_status(pk, MkvolStatus::kNoDevice);
    return;
  }
  if (!S_ISDIR(st.st_mode)) {
    set_status(pk, MkvolStatus::kNoDevice);
    return;
  }
  const std::string voldir = volume_dir(dev, host);
  if (sys_lstat(voldir.c_str(), st)) {
    set_status(pk, MkvolStatus::kExists);
    return;
  }
  if (const int err = make_dir(voldir); err != 0) {
    set_errno_status(pk, err);
    return;
  }
  if (mount_point == 1) {
    if (const int err = make_marker(voldir); err != 0) {
      (void)sys_rmdir(voldir.c_str());
      set_errno_status(pk, err);
    }
  }
}

void dirmng_delvol(vurn_packet& pk) {
  if (static_cast<VolumeOption>(pk.pk_opt) == VolumeOption::kDeleteByNumber)
    delete_by_number(pk);
  else
    delete_by_name(pk);
}

}  // namespace vurn
