#include "tools/menumerge/menumerge.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tools/menumerge/scf_record.h"
#include "vurn/client/cif_stubs.h"
#include "vurn/client/installation.h"
#include "vurn/client/key_records.h"
#include "vurn/client/vurn_errtext.h"
#include "vurn/host/sys_fs.h"
#include "vurn/host/sys_io.h"
#include "vurn/host/tree_open.h"
#include "vurn/l_vurnif.h"

namespace menumerge {

namespace {

constexpr int kTarget = 1;        // "/SCF" of "/SYSVOL"
constexpr int kUpdate = 2;        // "/SCF" of "/UPDATE"
constexpr int kSource = 3;        // "/SCFCOPY" of "/UPDATE"
constexpr int kLock = 64;         // read with the record lock
constexpr int kNoSuchRecord = 0;  // a read that found no record
constexpr int kNoFurtherRecord = 2;
constexpr char kSysmenu[] = "/SYSMENU";
constexpr char kScf[] = "/SCF";
constexpr char kCopy[] = "/SCFCOPY";
constexpr char kUpdateVolume[] = "/UPDATE";
constexpr char kCopyHostName[] = "%scfcopy.dat";
constexpr char kScfHostName[] = "%scf.dat";

const char* file_name(int chan) {
  switch (chan) {
    case kTarget: return "0:/SYSVOL:/SCF";
    case kUpdate: return "0:/UPDATE:/SCF";
    default: return "0:/UPDATE:/SCFCOPY";
  }
}

struct Rec {
  std::int32_t number = 0;
  std::string key;
  Bytes bytes;
  std::uint8_t type() const { return bytes.empty() ? 0 : bytes[0]; }
};

struct State {
  const Options* options = nullptr;
  bool logged_on = false;
  bool open[4] = {};
  int update_volume = -1;
  std::string copy_path;  // the host file of "/SCFCOPY" once known
};
State g;

// ---- Ending ---------------------------------------------------------------------

// Closes the files and the volume, removes the copy unless -r, logs off
// and exits.
[[noreturn]] void finish(int status) {
  for (const int chan : {kSource, kTarget, kUpdate})
    if (g.open[chan]) (void)cif_close(chan);
  if (g.update_volume >= 0) (void)cif_clvol(g.update_volume);
  if (!g.options->keep_copy && !g.copy_path.empty()) (void)vurn::sys_unlink(g.copy_path.c_str());
  if (g.logged_on) (void)cif_finish();
  std::fflush(stdout);
  std::fflush(stderr);
  std::exit(status);
}

// The status report of a failed library call, then the end.
[[noreturn]] void fail(const char* format, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void fail(const char* format, ...) {
  char message[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(message, sizeof message, format, args);
  va_end(args);
  const char* program = g.options->program.c_str();
  if (c_status == -2) {
    char text[128];
    (void)vurn_errtext(c_errcode, text, sizeof text);
    std::fprintf(stderr, "%s: %s\nVURN error: %s\n", program, message, text);
  } else if (c_status == -1) {
    std::fprintf(stderr, "%s: %s\nUNIX error: %s\n", program, message, std::strerror(c_errcode));
  } else {
    std::fprintf(stderr, "%s: %s: c_status=%d\n", program, message, c_status);
  }
  finish(1);
}

// A record longer than a record may be ends the run before it is written.
void check_length(const Bytes& record, const std::string& key) {
  if (!writable(record)) {
    std::fprintf(stderr, "record length %d too big, key=%s\n", static_cast<int>(record.size()), key.c_str());
    finish(1);
  }
}

// ---- Reading ----------------------------------------------------------------------

constexpr char kReadFailure[] = "Failed to read from %s, c_status=%d KEY=%s REC=%ld";
// The typed delete's text names no file.
constexpr char kDeleteReadFailure[] = "Failed to read record, c_status=%d KEY=%s REC=%ld";

// The next record after `after` on `chan`: of `key`, or of any key when it
// is empty. True with *out; false at the end. Any other failure reports
// through `failure` (a message with c_status, the key and the record).
bool read_next(int chan, int flags, const std::string& key, std::int32_t after, Rec* out, const char* failure) {
  char buffer[kRecordMax];
  for (;;) {
    if (cif_rdkey(flags, chan, after, key.c_str(), buffer) != 1) {
      if (c_status == kNoSuchRecord || c_status == kNoFurtherRecord) return false;
      if (failure == kDeleteReadFailure) fail(kDeleteReadFailure, c_status, key.c_str(), static_cast<long>(after));
      fail(failure, file_name(chan), c_status, key.c_str(), static_cast<long>(after));
    }
    // The same record again would be read for ever.
    if (after != 0 && c_rec == after) return false;
    after = c_rec;
    if (!key.empty() && !vurn::returned_key_is(key.c_str())) {
      if ((flags & kLock) != 0) (void)cif_unlock();
      continue;
    }
    out->number = c_rec;
    out->key = c_key;
    const std::size_t length = c_strl > 0 && c_strl <= static_cast<int>(kRecordMax) ? c_strl : 0;
    out->bytes.assign(buffer, buffer + length);
    return true;
  }
}

// The records of `key` on `chan` of type `type` (every type for -1), in
// file order.
std::vector<Rec> key_records(int chan, const std::string& key, int type, const char* failure = kReadFailure) {
  std::vector<Rec> out;
  Rec r;
  std::int32_t after = 0;
  while (read_next(chan, 0, key, after, &r, failure)) {
    after = r.number;
    if (type < 0 || r.type() == type) out.push_back(r);
  }
  return out;
}

// ---- Writing -------------------------------------------------------------------

// Writes the records under `key`, each after the one written before it.
void write_records(int chan, const std::string& key, const std::vector<Bytes>& records) {
  for (const Bytes& r : records) check_length(r, key);
  std::int32_t after = 0;
  for (const Bytes& r : records) {
    Bytes copy = r;
    if (cif_wrkey(0, chan, after, key.c_str(), static_cast<int>(copy.size()), reinterpret_cast<char*>(copy.data())) !=
        1)
      fail("Failed to write to %s, c_status=%d KEY=%s", file_name(chan), c_status, key.c_str());
    after = c_rec;
  }
}

// Deleted last first: the key's first record (a menu record, whose head
// a later run takes the security settings from) goes last. The program
// pass's text names the file, the typed delete's the key.
void delete_records(int chan, const std::vector<Rec>& records, bool name_file = false) {
  for (auto it = records.rbegin(); it != records.rend(); ++it) {
    const Rec& r = *it;
    if (cif_delete(0, chan, r.number) == 1) continue;
    if (name_file)
      fail("Failed to delete record from %s, c_status=%d REC=%ld", file_name(chan), c_status,
           static_cast<long>(r.number));
    fail("Failed to delete record, c_status=%d KEY=%s REC=%ld", c_status, r.key.c_str(), static_cast<long>(r.number));
  }
}

std::vector<Bytes> contents(const std::vector<Rec>& records) {
  std::vector<Bytes> out;
  for (const Rec& r : records) out.push_back(r.bytes);
  return out;
}

// The records of `key` and `type` in `to` replaced by those of `from`: the
// new ones written first, the old ones deleted after. The records copied.
long typed_copy(int from, int to, const std::string& key, std::uint8_t type) {
  (void)cif_unlock();
  const std::vector<Rec> old = key_records(to, key, type);
  const std::vector<Rec> fresh = key_records(from, key, type);
  write_records(to, key, contents(fresh));
  delete_records(to, old);
  return static_cast<long>(fresh.size());
}

void typed_delete(int chan, const std::string& key, std::uint8_t type) {
  delete_records(chan, key_records(chan, key, type, kDeleteReadFailure));
}

// ---- "/SYSMENU" -------------------------------------------------------------------

void update_sysmenu() {
  Rec menu;
  std::int32_t after = 0;
  bool found = false;
  while (read_next(kTarget, kLock, kSysmenu, after, &menu,
                   "Failed to read /SYSMENU record from %s, c_status=%d\nCannot update /SYSENU menu record")) {
    after = menu.number;
    if (menu.type() == kMenu) {
      found = true;
      break;
    }
    (void)cif_unlock();
  }
  if (!found) {
    std::fprintf(stderr, "%s: %s record does not exist in %s\n", g.options->program.c_str(), kSysmenu,
                 file_name(kTarget));
    finish(1);
  }
  if (g.options->match_given) {
    const std::string current = from_high_bit(description(menu.bytes));
    if (regexec(&g.options->match, current.c_str(), 0, nullptr, 0) != 0) {
      std::fputs("Skipping update of /SYSMENU menu record description field\n", stderr);
      (void)cif_unlock();
      return;
    }
  }
  std::optional<Bytes> updated = with_description(menu.bytes, g.options->description);
  if (!updated) {
    (void)cif_unlock();
    std::fprintf(stderr, "%s: %s record does not exist in %s\n", g.options->program.c_str(), kSysmenu,
                 file_name(kTarget));
    finish(1);
  }
  check_length(*updated, kSysmenu);
  if (cif_wrrec(0, kTarget, menu.number, kSysmenu, static_cast<int>(updated->size()),
                reinterpret_cast<char*>(updated->data())) != 1)
    fail("failed to update /SYSMENU menu record in %s, c_status=%d", file_name(kTarget), c_status);
}

// ---- The copy of the update ---------------------------------------------------------

// "%scf.dat" of the update copied to a new "%scfcopy.dat" beside it, with
// its mode and group; a stale copy of ours goes first.
void copy_update() {
  char dir[kElempathBufferSize];
  if (cif_elempath(1, g.update_volume, dir) != 1) fail("Failed to open %s volume", kUpdateVolume);
  const std::string from = std::string(dir) + "/" + kScfHostName;
  g.copy_path = std::string(dir) + "/" + kCopyHostName;
  auto failed = [&] {
    c_status = -1;
    c_errcode = errno;
    fail("Failed to copy %s to %s", file_name(kUpdate), file_name(kSource));
  };
  vurn::UniqueFd in(vurn::sys_open_tree(from.c_str(), O_RDONLY));
  struct stat st {};
  if (!in.valid() || !vurn::sys_fstat(in.get(), st)) failed();
  if (!vurn::sys_unlink(g.copy_path.c_str()) && errno != ENOENT) failed();
  vurn::UniqueFd out(
      vurn::sys_open_tree(g.copy_path.c_str(), O_WRONLY | O_CREAT | O_EXCL, st.st_mode & 0777));
  if (!out.valid()) failed();
  // The library's group, as the files of the volume have it; a process
  // that may not give it keeps its own.
  (void)!::fchown(out.get(), static_cast<uid_t>(-1), st.st_gid);
  if (!vurn::sys_fchmod(out.get(), st.st_mode & 0777)) failed();
  char block[8192];
  for (;;) {
    const std::int64_t got = vurn::sys_read_some(in.get(), block, sizeof block);
    if (got < 0) failed();
    if (got == 0) break;
    if (!vurn::sys_write_all(out.get(), block, static_cast<std::size_t>(got))) failed();
  }
}

// ---- The merge ------------------------------------------------------------------------

// Scans the source from its start: each record found (the callback may
// delete it and others) until the end.
template <typename Each>
void scan_source(Each each) {
  Rec r;
  std::int32_t after = 0;
  while (read_next(kSource, 0, "", after, &r, kReadFailure)) {
    after = r.number;
    each(r);
  }
}

void merge_programs() {
  scan_source([](const Rec& r) {
    if (r.type() != kProgram) return;
    if (g.options->verbose) std::printf("Merging program record %10s\n", r.key.c_str());
    const std::vector<Rec> old = key_records(kTarget, r.key, kProgram);
    const Bytes merged = old.empty() ? r.bytes : merge_program(r.bytes, old.front().bytes);
    write_records(kTarget, r.key, {merged});
    delete_records(kTarget, old, true);
    delete_records(kSource, {r}, true);
  });
}

// The description an item of a menu gets: that of its target's head.
Bytes item_description(View item) {
  const std::string name = from_high_bit(item);
  const struct {
    int chan;
    std::uint8_t type;
  } places[] = {{kTarget, kProgram}, {kTarget, kMenu}, {kSource, kMenu}};
  for (const auto& p : places) {
    const std::vector<Rec> found = key_records(p.chan, name, p.type);
    if (found.empty()) continue;
    const View d = description(found.front().bytes);
    if (!d.empty()) return Bytes(d.begin(), d.end());
  }
  return to_high_bit(kMissing);
}

void merge_menus() {
  scan_source([](const Rec& r) {
    if (r.type() != kMenu) return;
    if (g.options->verbose) std::printf("Merging menu record %10s\n", r.key.c_str());
    const std::vector<Rec> old = key_records(kTarget, r.key, kMenu);
    const std::vector<Rec> source = key_records(kSource, r.key, kMenu);
    const std::optional<Menu> menu = parse_menu(r.bytes);
    std::vector<Bytes> records;
    if (old.empty() || !menu) {
      records = contents(source);
    } else {
      records.push_back(merge_menu(r.bytes, *menu, old.front().bytes));
      std::vector<Bytes> descriptions;
      for (const View item : menu->items) descriptions.push_back(item_description(item));
      for (Bytes& d : description_records(r.bytes.size() > 1 ? r.bytes[1] : 0, descriptions))
        records.push_back(std::move(d));
    }
    write_records(kTarget, r.key, records);
    delete_records(kTarget, old);
    delete_records(kSource, source);
  });
}

long merge_others() {
  long merged = 0;
  scan_source([&](const Rec& r) {
    if (r.type() == kProgram || r.type() == kMenu) return;
    if (g.options->verbose) std::printf("Merging %10s type=%3d\n", r.key.c_str(), r.type());
    merged += typed_copy(kSource, kTarget, r.key, r.type());
    typed_delete(kSource, r.key, r.type());
  });
  return merged;
}

}  // namespace

int run(const Options& options) {
  g.options = &options;
  c_strmode = 1;
  if (cif_init(0) != 1) {
    // Which installation was looked at and what it lacks, not a bare code.
    std::fprintf(stderr, "%s: cif_init failed\n", options.program.c_str());
    vurn::report_installation(options.program.c_str(), c_errcode, c_io_errcode);
    finish(1);
  }
  g.logged_on = true;
  if (cif_opdata(kTarget, 0, kScf) != 1) fail("Failed to open /SCF file in /SYSVOL");
  g.open[kTarget] = true;
  if (cif_opvol(0, kUpdateVolume) != 1) fail("Failed to open /UPDATE volume");
  g.update_volume = c_vol;
  if (cif_opdata(kUpdate, g.update_volume, kScf) != 1) fail("Failed to open /SCF in /UPDATE volume");
  g.open[kUpdate] = true;
  // The update carries the installation's top menu.
  (void)typed_copy(kTarget, kUpdate, kSysmenu, kMenu);
  update_sysmenu();
  copy_update();
  if (cif_opdata(kSource, g.update_volume, kCopy) != 1) fail("Failed to open /SCFCOPY in /UPDATE volume");
  g.open[kSource] = true;
  merge_programs();
  merge_menus();
  const long merged = merge_others();
  if (options.verbose) std::printf("Merged %ld record(s)\n", merged);
  finish(0);
}

}  // namespace menumerge
