/*
 * Splits a target string into device, volume, area and file name, then logs on and opens these
 * from the device inward, each step reading the number the previous one left in the client
 * library's globals.
 */
#include "tools/areaload/area.h"

#include <cstdio>
#include <cstdlib>

#include "vurn/client/cif_stubs.h"
#include "vurn/client/installation.h"
#include "vurn/l_vurnif.h"

namespace areaload {

Target split_target(const std::string& spec) {
  Target t;
  std::string parts[3];
  std::size_t at = 0;
  for (std::string& part : parts) {
    // With "3%V%A%x%y" the three rounds yield "3", "V" and "A", leaving at on "x%y"; when a '%' is
    // missing, at stops at spec.size(), so the remaining parts and the name come out empty.
    const std::size_t cut = spec.find('%', at);
    part = spec.substr(at, cut == std::string::npos ? std::string::npos : cut - at);
    at = cut == std::string::npos ? spec.size() : cut + 1;
  }
  t.device = std::atoi(parts[0].c_str());
  t.volume = parts[1];
  t.area = parts[2];
  t.name = spec.substr(at);
  return t;
}

Session::~Session() {
  // Runs only after a successful logon, so a failed one is not logged off.
  if (on_) (void)cif_finish();
}

bool Session::logon() {
  c_strmode = 1;
  on_ = cif_init(kUser) == 1;
  if (!on_) {
    std::fprintf(stderr, "%s: VURN initialization error.\n", program_);
    vurn::report_installation(program_, c_errcode, c_io_errcode);
  }
  return on_;
}

bool Session::open_area(const Target& t) {
  if (cif_opdev(t.device) != 1) {
    std::fprintf(stderr, "%s: failed to open device '%d.device'\n", program_, t.device);
    return false;
  }
  if (cif_opvol(t.device, t.volume.c_str()) != 1) {
    std::fprintf(stderr, "%s: failed to open volume '%s' device '%d'\n", program_, t.volume.c_str(), t.device);
    return false;
  }
  if (cif_opentfa(c_vol, t.area.c_str()) != 1) {
    std::fprintf(stderr, "%s: failed to open tfa '%s'\n", program_, t.area.c_str());
    return false;
  }
  // Kept before the index is opened, because later calls may change c_tfa.
  tfa_ = c_tfa;
  if (cif_doptfa(kIndexChannel, tfa_) != 1) {
    std::fprintf(stderr, "%s: failed to open tfa directory '%s'\n", program_, t.area.c_str());
    return false;
  }
  return true;
}

}  // namespace areaload
