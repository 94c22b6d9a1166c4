/*
 * Forwards the TapeUi calls to the status line, the key wait and the error windows. It holds no
 * state and catches nothing, so a LevelJump thrown below passes straight through to the
 * conversion.
 */
#include "tapeload/screen_ui.h"

#include "tapeload/error_window.h"
#include "tapeload/screen_text.h"
#include "vurn/host/sys_proc.h"

namespace tapeload {
namespace {

// One second, in microseconds.
constexpr long kSettleUs = 1000000;

}  // namespace

void ScreenUi::status(const char* key, std::initializer_list<TextArg> args) { show_status(key, args); }

void ScreenUi::wait_key() { tape_wait_key(); }

void ScreenUi::settle() { vurn::sys_pause_us(kSettleUs); }

int ScreenUi::error(const char* key, const char* help, const TextArg& arg, int error_number, int mode) {
  return t_errwin(key, help, arg, error_number, mode);
}

void ScreenUi::host_error(const char* operation, const char* path) { t_perror(operation, path); }

}  // namespace tapeload
