/*
 * Lists the entries of one text file area by making the library's open calls in order: device,
 * volume, area, then the index channel. A step that fails prints its reason from that step's
 * table, closes whatever volume and area are open, and returns false with an empty list. The names
 * are all gathered and the channel closed before any host file is looked up. The library answers
 * through globals such as c_status, c_vol and c_key, so each is used or copied before the next
 * library call.
 */
#include "tools/mokalpath/area_index.h"

#include <sys/stat.h>

#include <array>
#include <string_view>

#include "tools/mokalpath/tree_names.h"
#include "vurn/client/cif_stubs.h"
#include "vurn/host/sys_fs.h"
#include "vurn/host/sys_io.h"
#include "vurn/l_vurnif.h"
#include "vurn/text/tfa_dir.h"

namespace mokalpath {
namespace {

// The channel the area's index is opened on.
constexpr int kIndexChannel = 10;
constexpr const char* kNotFound = "--NOT FOUND--";

struct Reason {
  int status;
  const char* text;
};

// Reasons by c_status of each open; others are shown as unexpected.
constexpr std::array<Reason, 2> kDeviceReasons = {{{1, "invalid device number"}, {2, "device not found"}}};
constexpr std::array<Reason, 6> kVolumeReasons = {{{1, "volume table full"},
                                                   {2, "volume does not exist"},
                                                   {3, "device not open"},
                                                   {4, "volume protected"},
                                                   {9, "unmounted mountpoint"},
                                                   {10, "remote volume"}}};
constexpr std::array<Reason, 5> kAreaReasons = {{{1, "tfa table full"},
                                                 {2, "tfa does not exist"},
                                                 {3, "volume not open"},
                                                 {4, "tfa protected"},
                                                 {5, "access denied"}}};
constexpr std::array<Reason, 3> kIndexReasons = {
    {{2, "library not found"}, {3, "directory locked"}, {1, "no such device"}}};

template <std::size_t N>
void print_reason(Report& report, const std::array<Reason, N>& reasons, int status) {
  for (const Reason& r : reasons)
    if (r.status == status) {
      report.diagnostic("%s\n", r.text);
      return;
    }
  // These numbers come from the library's globals and not from `status`, so they fit the failure
  // only while no other library call has been made since.
  report.diagnostic("unexpected error code: c_status = %d c_errcode = %d\n", static_cast<int>(c_status),
                    static_cast<int>(c_errcode));
}

// The index of an area that has none, or one too short for its header: the
// library's open would make it afresh, which only fix mode may.
bool index_usable(const std::string& dir) {
  // lstat does not follow links, so an index that is a symbolic link counts as unusable, like a
  // missing one or anything else that is not a regular file.
  struct stat st {};
  const std::string path = dir + "/" + vurn::kTfadirFileName;
  return vurn::sys_lstat(path.c_str(), st) && S_ISREG(st.st_mode) &&
         static_cast<std::size_t>(st.st_size) >= vurn::kTfadirHeaderSize;
}

std::string base_name(std::string_view path) {
  // "/a/b.c" gives "b.c"; a path without a slash is returned whole.
  const std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace

bool read_area_index(Report& report, const AreaPlace& area, std::vector<IndexedDocument>& out) {
  out.clear();
  const std::string volume = mokal_name_of(area.volume_host, "");
  const std::string name = mokal_name_of(area.area_host, ".tfa");
  // Prints the closing message of every failed open and supplies the false result. It closes
  // nothing: each path must first close what it has opened.
  auto give_up = [&] {
    report.diagnostic("unable to open TFA (%s)\n", area.dir.c_str());
    return false;
  };
  if (cif_opdev(area.device) != 1) {
    report.diagnostic("unable to open device %d\n", area.device);
    print_reason(report, kDeviceReasons, c_status);
    return give_up();
  }
  if (cif_opvol(area.device, volume.c_str()) != 1) {
    report.diagnostic("unable to open volume %s\n", volume.c_str());
    print_reason(report, kVolumeReasons, c_status);
    return give_up();
  }
  // Copied out of the global because the closing calls need it after further library calls.
  const int vol = c_vol;
  // Opening the area makes a missing index: only fix mode may.
  if (!report.fix() && !index_usable(area.dir)) {
    report.diagnostic("unable to open tfa directory %s\n", name.c_str());
    // No library call has failed at this point, so c_status says nothing about the index; the
    // fixed 2 selects "library not found" from the table.
    print_reason(report, kIndexReasons, 2);
    (void)cif_clvol(vol);
    return give_up();
  }
  if (cif_opentfa(vol, name.c_str()) != 1) {
    report.diagnostic("unable to open tfa %s\n", name.c_str());
    print_reason(report, kAreaReasons, c_status);
    (void)cif_clvol(vol);
    return give_up();
  }
  const int tfa = c_tfa;
  // Closes in the reverse order of opening, the area before the volume it lies on.
  auto close_area = [&] {
    (void)cif_clostfa(tfa);
    (void)cif_clvol(vol);
  };
  if (cif_doptfa(kIndexChannel, tfa) != 1) {
    report.diagnostic("unable to open tfa directory %s\n", name.c_str());
    print_reason(report, kIndexReasons, c_status);
    close_area();
    return give_up();
  }
  char record[64] = {};
  std::vector<std::string> names;
  // Starts at record 0 and continues from the c_rec each read leaves; the first result other than
  // 1 ends the loop. c_key is copied into a string at once, before the next read.
  for (int rec = 0; cif_rdkeytfadir(kIndexChannel, rec, "", record) == 1; rec = c_rec) names.emplace_back(c_key);
  (void)cif_close(kIndexChannel);
  // Static, so all calls share one buffer and must not run at the same time. base_name copies each
  // result out before the next look-up.
  static char path[kElempathBufferSize];
  for (const std::string& document : names) {
    IndexedDocument d;
    d.name = document;
    // A name whose look-up fails stays in the list with the marker as its host, so the caller
    // still sees that the index holds it.
    d.host = cif_findtfile(tfa, document.c_str(), path, nullptr, nullptr) == 1 ? base_name(path) : kNotFound;
    out.push_back(std::move(d));
  }
  close_area();
  return true;
}

}  // namespace mokalpath
