#include "tapeload/conversion/xfer_library.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "tapeload/screens/app.h"
#include "vurn/client/cif_stubs.h"
#include "vurn/format/library_format.h"
#include "vurn/lib/lib_header.h"
#include "vurn/host/sys_fs.h"
#include "vurn/host/sys_io.h"
#include "vurn/l_vurnif.h"
#include "vurn/names/path_settings.h"

namespace tapeload {
namespace {

constexpr int kHeaderSectors = static_cast<int>(vurn::kLibHeaderSectors);
// A directory entry holds the track in one byte.
constexpr int kAddressableTracks = static_cast<int>(vurn::kLibAddressableSectors / vurn::kSectorsPerTrack);
constexpr int kReadPlain = 0;
constexpr int kIndexRecordLength = 3;     // {program, 0, 0}
constexpr int kMaxIndexRecords = 0x10000;
constexpr int kBeyondFile = 4;            // rdrec: the record number lies behind the file
constexpr int kOpenedWithoutIndex = 1;    // doplib
constexpr int kWholeLibrary = -1;         // libcomp: no program set aside
constexpr const char* kObjectTemplate = "/tmp/cnvoXXXXXX";

int tracks_for(int sectors) { return (sectors + kTrackSectors - 1) / kTrackSectors; }

// A private object file in the installation's scratch directory through
// which each program goes to the store; removed when it goes.
class ObjectFile {
 public:
  ~ObjectFile() {
    fd_.reset();
    if (!path_.empty()) (void)vurn::sys_unlink(path_.c_str());
  }
  void create(ConvertUi& ui) {
    std::string path = vurn::kwe_root() + kObjectTemplate;
    fd_ = vurn::UniqueFd(vurn::sys_mkstemp(path.data()));
    if (!fd_.valid()) ui.host_error("open", path.c_str());
    path_ = path;
  }
  // The object of one program: the header (zero) and its sectors from the
  // spool.
  void fill(Conversion& cv, const OldProgram& p) {
    const auto size = static_cast<std::int64_t>(vurn::kObjectHeaderSize + p.sectors * static_cast<int>(kSectorSize));
    if (!vurn::sys_resize(fd_.get(), 0) || !vurn::sys_resize(fd_.get(), size)) cv.ui.host_error("write", path_.c_str());
    for (int i = 0; i < p.sectors; ++i) {
      const int sector = p.first_sector + i;
      (void)cv.spool.spool_read_track(sector / kTrackSectors);  // the library lies wholly in the window
      const auto from = static_cast<std::size_t>(sector % kTrackSectors) * kSectorSize;
      const auto at = static_cast<std::int64_t>(vurn::kObjectHeaderSize) + static_cast<std::int64_t>(i) * kSectorSize;
      if (!vurn::sys_pwrite_all(fd_.get(), cv.spool.block().data() + from, kSectorSize, at))
        cv.ui.host_error("write", path_.c_str());
    }
  }
  const char* path() const { return path_.c_str(); }

 private:
  vurn::UniqueFd fd_;
  std::string path_;
};

Step read_header(vurn::LibraryHeader& header) {
  char* const bytes = reinterpret_cast<char*>(header.bytes().data());
  return check(cif_rdsect(kReadPlain, kWriteChannel, 0, 0, kHeaderSectors, bytes), LibCall::kRdsect);
}

struct IndexRecord {
  int recno = 0;
  int program = 0;
};

// The records of the name index, read record by record (a keyed read of a
// library channel does not look the name up).
Step read_index(std::vector<IndexRecord>& out) {
  std::array<char, 256> record{};
  for (int r = 0; r < kMaxIndexRecords; ++r) {
    if (cif_rdrec(0, kWriteChannel, r, record.data()) == 1) {
      out.push_back({r, static_cast<std::uint8_t>(record[0])});
      continue;
    }
    if (c_status == kBeyondFile) break;
    if (c_status != 0 && c_status != 1) return Step::failed(LibCall::kRdrec);  // not a missing record
  }
  return Step::ok();
}

bool has_record(const std::vector<IndexRecord>& index, int program) {
  return std::any_of(index.begin(), index.end(), [&](const IndexRecord& r) { return r.program == program; });
}

}  // namespace

bool plan_library(Conversion& cv, const std::string& name, const Attributes& attrs, int tracks, LibraryPlan& out) {
  if (tracks < 1 || !cv.spool.spool_read_track(0)) return false;
  LibraryPlan plan;
  if (!read_old_library(cv.spool.block(), tracks, attrs, plan.old)) return false;
  int longest = 0;
  int sectors = 0;
  for (const OldProgram& p : plan.old.programs) {
    longest = std::max(longest, static_cast<int>(p.name.size()));
    sectors += p.sectors;
  }
  // A named library keeps every name whole.
  if (plan.old.named) plan.key_length = std::min(std::max(attrs[0] & 0x1F, longest), kKeyMax);
  plan.control1 = attrs[1];
  plan.number = name == "/SYSLIB" ? kSystemLibrary : name == "/USERLIB" ? kUserLibrary : kFirstLibrary;
  const int first = plan.key_length != 0 ? vurn::kLibFirstSectorIndexed : vurn::kLibFirstSectorPlain;
  plan.tracks = std::max(tracks, tracks_for(first + sectors));
  out = std::move(plan);
  return true;
}

Step store_library(Conversion& cv, int vol, const std::string& name, const LibraryPlan& plan) {
  ProtectedChannel lib(kWriteChannel);
  int opened = cif_doplib(kWriteChannel, vol, name.c_str());
  // A library without a name index is opened all the same, with status 1.
  if (opened != 1 && c_status == kOpenedWithoutIndex) opened = 1;
  if (Step step = lib.opened(opened, LibCall::kDoplib); !step.is_ok()) return step;
  vurn::LibraryHeader header;
  if (Step step = read_header(header); !step.is_ok()) return step;
  const bool indexed = header.index_key() != 0;
  std::vector<IndexRecord> index;
  if (indexed) {
    if (Step step = read_index(index); !step.is_ok()) return step;
  }
  // Room for every program behind those there now, so that nothing needs
  // to move while the programs are replaced.
  int sectors = 0;
  for (const OldProgram& p : plan.old.programs) sectors += p.sectors;
  const int tracks = header.tracks();
  const int needed = std::min(tracks_for(header.next_free() + sectors), kAddressableTracks);
  if (needed > tracks && cif_libresize(kWriteChannel, needed) != 1) return Step::failed(LibCall::kLibresize);

  ObjectFile object;
  object.create(cv.ui);
  int stored = 0;
  for (const OldProgram& p : plan.old.programs) {
    cv.progress(kStepRow, "ProgramShown", {TextArg::number(p.number), TextArg::text(p.name)});
    object.fill(cv, p);
    const int size = header.size(p.number);
    const bool named = indexed && !p.name.empty();
    // A program there without an index record gets its name afterwards:
    // the store looks for the record of a program it replaces.
    const bool name_later = named && size != 0 && !has_record(index, p.number);
    const char* stored_name = named && !name_later ? p.name.c_str() : nullptr;
    if (cif_keepobj(kWriteChannel, p.number, 0, p.sectors, 0, 0, stored_name, object.path()) != 1)
      return Step::failed(LibCall::kKeepobj);
    if (name_later) {
      std::array<char, kIndexRecordLength> record = {static_cast<char>(p.number), 0, 0};
      if (cif_wrkey(0, kWriteChannel, 0, p.name.c_str(), kIndexRecordLength, record.data()) != 1)
        return Step::failed(LibCall::kWrkey);
    }
    cv.progress(kItemRow, "ProgramsDone", {TextArg::number(++stored)});
  }

  // The state bits of the programs stored, and the programs the tape does
  // not carry taken out: one write of the header.
  if (Step step = read_header(header); !step.is_ok()) return step;
  std::array<bool, kLibraryPrograms> carried = {};
  for (const OldProgram& p : plan.old.programs) {
    carried[static_cast<std::size_t>(p.number)] = true;
    const auto state = static_cast<std::uint16_t>(p.state << vurn::kLibEntryStateShift);
    header.set_entry(p.number, static_cast<std::uint16_t>(header.entry(p.number) | state));
  }
  std::vector<int> removed;
  for (int prog = 0; prog < kLibraryPrograms; ++prog) {
    if (carried[static_cast<std::size_t>(prog)] || header.entry(prog) == 0) continue;
    header.set_entry(prog, 0);
    header.set_size(prog, 0);
    removed.push_back(prog);
  }
  if (cif_wrsect(kWriteChannel, 0, 0, kHeaderSectors, reinterpret_cast<char*>(header.bytes().data())) != 1)
    return Step::failed(LibCall::kWrsect);
  if (!removed.empty() && indexed) {
    index.clear();
    if (Step step = read_index(index); !step.is_ok()) return step;
    for (const IndexRecord& r : index)
      if (std::find(removed.begin(), removed.end(), r.program) != removed.end() &&
          cif_delete(0, kWriteChannel, r.recno) != 1)
        return Step::failed(LibCall::kDelete);
  }
  // Programs taken out or moved to the end by their replacement leave gaps.
  if ((!removed.empty() || header.compress() != 0) &&
      cif_libcomp(kWriteChannel, kWholeLibrary) != 1)
    return Step::failed(LibCall::kLibcomp);
  return lib.close();
}

}  // namespace tapeload
