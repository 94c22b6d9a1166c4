// dmokal: list a program of a library as statements.
#include "interp/monitor/listing_mode.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "interp/monitor/lister.h"
#include "vurn/client/installation.h"
#include "vurn/l_vurncmd.h"
#include "vurn/l_vurnif.h"

namespace interp::monitor {
namespace {

// A whole option value in base 10 or 16 within [low, high].
bool parse_value(const char* text, int base, long low, long high, int* out) {
  // strtol reports overflow only through errno and leaves it alone on success, so a stale value
  // would reject a good number.
  errno = 0;
  char* end = nullptr;
  const long v = std::strtol(text, &end, base);
  // An empty text leaves end at text, and trailing characters leave *end nonzero: "1F" gives 31 in
  // base 16 but fails in base 10, where parsing stops at the F. *out is written only on success,
  // so a rejected option keeps its default.
  if (errno != 0 || end == text || *end != 0 || v < low || v > high) return false;
  *out = static_cast<int>(v);
  return true;
}

int usage(const char* name) {
  std::fprintf(stderr, "USAGE: %s -d dev# -v VOLNAME -l lib# -p prog# -s seg# -b byte#\n ", name);
  return 1;
}

// The segment number travels through the global c_seg, not as an argument. list_program calls this
// for the first segment, and the lister calls it through `load` for the following ones.
bool load_segment(int segment, SegmentCode& code) {
  c_seg = segment;
  return c_ldilseg(reinterpret_cast<char*>(code.data())) != 0;
}

// Logged on: everything after the logon, so that every path logs off.
int list_program(int device, const char* volume, int library, int program, int segment,
                 int byte, bool single) {
  c_vol = 0;
  if (volume != nullptr && c_opvol(device, volume) == 0) {
    std::printf("Unable to open VOLUME %d:%s\n", device, volume);
    return 1;
  }
  // c_valprog takes no program argument here, so the library and program are set in the globals
  // before it is called.
  c_lib = library;
  c_prog = program;
  if (c_valprog(nullptr) == 0) {
    std::printf("Could not determine program length");
    return 1;
  }
  // Sizes of 128 sectors and more come back with the sign of their byte.
  const int segments = c_numsecs < 0 ? c_numsecs + 256 : c_numsecs;

  Lister l;
  l.segment = segment;
  l.pos = byte;
  l.program = program;
  l.single = single;
  // Counts the current segment: with 5 segments, starting at 2 leaves 3 (2, 3 and 4). A start at
  // or past the end still gives 1.
  l.segments_left = segments > segment ? segments - segment : 1;
  l.load = load_segment;
  if (!load_segment(segment, l.code)) {
    std::printf("Could not load segment %d\n", segment);
    return 2;
  }
  if (!single) std::fputs("\n", stdout);
  const ListEnd end = dec_list(l);
  if (single) std::printf("%s\n", l.line.c_str());
  else std::fputs("\n", stdout);
  switch (end) {
    case ListEnd::kEnd: return 0;
    case ListEnd::kLoadFailed: return 2;
    // In single mode an unknown opcode still counts as success, as the line buffer has been
    // printed either way.
    case ListEnd::kUnknown: return single ? 0 : 3;
    case ListEnd::kCutShort: return 4;
  }
  return 0;
}

}  // namespace

int listing_main(int argc, char** argv) {
  int device = -1, library = 0, program = 0, segment = 0, byte = 0;
  const char* volume = nullptr;
  bool single = false;
  int c;
  opterr = 0;  // the usage says what is wrong
  while ((c = ::getopt(argc, argv, "v:l:p:s:b:d:")) != -1) {
    bool ok = true;
    switch (c) {
      case 'd': ok = parse_value(optarg, 10, -1, 31, &device); break;
      case 'v': volume = optarg; break;
      case 'l': ok = parse_value(optarg, 10, 0, 63, &library); break;
      case 'p': ok = parse_value(optarg, 10, 0, 255, &program); break;
      case 's': ok = parse_value(optarg, 16, 0, 255, &segment); break;
      case 'b':
        ok = parse_value(optarg, 16, 0, 255, &byte);
        // The presence of -b selects single mode, not its value, so "-b 0" lists just the
        // statement at offset 0.
        single = true;
        break;
      default: ok = false; break;
    }
    if (!ok) return usage(argv[0]);
  }
  if (optind < argc) return usage(argv[0]);

  // A failed c_init returns without c_finish; past this point every outcome goes through it.
  if (c_init(0) == 0) {
    std::printf("unable to initialize vurn\n");
    std::fflush(stdout);
    vurn::report_installation("dmokal", c_errcode, c_io_errcode);
    return 1;
  }
  const int status = list_program(device, volume, library, program, segment, byte, single);
  std::fflush(stdout);
  c_finish();
  return status;
}

}  // namespace interp::monitor
