#include "tools/areafix/area_repair.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "vurn/format/tree_modes.h"
#include "vurn/client/cif_stubs.h"
#include "vurn/host/sys_fs.h"
#include "vurn/host/sys_io.h"
#include "vurn/host/tree_open.h"
#include "vurn/l_vurnif.h"

namespace areafix {
namespace {

constexpr int kAsideAttempts = 1000;

std::string_view last_part(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Whether `path` names the examined file, a regular file.
bool same_file(const char* path, const Orphan& orphan) {
  struct stat st {};
  if (!vurn::sys_lstat(path, st)) return false;
  if (!S_ISREG(st.st_mode) || st.st_dev != orphan.device || st.st_ino != orphan.inode) {
    errno = ESTALE;
    return false;
  }
  return true;
}

// A suffix for the temporary name: letters and digits from the process
// and a counter, tried until one is free.
std::string aside_name(const char* dir, unsigned attempt) {
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  unsigned long seed = static_cast<unsigned long>(::getpid()) * 2654435761UL ^
                       static_cast<unsigned long>(now.tv_nsec) ^ (attempt * 40503UL);
  std::string name = std::string(dir) + "/" + std::string(kAsidePrefix);
  for (int i = 0; i < 6; ++i) {
    name.push_back(kDigits[seed % (sizeof kDigits - 1)]);
    seed /= sizeof kDigits - 1;
  }
  return name;
}

}  // namespace

bool create_missing_file(const char* path) {
  const int fd = vurn::sys_open_tree(path, O_WRONLY | O_CREAT | O_EXCL, vurn::kDocumentCreateMode);
  if (fd < 0) return false;
  // The whole mode of a document: the locking bit comes only through a
  // change of mode, never with the create.
  const bool moded = vurn::sys_fchmod(fd, vurn::kDocumentMode);
  const int failure = errno;
  vurn::sys_close(fd);
  errno = failure;
  return moded;
}

bool usable_document(const char* path) {
  vurn::UniqueFd fd(vurn::sys_open_tree(path, O_RDONLY));
  return fd.valid();
}

bool list_regular_files(const char* dir, std::vector<Orphan>& out) {
  vurn::UniqueDir stream(vurn::sys_opendir(dir));
  if (stream.get() == nullptr) return false;
  for (;;) {
    errno = 0;
    const dirent* entry = vurn::sys_readdir(stream.get());
    if (entry == nullptr) return errno == 0;
    if (kIndexName == entry->d_name) continue;
    Orphan o;
    o.path = std::string(dir) + "/" + entry->d_name;
    struct stat st {};
    if (!vurn::sys_lstat(o.path.c_str(), st) || !S_ISREG(st.st_mode)) continue;
    o.device = st.st_dev;
    o.inode = st.st_ino;
    o.usable = usable_document(o.path.c_str());
    out.push_back(std::move(o));
  }
}

void forget_indexed(std::vector<Orphan>& orphans, std::string_view path) {
  const std::string_view name = last_part(path);
  for (auto it = orphans.begin(); it != orphans.end(); ++it) {
    if (last_part(it->path) == name) {
      orphans.erase(it);
      return;
    }
  }
}

bool delete_orphan(const Orphan& orphan) {
  return same_file(orphan.path.c_str(), orphan) && vurn::sys_unlink(orphan.path.c_str());
}

AdoptResult adopt_orphan(const Orphan& orphan, const char* dir, int tfa, int type, const char* name,
                         std::string& aside) {
  aside.clear();
  std::string temporary;
  for (unsigned attempt = 0;; ++attempt) {
    if (attempt == kAsideAttempts) return AdoptResult::kNotMoved;
    temporary = aside_name(dir, attempt);
    if (vurn::sys_link(orphan.path.c_str(), temporary.c_str())) break;
    if (errno != EEXIST) return AdoptResult::kNotMoved;
  }
  // link(2) takes a link as it is: what was linked must be the orphan.
  if (!same_file(temporary.c_str(), orphan)) {
    (void)vurn::sys_unlink(temporary.c_str());  // our own new name
    return AdoptResult::kNotMoved;
  }
  if (!vurn::sys_unlink(orphan.path.c_str())) {
    (void)vurn::sys_unlink(temporary.c_str());  // the orphan keeps its old name
    return AdoptResult::kNotMoved;
  }
  aside = temporary;
  char created[kElempathBufferSize] = {};
  if (cif_createtfile(kCreateChannel, tfa, type, name, created) != 1) return AdoptResult::kCreateFailed;
  // The new document's host file must be the empty one just made, never a
  // document someone filled meanwhile.
  struct stat st {};
  if (!vurn::sys_lstat(created, st) || !S_ISREG(st.st_mode) || st.st_size != 0)
    return AdoptResult::kReplaceFailed;
  if (!vurn::sys_rename(temporary.c_str(), created)) return AdoptResult::kReplaceFailed;
  aside.clear();
  return AdoptResult::kAdopted;
}

}  // namespace areafix
