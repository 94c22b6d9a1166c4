// What the conversion of the selected entries shows its user and asks:
// besides the tape's windows (TapeUi), the questions at the bottom row (a
// new name, an element's size), the soft copy of the progress, the texts of
// the report, and the fatal window of a failed file access call. The
// screen gives the real one (screen_ui.h), tests give their own.
#pragma once

#include <initializer_list>
#include <string>

#include "tapeload/tape/tape_ui.h"

namespace tapeload {

class ConvertUi : public TapeUi {
 public:
  // The message text of `key` with its conversions filled.
  virtual std::string text(const char* key, std::initializer_list<TextArg> args = {}) = 0;
  // A new name for an element or volume, asked at the bottom row ("NewName",
  // a field of 9 characters); "" when none was typed.
  virtual std::string ask_name() = 0;
  // The size of an element, asked at the bottom row ("ResizeQuery" with the
  // device, volume, name and the proposed size): 1 to 9999999.
  virtual int ask_size(int device, const std::string& volume, const std::string& name, int proposed) = 0;
  // Soft copy: the entry being converted (row 6), a progress row (10-12,
  // 17), and a report line shown at row 22 with a beep.
  virtual void show_entry(const std::string& line) = 0;
  virtual void show_progress(int row, const std::string& line) = 0;
  virtual void show_report_line(const std::string& line) = 0;
  // The fatal window of a failed file access call of legacy function
  // `code`, with the call's status.
  [[noreturn]] virtual void vurn_error(const TextArg& argument, int code) = 0;
};

// Rows of the soft copy.
inline constexpr int kEntryRow = 6;
inline constexpr int kEntryCol = 7;
inline constexpr int kSpoolRow = 10;      // tracks read from the tape
inline constexpr int kTransferRow = 11;   // tracks converted
inline constexpr int kItemRow = 12;       // records, documents or programs written
inline constexpr int kStepRow = 17;       // what is being done
inline constexpr int kReportLineRow = 22;

}  // namespace tapeload
