// tapeload -d <tape device> [-u user] [-t]: converts archive tapes of the
// legacy system into the data tree, in screen dialogues. Exit status 0, or
// 1 for a bad command line, a failed logon or toolkit start, or a fatal
// error before the main menu.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "tapeload/screens/program.h"
#include "tio/mask_records.h"
#include "tio/tio.h"
#include "vurn/client/installation.h"
#include "vurn/format/tree_modes.h"
#include "vurn/l_vurncmd.h"
#include "vurn/l_vurnif.h"

namespace {

constexpr const char* kMasks = tio::kInstalledMaskFile;
constexpr const char* kHelp = "0:/TIO:/ADHLP";     // the toolkit adds ".0"
constexpr const char* kMessages = tio::kInstalledMessageFile;  // likewise
constexpr int kLanguage = 0;

int usage(const char* program) {
  std::fprintf(stderr, "usage: %s -d tape_device_name\n", program);
  std::fprintf(stderr, "note: use the no-rewind-on-close device name\n");
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const char* device = nullptr;
  int user = 0;
  int times = 0;
  opterr = 0;
  for (int opt; (opt = ::getopt(argc, argv, "d:u:t")) != -1;) {
    switch (opt) {
      case 'd': device = optarg; break;
      case 'u': user = std::atoi(optarg); break;
      case 't': times = 1; break;
      default: return usage(argv[0]);
    }
  }
  ::umask(vurn::kInstallationUmask);
  if (c_init2(user, times) != 1) {
    std::printf("Toolkit initialization failure %d\n", c_errcode);
    std::fflush(stdout);
    vurn::report_installation("tapeload", c_errcode, c_io_errcode);
    return 1;
  }
  const int started = t_init(kLanguage, kMasks, kHelp, kMessages);
  if (started != 0) {
    std::printf("TIO initialization failure [%d]\n", started);
    (void)c_finish2();  // always succeeds
    return 1;
  }
  const int status = tapeload::run_program(device);
  (void)t_home();
  (void)t_clear_mask();
  (void)t_exit();
  (void)c_finish2();
  return status;
}
