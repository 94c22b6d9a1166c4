#include "vurn/tree/elem_create.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "vurn/chan/chan_open.h"
#include "vurn/element/element_ctrl.h"
#include "vurn/element/lock_region.h"
#include "vurn/engine/chan_share.h"
#include "vurn/engine/engine_error.h"
#include "vurn/engine/vurn_work.h"
#include "vurn/format/element_codec.h"
#include "vurn/format/library_codec.h"
#include "vurn/host/sys_fs.h"
#include "vurn/host/sys_io.h"
#include "vurn/format/tree_modes.h"
#include "vurn/l_vurnif.h"
#include "vurn/lib/lib_open.h"
#include "vurn/names/element_suffix.h"
#include "vurn/names/names.h"
#include "vurn/names/path_settings.h"
#include "vurn/paths/host_paths.h"
#include "vurn/text/elem_tfa.h"

namespace vurn {
namespace {

constexpr int kResident = 1;
constexpr int kData = 2;
constexpr int kTfa = 3;
constexpr int kLibrary = 4;
constexpr int kDirectory = 5;
constexpr int kWork = 6;

// Frozen: the host names the library keeps for itself.
constexpr char kReservedVolumeName[] = ".volume";
constexpr char kGeneratedPrefix[] = "%TMP";
// Generated names are tried this many times before the command gives up
// (status 1): there are only 9000 of them.
constexpr int kGeneratedTries = 100000;

bool keyed(int type) { return type == kData || type == kDirectory; }

// ---- Control bytes ---------------------------------------------------------

struct KeyedControl {
  std::uint8_t index_sectors;
  std::uint8_t length_byte;  // E (data file) or R, 0 = 256 (directory)
  std::uint8_t key_byte;
  std::int32_t key_length() const { return key_byte & kKeyLengthMask; }
  std::int32_t record_length() const { return length_byte == 0 ? kMaxRecordLength : length_byte; }
};

KeyedControl keyed_control(const std::array<std::uint8_t, 3>& control) {
  return {control[0], control[1], control[2]};
}

// The creation check of a new data file or directory: 0 or the VURN error.
int creation_fault(int type, const KeyedControl& c) {
  const bool sectors_in_range = c.index_sectors >= 1 && c.index_sectors <= kMaxCreatedIndexSectors;
  if (type == kDirectory) {
    if (c.key_length() > kMaxKeyLength) return VE_BAD_KEY_LEN;
    const auto entry = static_cast<std::int32_t>(entry_length_for_key(static_cast<std::uint32_t>(c.key_length())));
    if (!sectors_in_range || c.index_sectors != best_index_sectors(entry, c.record_length()))
      return VE_BAD_KEY_SECTORS;
    return 0;
  }
  if (!sectors_in_range) return VE_BAD_KEY_SECTORS;
  if (c.length_byte != c.key_length() + kEntryFixedBytes || c.length_byte > kMaxEntryLength)
    return VE_BAD_INDEX_LEN;
  return 0;
}

// The formatting check (status 6 when it fails).
bool formattable(int type, const KeyedControl& c) {
  if (c.index_sectors < 1 || c.index_sectors > kMaxCreatedIndexSectors) return false;
  if (type == kDirectory) {
    if (c.key_length() > kMaxKeyLength) return false;
    const auto entry = static_cast<std::int32_t>(entry_length_for_key(static_cast<std::uint32_t>(c.key_length())));
    return c.index_sectors == best_index_sectors(entry, c.record_length());
  }
  return (c.key_byte & kGapFlag) == 0 && c.length_byte == c.key_length() + kEntryFixedBytes &&
         c.length_byte <= kMaxEntryLength;
}

KeyedGeometry geometry_of(int type, const KeyedControl& c, std::uint16_t tracks) {
  KeyedGeometry g;
  g.kind = type == kDirectory ? KeyedKind::kDirectory : KeyedKind::kDataFile;
  g.index_sectors = c.index_sectors;
  g.key_length = static_cast<std::uint8_t>(c.key_length());
  g.entry_length = static_cast<std::uint8_t>(entry_length_for_key(static_cast<std::uint32_t>(c.key_length())));
  g.no_hash = (c.key_byte & kNoHashFlag) != 0;
  if (type == kDirectory) {
    g.record_length = static_cast<std::uint16_t>(c.record_length());
    g.entries_per_track = static_cast<std::uint16_t>(dir_capacity(c.index_sectors, g.entry_length, c.record_length()));
  } else {
    g.entries_per_track = static_cast<std::uint16_t>(data_entries_per_track(c.index_sectors, g.entry_length));
  }
  g.hash_tracks = tracks;
  return g;
}

// Writes; no room is status 3, other failures status -1.
Result write_at(int fd, const void* data, std::size_t size, std::int64_t offset) {
  if (sys_pwrite_all(fd, data, size, offset)) return Result::ok();
  if (errno == ENOSPC || errno == EFBIG) return Result::status(CreatelStatus::kNoRoom);
  return Result::host_now();
}

// The heads of every track of a keyed file created without formatting: track
// 0 with the geometry, the others with their empty free position or slot
// count, so that no track of the file reads as damaged. Nothing else is
// written; the rest of the file stays holes.
Result write_heads(int fd, const KeyedGeometry& g, std::uint16_t tracks) {
  for (std::uint32_t t = 0; t < tracks; ++t) {
    std::array<std::byte, kTrackHeadSize> head{};
    track_head::fresh(g, t).encode(head);
    if (const Result r = write_at(fd, head.data(), head.size(), track_offset(t)); !r.is_ok()) return r;
  }
  return Result::ok();
}

// ---- Names -------------------------------------------------------------------

// The MOKAL form of a host file name, as pk_rname returns it.
void return_name(vurn_packet& pk, const std::string& host_file) {
  std::memset(pk.pk_rname, 0, sizeof pk.pk_rname);
  (void)hostname_to_name(host_file.c_str(), pk.pk_rname);
}

bool exists(const std::string& path, int& err) {
  struct stat st {};
  if (sys_lstat(path.c_str(), st)) return true;
  err = errno == ENOENT ? 0 : errno;
  return false;
}

// The other keyed type of a data file or directory: the two may not share a
// name.
int twin_type(int type) { return type == kData ? kDirectory : kData; }

// Draws "%TMPdddd" names until one is free (for data files and directories
// also its twin). Same-second callers draw the same sequence and pass over
// the names taken.
class GeneratedNames {
 public:
  GeneratedNames()
      : random_(static_cast<std::uint32_t>(std::time(nullptr)) ^ static_cast<std::uint32_t>(::getpid())) {}
  std::string next() {
    std::uniform_int_distribution<int> four_digits(1000, 9999);
    return std::string(kGeneratedPrefix) + std::to_string(four_digits(random_));
  }

 private:
  std::minstd_rand random_;
};

// ---- The file under its temporary name ----------------------------------------

// Removes, when it goes, every name this command made unless kept.
class MadeNames {
 public:
  MadeNames() = default;
  MadeNames(const MadeNames&) = delete;
  MadeNames& operator=(const MadeNames&) = delete;
  ~MadeNames() {
    for (const std::string& path : paths_) (void)sys_unlink(path.c_str());
  }
  void add(const std::string& path) { paths_.push_back(path); }
  void drop(const std::string& path) { std::erase(paths_, path); }
  void keep_all() { paths_.clear(); }

 private:
  std::vector<std::string> paths_;
};

// Maps the failure of making or sizing the file.
void create_failure(vurn_packet& pk, int err) {
  switch (err) {
    case EEXIST: set_status(pk, CreatelStatus::kExists); return;
    case ENOSPC:
    case EFBIG:
    case ENFILE: set_status(pk, CreatelStatus::kNoRoom); return;
    default:
      errno = err;
      err_errno(pk);
  }
}

// Makes the file exclusively under a unique name in `volume_dir`, with its
// mode and size (extent tracks and the control area, a file with holes).
bool elemmng_create_file(vurn_packet& pk, const std::string& volume_dir, std::uint16_t extent,
                         std::string& temp_path, UniqueFd& fd, MadeNames& made) {
  std::vector<char> name(volume_dir.begin(), volume_dir.end());
  const std::string pattern = "/XXXXXX";
  name.insert(name.end(), pattern.begin(), pattern.end());
  name.push_back('\0');
  fd = UniqueFd(sys_mkstemp(name.data()));
  if (!fd.valid()) {
    create_failure(pk, errno);
    return false;
  }
  temp_path = name.data();
  made.add(temp_path);
  // The set-group-ID bit (mandatory locking) is added after the size is set.
  if (!sys_fchmod(fd.get(), kTreeFileMode) ||
      !sys_resize(fd.get(), static_cast<std::int64_t>(element_file_size(extent)))) {
    create_failure(pk, errno);
    return false;
  }
  return ok_or_report(pk, protect_set_mandatory(fd.get()));
}

// Links `from` to `to`; EEXIST is status 1, no room (ENOSPC, EMLINK) 3.
bool link_name(vurn_packet& pk, const std::string& from, const std::string& to) {
  if (sys_link(from.c_str(), to.c_str())) return true;
  if (errno == EEXIST)
    set_status(pk, CreatelStatus::kExists);
  else if (errno == ENOSPC || errno == EMLINK)
    set_status(pk, CreatelStatus::kNoRoom);
  else
    err_errno(pk);
  return false;
}

// ---- Creating (kCreate, kCreateFormatted) --------------------------------------

struct Creation {
  CreatelOption option = CreatelOption::kCreate;
  int type = 0;
  int vol = 0;
  std::uint16_t extent = 0;
  std::array<std::uint8_t, 3> control{};
  std::string volume_dir;
  std::string host;       // element host name without suffix
  bool generated = false;
};

std::string element_file(const Creation& c, const std::string& host, int type) {
  return c.volume_dir + "/" + host + std::string(element_suffix(type));
}

// Whether `host` can be taken: no element of the type, nor (data files and
// directories) of the twin type. False with the status set on a host error.
bool name_free(vurn_packet& pk, const Creation& c, const std::string& host, bool& free) {
  int err = 0;
  free = !exists(element_file(c, host, c.type), err);
  if (free && err == 0 && keyed(c.type)) free = !exists(element_file(c, host, twin_type(c.type)), err);
  if (err != 0) {
    errno = err;
    err_errno(pk);
    return false;
  }
  return true;
}

bool choose_name(vurn_packet& pk, Creation& c, GeneratedNames& names) {
  for (int tries = 0; tries < kGeneratedTries; ++tries) {
    const std::string host = names.next();
    bool free = false;
    if (!name_free(pk, c, host, free)) return false;
    if (free) {
      c.host = host;
      return true;
    }
  }
  set_status(pk, CreatelStatus::kExists);
  return false;
}

// Argument checks of a creation, before anything is made.
bool check_creation(vurn_packet& pk, Creation& c) {
  int device = 0;
  char volume_host[10] = {};
  if (c.vol < 0 || c.vol >= kLocalVolumes) {
    set_status(pk, CreatelStatus::kVolumeNotOpen);
    return false;
  }
  if (!ok_or_report(pk, lookup_volume(c.vol, device, volume_host, Result::status(CreatelStatus::kVolumeNotOpen))))
    return false;
  c.volume_dir = path_settings().mokalpath + "/" + std::to_string(device) + ".device/" + volume_host;
  if (c.type != kTfa) {
    struct statfs fs {};
    if (!sys_statfs(c.volume_dir.c_str(), fs)) {
      err_errno(pk);
      return false;
    }
  }
  if (pk.pk_name != nullptr && pk.pk_name[0] != '\0') {
    char host[9] = {};
    if (!valid_name8(pk.pk_name) || !name_to_hostname(pk.pk_name, host)) {
      set_status(pk, CreatelStatus::kBadName);
      return false;
    }
    c.host = host;
    if (keyed(c.type) && c.host == kReservedVolumeName) {
      set_status(pk, CreatelStatus::kBadName);
      return false;
    }
    if (c.type == kLibrary && is_lib_number_name((c.host + ".lib").c_str())) {
      set_status(pk, CreatelStatus::kBadName);
      return false;
    }
    bool free = false;
    if (!name_free(pk, c, c.host, free)) return false;
    if (!free) {
      set_status(pk, CreatelStatus::kExists);
      return false;
    }
  } else {
    c.generated = true;
  }
  // A keyed file or library keeps its head or header in track 0: it needs one.
  if ((keyed(c.type) || c.type == kLibrary) && c.extent == 0) {
    err_vurn(pk, VE_BAD_FILE_SIZE);
    return false;
  }
  if (keyed(c.type)) {
    if (const int fault = creation_fault(c.type, keyed_control(c.control)); fault != 0) {
      err_vurn(pk, fault);
      return false;
    }
  }
  if (c.type == kLibrary) {
    if (c.control[0] >= kLibMaxIndexKey) {
      err_vurn(pk, VE_BAD_LIBNAME_LEN);
      return false;
    }
    if (c.control[2] >= kLibraryCount) {
      err_vurn(pk, VE_LIB_RANGE);
      return false;
    }
  }
  return true;
}

// Formats the new keyed file: its control area and every track's head, or
// with kCreateFormatted every whole track.
bool init_keyed_file(vurn_packet& pk, const Creation& c, int fd) {
  const KeyedControl control = keyed_control(c.control);
  if (c.option == CreatelOption::kCreateFormatted) {
    if (!ok_or_report(pk, elemmng_format_tracks(fd, c.type, c.extent, c.control, false))) return false;
  } else if (!ok_or_report(pk, write_heads(fd, geometry_of(c.type, control, c.extent), c.extent))) {
    return false;
  }
  return ok_or_report(pk, dctrl_create(fd, control.index_sectors, control.length_byte, control.key_byte, c.extent));
}

void create_element(vurn_packet& pk, Creation& c) {
  GeneratedNames names;
  if (!check_creation(pk, c)) return;
  if (c.generated && !choose_name(pk, c, names)) return;

  if (c.type == kTfa) {
    if (ok_or_report(pk, elemmng_create_tfadir(element_file(c, c.host, kTfa)))) return_name(pk, c.host + ".tfa");
    return;
  }

  MadeNames made;
  std::string temp_path;
  UniqueFd fd;
  if (!elemmng_create_file(pk, c.volume_dir, c.extent, temp_path, fd, made)) return;
  std::string returned = c.host + std::string(element_suffix(c.type));
  if (keyed(c.type)) {
    if (!init_keyed_file(pk, c, fd.get())) return;
  } else if (c.type == kLibrary) {
    char name[9] = {};
    (void)hostname_to_name(c.host.c_str(), name);
    if (!ok_or_report(pk, lctrl_create(fd.get(), c.control, lib_name_field(name)))) return;
    if (c.option == CreatelOption::kCreateFormatted && !ok_or_report(pk, elemmng_init_lib_header(fd.get())))
      return;
    const std::string number_link = ".";
    returned = number_link + std::to_string(c.control[2]) + ".lib";
    const std::string number_path = c.volume_dir + "/" + returned;
    if (!link_name(pk, temp_path, number_path)) return;
    made.add(number_path);
  }

  // The final name: only now does the element appear, complete. A generated
  // name taken meanwhile by another process is drawn again.
  std::string final_path = element_file(c, c.host, c.type);
  while (!link_name(pk, temp_path, final_path)) {
    if (!c.generated || pk.pk_status != status_of(CreatelStatus::kExists)) return;
    pk.pk_status = kPkOk;
    if (!choose_name(pk, c, names)) return;
    final_path = element_file(c, c.host, c.type);
    if (c.type != kLibrary) {
      returned = c.host + std::string(element_suffix(c.type));
      continue;
    }
    char name[9] = {};
    (void)hostname_to_name(c.host.c_str(), name);
    if (!ok_or_report(pk, lctrl_set_name(fd.get(), lib_name_field(name)))) return;
    if (c.option == CreatelOption::kCreateFormatted && !ok_or_report(pk, elemmng_init_lib_header(fd.get())))
      return;
  }
  made.add(final_path);
  made.drop(temp_path);
  if (!sys_unlink(temp_path.c_str())) {
    made.add(temp_path);
    err_errno(pk);
    return;
  }
  made.keep_all();
  return_name(pk, returned);
}

// ---- Option 2 ---------------------------------------------------------------------

// Re-reads the geometry of every channel on the descriptor after formatting:
// the file may have a new size, and a former bad file is good again.
bool reload_channels(vurn_packet& pk, int fd) {
  for (int chan = 0; chan < kFcbChannels; ++chan) {
    vurn_fcb& ch = vurn_work.fcb[chan];
    if (!ch.in_use || ch.fd != fd || !keyed(static_cast<int>(ch.type))) continue;
    if (!ok_or_report(pk, read_keyed_params(ch))) return false;
    ch.flags &= static_cast<std::uint8_t>(~kFcbBadFile);
    ch.validate = 1;
    if (vurn_work.data.owner == chan) vurn_work.data.forget();
  }
  return true;
}

// Formats every track of the keyed file on `fd` anew (index sectors only);
// a file whose size disagrees with its control area's track count is first
// cut or grown to that count. The caller holds the exclusive header lock.
Result preextend_locked(int fd, int type) {
  file_control_area area;
  std::uint64_t size = 0;
  if (const Result r = dctrl_read(fd, area, &size); !r.is_ok()) return r;
  const std::uint64_t whole = whole_tracks(size);
  const std::uint32_t count = area.track_count(whole);
  if (count != whole) {
    if (!sys_resize(fd, static_cast<std::int64_t>(element_file_size(count))))
      return errno == ENOSPC || errno == EFBIG ? Result::status(CreatelStatus::kNoRoom) : Result::host_now();
    if (const Result r = dctrl_write(fd, area); !r.is_ok()) return r;
  }
  return elemmng_format_tracks(fd, type, static_cast<std::uint16_t>(count),
                               {area.index_sectors, area.length_byte, area.key_byte}, true);
}

void reinitialise(vurn_packet& pk) {
  const int chan = pk.pk_chan;
  vurn_fcb* found = nullptr;
  if (!ok_or_report(pk, fcb_of(chan, found))) return;
  vurn_fcb& ch = *found;
  if (!ch.in_use) {
    set_status(pk, CreatelStatus::kBadName);
    return;
  }
  const int type = static_cast<int>(ch.type);
  if (type < kResident || type > kWork) {
    err_vurn(pk, VE_NOT_PERMITTED);
    return;
  }
  if (type != kTfa && protect_locked_by_other(ch.fd)) {
    set_status(pk, CreatelStatus::kLockedByOther);
    return;
  }
  switch (type) {
    case kTfa: report(pk, elemmng_clear_tfadir(chan)); return;
    case kLibrary: report(pk, elemmng_init_lib_header(ch.fd)); return;
    case kData:
    case kDirectory: {
      Result lock_failure;
      bool formatted = false;
      {
        HeaderLock lock(lock_failure, ch.fd, true, fd_protected(ch.fd));
        formatted = lock.ok() && ok_or_report(pk, preextend_locked(ch.fd, type));
      }
      report(pk, lock_failure);  // the header lock could not be taken or given up
      if (formatted) (void)reload_channels(pk, ch.fd);
      return;
    }
    default: return;  // resident areas and work files have nothing to format
  }
}

}  // namespace

Result elemmng_format_tracks(int fd, int type, std::uint16_t tracks, const std::array<std::uint8_t, 3>& control,
                             bool index_only) {
  const KeyedControl c = keyed_control(control);
  if (!formattable(type, c)) return Result::status(CreatelStatus::kBadControl);
  const KeyedGeometry g = geometry_of(type, c, tracks);
  if (index_only) {
    std::vector<std::byte> index(g.index_size());
    for (std::uint32_t t = 0; t < tracks; ++t) {
      track_head::fresh(g, t).encode(std::span(index).first<kTrackHeadSize>());
      if (const Result r = write_at(fd, index.data(), index.size(), track_offset(t)); !r.is_ok()) return r;
    }
    return Result::ok();
  }
  // Whole tracks are written many at a time: one host call for a run of
  // them instead of one a track.
  constexpr std::uint32_t kRunTracks = 32;
  std::vector<std::byte> run(static_cast<std::size_t>(std::min<std::uint32_t>(tracks, kRunTracks)) * kTrackSize);
  for (std::uint32_t first = 0; first < tracks; first += kRunTracks) {
    const std::uint32_t count = std::min<std::uint32_t>(tracks - first, kRunTracks);
    encode_fresh_heads(g, first, std::span(run).first(static_cast<std::size_t>(count) * kTrackSize));
    if (const Result r = write_at(fd, run.data(), static_cast<std::size_t>(count) * kTrackSize, track_offset(first));
        !r.is_ok())
      return r;
  }
  return Result::ok();
}

void elemmng_createl(vurn_packet& pk) {
  const auto option = static_cast<CreatelOption>(pk.pk_opt);
  if (option != CreatelOption::kCreate && option != CreatelOption::kCreateFormatted &&
      option != CreatelOption::kReinitialise) {
    err_vurn(pk, VE_BAD_OPTION);
    return;
  }
  if (option == CreatelOption::kReinitialise) {
    reinitialise(pk);
    return;
  }
  Creation c;
  c.option = option;
  c.type = pk.pk_mode;
  if (c.type < kResident || c.type > kWork) {
    err_vurn(pk, VE_NOT_PERMITTED);
    return;
  }
  c.vol = pk.pk_arg;
  c.extent = pk.pk_extent;
  c.control = {pk.pk_ctrlinfo[0], pk.pk_ctrlinfo[1], pk.pk_ctrlinfo[2]};
  create_element(pk, c);
}

}  // namespace vurn
