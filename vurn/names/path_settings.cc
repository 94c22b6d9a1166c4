#include "vurn/names/path_settings.h"

#include <cstdlib>

namespace vurn {
namespace {

PathSettings g_settings;

std::string setting(const char* variable, const char* fallback) {
  const char* value = std::getenv(variable);
  return value != nullptr && *value != '\0' ? std::string(value) : std::string(fallback);
}

}  // namespace

const PathSettings& path_settings() { return g_settings; }

}  // namespace vurn

void cif_init_paths() noexcept {
  using vurn::setting;
  vurn::PathSettings& s = vurn::g_settings;
  s.mokalpath = setting("MOKALPATH", "/pelvorn/data");
  s.local = setting("LOCAL", "local");
  s.remote = setting("REMOTE", "mounted/remote");
  s.unmounted = setting("UNMOUNTED", "mountpoint");
  const char* extend = std::getenv("KWE_EXTEND");
  s.extend_hook = extend != nullptr;
  s.extend_program = extend != nullptr ? extend : "";
  s.kwe = setting("KWE", "/pelvorn");
}
