// The state of one run of tapeload: the tape, the archive's catalogue, the
// conversion options and whether the main menu is up (a fatal error before
// it ends the program, one after it returns there).
#pragma once

#include <string>

#include "tapeload/tape/archive.h"
#include "tapeload/screens/screen_ui.h"
#include "tapeload/tape/tape_access.h"
#include "tapeload/tape/tape_format.h"

namespace tapeload {

// Answers of the option screen, kept from one conversion to the next.
struct Options {
  bool report = true;              // a report file is written
  bool targets = false;            // target volume and device set
  TapeName target_volume = {};
  int target_volume_device = 0;    // the device the target volume is on
  int target_device = 0;
  int duplicates = 1;              // 1 replace, 2 skip, 3 ask
  int invalid_names = 3;           // 1 replace characters, 2 skip, 3 ask
  int corrupt = 3;                 // 1 raw copy, 2 decline, 3 ask
  bool resize = false;
  bool hard_copy = false;
  bool soft_copy = false;
  std::string spool_name;          // default: a unique name in the KWE root's tmp
  int spool_size = 0;              // in tracks
};

inline constexpr int kSpoolNameWidth = 35;
inline constexpr int kSpoolSizeMax = 9999999;
inline constexpr int kSpoolSizeWidth = 7;

struct App {
  ScreenUi ui;
  Tape tape{ui};
  Archive archive;
  Options options;
  int drive = 0;
  bool menu_active = false;
};

}  // namespace tapeload
