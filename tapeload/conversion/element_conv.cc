/*
 * Transfers one catalogue entry from the spool into an element of a volume, and makes or reuses
 * the volume itself. For an element, ElementJob works out the layout, finds an element to write
 * into, writes the contents and, when replacing, exchanges the finished copy with the old element.
 * Library calls leave results in globals such as c_status, c_key and c_tfa, so these are read
 * before the next library call. OldElement and PartialElement close and delete what an early
 * return leaves behind. A refused name that gets fixed is changed in the caller's string.
 */
#include "tapeload/conversion/element_conv.h"

#include <array>
#include <cerrno>
#include <cstdio>

#include "tapeload/conversion/element_names.h"
#include "tapeload/conversion/xfer_library.h"
#include "tapeload/conversion/xfer_writers.h"
#include "vurn/client/cif_stubs.h"
#include "vurn/format/element_format.h"
#include "vurn/host/sys_fs.h"
#include "vurn/l_vurnif.h"

namespace tapeload {
namespace {

enum DuplicatePolicy { kReplace = 1, kSkip = 2, kAskDuplicate = 3 };
// The answer of the corrupt-file window is used directly as one of these values, so its first
// choice must stay the raw copy. The duplicate windows' answers are compared with 1 instead.
enum CorruptPolicy { kRawCopy = 1, kDecline = 2, kAskCorrupt = 3 };
constexpr int kTwoChoices = 2;

constexpr int kFormatted = 1;     // createl option: create and format
constexpr int kExists = 1;        // createl, opvol, mkvol: the name is taken
constexpr int kInvalidName = 63;  // createl, mkvol: the name is refused
constexpr int kNoSuchVolume = 2;  // opvol
constexpr int kProtectTfa = 1;
constexpr int kOneReference = -1;
constexpr int kSizeStep = 25;     // one track more per 25 begun

// The attributes of a raw copy.
constexpr std::array<std::uint8_t, 3> kRawDataFile = {1, 3, 0};
constexpr std::array<std::uint8_t, 3> kRawDirectory = {1, 0, 0};

std::string entry_id(int device, const std::string& volume, const std::string& name) {
  char text[64];
  std::snprintf(text, sizeof text, "%d:%s:%s", device, volume.c_str(), name.c_str());
  return text;
}

// The MOKAL name of an element the library named itself ("/tmp1234.DAT"
// in c_key): the name without its suffix.
std::string made_name() {
  std::string name = c_key;
  const std::size_t dot = name.rfind('.');
  // A name whose only dot comes first is kept whole: ".DAT" cut at position 0 would be empty,
  // which PartialElement takes as nothing to delete.
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

// Opens element `name` of `vol` on FCB channel `chan` by its type: a text
// file area as its directory channel, held in the TFA table (`tfa`, else
// -1). The library's result: 1 when open.
int open_on(int chan, int vol, const std::string& name, int type, int& tfa) {
  // Cleared first, so a caller finds a table entry to close only if opentfa succeeded. When doptfa
  // then fails, tfa stays set and the caller still has to close it.
  tfa = -1;
  switch (static_cast<EntryType>(type)) {
    case EntryType::kDataFile: return cif_opdata(chan, vol, name.c_str());
    case EntryType::kDirectory: return cif_opdir(chan, vol, name.c_str());
    case EntryType::kTextArea:
      if (cif_opentfa(vol, name.c_str()) != 1) return 0;
      tfa = c_tfa;
      return cif_doptfa(chan, tfa);
    default: return cif_openwork(chan, vol, type, name.c_str());
  }
}

// An element kept open (and protected) while it is being replaced.
class OldElement {
 public:
  ~OldElement() { (void)close(); }
  // `taken` tells a failed open: the name belongs to an element of
  // another type (a data file and a directory share their names).
  Step open(int vol, const std::string& name, int type, bool& taken) {
    taken = false;
    if (open_on(kOldChannel, vol, name, type, tfa_) != 1) {
      // The status taken here is that of the failed open; run puts kExists in its place, so the
      // report shows a create refused because the name exists.
      taken = true;
      return Step::failed(LibCall::kCreatel);
    }
    open_ = true;
    // A text area is protected through its table entry, the other types through the channel. Since
    // open_ is already set, a failed protection still leaves close() a channel to close.
    const bool protected_now = tfa_ >= 0 ? cif_protdir(kProtectTfa, tfa_) == 1 : cif_protfile(kOldChannel) == 1;
    if (!protected_now) return Step::failed(tfa_ >= 0 ? LibCall::kProtdir : LibCall::kProtfile);
    lockref_ = c_lockref;
    return Step::ok();
  }
  // Releases the protection, then the channel, then the table entry. A failure does not stop the
  // later calls, because each stands before the test of step in its condition; the first failure
  // is returned. The fields are reset, so the destructor's second call does nothing.
  Step close() {
    Step step = Step::ok();
    if (lockref_ >= 0 && cif_unprot(kOneReference, lockref_) != 1) step = Step::failed(LibCall::kUnprot);
    lockref_ = -1;
    if (open_ && cif_close(kOldChannel) != 1 && step.is_ok()) step = Step::failed(LibCall::kClose);
    open_ = false;
    if (tfa_ >= 0 && cif_clostfa(tfa_) != 1 && step.is_ok()) step = Step::failed(LibCall::kClostfa);
    tfa_ = -1;
    return step;
  }

 private:
  bool open_ = false;
  int tfa_ = -1;
  int lockref_ = -1;
};

// The host path of element `name` of `vol`, opened for the moment on the
// write channel.
Step element_path(int vol, const std::string& name, int type, std::array<char, kElempathBufferSize>& path) {
  // Borrows the write channel, so it may run only after write() has closed it.
  int tfa = -1;
  const int opened = open_on(kWriteChannel, vol, name, type, tfa);
  // check takes the status of elempath at once, before the closes below can replace it.
  Step step = opened == 1 ? check(cif_elempath(0, kWriteChannel, path.data()), LibCall::kRenamel)
                          : Step::failed(LibCall::kOpenwork);
  if (opened == 1) (void)cif_close(kWriteChannel);
  if (tfa >= 0) (void)cif_clostfa(tfa);
  return step;
}

// The element being written, deleted again unless it was completed: after
// a failure, or when a fatal error (the tape cannot be read) leaves the
// conversion.
class PartialElement {
 public:
  PartialElement(int vol, int type) : vol_(vol), type_(type) {}
  ~PartialElement() { forget(); }
  PartialElement(const PartialElement&) = delete;
  PartialElement& operator=(const PartialElement&) = delete;

  void made(const std::string& name) { name_ = name; }
  const std::string& name() const { return name_; }
  // Deletes it now.
  void forget() {
    if (!name_.empty()) (void)cif_deletel(vol_, name_.c_str(), type_);
    name_.clear();
  }
  // It is complete (or no longer ours to delete).
  void keep() { name_.clear(); }

 private:
  int vol_;
  int type_;
  std::string name_;
};

// How the element's contents are written.
enum class Mode {
  kNormal,  // as the current layouts
  kRaw,     // every track as it is (a corrupt data file or directory)
};

// Carries one element through run(), which is called once. The place and the name are references:
// both must outlive the job, and a rename reaches the caller through name_.
class ElementJob {
 public:
  ElementJob(Conversion& cv, const ElementPlace& place, std::string& name, const cat_entry& e)
      : cv_(cv), place_(place), name_(name), type_(e.type), tracks_(e.tracks), attrs_(e.attrs3) {}

  XferResult run();

 private:
  // Reads what the element needs from the spool; false when it is corrupt.
  bool prepare();
  bool raw_copy_chosen();
  std::array<std::uint8_t, 3> control(Mode mode) const;
  // A raw copy gets exactly the tape's track count; the growth and the user's own size apply only
  // to the normal layout.
  int size(Mode mode) const { return mode == Mode::kRaw ? tracks_ : size_; }

  // run() settles kExists by the duplicate policy and kInvalid by a new name; `failure` is filled
  // only for kFailed.
  enum class Made { kMade, kExists, kInvalid, kFailed };
  Made make_final(Mode mode, Step& failure);
  Step make_temporary(Mode mode, std::string& made);
  Step write(const std::string& element, Mode mode);
  XferResult replace_library();
  XferResult fail(const Step& step) {
    cv_.failed(place_.device, place_.volume, name_, step);
    return step.kind == Step::Kind::kCorrupt ? XferResult::kCorrupt : XferResult::kFailed;
  }

  Conversion& cv_;
  const ElementPlace& place_;
  std::string& name_;
  int type_;
  int tracks_;
  Attributes attrs_;
  // Set by run() after prepare(). Of the layouts below, prepare() fills only the one that belongs
  // to type_.
  int size_ = 0;
  DataFileGeometry data_;
  DirectoryGeometry directory_;
  OldTextDirectory text_;
  LibraryPlan library_;
};

bool ElementJob::prepare() {
  switch (static_cast<EntryType>(type_)) {
    // For data files and directories only the attributes are examined here, so corrupt contents
    // can still turn up later, in write().
    case EntryType::kDataFile: return data_file_geometry(attrs_, data_);
    case EntryType::kDirectory: return directory_geometry(attrs_, directory_);
    case EntryType::kTextArea:
      // The order matters: text_area_sound checks the text_ that read_text_directory fills.
      return read_text_directory(spooled_tracks(cv_), tracks_, attrs_, text_) && text_area_sound(cv_, text_, tracks_);
    case EntryType::kLibrary: return plan_library(cv_, name_, attrs_, tracks_, library_);
    default: return true;
  }
}

bool ElementJob::raw_copy_chosen() {
  int choice = cv_.options.corrupt;
  if (choice == kAskCorrupt)
    choice = cv_.ui.error("CorruptFile", "CorruptOptsHlp", TextArg::text(entry_id(place_.device, place_.volume, name_)),
                          0, kTwoChoices);
  return choice == kRawCopy;
}

std::array<std::uint8_t, 3> ElementJob::control(Mode mode) const {
  switch (static_cast<EntryType>(type_)) {
    case EntryType::kDataFile:
      if (mode == Mode::kRaw) return kRawDataFile;
      // The third byte holds the key length together with the kDataChained bit of a chained file.
      return {static_cast<std::uint8_t>(data_.index_sectors), static_cast<std::uint8_t>(data_.slot_length),
              static_cast<std::uint8_t>(data_.key_length | (data_.chained ? kDataChained : 0))};
    case EntryType::kDirectory: {
      if (mode == Mode::kRaw) return kRawDirectory;
      // A record of 40 with a key of 8 has a data length of 32: the layout is chosen for a key of
      // 8 + kSlotKey and data of 32, and the other two bytes are 32 and 8.
      const int data_length = directory_.record_length - directory_.key_length;
      return {static_cast<std::uint8_t>(dir_layout_best(directory_.key_length + static_cast<int>(kSlotKey), data_length)),
              static_cast<std::uint8_t>(data_length & 0xFF), static_cast<std::uint8_t>(directory_.key_length)};
    }
    case EntryType::kLibrary:
      return {static_cast<std::uint8_t>(library_.key_length), library_.control1,
              static_cast<std::uint8_t>(library_.number)};
    default: return {0, 0, 0};
  }
}

ElementJob::Made ElementJob::make_final(Mode mode, Step& failure) {
  if (!name_may_be_tried(name_)) return Made::kInvalid;
  std::array<std::uint8_t, 3> ctrl = control(mode);
  const bool library = type_ == static_cast<int>(EntryType::kLibrary);
  // A library is looked up by name first, because kExists from createl is read below as a taken
  // library number, not a taken name.
  if (library && cif_getlibno(place_.vol, name_.c_str()) == 1) return Made::kExists;
  int made = cif_createl(kFormatted, 0, place_.vol, name_.c_str(), type_, library ? library_.tracks : size(mode),
                         ctrl.data());
  if (made != 1 && library && c_status == kExists) {
    // The library number is taken: the next free one.
    if (cif_nextlibno(place_.vol) != 1) {
      failure = Step::failed(LibCall::kNextlibno);
      return Made::kFailed;
    }
    ctrl[2] = static_cast<std::uint8_t>(c_lib);
    // If this second try also ends in kExists, the test for a library below keeps it from passing
    // as a taken name, and it is returned as a failure.
    made = cif_createl(kFormatted, 0, place_.vol, name_.c_str(), type_, library_.tracks, ctrl.data());
  }
  if (made == 1) return Made::kMade;
  if (c_status == kExists && !library) return Made::kExists;
  if (c_status == kInvalidName) return Made::kInvalid;
  failure = Step::failed(LibCall::kCreatel);
  return Made::kFailed;
}

Step ElementJob::make_temporary(Mode mode, std::string& made) {
  const std::array<std::uint8_t, 3> ctrl = control(mode);
  if (cif_createl(kFormatted, 0, place_.vol, "", type_, size(mode), ctrl.data()) != 1)
    return Step::failed(LibCall::kCreatel);
  // The name is known only from c_key, so it is fetched before any other library call.
  made = made_name();
  return Step::ok();
}

Step ElementJob::write(const std::string& element, Mode mode) {
  // When a step below fails, the destructor unprotects and closes the element before run() deletes
  // it. Text areas and libraries are written by functions that are not given this guard.
  ProtectedChannel channel(kWriteChannel);
  // The element is new, under its name or beside the one it replaces, and
  // protected until it is complete: it is built in memory and its tracks
  // are written whole when it is closed.
  auto opened = [&](int result, LibCall call) {
    Step step = channel.opened(result, call);
    return step.is_ok() ? channel.hold_until_closed() : step;
  };
  Step step = Step::ok();
  switch (static_cast<EntryType>(type_)) {
    case EntryType::kDataFile:
      step = opened(cif_opdata(kWriteChannel, place_.vol, element.c_str()), LibCall::kOpdata);
      if (step.is_ok()) step = mode == Mode::kRaw ? write_tracks(cv_, tracks_) : write_data_file(cv_, data_, tracks_);
      break;
    case EntryType::kDirectory:
      step = opened(cif_opdir(kWriteChannel, place_.vol, element.c_str()), LibCall::kOpdir);
      if (step.is_ok()) step = mode == Mode::kRaw ? write_tracks(cv_, tracks_) : write_directory(cv_, directory_, tracks_);
      break;
    case EntryType::kTextArea: return write_text_area(cv_, place_.vol, element, text_, tracks_);
    case EntryType::kLibrary: return store_library(cv_, place_.vol, element, library_);
    default:
      step = opened(cif_openwork(kWriteChannel, place_.vol, type_, element.c_str()), LibCall::kOpenwork);
      if (step.is_ok()) step = write_tracks(cv_, tracks_);
      break;
  }
  if (!step.is_ok()) return step;
  // The tracks held in memory are written by this close, so its failure is a failure of the
  // transfer.
  return channel.close();
}

// Stores into the existing library under its own name, with no temporary copy. PartialElement
// holds no name at this point, so a failure here does not delete the library.
XferResult ElementJob::replace_library() {
  const Step step = store_library(cv_, place_.vol, name_, library_);
  return step.is_ok() ? XferResult::kDone : fail(step);
}

XferResult ElementJob::run() {
  // These two system elements are refused under every policy, before anything is prepared or
  // created.
  if (place_.volume == "/SYSVOL" && ((type_ == static_cast<int>(EntryType::kDataFile) && name_ == "/SCF") ||
                                     (type_ == static_cast<int>(EntryType::kLibrary) && name_ == "/SYSLIB"))) {
    cv_.report_line(" /SYSVOL:" + name_ + " " + cv_.ui.text("XferDisallowed") + "\n");
    return XferResult::kSkipped;
  }
  const bool raw_possible =
      type_ == static_cast<int>(EntryType::kDataFile) || type_ == static_cast<int>(EntryType::kDirectory);
  Mode mode = Mode::kNormal;
  if (!prepare()) {
    // Only data files and directories have a raw form; a corrupt element of another type ends
    // here.
    if (!raw_possible) return fail(Step::corrupt());
    if (!raw_copy_chosen()) {
      cv_.not_transferred(place_.device, place_.volume, name_, "DeclineRawConv");
      return XferResult::kSkipped;
    }
    mode = Mode::kRaw;
  }
  size_ = raw_possible ? grown_size(tracks_) : tracks_;
  if (raw_possible && mode == Mode::kNormal && cv_.options.resize)
    size_ = cv_.ui.ask_size(place_.device, place_.volume, name_, size_);

  // 1. The element to write into: a new one under its name, or a copy
  // beside the one it replaces.
  OldElement old;
  // Declared after `old` and so destroyed before it: on an early return the temporary copy is
  // deleted while the old element is still open.
  PartialElement target(place_.vol, type_);
  bool replacing = false;
  for (bool placed = false; !placed;) {
    Step failure;
    switch (make_final(mode, failure)) {
      case Made::kMade:
        target.made(name_);
        placed = true;
        break;
      case Made::kExists: {
        // In a reused volume the choice to replace was made for the volume, so its members follow
        // it without a question of their own.
        int policy = place_.replacing ? kReplace : cv_.options.duplicates;
        if (policy == kAskDuplicate)
          policy = cv_.ui.error("ElementExists", "ElemExistsHelp",
                                TextArg::text(entry_id(place_.device, place_.volume, name_)), 0, kTwoChoices) == 1
                       ? kReplace
                       : kSkip;
        if (policy != kReplace) {
          cv_.not_transferred(place_.device, place_.volume, name_, "DupllNotXferd");
          return XferResult::kSkipped;
        }
        if (type_ == static_cast<int>(EntryType::kLibrary)) return replace_library();
        bool taken = false;
        // Opened before the copy is made, so a name held by another type is found before there is
        // a temporary element to clean up.
        if (Step opened = old.open(place_.vol, name_, type_, taken); !opened.is_ok()) {
          if (taken) opened.status = kExists;
          return fail(opened);
        }
        std::string temporary;
        if (Step made = make_temporary(mode, temporary); !made.is_ok()) return fail(made);
        target.made(temporary);
        replacing = true;
        placed = true;
        break;
      }
      case Made::kInvalid:
        // The break leaves only the switch; the loop then tries the changed name_, which may
        // itself exist or be refused.
        if (cnv_fix_name(cv_, name_)) break;
        cv_.not_transferred(place_.device, place_.volume, name_, "IllglNotXferd");
        return XferResult::kInvalidName;
      case Made::kFailed: return fail(failure);
    }
  }

  // 2. Its contents. A data file found corrupt on the way goes to the
  // corrupt-file policy: declined, or copied raw into a new element.
  Step step = write(target.name(), mode);
  // A failed raw write does not come back here, as mode is then kRaw: it goes to the plain failure
  // below.
  if (step.kind == Step::Kind::kCorrupt && raw_possible && mode == Mode::kNormal) {
    // A copy of the string, because forget() clears the one that name() refers to.
    const std::string final_name = target.name();
    target.forget();
    if (!raw_copy_chosen()) {
      cv_.not_transferred(place_.device, place_.volume, name_, "DeclineRawConv");
      return XferResult::kSkipped;
    }
    mode = Mode::kRaw;
    // The normal write may already have moved on through the spool, while the raw copy begins
    // again with the first track.
    cv_.spool.allow_backwards(true);
    const std::array<std::uint8_t, 3> ctrl = control(mode);
    // The element is created anew because a raw copy has other control bytes and is tracks_ long,
    // not size_.
    if (cif_createl(kFormatted, 0, place_.vol, replacing ? "" : final_name.c_str(), type_, size(mode), ctrl.data()) != 1)
      return fail(Step::failed(LibCall::kCreatel));
    target.made(replacing ? made_name() : final_name);
    step = write(target.name(), mode);
  }
  if (!step.is_ok()) {
    target.forget();
    return fail(step);
  }

  // 3. A copy takes the name of the element it replaces.
  if (replacing) {
    std::array<char, kElempathBufferSize> old_path{};
    std::array<char, kElempathBufferSize> new_path{};
    // The old element's path comes from the channel that has been open since old.open(); only the
    // copy has to be opened again for its path.
    step = check(cif_elempath(0, kOldChannel, old_path.data()), LibCall::kRenamel);
    if (step.is_ok()) step = element_path(place_.vol, target.name(), type_, new_path);
    if (step.is_ok() && !vurn::sys_rename_exchange(new_path.data(), old_path.data())) {
      step = Step::failed(LibCall::kRenamel);
      // The exchange is a host call, not a library call, so c_status says nothing about it and -1
      // is reported instead.
      step.status = -1;
    }
    if (!step.is_ok()) {
      target.forget();
      return fail(step);
    }
    // The old element is under the temporary name now.
    const std::string old_copy = target.name();
    // The guard lets go here because the deletion below is made explicitly, so that its failure
    // can be reported.
    target.keep();
    // The result is examined only after the deletion, so a failed close does not leave the old
    // copy undeleted. If both fail, the deletion is the one reported.
    const Step closed = old.close();
    if (cif_deletel(place_.vol, old_copy.c_str(), type_) != 1) return fail(Step::failed(LibCall::kDeletel));
    if (!closed.is_ok()) return fail(closed);
  }
  target.keep();
  // The element exists and the result is kDone; this line tells the user that its tracks were
  // copied without conversion.
  if (mode == Mode::kRaw) cv_.not_transferred(place_.device, place_.volume, name_, "RawDataTransfer");
  return XferResult::kDone;
}

}  // namespace

int dir_layout_best(int k, int d) { return vurn::best_index_sectors(k, d); }

// Adds one track for each 25 begun: 25 tracks become 26, 26 become 28, and 0 stays 0.
int grown_size(int tracks) { return tracks + (tracks + kSizeStep - 1) / kSizeStep; }

std::string entry_line(int device, const std::string& volume, const std::string& name, int type) {
  char line[96];
  std::snprintf(line, sizeof line, "  %-5d %-8s %-8s  %-16d", device, volume.c_str(), name.c_str(), type);
  return line;
}

XferResult xfer_element(Conversion& cv, const ElementPlace& place, std::string& name, const cat_entry& entry) {
  return ElementJob(cv, place, name, entry).run();
}

// Tries the name, then each corrected one, until the volume is ready, declined or failed. `place`
// is filled only for kReady; on any other result the caller skips the volume's members.
VolumeResult cnv_create_volume(Conversion& cv, int device, std::string& name, ElementPlace& place) {
  if (name == "/SYSVOL") {
    cv.report_line(" /SYSVOL " + cv.ui.text("XferDisallowed") + "\n");
    return VolumeResult::kSkipped;
  }
  for (;;) {
    bool invalid = !name_may_be_tried(name);
    if (!invalid && cif_opvol(device, name.c_str()) == 1) {
      int policy = cv.options.duplicates;
      if (policy == kAskDuplicate)
        policy = cv.ui.error("VolumeExists", "VolExistsHelp", TextArg::text(name), 0, kTwoChoices) == 1 ? kReplace
                                                                                                        : kSkip;
      if (policy != kReplace) {
        cv.not_transferred(device, name, "", "DupllNotXferd");
        return VolumeResult::kSkipped;
      }
      // The last field marks the volume as being replaced: it is not emptied here, but its members
      // replace their namesakes one by one, and the caller deletes leftover elements at the end.
      place = {device, c_vol, name, true};
      return VolumeResult::kReady;
    }
    if (!invalid) {
      // c_status is still that of the opvol above. Only a missing volume leads on to mkvol;
      // another status is reported as a failure.
      if (c_status != kNoSuchVolume) {
        cv.failed(device, name, "", Step::failed(LibCall::kOpvol));
        return VolumeResult::kSkipped;
      }
      if (cif_mkvol(device, 0, name.c_str()) == 1) {
        // The new volume is opened because place needs its number, which is taken from c_vol.
        if (cif_opvol(device, name.c_str()) != 1) {
          cv.failed(device, name, "", Step::failed(LibCall::kOpvol));
          return VolumeResult::kSkipped;
        }
        place = {device, c_vol, name, false};
        return VolumeResult::kReady;
      }
      // A name refused by mkvol falls through to the correction below, like one that
      // name_may_be_tried turned down.
      if (c_status != kInvalidName) {
        cv.failed(device, name, "", Step::failed(LibCall::kMkvol));
        return VolumeResult::kSkipped;
      }
    }
    if (!cnv_fix_name(cv, name)) {
      cv.not_transferred(device, name, "", "IllglNotXferd");
      return VolumeResult::kInvalidName;
    }
  }
}

}  // namespace tapeload
