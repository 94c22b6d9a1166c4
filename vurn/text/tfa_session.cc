/*
 * Opens a text file area's index for one command and keeps its header locked while the command
 * works. begin points the process-wide vurn_work.tfa at the wanted area if needed, then locks and
 * reads the header; dir, lookup and end rely on that state. The index descriptor belongs to
 * vurn_work.tfa and outlives the session, which borrows it and gives back just the lock.
 */
#include "vurn/text/tfa_session.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>

#include "vurn/engine/vurn_fcb.h"
#include "vurn/engine/vurn_work.h"
#include "vurn/host/sys_fs.h"
#include "vurn/host/sys_io.h"
#include "vurn/host/sys_lock.h"
#include "vurn/host/tree_open.h"
#include "vurn/l_vurnerr.h"
#include "vurn/paths/host_paths.h"
#include "vurn/tables/shm_tables.h"
#include "vurn/text/elem_tfa.h"
#include "vurn/text/txtchan.h"

namespace vurn {

Result index_result(IndexResult r, Missing missing) {
  switch (r) {
    case IndexResult::kOk: return Result::ok();
    case IndexResult::kNotFound:
      return missing == Missing::kCorrupt ? Result::vurn(VE_TFADIR_CORRUPT) : Result::status(TextStatus::kNotFound);
    case IndexResult::kCorrupt: return Result::vurn(VE_TFADIR_CORRUPT);
    case IndexResult::kHostError: return Result::host_now();
  }
  return Result::ok();
}

Result IndexSession::begin(int tfa) {
  CurrentTfa& cur = vurn_work.tfa;
  if (cur.number != tfa || cur.index_fd < 0) {
    int vol = -1;
    char name[10] = {};
    bool found = false;
    if (const Result r = tfa_at_number(tfa, vol, name, found); !r.is_ok()) return r;
    if (!found) return Result::status(TextStatus::kTfaNotHeld);
    const char* dir = nullptr;
    if (const Result r = getpaths_elem_path(vol, name, static_cast<int>(FcbType::kTfaDir), dir); !r.is_ok()) return r;
    const std::string path = std::string(dir) + "/" + kTfadirFileName;
    const int fd = sys_open_tree(path.c_str(), O_RDWR);
    if (fd < 0) return Result::host_now();
    // The previous area is dropped only once the new index is open, so a failure above leaves the
    // current one usable.
    drop_current_tfa();
    cur.number = tfa;
    cur.volume = vol;
    std::memcpy(cur.host_name, name, sizeof cur.host_name);
    cur.host_name[sizeof cur.host_name - 1] = '\0';
    cur.index_fd = fd;
    set_current_tfa_host_name(cur.host_name);
  }
  fd_ = cur.index_fd;
  if (!sys_lock_wait(fd_, LockKind::kWrite, 0, static_cast<std::int64_t>(kTfadirHeaderSize))) {
    const Result failed = Result::host_now();
    // No lock was obtained, so the later end() must find nothing to unlock.
    fd_ = -1;
    return failed;
  }
  const IndexResult r = tfadir_read_header(fd_, header);
  if (r != IndexResult::kOk) {
    // The result is built before end(), because the unlock could change the errno a host error
    // reports.
    const Result failed = index_result(r, Missing::kCorrupt);
    end();
    return failed;
  }
  return Result::ok();
}

void IndexSession::end() {
  // Unlocks the same range begin locked. With fd_ at -1 a repeated call does nothing, so the
  // destructor may follow an explicit end().
  if (fd_ >= 0) (void)sys_lock_try(fd_, LockKind::kUnlock, 0, static_cast<std::int64_t>(kTfadirHeaderSize));
  fd_ = -1;
}

Result IndexSession::dir(std::string& out) const {
  const CurrentTfa& cur = vurn_work.tfa;
  const char* d = nullptr;
  const Result built = getpaths_elem_path(cur.volume, cur.host_name, static_cast<int>(FcbType::kTfaDir), d);
  out = d == nullptr ? std::string() : std::string(d);
  return built;
}

Result IndexSession::lookup(std::string_view name, Missing missing, EntryPlace& at, tfadir_entry& e) const {
  return index_result(tfadir_lookup(fd_, header, name, at, e), missing);
}

std::string entry_host_name(const tfadir_entry& e) {
  char name[kTfadirNameSize + 1];
  e.name_cstr(name);
  char digits[4] = {};
  // Three digits leave the fourth byte as terminator; an unnumbered entry passes "", which selects
  // the name's own host form.
  if (e.numbered()) std::memcpy(digits, e.digits.data(), 3);
  return txtchmng_host_name(name, digits);
}

}  // namespace vurn
