// keyfilemint d:vvv:eee: kspt keylen extent: creates an empty keyed data
// file (element type 2) of `extent` tracks with `kspt` index sectors per
// track and keys of `keylen` characters.
#include <cstdio>

#include "tools/forgebench/forge_run.h"
#include "tools/forgebench/tools.h"
#include "vurn/l_vurncmd.h"
#include "vurn/l_vurnif.h"

namespace forgebench {
namespace {

constexpr int kDataFileType = 2;
// An index slot holds the key and three bytes of its own.
constexpr int kSlotOverhead = 3;

}  // namespace

int run_keyfilemint(int argc, char** argv) {
  const int kspt = argc >= 5 ? decimal_number(argv[2], 255) : -1;
  const int key_length = argc >= 5 ? decimal_number(argv[3], 255 - kSlotOverhead) : -1;
  const int extent = argc >= 5 ? decimal_number(argv[4], 65535) : -1;
  if (kspt < 0 || key_length < 0 || extent < 0) {
    std::printf("usage : %s d:vvv:eee: kspt keylen extent\n", argv[0]);
    return 1;
  }
  const Target target = split_target(argv[1]);
  log_on();
  open_device_and_volume(target);
  const unsigned char control[3] = {static_cast<unsigned char>(kspt),
                                    static_cast<unsigned char>(key_length + kSlotOverhead),
                                    static_cast<unsigned char>(key_length)};
  const bool made = c_createl1(target.file.c_str(), kDataFileType, extent, control) == 1;
  const int status = c_status;
  (void)c_clvol();  // the file is made or not either way
  std::printf("Done [%d]\n", status);
  finish(made ? 0 : failure_status(status));
}

}  // namespace forgebench
