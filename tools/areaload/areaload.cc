// areaload: imports a host file (or standard input) as a text file of a
// text file area, in the stored encoding (text_codec.h).
//
//   areaload -f dev%vol%area%file [-p path] [-t type] [-r] [-c] [-e]
//
// The encoded text goes first to a new file in the area's directory; then
// the text is created (or, with -r, the existing one opened) for writing,
// which takes its whole-file write lock, and the new file is renamed onto
// its host path before the lock goes. A kill leaves the old text or an
// empty new one, never part of the import; a text another process has
// open for writing is refused.
//
// Exit statuses: 0 imported; 1 usage or logon or area; 2 bad type; 3 the
// existing file has another type; 4 the file exists (no -r); 5 the text
// cannot be created; 6 the input cannot be opened; 7 reading the input
// failed.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/areaload/area.h"
#include "tools/areaload/text_codec.h"
#include "vurn/client/cif_stubs.h"
#include "vurn/format/tree_modes.h"
#include "vurn/host/sys_fs.h"
#include "vurn/host/sys_io.h"
#include "vurn/l_vurnif.h"

namespace {

constexpr int kUsage = 1, kBadType = 2, kOtherType = 3, kExists = 4, kNoCreate = 5, kNoInput = 6, kReadError = 7;
constexpr int kTextExists = 4;  // creatchan's status for a text that was there
// Bytes moved per host call: the encoding is the same byte by byte however
// the input is cut.
constexpr std::size_t kTransfer = 64 * 1024;

int usage() {
  std::fputs("usage: areaload -psrcpath -fmokaldef [-r] [-e] [-ttype]  [-c]\n", stderr);
  std::fputs("       or\n", stderr);
  std::fputs("       areaload <srcpath -fmokaldef [-r] [-e] [-ttype]  [-c]\n", stderr);
  return kUsage;
}

struct Options {
  std::string spec, input;
  bool input_given = false, replace = false, raw = false, no_end = false;
  int type = 0;
};

// The new file in the area's directory, removed again unless it was
// renamed onto the text.
class NewFile {
 public:
  explicit NewFile(const std::string& dir) : path_(dir + "/.areaload.XXXXXX") {
    fd_ = vurn::UniqueFd(vurn::sys_mkstemp(path_.data()));
  }
  ~NewFile() {
    fd_.reset();
    if (!placed_ && !path_.empty()) (void)vurn::sys_unlink(path_.c_str());
  }
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;
  bool valid() const { return fd_.valid(); }
  int fd() const { return fd_.get(); }
  const std::string& path() const { return path_; }
  void placed() { placed_ = true; }

 private:
  std::string path_;
  vurn::UniqueFd fd_;
  bool placed_ = false;
};

// Copies the input into the new file, encoded, in transfers of kTransfer
// bytes: 0, or the exit status.
int write_encoded(int in, const Options& o, NewFile& out) {
  std::vector<std::uint8_t> block(kTransfer), coded(kTransfer);
  for (;;) {
    const std::int64_t got = vurn::sys_read_some(in, block.data(), block.size());
    if (got < 0) {
      std::fprintf(stderr, "areaload: Error in reading file '%s'.\n", o.input_given ? o.input.c_str() : "stdin");
      return kReadError;
    }
    if (got == 0) break;
    const std::size_t n = areaload::encode({block.data(), static_cast<std::size_t>(got)}, o.raw, coded.data());
    if (!vurn::sys_write_all(out.fd(), coded.data(), n)) return kNoCreate;
  }
  if (!o.raw && !o.no_end && !vurn::sys_write_all(out.fd(), &areaload::kEndByte, 1)) return kNoCreate;
  return 0;
}

int import(const Options& o) {
  const areaload::Target target = areaload::split_target(o.spec);
  areaload::Session session("areaload");
  if (!session.logon() || !session.open_area(target)) return kUsage;
  const int tfa = session.tfa();
  char path[kElempathBufferSize] = {};
  int type = -1;
  if (cif_findtfile(tfa, target.name.c_str(), path, &type, nullptr) == 1) {
    if (!o.replace) {
      std::fprintf(stderr, "areaload: File  '%s' exists; use -r to replace.\n", path);
      return kExists;
    }
    if (type != o.type) {
      std::fprintf(stderr, "areaload: File '%s' exists\n with conflicting type. Unable to overwrite.\n", path);
      return kOtherType;
    }
  }
  // The input is opened before anything is created: a missing input
  // leaves no empty text behind.
  vurn::UniqueFd input;
  if (o.input_given) {
    // Outside the data tree: the input file the user names.
    input = vurn::UniqueFd(vurn::sys_open(o.input.c_str(), O_RDONLY | O_CLOEXEC));
    if (!input.valid()) {
      std::fprintf(stderr, "areaload: Unable to open input file '%s'.\n", o.input.c_str());
      return kNoInput;
    }
  }
  char dir[kElempathBufferSize] = {};
  if (cif_elempath(0, areaload::kIndexChannel, dir) != 1) {
    std::fputs("areaload: Unable to create file.\n", stderr);
    return kNoCreate;
  }
  NewFile out(dir);
  if (!out.valid()) {
    std::fputs("areaload: Unable to create file.\n", stderr);
    return kNoCreate;
  }
  if (const int status = write_encoded(o.input_given ? input.get() : 0, o, out); status != 0) {
    if (status == kNoCreate) std::fputs("areaload: Unable to create file.\n", stderr);
    return status;
  }
  // Created (or opened) for writing: the whole-file write lock is held
  // until the channel closes, after the rename.
  if (cif_creatchan(areaload::kTextChannel, tfa, o.type, target.name.c_str(), 0, 0) != 1 && c_status != kTextExists) {
    std::fputs("areaload: Unable to create file.\n", stderr);
    return kNoCreate;
  }
  bool placed = cif_findtfile(tfa, target.name.c_str(), path, &type, nullptr) == 1;
  struct stat text {};
  // The new file takes the mode the library gave the text.
  placed = placed && vurn::sys_stat(path, text) && vurn::sys_fchmod(out.fd(), text.st_mode & 07777) &&
           vurn::sys_rename(out.path().c_str(), path);
  if (placed) out.placed();
  (void)cif_closchan(areaload::kTextChannel);
  if (!placed) {
    std::fputs("areaload: Unable to create file.\n", stderr);
    return kNoCreate;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  bool target_given = false;
  for (int c; (c = ::getopt(argc, argv, "f:rcp:t:e")) != -1;) {
    switch (c) {
      case 'f':
        o.spec = optarg;
        target_given = true;
        break;
      case 'r': o.replace = true; break;
      case 'c': o.raw = true; break;
      case 'e': o.no_end = true; break;
      case 'p':
        o.input = optarg;
        o.input_given = true;
        break;
      case 't':
        o.type = std::atoi(std::string(optarg).substr(0, 3).c_str());
        if (o.type < 0 || o.type > 99) {
          std::fprintf(stderr, "areaload: %d is an invalid type.\n", o.type);
          return kBadType;
        }
        break;
      default: return usage();
    }
  }
  if (!target_given) return usage();
  // The text is made under the installation's umask, whatever the caller's:
  // its mode is the one the interpreter gives a text.
  ::umask(vurn::kInstallationUmask);
  return import(o);
}
