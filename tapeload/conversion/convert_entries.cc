#include "tapeload/conversion/convert_entries.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tapeload/conversion/element_conv.h"
#include "vurn/client/cif_stubs.h"
#include "vurn/l_vurnif.h"

namespace tapeload {
namespace {

constexpr int kDeviceMissing = 3;  // opdev
constexpr int kDeviceType = -1;
constexpr std::size_t kElementRecordType = 8;  // of a volume directory's record
constexpr int kRecordBuffer = 256;
constexpr int kEndOfDirectory = 2;  // rdkey on a volume directory channel

using ElementKey = std::pair<std::string, int>;  // name, type

// A volume converted in this run and its members, which follow it in the
// list (the same device and volume name on the tape).
struct VolumeRun {
  bool active = false;
  ElementPlace place;
  int tape_device = 0;
  std::string tape_name;
  std::set<ElementKey> carried;  // the members as they were named in the volume
  bool complete = true;          // every member converted
};

bool is_element(const cat_entry& e) {
  return e.type >= static_cast<std::int8_t>(EntryType::kResident) &&
         e.type <= static_cast<std::int8_t>(EntryType::kWorkFile);
}

// The members of a volume entry: the elements read from its element
// directory (a top-level element of the same volume is an entry of its
// own).
bool member_of(const cat_entry& e, int device, const std::string& volume) {
  return is_element(e) && !e.top_level() && e.device == device && volume == e.name1.data();
}

// "%3d     %-8s %-8s   %-2d": a device or volume made or reused.
std::string done_line(int device, const std::string& volume, const std::string& name, int type) {
  char line[96];
  std::snprintf(line, sizeof line, "%3d     %-8s %-8s   %-2d\n", device, volume.c_str(), name.c_str(), type);
  return line;
}

void show_entry(Conversion& cv, int device, const std::string& volume, const std::string& name, int type) {
  if (!cv.options.soft_copy) return;
  char line[96];
  std::snprintf(line, sizeof line, "%-5d %-8s %-8s  %-2d", device, volume.c_str(), name.c_str(), type);
  cv.ui.show_entry(line);
}

// The elements of a volume by name and type, read through a volume
// directory channel.
Step volume_elements(const ElementPlace& place, std::vector<ElementKey>& out) {
  if (cif_dopvol(kOldChannel, place.vol) != 1) return Step::failed(LibCall::kDopvol);
  std::array<char, kRecordBuffer> record{};
  for (int rec = 0; cif_rdkey(0, kOldChannel, rec, "", record.data()) == 1; rec = c_rec)
    out.emplace_back(c_key, static_cast<std::uint8_t>(record[kElementRecordType]));
  const Step step = c_status == kEndOfDirectory ? Step::ok() : Step::failed(LibCall::kRdkey);
  (void)cif_close(kOldChannel);  // a directory channel: nothing to write back
  return step;
}

// At the end of a replaced volume's members: its elements that the tape
// does not carry go, when all the others converted.
void finish(Conversion& cv, VolumeRun& run) {
  if (!run.active) return;
  run.active = false;
  if (!run.place.replacing || !run.complete) return;
  std::vector<ElementKey> present;
  if (const Step listed = volume_elements(run.place, present); !listed.is_ok()) {
    cv.failed(run.place.device, run.place.volume, "", listed);
    return;
  }
  for (const ElementKey& e : present) {
    if (run.carried.count(e) != 0) continue;
    if (cif_deletel(run.place.vol, e.first.c_str(), e.second) == 1) continue;
    cv.failed(run.place.device, run.place.volume, e.first, Step::failed(LibCall::kDeletel));
  }
}

CatPos next_top_level(CatList& list, CatPos it) {
  for (++it; it != list.end() && !it->top_level(); ++it) {
  }
  return it;
}

CatPos past_members(CatList& list, CatPos it, int device, const std::string& volume) {
  for (++it; it != list.end() && member_of(*it, device, volume); ++it) {
  }
  return it;
}

// Where an element not inside a volume of this run goes: the target volume
// for a top-level element when targets are set, else its own volume. False
// (reported) when that volume cannot be opened.
bool own_place(Conversion& cv, const cat_entry& e, ElementPlace& place) {
  const Options& o = cv.options;
  const bool target = e.top_level() && o.targets;
  const int device = target ? o.target_volume_device : e.device;
  const std::string volume = target ? o.target_volume.data() : e.name1.data();
  if (cif_opvol(device, volume.c_str()) != 1) {
    cv.failed(device, volume, e.name2.data(), Step::failed(LibCall::kOpvol));
    return false;
  }
  place = {device, c_vol, volume, false};
  return true;
}

void convert_element(Conversion& cv, const cat_entry& e, VolumeRun& run) {
  ElementPlace place;
  const bool member = run.active && member_of(e, run.tape_device, run.tape_name);
  if (member)
    place = run.place;
  else if (!own_place(cv, e, place))
    return;
  std::string name = e.name2.data();
  show_entry(cv, place.device, place.volume, name, e.type);
  cv.report_line(entry_line(place.device, place.volume, name, e.type) + "\n", false);
  const int count = e.type == static_cast<std::int8_t>(EntryType::kDataFile) ? std::min<int>(e.tracks, cv.options.spool_size)
                                                                              : e.tracks;
  cv.spool.create(cv.options.spool_name);
  cv.progress(kStepRow, "Spooling", {});
  cv.spool.cnv_spool_element(e.start, count, e.tracks);
  cv.progress(kStepRow, "Converting", {});
  const XferResult result = xfer_element(cv, place, name, e);
  cv.spool.remove();
  if (!member) return;
  run.carried.insert({name, e.type});
  if (result == XferResult::kFailed || result == XferResult::kCorrupt || result == XferResult::kInvalidName)
    run.complete = false;
}

}  // namespace

void convert_entries(Conversion& cv, CatList& selected) {
  VolumeRun run;
  for (CatPos it = selected.begin(); it != selected.end();) {
    const cat_entry& e = *it;
    if (run.active && !member_of(e, run.tape_device, run.tape_name)) finish(cv, run);
    if (e.is_device()) {
      const int device = e.device;
      if (cif_opdev(device) == 1) {
        cv.report_line(cv.ui.text("DevExists", {TextArg::number(device)}) + "\n");
        it = next_top_level(selected, it);
        continue;
      }
      if (c_status != kDeviceMissing) cv.ui.vurn_error(TextArg::number(device), legacy_code(LibCall::kOpdev));
      if (cif_mkdev(device) != 1) cv.ui.vurn_error(TextArg::number(device), legacy_code(LibCall::kMkdev));
      cv.report_line(done_line(device, "", "", kDeviceType), false);
    } else if (e.is_volume()) {
      const int device = cv.options.targets ? cv.options.target_device : e.device;
      std::string name = e.name1.data();
      show_entry(cv, device, name, "", e.type);
      ElementPlace place;
      if (cnv_create_volume(cv, device, name, place) != VolumeResult::kReady) {
        it = past_members(selected, it, e.device, e.name1.data());
        continue;
      }
      cv.report_line(done_line(device, name, "", e.type), false);
      run = VolumeRun{};
      run.active = true;
      run.place = place;
      run.tape_device = e.device;
      run.tape_name = e.name1.data();
    } else if (is_element(e)) {
      convert_element(cv, e, run);
    }
    ++it;
  }
  finish(cv, run);
}

}  // namespace tapeload
