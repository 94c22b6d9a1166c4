// Random printers-file lines: every field of the entry stays inside its
// room and NUL-terminated, the type is one the file knows, and a line is
// never taken for a printer whose command or device was cut short.
//
// Input: the bytes of a printers file; each line is parsed on its own.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "interp/devices/printers_file.h"

namespace dev = interp::devices;

namespace {

std::size_t bounded_length(const char* field, std::size_t room) {
  const void* end = std::memchr(field, 0, room + 1);
  if (end == nullptr) std::abort();  // no terminating NUL inside the field
  return static_cast<std::size_t>(static_cast<const char*>(end) - field);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    dev::PrinterEntry e;
    std::memset(&e, 0x5A, sizeof e);
    if (dev::parse_printer_line(line, &e) != dev::PrinterLine::kEntry) continue;
    if (std::strchr("DdFfSi", e.type) == nullptr || e.type == 0) std::abort();
    if (e.number < 0 || e.number > 9999) std::abort();
    const std::size_t target = bounded_length(e.target, dev::kPrinterTargetMax);
    (void)bounded_length(e.settings, dev::kPrinterSettingsMax);
    (void)bounded_length(e.prompt, dev::kPrinterPromptMax);
    if (target == 0) std::abort();
    // The target is a run of the line's own bytes.
    if (line.find(std::string_view(e.target, target)) == std::string_view::npos) std::abort();
  }
  return 0;
}
