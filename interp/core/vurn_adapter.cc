// The core's calls into the file access library, kept in one place.
#include "interp/core/vurn_adapter.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "interp/core/syserr.h"
#include "vurn/client/installation.h"
#include "vurn/paths/host_paths.h"
#include "vurn/l_vurncmd.h"
#include "vurn/l_vurnerr.h"
#include "vurn/l_vurnif.h"
#include "vurn/l_vurnpkt.h"
#include "vurn/names/names.h"
#include "vurn/names/path_settings.h"

namespace interp::core {

namespace {

// The last failed segment load.
struct LoadFailure {
  int pvol, lib;
  int status, errcode, io_errcode;
};
LoadFailure g_load_failure{};

// MOKALPATH, or the library's default when it is unset or empty.
std::string data_root(bool* from_variable) {
  const char* v = std::getenv("MOKALPATH");
  *from_variable = v != nullptr && *v != 0;
  return *from_variable ? std::string(v) : vurn::PathSettings{}.mokalpath;
}

}  // namespace

std::string vurn_host_path_note(const std::string& host_path) {
  bool set = false;
  const std::string root = data_root(&set);
  return host_path + (set ? " (MOKALPATH=" + root + ")" : " (MOKALPATH not set: the default)");
}

std::string vurn_data_tree_path(const std::string& below) {
  bool set = false;
  const std::string root = data_root(&set);
  return below.empty() ? root : root + "/" + below;
}

std::string vurn_data_tree_note(const std::string& below) {
  bool set = false;
  const std::string root = data_root(&set);
  return vurn_host_path_note(below.empty() ? root : root + "/" + below);
}

std::string vurn_host_name(const char* name) {
  char host[64];
  if (!vurn::name_to_hostname(name, host)) return name;
  return host;
}

std::string vurn_library_file_fault(const std::string& host_path) {
  struct stat st {};
  if (::stat(host_path.c_str(), &st) != 0) return errno == ENOENT ? "" : std::strerror(errno);
  if (!S_ISREG(st.st_mode)) return "not a file";
  if (::access(host_path.c_str(), R_OK | W_OK) != 0) return std::strerror(errno);
  return "cut short or not a program library";
}

std::string vurn_logon_note(int errcode, int io_errcode) {
  std::string text = vurn::installation_report(errcode, io_errcode);
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

bool vurn_load_damage(std::string* why, std::string* host_path) {
  const LoadFailure& f = g_load_failure;
  if (f.status == kPkVurnError) {
    if (f.errcode == VE_NO_PROGRAM || f.errcode == VE_PROG_RANGE || f.errcode == VE_NO_LIBRARY)
      return false;
    *why = vurn_errmsg(f.errcode);
  } else if (f.status == kPkHostError && f.io_errcode != ENOENT) {
    // A read that found the end of the file early carries no errno.
    *why = f.io_errcode != 0 ? std::strerror(f.io_errcode) : "cut short";
  } else {
    return false;
  }
  const char* path = nullptr;
  *host_path = vurn::getpaths_lib_path(f.pvol, f.lib, path).is_ok() && path != nullptr ? path : "";
  return true;
}

bool vurn_load_segment(int pvol, int lib, int prog, int seg, std::uint8_t* code) {
  // The load takes its address from the process defaults; the file
  // statements' own defaults are kept as they were.
  const std::int32_t saved_vol = c_vol, saved_lib = c_lib, saved_prog = c_prog,
                     saved_seg = c_seg;
  c_vol = pvol;
  c_lib = lib;
  c_prog = prog;
  c_seg = seg;
  const bool ok = c_ldilseg(reinterpret_cast<char*>(code)) != 0;
  if (!ok) g_load_failure = {pvol, lib, c_status, c_errcode, c_io_errcode};
  c_vol = saved_vol;
  c_lib = saved_lib;
  c_prog = saved_prog;
  c_seg = saved_seg;
  return ok;
}

bool vurn_system_volume(int pvol, int* sysvol, char* name, std::size_t size) {
  // c_systvol reports through c_vol and c_key, which are also process
  // defaults of the file statements: keep them as they were.
  const std::int32_t saved_vol = c_vol;
  char saved_key[sizeof c_key];
  std::memcpy(saved_key, c_key, sizeof c_key);
  const bool ok = c_systvol(pvol) != 0;
  if (ok) {
    *sysvol = c_vol;
    std::strncpy(name, c_key, size - 1);
    name[size - 1] = 0;
  }
  c_vol = saved_vol;
  std::memcpy(c_key, saved_key, sizeof c_key);
  return ok;
}

bool vurn_in_shared_update() { return c_shm_update() != 0; }

bool vurn_logon(int number, int* errcode, int* io_errcode) {
  if (c_init2(number, 0) != 0) return true;
  *errcode = c_errcode;
  *io_errcode = c_io_errcode;
  return false;
}

void vurn_logoff() { (void)c_finish2(); }

bool vurn_library_number(int vol, const char* name, int* lib) {
  c_vol = vol;
  std::strncpy(c_key, name, sizeof c_key - 1);
  c_key[sizeof c_key - 1] = 0;
  if (c_getlibno() == 0) return false;
  *lib = c_lib;
  return true;
}

void vurn_string_mode_nul() { c_strmode = 1; }

void vurn_reset_channels() {
  (void)c_clalchan(0);
  (void)c_cleanup();  // a failure is the library's to report; the reset goes on
}

}  // namespace interp::core
