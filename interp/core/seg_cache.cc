// The segment cache: kCacheSlots slots of decoded code, filled by seg_load
// from the segment loader and dropped per program by seg_invalidate.
#include "interp/core/il_loop.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "interp/core/machine.h"
#include "interp/core/op_handlers.h"
#include "interp/core/runtime.h"
#include "interp/core/shutdown.h"
#include "interp/core/syserr.h"
#include "interp/core/vurn_adapter.h"

namespace interp::core {

namespace {

// Set while seg_load makes sure that program 0 of library 0 on volume 0 can
// be had: a failure then must not try again.
bool g_loading_program0 = false;

// The illegal opcode that fills the guard bytes behind a slot's code.
constexpr std::uint8_t kGuardOpcode = 0xFE;
static_assert(kCoreHandlers[kGuardOpcode] == &op_illegal && !kOpTable[kGuardOpcode].legal);

void slot_guard(SegSlot& s) {
  std::memset(s.code + kSegmentBytes, kGuardOpcode, kSlotGuardBytes);
  predecode(s.code, s.pre, kPreEntries, kSegmentBytes);
}

}  // namespace

bool seg_cache_alloc() {
  seg_cache_free();
  g_loop.slots = static_cast<SegSlot*>(std::calloc(kCacheSlots, sizeof(SegSlot)));
  if (g_loop.slots == nullptr) return false;
  // Every slot starts as the same empty segment: decoded once, copied.
  slot_guard(g_loop.slots[0]);
  for (int i = 1; i < kCacheSlots; ++i) g_loop.slots[i] = g_loop.slots[0];
  g_loop.current = &g_loop.slots[0];
  g_loop.pc = g_loop.current->code;
  g_loop.hits = g_loop.misses = 0;
  if (g_loop.loader == nullptr) g_loop.loader = &vurn_load_segment;
  return true;
}

void seg_cache_free() {
  std::free(g_loop.slots);
  g_loop.slots = nullptr;
  g_loop.current = nullptr;
  g_loop.pc = nullptr;
}

void set_segment_loader(SegmentLoader loader) { g_loop.loader = loader; }

void seg_load(int pvol, int lib, int prog, int seg) {
  SegSlot* const remembered = g_loop.current;
  SegSlot* const slots = g_loop.slots;
  SegSlot* found = nullptr;
  for (int i = 0; i < kCacheSlots; ++i) {
    SegSlot& s = slots[i];
    if (s.use == 0) continue;
    if (s.volume == pvol && s.library == lib && s.program == prog && s.segment == seg) {
      found = &s;
      break;
    }
    if (s.use > 1) --s.use;
  }
  if (found != nullptr) {
    ++g_loop.hits;
  } else {
    ++g_loop.misses;
    // Load into a side buffer first: a failed load leaves every slot intact.
    std::uint8_t code[kSegmentBytes];
    bool ok = g_loop.loader(pvol, lib, prog, seg, code);
    // A library that is there but cannot be read is damaged, not without
    // the program: said so, with its host path.
    std::string why, path;
    int damaged_vol = pvol, damaged_lib = lib;
    bool damaged = !ok && g_loop.loader == &vurn_load_segment && vurn_load_damage(&why, &path);
    if (!ok && lib == 63) {
      ok = g_loop.loader(0, 0, prog, seg, code);
      if (!ok && !damaged && g_loop.loader == &vurn_load_segment && vurn_load_damage(&why, &path)) {
        damaged = true;
        damaged_vol = damaged_lib = 0;
      }
    }
    if (!ok && damaged) {
      g_loop.current = remembered;
      syserr_note(vurn_host_path_note(path));
      char name[16];
      std::snprintf(name, sizeof name, "%02d-%02d", damaged_vol, damaged_lib);
      il_error(err::kLibraryDamaged, name, why.c_str());
    }
    if (!ok) {
      if (prog == 0) {
        if (g_loading_program0) {
          syserr(kModeReport, err::kNoSuchProgram, pvol, lib, prog, seg);
          shutdown_exit();
        }
        g_loading_program0 = true;
        seg_load(0, 0, 0, 0);
        g_loading_program0 = false;
      }
      g_loop.current = remembered;
      il_error(err::kNoSuchProgram, pvol, lib, prog, seg);
    }
    // The victim: cyclically from slot 0, the first free slot; every slot
    // in use that is passed over ages by one.
    for (int i = 0;; i = (i + 1) % kCacheSlots) {
      if (slots[i].use == 0) {
        found = &slots[i];
        break;
      }
      --slots[i].use;
    }
    std::memcpy(found->code, code, kSegmentBytes);
    predecode(found->code, found->pre, kPreEntries, kSegmentBytes);
    found->volume = pvol;
    found->library = lib;
    found->program = prog;
    found->segment = seg;
  }
  found->use = kUseFresh;
  g_loop.current = found;
  g_loop.pc = found->code;
  g_proc.start_failed = false;  // a program runs
  page().pvol = static_cast<std::uint8_t>(pvol);
  page().lib = static_cast<std::uint8_t>(lib);
  page().prog = static_cast<std::uint8_t>(prog);
  page().seg = static_cast<std::uint8_t>(seg);
}

void seg_invalidate(int pvol, int lib, int prog) {
  for (int i = 0; i < kCacheSlots; ++i) {
    SegSlot& s = g_loop.slots[i];
    if (s.use != 0 && s.volume == pvol && s.library == lib && s.program == prog) s.use = 0;
  }
  bool in_use = page().pvol == pvol && page().lib == lib && page().prog == prog;
  for (int i = 0; i < g_machine.gsp && !in_use; ++i) {
    const std::uint8_t* e = g_machine.gosub[i];
    in_use = e[0] == pvol && (e[1] & 0x7F) == lib && e[2] == prog;
  }
  if (!in_use) return;
  g_machine.gsp = 0;
  request_terminate();
}

}  // namespace interp::core
