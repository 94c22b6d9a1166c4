// The TapeUi of the running program: status lines on the bottom row, the
// key wait and the error windows of error_window.h.
#pragma once

#include "tapeload/tape_ui.h"

namespace tapeload {

class ScreenUi final : public TapeUi {
 public:
  void status(const char* key, std::initializer_list<TextArg> args) override;
  void wait_key() override;
  void settle() override;
  int error(const char* key, const char* help, const TextArg& arg, int error_number, int mode) override;
  [[noreturn]] void host_error(const char* operation, const char* path) override;
};

}  // namespace tapeload
