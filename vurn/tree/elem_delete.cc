#include "vurn/tree/elem_delete.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "vurn/chan/chan_close.h"
#include "vurn/element/lock_region.h"
#include "vurn/engine/engine_error.h"
#include "vurn/engine/vurn_work.h"
#include "vurn/host/sys_fs.h"
#include "vurn/host/sys_io.h"
#include "vurn/lib/lib_open.h"
#include "vurn/names/element_suffix.h"
#include "vurn/names/names.h"
#include "vurn/names/path_settings.h"
#include "vurn/paths/host_paths.h"
#include "vurn/text/elem_tfa.h"
#include "vurn/tree/elem_access.h"

namespace vurn {
namespace {

constexpr int kTfa = 3;
constexpr int kLibrary = 4;
constexpr int kTypeOffset = 10;  // 11-16: every element of type - 10
constexpr int kEverything = 99;

// The host file of this process's channels and slots on a deleted element.
struct Identity {
  dev_t dev = 0;
  ino_t ino = 0;
};

// Closes every channel of this process on the element (by its host file, or
// by type, volume and name) and every open-library slot on it.
void elemmng_close_lib_if_open(int vol, const std::string& host, int type, const Identity& id) {
  for (int chan = 0; chan < kFcbChannels; ++chan) {
    const vurn_fcb& ch = vurn_work.fcb[chan];
    if (!ch.in_use || ch.dir_stream != nullptr) continue;
    const bool same_file = ch.host_dev == id.dev && ch.host_ino == id.ino && id.ino != 0;
    const bool same_name = static_cast<int>(ch.type) == type && ch.volume == vol &&
                           std::strncmp(ch.name, host.c_str(), sizeof ch.name) == 0;
    if (!same_file && !same_name) continue;
    (void)close_channel(chan);  // what the close reports does not stop the delete
  }
  if (type == kLibrary) close_library_slots_of_file(id.dev, id.ino);
}

// Opens an element file that is to be deleted: status 2 when it is not
// there, status -1 for any other host error.
bool open_for_delete(vurn_packet& pk, ElementFile& file, const std::string& path) {
  const int err = file.open(path.c_str(), O_RDWR);
  if (err == 0) return true;
  if (err == ENOENT || err == ENOTDIR) {
    set_status(pk, DeletelStatus::kNotFound);
  } else {
    errno = err;
    err_errno(pk);
  }
  return false;
}

// Deletes one element file unless another process holds a lock on it.
bool elemmng_delete_file(vurn_packet& pk, const std::string& path) {
  {
    ElementFile file;
    if (!open_for_delete(pk, file, path)) return false;
    if (protect_locked_by_other(file.fd())) {
      set_status(pk, DeletelStatus::kLocked);
      return false;
    }
  }
  if (sys_unlink(path.c_str())) return true;
  if (errno == ENOENT || errno == ENOTDIR)
    set_status(pk, DeletelStatus::kNotFound);
  else
    err_errno(pk);
  return false;
}

// A library: its number link (when that still names the same host file: a
// number link of another library is left alone), then its named file. A
// kill in between leaves the library under its name alone, which the same
// delete then completes (a missing number link is no failure); the other
// order would leave it under its number with no name to delete it by.
bool delete_library(vurn_packet& pk, int vol, const std::string& path, const Identity& id) {
  int number = -1;
  {
    ElementFile file;
    if (!open_for_delete(pk, file, path)) return false;
    if (!ok_or_report(pk, libmng_ctrl_libno(file.fd(), number))) return false;
    if (protect_locked_by_other(file.fd())) {
      set_status(pk, DeletelStatus::kLocked);
      return false;
    }
  }
  const char* built = nullptr;
  if (!ok_or_report(pk, getpaths_lib_path(vol, number, built))) return false;
  const std::string number_path = built;
  struct stat st {};
  if (sys_lstat(number_path.c_str(), st) && st.st_dev == id.dev && st.st_ino == id.ino &&
      !sys_unlink(number_path.c_str()) && errno != ENOENT) {
    err_errno(pk);
    return false;
  }
  return elemmng_delete_file(pk, path);
}

bool delete_one(vurn_packet& pk, int vol, const std::string& volume_dir, const std::string& host, int type) {
  const std::string path = volume_dir + "/" + host + std::string(element_suffix(type));
  if (type == kTfa) return ok_or_report(pk, elemmng_delete_tfadir(vol, host.c_str(), path));
  Identity id;
  struct stat st {};
  if (sys_lstat(path.c_str(), st)) {
    id.dev = st.st_dev;
    id.ino = st.st_ino;
  }
  const bool deleted = type == kLibrary ? delete_library(pk, vol, path, id) : elemmng_delete_file(pk, path);
  if (deleted) elemmng_close_lib_if_open(vol, host, type, id);
  return deleted;
}

void delete_by_name(vurn_packet& pk, int vol, const std::string& volume_dir, int type) {
  char host[9] = {};
  if (pk.pk_name == nullptr || !valid_name8(pk.pk_name) || !name_to_hostname(pk.pk_name, host)) {
    set_status(pk, DeletelStatus::kBadRequest);
    return;
  }
  const std::string name = host;
  if (type == kLibrary && is_lib_number_name((name + ".lib").c_str())) {
    set_status(pk, DeletelStatus::kBadRequest);
    return;
  }
  struct stat st {};
  const std::string path = volume_dir + "/" + name + std::string(element_suffix(type));
  if (!sys_lstat(path.c_str(), st)) {
    if (errno == ENOENT || errno == ENOTDIR)
      set_status(pk, DeletelStatus::kNotFound);
    else
      err_errno(pk);
    return;
  }
  (void)delete_one(pk, vol, volume_dir, name, type);
}

void delete_all(vurn_packet& pk, int vol, const std::string& volume_dir, int wanted) {
  std::vector<std::string> entries;
  {
    UniqueDir dir(sys_opendir(volume_dir.c_str()));
    if (dir.get() == nullptr) {
      if (errno == EPERM || errno == EACCES || errno == EROFS)
        set_status(pk, DeletelStatus::kNoAccess);
      else
        err_errno(pk);
      return;
    }
    for (;;) {
      const dirent* ent = sys_readdir(dir.get());
      if (ent == nullptr) break;
      const std::string name = ent->d_name;
      entries.push_back(name);
    }
    if (errno != 0) {
      err_errno(pk);
      return;
    }
  }
  for (const std::string& entry : entries) {
    const int type = suffix_type(entry.c_str());
    if (wanted != kEverything && type != wanted) continue;
    // Number links go with their library.
    if (type == kLibrary && is_lib_number_name(entry.c_str())) continue;
    const std::string host = type == 0 ? entry : entry.substr(0, entry.size() - 4);
    if (type == 0) {
      // Not an element: only plain files go (a file system's own
      // directories on a mount point stay).
      struct stat st {};
      if (!sys_lstat((volume_dir + "/" + entry).c_str(), st) || S_ISDIR(st.st_mode)) continue;
    }
    if (!delete_one(pk, vol, volume_dir, host, type)) {
      // Gone meanwhile (a library's second name, another deleter): go on.
      if (pk.pk_status != status_of(DeletelStatus::kNotFound)) return;
      pk.pk_status = kPkOk;
    }
  }
}

}  // namespace

void elemmng_deletel(vurn_packet& pk) {
  const int type = pk.pk_opt;
  const bool by_name = type >= 1 && type <= 6;
  const bool by_type = type >= 1 + kTypeOffset && type <= 6 + kTypeOffset;
  if (!by_name && !by_type && type != kEverything) {
    set_status(pk, DeletelStatus::kBadRequest);
    return;
  }
  const int vol = pk.pk_arg;
  int device = 0;
  char volume_host[10] = {};
  if (vol < 0 || vol >= kLocalVolumes) {
    set_status(pk, DeletelStatus::kVolumeNotOpen);
    return;
  }
  if (!ok_or_report(pk, lookup_volume(vol, device, volume_host, Result::status(DeletelStatus::kVolumeNotOpen))))
    return;
  const std::string volume_dir =
      path_settings().mokalpath + "/" + std::to_string(device) + ".device/" + volume_host;
  if (by_name)
    delete_by_name(pk, vol, volume_dir, type);
  else
    delete_all(pk, vol, volume_dir, type == kEverything ? kEverything : type - kTypeOffset);
}

}  // namespace vurn
