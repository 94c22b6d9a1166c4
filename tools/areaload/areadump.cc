// areadump: exports a text file of a text file area to a host file (or
// standard output), decoding the stored encoding (text_codec.h), and
// deletes the text afterwards when asked.
//
//   areadump -f dev%vol%area%file [-p path] [-n] [-s] [-c] [-m]
//
// The -p output is created with mode 0666 less the caller's umask. -m
// deletes the text only after a complete export: every write and the
// output's close succeeded.
//
// Exit statuses: 0 exported; 1 usage, logon, area, or the text could not be
// deleted; 2 no such text; 12 the text cannot be opened; 13 the output
// cannot be opened or written; 14 reading the text failed.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/areaload/area.h"
#include "tools/areaload/text_codec.h"
#include "vurn/client/cif_stubs.h"
#include "vurn/host/sys_io.h"
#include "vurn/host/tree_open.h"
#include "vurn/l_vurnif.h"

namespace {

constexpr int kUsage = 1, kMissing = 2, kNoText = 12, kNoOutput = 13, kReadError = 14;
constexpr std::size_t kBlocksPerTransfer = 64;

int usage() {
  std::fputs("usage: areadump -fmokaldef [-m] [-n] [-s] [-c] [-ppath]\n", stderr);
  return kUsage;
}

struct Options {
  std::string spec, output;
  bool output_given = false, path_only = false, move = false;
  areaload::DecodeOptions decode;
};

// close(2) through the fault seam, its failure reported: a close can be
// where a delayed write fails.
bool close_checked(int fd) {
  if (vurn::sys_fault_due()) {
    ::close(fd);
    return false;
  }
  return ::close(fd) == 0 || errno == EINTR;
}

int output_failure(const Options& o) {
  std::fprintf(stderr, "areadump: Unable to open file '%s'.\n", o.output_given ? o.output.c_str() : "stdout");
  return kNoOutput;
}

// Copies the text's host file to the output, decoded: 0, or the exit status.
int copy(const char* path, const Options& o) {
  // A document of the area, which the whole group can write: only its own
  // file, never a link, a pipe or a file put there by another.
  vurn::UniqueFd text(vurn::sys_open_tree(path, O_RDONLY));
  if (!text.valid()) {
    std::fprintf(stderr, "areadump: Unable to open file '%s'.\n", path);
    return kNoText;
  }
  int out = 1;
  if (o.output_given) {
    // Outside the data tree: the output file the user names.
    out = vurn::sys_open(o.output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (out < 0) return output_failure(o);
  }
  // Transfers of whole read blocks: the decoding goes block by block, as
  // the blocks lie in the file.
  std::vector<std::uint8_t> chunk(kBlocksPerTransfer * areaload::kBlockSize);
  std::vector<std::uint8_t> plain(kBlocksPerTransfer * (areaload::kBlockSize + 1));
  int status = 0;
  for (bool end = false; !end && status == 0;) {
    std::size_t held = 0;
    while (held < chunk.size()) {
      const std::int64_t got = vurn::sys_read_some(text.get(), chunk.data() + held, chunk.size() - held);
      if (got < 0) {
        std::fprintf(stderr, "areadump: Error reading from %s.\n", path);
        status = kReadError;
        break;
      }
      if (got == 0) {
        end = true;
        break;
      }
      held += static_cast<std::size_t>(got);
    }
    std::size_t n = 0;
    for (std::size_t at = 0; status == 0 && at < held; at += areaload::kBlockSize) {
      const std::size_t size = held - at < areaload::kBlockSize ? held - at : areaload::kBlockSize;
      n += areaload::decode_block({chunk.data() + at, size}, o.decode, plain.data() + n);
    }
    if (status == 0 && n > 0 && !vurn::sys_write_all(out, plain.data(), n)) {
      std::fprintf(stderr, "areadump: Error writing to %s.\n", o.output_given ? o.output.c_str() : "stdout");
      status = kNoOutput;
    }
  }
  if (o.output_given && !close_checked(out) && status == 0) {
    std::fprintf(stderr, "areadump: Error writing to %s.\n", o.output.c_str());
    status = kNoOutput;
  }
  return status;
}

int dump(const Options& o) {
  const areaload::Target target = areaload::split_target(o.spec);
  areaload::Session session("areadump");
  if (!session.logon() || !session.open_area(target)) return kUsage;
  char path[kElempathBufferSize] = {};
  int type = -1;
  if (cif_findtfile(session.tfa(), target.name.c_str(), path, &type, nullptr) != 1) {
    std::fprintf(stderr, "areadump: File '%s' does not exist.\n", o.spec.c_str());
    return kMissing;
  }
  if (o.path_only) {
    std::printf("%s\n", path);
    return 0;
  }
  if (const int status = copy(path, o); status != 0) return status;
  if (o.move && cif_deletetfile(areaload::kTextChannel, session.tfa(), target.name.c_str()) != 1) {
    std::fputs("areadump: cannot delete original file\n", stderr);
    return kUsage;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  bool source_given = false;
  for (int c; (c = ::getopt(argc, argv, "f:mnscp:")) != -1;) {
    switch (c) {
      case 'f':
        o.spec = optarg;
        source_given = true;
        break;
      case 'm': o.move = true; break;
      case 'n': o.path_only = true; break;
      case 's': o.decode.strip = true; break;
      case 'c': o.decode.raw = true; break;
      case 'p':
        o.output = optarg;
        o.output_given = true;
        break;
      default: return usage();
    }
  }
  if (!source_given) return usage();
  const int status = dump(o);
  std::fflush(stdout);
  return status;
}
