// Random bytes as a screen file: the reader must accept or report an error
// for every input, never crash, read or write outside a field, or hang.
// Scrolling windows get their file from the path itself (commas as line
// feeds) instead of the host's files; drawing goes to /dev/null.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "formpad/screen_file.h"
#include "formpad/terminal.h"

namespace {

bool file_from_path(const char* path, std::string& out) {
  if (*path == '\0') return false;
  out = path;
  for (char& c : out)
    if (c == ',') c = '\n';
  return true;
}

bool set_up() {
  formpad::term_out = std::fopen("/dev/null", "w");
  formpad::read_swin_file = file_from_path;
  return formpad::term_out != nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool ready = set_up();
  if (!ready || size == 0) return 0;
  std::string bytes(reinterpret_cast<const char*>(data), size);
  std::FILE* in = ::fmemopen(bytes.data(), bytes.size(), "r");
  if (in == nullptr) return 0;
  formpad::per_screen screen{};
  formpad::init_screen(screen, "fuzz.scr");
  (void)formpad::parse_screen(screen, in);
  std::fclose(in);
  formpad::free_gadgets(screen);
  formpad::free_screens();
  formpad::free_env_list();
  return 0;
}
