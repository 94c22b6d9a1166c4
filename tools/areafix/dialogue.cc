#include "tools/areafix/dialogue.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "tio/mask_records.h"
#include "tio/tio.h"
#include "tools/areafix/area_repair.h"
#include "vurn/client/cif_stubs.h"
#include "vurn/l_vurnif.h"

// ESC and ^X leave a question through longjmp (the toolkit's levels), past
// the frames between the question and the level. So the frames that ask
// hold nothing that needs destroying, and what the dialogue must keep lives
// in `g` below, never in locals changed after a setjmp.

namespace areafix {
namespace {

constexpr const char* kMask = "AREAFIXM";
constexpr int kIndexChannel = 10;
constexpr int kNameWidth = 8;      // area and volume fields
constexpr int kDeviceWidth = 2;
constexpr int kDeviceMax = 31;
constexpr int kAnyDevice = 255;    // opvol: the first device holding the volume
constexpr int kFailuresMax = 5;    // look-up failures a pass survives
constexpr int kNewNameWidth = 20;  // a text file name
constexpr int kTypeMax = 99;
constexpr int kTypeWidth = 2;
constexpr int kNotFound = 2;       // findtfile: no document of that name

// Where the dialogue writes, below the mask.
constexpr int kOrphanRow = 10;
constexpr int kOrphanPathRow = 12;
constexpr int kFailureRow = 14;    // + the failure's count
constexpr int kOrphanActionRow = 14;
constexpr int kNewNameRow = 16;
constexpr int kNewTypeRow = 18;
constexpr int kErrorRow = 20;
constexpr int kDoneRow = 22;
constexpr int kIndent = 5;

struct Dialogue {
  char area[kNameWidth + 1] = {};    // the last answers, the next defaults
  char volume[kNameWidth + 1] = {};
  int device = -1;                   // -1 while unknown
  int vol = -1;                      // local volume number once opened
  int tfa = -1;                      // open area, -1 none
  bool index_open = false;           // the area's index on kIndexChannel
  int failures = 0;                  // look-up failures of the current pass
  char dir[kElempathBufferSize] = {};  // the area's host directory (pass 2)
  std::vector<Orphan> orphans;
  std::size_t orphan = 0;            // the one asked about
};
Dialogue g;

// A message text; "" when the message file has none.
struct Text {
  char text[tio::kMessageMax + 1] = {};
  explicit Text(const char* key) { (void)t_message(text, sizeof text, key); }
  const char* c_str() const { return text; }
};

void show_at(int row, int col, const char* text) {
  (void)t_move(row, col);
  (void)t_clreol();
  (void)t_puts(text);
}

// The terminal gives no more keys: the dialogue ends as by ESC.
[[noreturn]] void input_lost() { std::longjmp(t_state.esc.jump, 1); }

void close_area() {
  if (g.index_open) (void)cif_close(kIndexChannel);  // nothing depends on it any more
  g.index_open = false;
  if (g.tfa >= 0) (void)cif_clostfa(g.tfa);
  g.tfa = -1;
}

void show_fields() {
  (void)t_mask(kMask, 0);
  (void)t_home();
  (void)t_nextfield();
  (void)t_puts(g.area);
  (void)t_nextfield();
  (void)t_puts(g.volume);
  (void)t_nextfield();
  if (g.device >= 0) (void)t_putnum(g.device, kDeviceWidth);
}

// Reads a name field until it is not empty; the last answer is the default.
void read_name(char (&answer)[kNameWidth + 1], const char* help) {
  int row = 0, col = 0;
  (void)t_getyx(&row, &col);
  for (;;) {
    char typed[kNameWidth + 1];
    (void)t_move(row, col);
    if (t_getstr(answer, typed, sizeof typed, kNameWidth, help, 1) != 0) input_lost();
    if (typed[0] != '\0') {
      std::memcpy(answer, typed, sizeof answer);
      return;
    }
    (void)t_beep();
  }
}

bool open_area() {
  if (cif_opvol(g.device < 0 ? kAnyDevice : g.device, g.volume) != 1) return false;
  g.vol = c_vol;
  if (g.device < 0) {
    // systvol answers with the volume's device in c_vol.
    if (cif_systvol(g.vol) == 1) g.device = c_vol;
    c_vol = g.vol;
    show_fields();
  }
  if (cif_opentfa(g.vol, g.area) != 1) return false;
  g.tfa = c_tfa;
  if (cif_doptfa(kIndexChannel, g.tfa) != 1) return false;
  g.index_open = true;
  return true;
}

// The area question: asked until an area opens; ^X asks it afresh.
void ask_area() {
  (void)setjmp(t_state.ctrl_x.jump);
  t_state.ctrl_x.enabled = 1;
  for (;;) {
    close_area();
    (void)t_mask(kMask, 0);
    (void)t_home();
    (void)t_nextfield();
    read_name(g.area, "EnterTfaName");
    (void)t_nextfield();
    read_name(g.volume, "EnterVolName");
    (void)t_nextfield();
    const int number = t_getnum(0, kDeviceMax, kDeviceWidth, "EnterDevNum", 0);
    const bool any = t_state.status == 1;
    g.device = any ? -1 : number;
    if ((any || number >= 0) && open_area()) break;
    (void)t_beep();
  }
  t_state.ctrl_x.enabled = 0;
}

// The index entry after record `rec` (0: the first): 1 with its name, 0 at
// the end of the index, -1 when the index cannot be read.
int next_entry(int& rec, char (&name)[kNewNameWidth + 1]) {
  char record[16];
  if (cif_rdkeytfadir(kIndexChannel, rec, "", record) != 1) return c_status == 2 || c_status == 4 ? 0 : -1;
  rec = c_rec;
  std::memset(name, 0, sizeof name);
  std::memcpy(name, c_key, strnlen(c_key, kNewNameWidth));
  return 1;
}

// Counts and shows a failed look-up; false once the pass must stop.
bool count_failure(const char* name) {
  ++g.failures;
  const Text text(g.failures > kFailuresMax ? "AFXCorruptTFADir" : "AFXCantFindFile");
  char line[tio::kMessageMax + 64];
  std::snprintf(line, sizeof line, "%s %s, %d, %d", text.c_str(), name, c_status, c_errcode);
  show_at(kFailureRow + g.failures, kIndent, line);
  return g.failures <= kFailuresMax;
}

// A failed host call on `path`, shown for a while.
void show_host_failure(const char* key, const char* path, int error, unsigned wait_s) {
  const Text text(key);
  char line[tio::kMessageMax + kElempathBufferSize + 32];
  std::snprintf(line, sizeof line, "%s %s, %d", text.c_str(), path, error);
  show_at(kErrorRow, 0, line);
  ::sleep(wait_s);
}

// Pass 1; false when look-ups failed too often (pass 2 is then skipped).
bool pass_missing_files() {
  g.failures = 0;
  int rec = 0;
  for (;;) {
    char name[kNewNameWidth + 1];
    const int got = next_entry(rec, name);
    if (got == 0) return true;
    if (got < 0) {
      g.failures = kFailuresMax;
      (void)count_failure("");
      return false;
    }
    char path[kElempathBufferSize];
    if (cif_findtfile(g.tfa, name, path, nullptr, nullptr) != 1) {
      if (!count_failure(name)) return false;
      continue;
    }
    if (create_missing_file(path)) continue;
    if (errno != EEXIST)
      show_host_failure("AFXCantCreate", path, errno, 1);
    else if (!usable_document(path))
      show_host_failure("AFXLeftAlone", path, errno, 1);
  }
}

void adopt(const Orphan& orphan) {
  char name[kNewNameWidth + 1];
  for (;;) {
    show_at(kNewNameRow, kIndent, Text("AFXNewName").c_str());
    if (t_getstr("", name, sizeof name, kNewNameWidth, "NewTFName", 0) != 0) input_lost();
    if (name[0] != '\0' && cif_findtfile(g.tfa, name, nullptr, nullptr, nullptr) != 1 && c_status == kNotFound)
      break;
    (void)t_beep();
  }
  int type = -1;
  while (type < 0) {
    show_at(kNewTypeRow, kIndent, Text("AFXNewType").c_str());
    type = t_getnum(0, kTypeMax, kTypeWidth, "NewTFName", 0);
    if (type < 0) (void)t_beep();
  }
  // No key is read from here on: nothing jumps past this frame.
  std::string aside;
  const AdoptResult result = adopt_orphan(orphan, g.dir, g.tfa, type, name, aside);
  if (result != AdoptResult::kAdopted)
    show_host_failure("AFXErrCreatTF", aside.empty() ? orphan.path.c_str() : aside.c_str(), errno, 2);
}

// The orphan question for g.orphans[g.orphan]; ^X asks it afresh.
void ask_orphan() {
  const Orphan& orphan = g.orphans[g.orphan];
  if (!orphan.usable) {
    show_host_failure("AFXLeftAlone", orphan.path.c_str(), EPERM, 1);
    return;
  }
  (void)setjmp(t_state.ctrl_x.jump);
  t_state.ctrl_x.enabled = 1;
  for (;;) {
    show_fields();
    show_at(kOrphanRow, 0, Text("AFXFoundOrphan").c_str());
    show_at(kOrphanPathRow, kIndent, orphan.path.c_str());
    show_at(kOrphanActionRow, kIndent, Text("AFXDeleteAddIgnore").c_str());
    char answer[2];
    if (t_getstr("I", answer, sizeof answer, 1, "OrphanAction", 1) != 0) input_lost();
    const int choice = std::tolower(static_cast<unsigned char>(answer[0]));
    if (choice == 'i') break;
    if (choice == 'd') {
      if (!delete_orphan(orphan)) show_host_failure("", orphan.path.c_str(), errno, 1);
      break;
    }
    if (choice == 'a') {
      adopt(orphan);
      break;
    }
    (void)t_beep();
  }
  t_state.ctrl_x.enabled = 0;
}

// Pass 2.
void pass_orphans() {
  g.orphans.clear();
  if (cif_elempath(0, kIndexChannel, g.dir) != 1) {
    char line[tio::kMessageMax + 32];
    std::snprintf(line, sizeof line, "%s %s", Text("AFXCantMakeName").c_str(), g.area);
    show_at(kErrorRow, 0, line);
    return;
  }
  try {
    if (!list_regular_files(g.dir, g.orphans)) {
      show_host_failure("AFXCantOpenDir", g.dir, errno, 1);
      return;
    }
  } catch (const std::bad_alloc&) {
    show_host_failure("AFXErrMalloc", g.dir, ENOMEM, 1);
    return;
  }
  g.failures = 0;
  int rec = 0;
  for (;;) {
    char name[kNewNameWidth + 1];
    const int got = next_entry(rec, name);
    if (got == 0) break;
    if (got < 0) {
      g.failures = kFailuresMax;
      (void)count_failure("");
      return;
    }
    char path[kElempathBufferSize];
    if (cif_findtfile(g.tfa, name, path, nullptr, nullptr) != 1) {
      if (!count_failure(name)) return;
      continue;
    }
    forget_indexed(g.orphans, path);
  }
  for (g.orphan = 0; g.orphan < g.orphans.size(); ++g.orphan) ask_orphan();
}

// The final screen: Enter ends, ^X asks for another area (true).
bool another_area() {
  if (setjmp(t_state.ctrl_x.jump) != 0) {
    t_state.ctrl_x.enabled = 0;
    return true;
  }
  t_state.ctrl_x.enabled = 1;
  show_at(kDoneRow, 0, "*** DONE ***");
  (void)t_getnum(0, 9, 1, nullptr, 0);
  t_state.ctrl_x.enabled = 0;
  return false;
}

}  // namespace

void run_dialogue() {
  if (setjmp(t_state.esc.jump) != 0) {
    t_state.esc.enabled = 0;
    t_state.ctrl_x.enabled = 0;
    close_area();
    return;
  }
  t_state.esc.enabled = 1;
  do {
    ask_area();
    if (pass_missing_files()) pass_orphans();
  } while (another_area());
  t_state.esc.enabled = 0;
  close_area();
}

}  // namespace areafix
