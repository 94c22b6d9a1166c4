// Where the data tree and the installation are, and the labels of volume
// kinds in directory listings: read from the environment at every logon
// (each value is the variable, or its default when unset or empty).
#pragma once

#include <string>
#include <string_view>

namespace vurn {

inline constexpr const char* kDefaultMokalpath = "/pelvorn/data";
inline constexpr const char* kDefaultKwe = "/pelvorn";

struct PathSettings {
  std::string mokalpath = kDefaultMokalpath;  // MOKALPATH: root of the data tree
  std::string local = "local";              // LOCAL: an ordinary volume
  std::string remote = "mounted/remote";    // REMOTE: a volume that is a mount point
  std::string unmounted = "mountpoint";     // UNMOUNTED: a mount point with nothing on it
  bool extend_hook = false;                 // KWE_EXTEND set, even empty: files grow by themselves
  std::string extend_program;               // KWE_EXTEND's value: the hook run at a first growth
  std::string kwe = kDefaultKwe;            // KWE: installation root
};

// The value of an environment variable, or fallback when it is unset or
// empty.
std::string env_setting(const char* variable, const char* fallback);

// The settings of the last logon (the defaults before one).
const PathSettings& path_settings();

// The installation's root as the environment names it now, logged on or
// not: KWE, or kDefaultKwe when it is unset or empty.
std::string kwe_root();

// The installation's default error log: "log/kwe_errlog" under the root
// `kwe`.
std::string default_errlog_path(std::string_view kwe);
// The installation's error log: KWE_ERRLOG, or the default log under the
// root `kwe`.
std::string errlog_path(std::string_view kwe);
// The error log under the KWE root of the last logon.
std::string errlog_path();

}  // namespace vurn

// Reads the settings in the order MOKALPATH, LOCAL, REMOTE, UNMOUNTED,
// KWE_EXTEND, KWE. Called by cif_init.
void cif_init_paths() noexcept;
