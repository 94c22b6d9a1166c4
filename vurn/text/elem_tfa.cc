#include "vurn/text/elem_tfa.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <vector>

#include "vurn/chan/chan_close.h"
#include "vurn/element/lock_region.h"
#include "vurn/engine/chan_share.h"
#include "vurn/engine/engine_error.h"
#include "vurn/engine/fd_share.h"
#include "vurn/engine/vurn_work.h"
#include "vurn/host/sys_fs.h"
#include "vurn/host/sys_io.h"
#include "vurn/host/tree_open.h"
#include "vurn/paths/host_paths.h"
#include "vurn/tables/shm_tables.h"
#include "vurn/text/tfa_dir.h"
#include "vurn/format/tree_modes.h"

namespace vurn {
namespace {

std::string index_path(const std::string& dir) { return dir + "/" + kTfadirFileName; }

// Creates the index file exclusively, with its mode and a fresh header. The
// descriptor, or -1 with errno; a half-made file is removed.
int make_index(const std::string& dir) {
  const std::string path = index_path(dir);
  UniqueFd fd(sys_open_tree(path.c_str(), O_RDWR | O_CREAT | O_EXCL, kTreeFileMode));
  if (!fd.valid()) return -1;
  int err = 0;
  if (!sys_fchmod(fd.get(), kElementFileMode))
    err = errno;
  else
    err = tfadir_write_fresh_header(fd.get());
  if (err != 0) {
    (void)sys_unlink(path.c_str());
    errno = err;
    return -1;
  }
  return fd.release();
}

Result create_failure(int err) {
  errno = err;
  return map_errno(err);
}

// Closes this process's TFA directory channels and text channels of `tfa`.
void close_tfa_channels(int tfa) {
  for (int chan = 0; chan < kFcbChannels; ++chan) {
    const vurn_fcb& ch = vurn_work.fcb[chan];
    if (!ch.in_use || ch.type != FcbType::kTfaDir || ch.tfa != tfa) continue;
    (void)close_channel(chan);  // what the close reports does not stop the command
  }
  if (channel_hooks().close_text_channels_of_tfa != nullptr)
    channel_hooks().close_text_channels_of_tfa(tfa);
}

}  // namespace

void drop_current_tfa() {
  CurrentTfa& tfa = vurn_work.tfa;
  if (tfa.index_fd >= 0) sys_close(tfa.index_fd);
  tfa.index_fd = -1;
  tfa.number = -1;
}

int elemmng_unlink_dir_files(const std::string& path) {
  UniqueDir dir(sys_opendir(path.c_str()));
  if (dir.get() == nullptr) return errno;
  std::vector<std::string> names;
  for (;;) {
    const dirent* ent = sys_readdir(dir.get());
    if (ent == nullptr) break;
    const std::string name = ent->d_name;
    names.push_back(name);
  }
  if (errno != 0) return errno;
  for (const std::string& name : names)
    if (!sys_unlink((path + "/" + name).c_str()) && errno != ENOENT) return errno;
  return 0;
}

Result elemmng_create_tfadir(const std::string& path) {
  drop_current_tfa();
  if (!sys_mkdir(path.c_str(), kTreeDirMode)) return create_failure(errno);
  int fd = -1;
  // Its mode through a descriptor of the directory just made: the volume is
  // the group's, and a link put in its place meanwhile is not followed.
  UniqueFd made(sys_open_tree_folder(path.c_str()));
  if (!made.valid() || !sys_fchmod(made.get(), kTreeDirMode) || (fd = make_index(path)) < 0) {
    const int err = errno;
    (void)sys_rmdir(path.c_str());
    return create_failure(err);
  }
  sys_close(fd);
  return Result::ok();
}

Result elemmng_clear_tfadir(int chan) {
  drop_current_tfa();
  vurn_fcb& ch = vurn_work.fcb[chan];
  const char* built = nullptr;
  if (const Result r = getpaths_elem_path(ch.volume, ch.name, static_cast<int>(FcbType::kTfaDir), built); !r.is_ok())
    return r;
  const std::string dir = built;
  if (elemmng_unlink_dir_files(dir) != 0) return Result::status(TfaDeleteStatus::kNotDeletable);
  const int fresh = make_index(dir);
  if (fresh < 0) return map_errno(errno);
  if (const Result checked = check_fd(fresh); !checked.is_ok()) {
    (void)sys_unlink(index_path(dir).c_str());
    sys_close(fresh);
    return checked;
  }
  struct stat st {};
  (void)sys_fstat(fresh, st);
  // Every user of the old index descriptor moves to the new one.
  const int old = ch.fd;
  const std::uint16_t users = fd_ref_count(old);
  replace_fd(fresh, old);
  for (vurn_fcb& other : vurn_work.fcb) {
    if (!other.in_use || other.fd != fresh) continue;
    other.host_dev = st.st_dev;
    other.host_ino = st.st_ino;
  }
  fd_ref_clear(fresh);
  for (std::uint16_t k = 0; k < users; ++k) fd_ref_inc(fresh);
  fd_ref_clear(old);
  sys_close(old);
  return Result::ok();
}

// The hold and protection steps below report nothing of their own: a table
// that cannot be read or changed makes the TFA one that cannot be deleted.
Result elemmng_delete_tfadir(int vol, const char* host_name, const std::string& path) {
  int tfa = -1;
  (void)find_tfa_entry(vol, host_name, tfa);
  bool opened_here = false;
  bool protected_here = false;
  if (tfa < 0 || !tfa_held_by_me(tfa)) {
    if (!open_tfa_entry(vol, host_name, tfa).is_ok()) return Result::status(TfaDeleteStatus::kNotDeletable);
    opened_here = true;
  }
  int protector = -1;
  bool mine = false;
  // A failed look counts as not protected here: the protect step decides.
  (void)tfa_protector(tfa, protector, mine);
  if (!mine) {
    if (!protect_tfa_entry(tfa).is_ok()) {
      if (opened_here) (void)close_tfa_entry(tfa);
      return Result::status(TfaDeleteStatus::kNotDeletable);
    }
    protected_here = true;
  }

  Result removed;
  if (!sys_unlink(index_path(path).c_str()) && errno != ENOENT) {
    removed = Result::status(TfaDeleteStatus::kNotDeletable);
  } else if (elemmng_unlink_dir_files(path) != 0) {
    removed = Result::status(TfaDeleteStatus::kNotDeletable);
  } else if (!sys_rmdir(path.c_str())) {
    removed = (errno == ENOENT || errno == ENOTDIR) ? Result::status(TfaDeleteStatus::kNotFound) : Result::host_now();
  }
  if (!removed.is_ok()) {
    if (protected_here) (void)unprotect_tfa_entry(tfa);
    if (opened_here) (void)close_tfa_entry(tfa);
    return removed;
  }
  if (vurn_work.tfa.number == tfa) drop_current_tfa();
  close_tfa_channels(tfa);
  (void)delete_tfa_entry(tfa);
  return Result::ok();
}

}  // namespace vurn
