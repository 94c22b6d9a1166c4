#include "vurn/names/path_settings.h"

#include <cstdlib>

namespace vurn {
namespace {

PathSettings g_settings;

}  // namespace

std::string env_setting(const char* variable, const char* fallback) {
  const char* value = std::getenv(variable);
  return value != nullptr && *value != '\0' ? std::string(value) : std::string(fallback);
}

const PathSettings& path_settings() { return g_settings; }

std::string kwe_root() { return env_setting("KWE", kDefaultKwe); }

std::string errlog_path() {
  const char* env = std::getenv("KWE_ERRLOG");
  if (env != nullptr && *env != '\0') return env;
  return g_settings.kwe + "/log/kwe_errlog";
}

}  // namespace vurn

void cif_init_paths() noexcept {
  const auto setting = vurn::env_setting;
  vurn::PathSettings& s = vurn::g_settings;
  s.mokalpath = setting("MOKALPATH", vurn::kDefaultMokalpath);
  s.local = setting("LOCAL", "local");
  s.remote = setting("REMOTE", "mounted/remote");
  s.unmounted = setting("UNMOUNTED", "mountpoint");
  const char* extend = std::getenv("KWE_EXTEND");
  s.extend_hook = extend != nullptr;
  s.extend_program = extend != nullptr ? extend : "";
  s.kwe = setting("KWE", vurn::kDefaultKwe);
}
