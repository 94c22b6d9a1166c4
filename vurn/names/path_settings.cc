/*
 * Fills one process-wide settings struct from the environment and hands out read access to it.
 * cif_init_paths replaces the fields in turn, while kwe_root and the KWE_ERRLOG lookup read the
 * environment afresh at each call, so they can differ from the stored values.
 */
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

std::string default_errlog_path(std::string_view kwe) { return std::string(kwe) + "/log/kwe_errlog"; }

std::string errlog_path(std::string_view kwe) { return env_setting("KWE_ERRLOG", default_errlog_path(kwe).c_str()); }

std::string errlog_path() { return errlog_path(g_settings.kwe); }

}  // namespace vurn

void cif_init_paths() noexcept {
  const auto setting = vurn::env_setting;
  vurn::PathSettings& s = vurn::g_settings;
  s.mokalpath = setting("MOKALPATH", vurn::kDefaultMokalpath);
  s.local = setting("LOCAL", "local");
  s.remote = setting("REMOTE", "mounted/remote");
  s.unmounted = setting("UNMOUNTED", "mountpoint");
  const char* extend = std::getenv("KWE_EXTEND");
  // Tested for null instead of going through env_setting, which would treat an empty KWE_EXTEND as
  // unset.
  s.extend_hook = extend != nullptr;
  s.extend_program = extend != nullptr ? extend : "";
  s.kwe = setting("KWE", vurn::kDefaultKwe);
}
