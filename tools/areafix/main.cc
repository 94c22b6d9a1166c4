// areafix [-u user] [-t]: repairs a text file area whose index ".tfa.dir"
// and host files have drifted apart, in a screen dialogue. Exit status 0,
// 1 when the logon fails, or the toolkit's start-up error (202 masks, 203
// help, 204 messages file; 255 without a terminal).
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "tio/mask_records.h"
#include "tio/tio.h"
#include "tools/areafix/dialogue.h"
#include "vurn/client/cif_stubs.h"
#include "vurn/client/installation.h"
#include "vurn/format/tree_modes.h"
#include "vurn/l_vurnif.h"

namespace {

constexpr const char* kMasks = tio::kInstalledMaskFile;
constexpr const char* kHelp = "0:/TIO:/TFHLP";     // the toolkit adds ".0"
constexpr const char* kMessages = tio::kInstalledMessageFile;  // likewise
constexpr int kLanguage = 0;

}  // namespace

int main(int argc, char** argv) {
  int user = 0;
  opterr = 0;
  for (int opt; (opt = ::getopt(argc, argv, "u:t")) != -1;) {
    switch (opt) {
      case 'u': user = std::atoi(optarg); break;
      case 't': break;
      default: std::fputs("\nInvalid command line option\n", stderr); break;
    }
  }
  ::umask(vurn::kInstallationUmask);
  if (cif_init(user) != 1) {
    std::printf("VURN initialization failure %d\n", c_errcode);
    std::fflush(stdout);
    vurn::report_installation("areafix", c_errcode, c_io_errcode);
    return 1;
  }
  const int started = t_init(kLanguage, kMasks, kHelp, kMessages);
  if (started != 0) {
    switch (started) {
      case 202: std::fprintf(stderr, "%s: Failed to open %s\n", argv[0], kMasks); break;
      case 203: std::fprintf(stderr, "%s: Failed to open %s\n", argv[0], kHelp); break;
      case 204: std::fprintf(stderr, "%s: Failed to open %s\n", argv[0], kMessages); break;
      default: std::fprintf(stderr, "%s: t_init failed with error %d\n", argv[0], started); break;
    }
    (void)cif_finish();  // always succeeds
    return started & 0xFF;
  }
  areafix::run_dialogue();
  (void)t_exit();  // the terminal is given back either way
  (void)cif_finish();
  return 0;
}
