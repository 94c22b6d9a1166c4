/*
 * Carries out the requests of ScreenUi by handing them to the shared message, field and error
 * helpers, adding the rows, widths and limits that apply. Questions go on the bottom row with the
 * field right behind their text, and the row is cleared once an answer is in. Progress lines use
 * rows of their own, which are emptied when a new entry is shown.
 */
#include "tapeload/screens/screen_ui.h"

#include "tapeload/screens/error_window.h"
#include "tapeload/screens/fields.h"
#include "tapeload/screens/screen_text.h"
#include "tio/tio.h"
#include "vurn/host/sys_proc.h"

namespace tapeload {
namespace {

constexpr long kSettleUs = 1000000;
constexpr int kNameWidth = 9;
// The largest number that fits the seven columns of kSizeWidth.
constexpr int kSizeMax = 9999999;
constexpr int kSizeWidth = 7;

// The message on the bottom row and where a field behind it begins.
FieldPos prompt(const std::string& text) {
  show_line(kBottomRow, text);
  // One blank separates text and field: a 20 character text fills columns 0 to 19 and the field
  // begins at 21.
  return {kBottomRow, static_cast<int>(text.size()) + 1};
}

}  // namespace

void ScreenUi::status(const char* key, std::initializer_list<TextArg> args) { show_status(key, args); }

void ScreenUi::wait_key() { tape_wait_key(); }

void ScreenUi::settle() { vurn::sys_pause_us(kSettleUs); }

int ScreenUi::error(const char* key, const char* help, const TextArg& arg, int error_number, int mode) {
  return t_errwin(key, help, arg, error_number, mode);
}

void ScreenUi::host_error(const char* operation, const char* path) { t_perror(operation, path); }

std::string ScreenUi::text(const char* key, std::initializer_list<TextArg> args) { return message(key, args); }

std::string ScreenUi::ask_name() {
  const std::string name = read_text(prompt(message("NewName")), "", kNameWidth, "VurnNameHelp", true);
  show_line(kBottomRow, "");
  return name;
}

int ScreenUi::ask_size(int device, const std::string& volume, const std::string& name, int proposed) {
  const FieldPos at = prompt(message(
      "ResizeQuery", {TextArg::number(device), TextArg::text(volume), TextArg::text(name), TextArg::number(proposed)}));
  // The proposed size appears in the question and is also the field's starting value.
  const int size = read_number(at, proposed, 1, kSizeMax, kSizeWidth, "AskSizeHelp", true);
  show_line(kBottomRow, "");
  return size;
}

void ScreenUi::show_entry(const std::string& line) {
  (void)t_move(kEntryRow, kEntryCol);
  (void)t_clreol();
  (void)t_puts(line.c_str());
  // Emptied here so that a step this entry does not go through leaves no line of the previous
  // entry standing.
  for (const int row : {kSpoolRow, kTransferRow, kItemRow, kStepRow}) show_line(row, "");
}

void ScreenUi::show_progress(int row, const std::string& line) { show_line(row, line); }

void ScreenUi::show_report_line(const std::string& line) {
  show_line(kReportLineRow, line);
  (void)t_beep();
}

void ScreenUi::vurn_error(const TextArg& argument, int code) { t_cerror(argument, code); }

}  // namespace tapeload
