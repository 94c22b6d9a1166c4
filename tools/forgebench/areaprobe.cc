// areaprobe DEVICE:VOLUME:TFA: opens and closes a text file area and tells
// by its exit status whether device, volume and area could be opened.
#include <cstdio>

#include "tools/forgebench/forge_run.h"
#include "tools/forgebench/tools.h"
#include "vurn/client/cif_stubs.h"
#include "vurn/l_vurnif.h"

namespace forgebench {
namespace {

enum ProbeStatus {
  kProbeOk = 0,
  kInvalidInput = 1,
  kNoDevice = 2,
  kNoVolume = 3,
  kNoArea = 4,
};

int usage(const char* name) {
  std::printf("\nUSAGE:\n\t%s   DEVICE:VOLUME:TFA \n", name);
  std::printf("\n i.e.:\n\t%s   0:/SYSVOL:/SOURCE ", name);
  for (const char* line : {"\n\nRETURN CODE:", "\t0 - success", "\t1 - Invalid inputs", "\t2 - failed to open DEVICE",
                           "\t3 - failed to open VOLUME", "\t4 - failed to open TFA"})
    std::puts(line);
  return kInvalidInput;
}

int invalid(const char* what) {
  std::fprintf(stderr, "\nERROR:Invalid input -- Null %s\n", what);
  return kInvalidInput;
}

}  // namespace

int run_areaprobe(int argc, char** argv) {
  if (argc != 2) return usage(argv[0]);
  const char* spec = argv[1];
  if (spec[0] == ':') return invalid("DEVICE");
  const Target target = split_target(spec);
  if (target.volume.empty()) return invalid("VOLUME");
  if (target.file.empty()) return invalid("TFA");
  log_on();
  if (cif_opdev(target.device) != 1) {
    std::fprintf(stderr, "Cant open device %d\n", target.device);
    finish(kNoDevice);
  }
  if (cif_opvol(target.device, target.volume.c_str()) != 1) {
    std::fprintf(stderr, "Cant open volume \"%s\"\n", target.volume.c_str());
    finish(kNoVolume);
  }
  const int volume = c_vol;
  if (cif_opentfa(volume, target.file.c_str()) != 1) {
    std::fprintf(stderr, "Cant open TFA \"%s\"\n", target.file.c_str());
    (void)cif_clvol(volume);  // the run ends either way
    finish(kNoArea);
  }
  (void)cif_clostfa(c_tfa);  // closing changes nothing of the answer
  (void)cif_clvol(volume);
  finish(kProbeOk);
}

}  // namespace forgebench
