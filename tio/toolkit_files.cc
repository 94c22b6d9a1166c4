// Opening the masks, help and message files from "device:volume:file"
// names, with the defaults and the language suffix of help and messages.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tio/mask_records.h"
#include "tio/tio.h"
#include "vurn/l_vurncmd.h"
#include "vurn/l_vurnif.h"

namespace {

struct FileSpec {
  int device = 0;
  char volume[32] = {};
  char file[32] = {};
};

// Copies text[0, length) into a field with room for it and a NUL.
bool set_field(char (&field)[32], const char* text, std::size_t length) {
  if (length == 0 || length >= sizeof field) return false;
  std::memcpy(field, text, length);
  field[length] = '\0';
  return true;
}

// Splits "device:volume:file"; null or empty takes the defaults. The
// suffix goes behind the file name.
bool parse_spec(const char* spec, const char* default_file, const char* suffix, FileSpec* out) {
  using namespace tio;
  if (spec == nullptr || *spec == '\0') {
    out->device = kDefaultDevice;
    (void)set_field(out->volume, kDefaultVolume, std::strlen(kDefaultVolume));
    (void)set_field(out->file, default_file, std::strlen(default_file));
  } else {
    const char* first = std::strchr(spec, kFileSpecSeparator);
    const char* second = first != nullptr ? std::strchr(first + 1, kFileSpecSeparator) : nullptr;
    if (first == nullptr || second == nullptr || first == spec) return false;
    char* end = nullptr;
    const long device = std::strtol(spec, &end, 10);
    if (end != first || device < 0 || device > 255) return false;
    out->device = static_cast<int>(device);
    if (!set_field(out->volume, first + 1, static_cast<std::size_t>(second - first - 1)) ||
        !set_field(out->file, second + 1, std::strlen(second + 1)))
      return false;
  }
  const std::size_t used = std::strlen(out->file);
  const int n = std::snprintf(out->file + used, sizeof out->file - used, "%s", suffix);
  return n >= 0 && static_cast<std::size_t>(n) < sizeof out->file - used;
}

bool open_file(int slot, const char* spec, const char* default_file, const char* suffix) {
  FileSpec fs;
  if (!parse_spec(spec, default_file, suffix, &fs)) return false;
  (void)c_close(slot);  // a slot left open by an earlier call is reopened
  return c_opdev(fs.device) == 1 && c_opvol(fs.device, fs.volume) == 1 &&
         c_opdata(slot, fs.file) == 1;
}

}  // namespace

int t_openfiles(int language, const char* masks, const char* help, const char* messages) noexcept {
  using namespace tio;
  t_state.status = 0;
  t_state.language = language;
  char suffix[16];
  std::snprintf(suffix, sizeof suffix, ".%d", language);
  if (!open_file(2, masks, kDefaultMaskFile, "")) return 202;
  if (!open_file(3, help, kDefaultHelpFile, suffix)) return 203;
  if (!open_file(4, messages, kDefaultMessageFile, suffix)) return 204;
  return 0;
}
