#include "tapeload/screens/options.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "tapeload/screens/error_window.h"
#include "tapeload/screens/fields.h"
#include "tapeload/legacy/legacy_calls.h"
#include "tapeload/screens/levels.h"
#include "tapeload/screens/screen_text.h"
#include "tapeload/conversion/spool.h"
#include "tio/tio.h"
#include "vurn/client/cif_stubs.h"
#include "vurn/host/sys_fs.h"
#include "vurn/l_vurnif.h"
#include "vurn/names/path_settings.h"

namespace tapeload {
namespace {

constexpr const char* kMask = "/CNVOPT";

// The fields of the mask, in order.
enum Field {
  kLargestField,
  kTargetsField,
  kTargetVolumeField,
  kTargetVolumeDeviceField,
  kTargetDeviceField,
  kDuplicatesField,
  kInvalidNamesField,
  kCorruptField,
  kResizeField,
  kHardCopyField,
  kSoftCopyField,
  kSpoolNameField,
  kSpoolSizeField,
  kFieldCount,
};

constexpr int kDeviceMax = 31;
constexpr int kDeviceWidth = 2;
constexpr int kPolicyWidth = 1;
constexpr int kPolicyMax = 3;
constexpr int kReportChoices = 2;
constexpr int kEndProgram = 2;
constexpr int kVolumeMissing = 2;        // opvol: no such volume on the device
constexpr int kDeviceMissing = 3;        // opdev: no such device

void warn(const char* key, std::initializer_list<TextArg> args) {
  show_status(key, args);
  (void)t_beep();
}

void clear_status() { show_line(kBottomRow, ""); }

constexpr const char* kSpoolTemplate = "/tmp/cnvsXXXXXX";

// Whether a spool name names something that is there already (a name
// ending in XXXXXX is made unique each time).
bool spool_name_taken(const std::string& name) {
  const std::string unique = kUniqueSuffix;
  if (name.size() >= unique.size() && name.compare(name.size() - unique.size(), unique.size(), unique) == 0)
    return false;
  struct stat st {};
  return vurn::sys_lstat(name.c_str(), st) || errno != ENOENT;
}

void ask_targets(App& app, const std::vector<FieldPos>& fields) {
  Options& o = app.options;
  for (;;) {
    const std::string volume =
        read_text(fields[kTargetVolumeField], o.target_volume.data(), kNameMax, "TargetVolumeHelp", false);
    std::memset(o.target_volume.data(), 0, o.target_volume.size());
    std::memcpy(o.target_volume.data(), volume.data(), std::min(volume.size(), kNameMax));
    o.target_volume_device = read_number(fields[kTargetVolumeDeviceField], o.target_volume_device, 0, kDeviceMax,
                                         kDeviceWidth, "TargetDeviceHelp", true);
    // Left open: the conversion writes into it, and closing it would also
    // close it for the toolkit's files when it is their volume.
    if (cif_opvol(o.target_volume_device, volume.c_str()) == 1) break;
    if (c_status != kVolumeMissing) t_cerror(TextArg::text(volume), legacy_code(LibCall::kOpvol));
    warn("VolumeNoExist", {TextArg::text(volume), TextArg::number(o.target_volume_device)});
  }
  clear_status();
  for (;;) {
    o.target_device =
        read_number(fields[kTargetDeviceField], o.target_device, 0, kDeviceMax, kDeviceWidth, "TargetDeviceHelp", true);
    if (cif_opdev(o.target_device) == 1) break;
    if (c_status != kDeviceMissing) t_cerror(TextArg::number(o.target_device), legacy_code(LibCall::kOpdev));
    warn("DeviceNoExist", {TextArg::number(o.target_device)});
  }
  clear_status();
}

}  // namespace

SpoolNeed spool_need(const CatList& list) {
  SpoolNeed need;
  for (const cat_entry& e : list) {
    if (!e.selected() || e.type < static_cast<std::int8_t>(EntryType::kResident) || e.type > kTypeMax) continue;
    need.largest = std::max<int>(need.largest, e.tracks);
    switch (static_cast<EntryType>(e.type)) {
      case EntryType::kResident:
      case EntryType::kTextArea:
      case EntryType::kLibrary:
      case EntryType::kDirectory: need.least = std::max<int>(need.least, e.tracks); break;
      default: break;
    }
  }
  need.largest = std::min(need.largest, kSpoolSizeMax);
  need.least = std::min(need.least, kSpoolSizeMax);
  return need;
}

void run_options(App& app, bool targets_allowed, const SpoolNeed& need, Report& report) {
  Options& o = app.options;
  o.report = report.create();
  if (!o.report) {
    const int error = errno;
    const std::string dir = vurn::kwe_root() + "/tmp";
    if (t_errwin("BadReportFileName", "ReportFileNameHlp", TextArg::text(dir), error, kReportChoices) == kEndProgram)
      throw LevelJump{Level::kEnd};
  }
  show_mask(kMask);
  const std::vector<FieldPos> fields = field_starts(kFieldCount);
  (void)t_move(fields[kLargestField].row, fields[kLargestField].col);
  (void)t_putnum(need.largest, kSpoolSizeWidth);

  o.targets = targets_allowed && read_yes_no(fields[kTargetsField], "SetTargetsHelp");
  if (o.targets) ask_targets(app, fields);
  for (;;) {
    o.duplicates = read_number(fields[kDuplicatesField], o.duplicates, 1, kPolicyMax, kPolicyWidth, "DupOptHelp", true);
    o.invalid_names =
        read_number(fields[kInvalidNamesField], o.invalid_names, 1, kPolicyMax, kPolicyWidth, "InvalidOptHelp", true);
    // Replacing duplicates while renaming invalid names could replace an
    // element by another whose name only became the same.
    if (o.duplicates != 1 || o.invalid_names != 1) break;
    (void)t_errwin("BadCombination", "BadCombinationHlp", TextArg(), 0, kOneKey);
  }
  o.corrupt = read_number(fields[kCorruptField], o.corrupt, 1, kPolicyMax, kPolicyWidth, "CorrOptHelp", true);
  o.resize = read_yes_no(fields[kResizeField], "ResizeHelp");
  o.hard_copy = o.report && read_yes_no(fields[kHardCopyField], "HardCopyHelp");
  o.soft_copy = read_yes_no(fields[kSoftCopyField], "SoftCopyHelp");
  // A unique name in the scratch directory by default. A name typed is
  // made new for each element: one that exists is asked again (it is
  // never written into, nor removed afterwards).
  if (o.spool_name.empty()) o.spool_name = vurn::kwe_root() + kSpoolTemplate;
  for (;;) {
    // A default longer than the field shows cut; taken as it is, it stays
    // whole.
    const std::string spool =
        read_text(fields[kSpoolNameField], o.spool_name, kSpoolNameWidth, "TempFileNameHlp", false);
    if (spool != o.spool_name.substr(0, kSpoolNameWidth)) o.spool_name = spool;
    if (!spool_name_taken(o.spool_name)) break;
    warn("SpoolExists", {TextArg::text(o.spool_name)});
  }
  clear_status();
  o.spool_size = need.largest;
  o.spool_size = read_number(fields[kSpoolSizeField], o.spool_size, need.least, kSpoolSizeMax, kSpoolSizeWidth,
                             "BuffFileSizeHlp", true);
}

}  // namespace tapeload
