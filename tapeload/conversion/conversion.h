// The state of one conversion of selected entries, shared by the element
// transfers: the user's options, the screen (or a test's stand-in), the
// report, the spool, and whether errors occurred; and the outcome of one
// step of a transfer.
#pragma once

#include <string>

#include "tapeload/screens/app.h"
#include "tapeload/conversion/convert_ui.h"
#include "tapeload/legacy/legacy_calls.h"
#include "tapeload/conversion/report.h"
#include "tapeload/conversion/spool.h"

namespace tapeload {

// The outcome of one step of a transfer: done, a failed library call (its
// legacy function code and c_status), or a corrupt element.
struct Step {
  enum class Kind { kOk, kFailed, kCorrupt };
  Kind kind = Kind::kOk;
  int code = 0;
  int status = 0;

  static Step ok() { return {}; }
  static Step corrupt() { return {Kind::kCorrupt, 0, 0}; }
  // The call failed just now: its c_status is taken.
  static Step failed(LibCall call);
  bool is_ok() const { return kind == Kind::kOk; }
};

struct Conversion {
  // All outlive the conversion.
  ConvertUi& ui;
  const Options& options;
  Report& report;
  Spool& spool;
  bool errors = false;

  // A line of the report (with its line end), shown at row 22 with a beep
  // when soft copy is on and `show`.
  void report_line(const std::string& line, bool show = true);
  // A soft-copy progress row.
  void progress(int row, const char* key, std::initializer_list<TextArg> args);
  // " %d:%s:%s %s": an entry not transferred, with the text of `key`.
  void not_transferred(int device, const std::string& volume, const std::string& name, const char* key);
  // "TransferError1" (a failed call: its function name and status) or
  // "TransferError2" (a corrupt element); the run has errors.
  void failed(int device, const std::string& volume, const std::string& name, const Step& step);
};

// The library reports success of `call` with `result` 1; else the failure.
inline Step check(int result, LibCall call) { return result == 1 ? Step::ok() : Step::failed(call); }

// An element open and protected on an FCB channel while it is written;
// unprotected and closed however the writing ends.
class ProtectedChannel {
 public:
  explicit ProtectedChannel(int chan) : chan_(chan) {}
  ~ProtectedChannel();
  ProtectedChannel(const ProtectedChannel&) = delete;
  ProtectedChannel& operator=(const ProtectedChannel&) = delete;

  // After the call that opened the channel (its result and which it was):
  // protects the element.
  Step opened(int result, LibCall call);
  // After opened: the element's tracks are kept in memory and written
  // whole when it is closed. Only for an element nobody may use before it
  // is complete (a conversion killed before the close leaves it as it was
  // made, one killed during the close partly written: as a killed
  // record-by-record conversion would), made formatted and not written
  // since (its formatting is not read back).
  Step hold_until_closed();
  // Unprotects and closes; the first failure.
  Step close();
  int chan() const { return chan_; }

 private:
  int chan_;
  bool open_ = false;
  int lockref_ = -1;
};

// The FCB channel and the text channel an element is written on.
inline constexpr int kWriteChannel = 5;
// The channel of an element being replaced, open and protected until its
// new copy takes its place, and of the volume listing.
inline constexpr int kOldChannel = 6;

}  // namespace tapeload
