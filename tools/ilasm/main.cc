// ilasm: assembles IL text (the assembler's text form). Without options it
// prints each segment of each program as hex, 16 bytes a line; with --store
// it logs on to the file access library and stores the programs into their
// program libraries on the given device and volume; with --objects it
// writes each program as a compiled-object file "DIR/<number>.j" for the
// object keeper libstow, as a compiler would.
//
//   ilasm FILE
//   ilasm --store DEVICE VOLUME [-u USER] FILE
//   ilasm --objects DIR FILE
//   ilasm -h          (the usage)
//
// Exit status: 0 done, 1 an assembly error ("ilasm: line N: ..."), 2 usage
// or an unreadable file, 3 the logon, the store, an object file or standard
// output failed.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/ilasm/ilasm.h"
#include "tools/ilasm/ilasm_store.h"
#include "vurn/client/installation.h"
#include "vurn/format/tree_modes.h"
#include "vurn/host/stdout_check.h"
#include "vurn/host/sys_io.h"
#include "vurn/l_vurncmd.h"
#include "vurn/l_vurnif.h"

namespace {

// The status of a failed write: an object file's, and standard output's.
constexpr int kWriteFailed = 3;

constexpr const char* kUsage = "usage: ilasm [--store DEVICE VOLUME [-u USER] | --objects DIR] FILE\n";

int usage() {
  std::fprintf(stderr, "ilasm: %s", kUsage);
  return 2;
}

void print_hex(const ilasm::Assembly& a) {
  for (const auto& lib : a.libraries) {
    for (const auto& prog : lib.programs) {
      for (std::size_t s = 0; s < prog.segments.size(); ++s) {
        std::printf("library %s program %d segment %zu\n", lib.name.c_str(), prog.number, s);
        for (int i = 0; i < 256; ++i)
          std::printf("%02X%s", prog.segments[s][static_cast<std::size_t>(i)],
                      i % 16 == 15 ? "\n" : " ");
      }
    }
  }
}

int store(const ilasm::Assembly& a, int device, const char* volume, int user) {
  ::umask(vurn::kInstallationUmask);
  if (c_init(user) == 0) {
    std::fprintf(stderr, "ilasm: cannot log on to store the programs\n");
    vurn::report_installation("ilasm", c_errcode, c_io_errcode);
    return 3;
  }
  c_strmode = 1;
  const char* tmp = std::getenv("TMPDIR");
  const std::string work = tmp != nullptr && *tmp != 0 ? tmp : "/tmp";
  int status = 0;
  for (const auto& lib : a.libraries) {
    std::string error;
    if (!ilasm::store_library(lib, device, volume, work, &error)) {
      std::fprintf(stderr, "ilasm: library %s: %s\n", lib.name.c_str(), error.c_str());
      status = 3;
      break;
    }
    std::printf("ilasm: stored %zu program(s) into library %s\n", lib.programs.size(),
                lib.name.c_str());
  }
  c_finish();
  return status;
}

// Each program as "<dir>/<number>.j": a file of that name is written over,
// as a compiler's output is; a link is never followed.
int write_objects(const ilasm::Assembly& a, const std::string& dir) {
  for (const auto& lib : a.libraries) {
    for (const auto& prog : lib.programs) {
      const std::string bytes = ilasm::object_file_bytes(lib, prog);
      const std::string path = dir + "/" + std::to_string(prog.number) + ".j";
      if (bytes.empty()) {
        std::fprintf(stderr, "ilasm: cannot write %s: the program does not fit an object file\n", path.c_str());
        return kWriteFailed;
      }
      constexpr int kOutput = O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC;
      // Outside the data tree: the object folder the user names.
      const vurn::UniqueFd fd(vurn::sys_open(path.c_str(), kOutput, 0660));
      if (!fd.valid() || !vurn::sys_write_all(fd.get(), bytes.data(), bytes.size())) {
        const int why = errno;
        std::fprintf(stderr, "ilasm: cannot write %s: %s\n", path.c_str(),
                     why == ELOOP ? "it is a symbolic link" : std::strerror(why));
        return kWriteFailed;
      }
      std::printf("%s\n", path.c_str());
    }
  }
  return 0;
}

// The whole file at `path` into *text; false when it cannot be read.
bool read_source(const char* path, std::string* text) {
  // Outside the data tree: the source file the user names.
  const vurn::UniqueFd fd(vurn::sys_open(path, O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return false;
  char buffer[8192];
  for (;;) {
    const std::int64_t got = vurn::sys_read_some(fd.get(), buffer, sizeof buffer);
    if (got < 0) return false;
    if (got == 0) return true;
    text->append(buffer, static_cast<std::size_t>(got));
  }
}

int run(int argc, char** argv) {
  int at = 1;
  bool do_store = false;
  int device = 0, user = 0;
  const char* volume = nullptr;
  const char* objects = nullptr;
  if (argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (at + 1 < argc && std::strcmp(argv[at], "--objects") == 0) {
    objects = argv[at + 1];
    at += 2;
  } else if (at < argc && std::strcmp(argv[at], "--store") == 0) {
    if (argc - at < 4) return usage();
    do_store = true;
    device = std::atoi(argv[at + 1]);
    volume = argv[at + 2];
    at += 3;
    if (at + 1 < argc && std::strcmp(argv[at], "-u") == 0) {
      user = std::atoi(argv[at + 1]);
      at += 2;
    }
  }
  if (argc - at != 1) return usage();
  std::string text;
  if (!read_source(argv[at], &text)) {
    std::fprintf(stderr, "ilasm: cannot read %s\n", argv[at]);
    return 2;
  }
  const ilasm::Assembly a = ilasm::assemble(text);
  if (!a.ok()) {
    std::fprintf(stderr, "ilasm: %s\n", a.error.c_str());
    return 1;
  }
  if (do_store) return store(a, device, volume, user);
  if (objects != nullptr) return write_objects(a, objects);
  print_hex(a);
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return vurn::stdout_exit_status("ilasm", run(argc, argv), kWriteFailed); }
