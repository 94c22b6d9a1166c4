// The ConvertUi of the running program: status lines on the bottom row, the
// key wait, the error windows of error_window.h, the questions of the
// conversion at the bottom row and its soft copy on the screen.
#pragma once

#include "tapeload/conversion/convert_ui.h"

namespace tapeload {

class ScreenUi final : public ConvertUi {
 public:
  void status(const char* key, std::initializer_list<TextArg> args) override;
  void wait_key() override;
  void settle() override;
  int error(const char* key, const char* help, const TextArg& arg, int error_number, int mode) override;
  [[noreturn]] void host_error(const char* operation, const char* path) override;

  std::string text(const char* key, std::initializer_list<TextArg> args) override;
  std::string ask_name() override;
  int ask_size(int device, const std::string& volume, const std::string& name, int proposed) override;
  void show_entry(const std::string& line) override;
  void show_progress(int row, const std::string& line) override;
  void show_report_line(const std::string& line) override;
  [[noreturn]] void vurn_error(const TextArg& argument, int code) override;
};

}  // namespace tapeload
