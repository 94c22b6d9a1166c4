/*
 * Checks the shared volume table for contradictions and appends a report to a log when it finds
 * some. shm_debug_setup reads the environment and saves the table's entry count, so it has to run
 * once the table is attached. shm_debug_check then gathers findings as text, and an empty string
 * means the tables agree. Otherwise it switches checking off, tests the log's size against the cap
 * and writes the findings followed by a dump of the shared and local tables. The switch, the saved
 * count and the table pointers sit in vurn_work.shm.
 */
#include "vurn/tables/shm_debug.h"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <time.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <string>

#include "vurn/engine/vurn_work.h"
#include "vurn/format/shm_format.h"
#include "vurn/host/appendf.h"
#include "vurn/host/diag_file.h"
#include "vurn/host/sys_fs.h"
#include "vurn/host/sys_shm.h"

namespace vurn {

const char* debug_voltbl_path = kDebugVoltblLog;

namespace {

ShmClient& shm() { return vurn_work.shm; }

// Size cap of the log in bytes, 0 none (KWE_DEBUG_FILESIZE, in kilobytes).
long long debug_cap_bytes = 0;

// Ends the text with a newline unless it already has one, so the device message, which brings its
// own, leaves no blank line.
void finding(std::string& out, const char* text) {
  out += text;
  if (out.empty() || out.back() != '\n') out += '\n';
}

// A name is damaged when a byte below 32 comes before its end within the
// first eight bytes.
bool name_corrupt(const char* name) {
  // The cast matters where char is signed: a byte of 128 or more would turn negative there and
  // count as below 32.
  for (int i = 0; i < 8 && name[i] != '\0'; ++i)
    if (static_cast<unsigned char>(name[i]) < 32) return true;
  return false;
}

void collect_findings(std::string& out) {
  const vol_table* table = shm().vols;
  const int saved = shm().debug_numvols;
  char line[160];

  shmid_ds ds{};
  if (!sys_shm_stat(shm().vol_shmid, ds)) {
    std::snprintf(line, sizeof line, "Unable to IPC_STAT shared memory, errno=%d", errno);
    finding(out, line);
  } else {
    const long long fits =
        (static_cast<long long>(ds.shm_segsz) - static_cast<long long>(sizeof(vol_table))) /
        static_cast<long long>(sizeof(vol_entry));
    if (table->numvols > fits) {
      std::snprintf(line, sizeof line, "volshmptr->numvols=%d, less than actual table size (%lld)",
                    table->numvols, fits);
      finding(out, line);
    }
  }
  // The saved count dates from shm_debug_setup, so a difference means the shared header changed
  // after that.
  if (table->numvols != saved) {
    std::snprintf(line, sizeof line, "save_numvols=%d *shm_numvols=%d", saved, table->numvols);
    finding(out, line);
    std::snprintf(line, sizeof line, "save_numvols=%d, volshmptr->numvols=%d", saved,
                  table->numvols);
    finding(out, line);
  }
  const int hivol = table->hivol;
  // hivol is a bound one past the last slot in use, so it may equal the count: with 128 entries,
  // 128 is accepted and 129 or -1 is reported.
  if (hivol < 0 || hivol > saved) {
    std::snprintf(line, sizeof line, "volshmptr->hivol=%d, save_numvols=%d", hivol, saved);
    finding(out, line);
  }
  // Entries are walked only as far as the segment really holds them.
  const int entries = shm().vol_capacity;
  // One line stands for all entries above hivol; a hivol that is too low would otherwise repeat it
  // for each of them.
  bool above_reported = false;
  for (int slot = 0; slot < entries; ++slot) {
    const vol_entry& e = table->entries()[slot];
    if (e.vtname[0] == '\0') continue;
    if (name_corrupt(e.vtname)) {
      std::snprintf(line, sizeof line, "shm table entry %d is corrupt", slot);
      finding(out, line);
    }
    // A vtprot other than -1 marks a protected volume, which must have exactly one opener.
    if (e.vtprot != -1 && e.opncnt != 1) {
      std::snprintf(line, sizeof line, "global volid=%d, vtprot=%d, opncnt=%d", slot, e.vtprot,
                    e.opncnt);
      finding(out, line);
    }
    if (e.vtdev < 0 || e.vtdev > 31) {
      std::snprintf(line, sizeof line, "invalid device: global volid=%d, vtdev=%d\n", slot, e.vtdev);
      finding(out, line);
    }
    if (slot >= hivol && !above_reported) {
      std::snprintf(line, sizeof line, "open volume above hivol, entry=%d, hivol=%d", slot, hivol);
      finding(out, line);
      above_reported = true;
    }
  }
  for (int local = 0; local < kLocalVolumes; ++local) {
    const int slot = shm().local_vol_map[local];
    if (slot == -1) continue;
    // The slot is tested before it indexes the table; a bad one is reported and skipped.
    if (slot < 0 || slot >= entries) {
      std::snprintf(line, sizeof line, "local volume table entry %d is corrupt", local);
      finding(out, line);
      continue;
    }
    const vol_entry& e = table->entries()[slot];
    // This process's own mapping stands for one use, so the shared count must be at least 1.
    if (e.opncnt < 1) {
      std::snprintf(line, sizeof line, "open count bad: local volid=%d, global volid=%d, opncnt=%d",
                    local, slot, e.opncnt);
      finding(out, line);
    }
  }
}

void dump_tables(std::string& out, const std::string& label) {
  appendf(out, "Errors detected at %s, dumping volume tables\n", label.c_str());
  out += "GLOBAL VOLUME TABLE\n";
  appendf(out, "%5s %10s %6s %6s %11s\n", "slot", "volume", "device", "count", "protect pid");
  for (int slot = 0; slot < shm().vol_capacity; ++slot) {
    const vol_entry& e = shm().vols->entries()[slot];
    // The length is bounded by the field, as a full or damaged name may have no terminating zero.
    const std::string name(e.vtname, strnlen(e.vtname, sizeof e.vtname));
    appendf(out, "%5d %10s %6d %6d %11d\n", slot, name.c_str(), e.vtdev, e.opncnt, e.vtprot);
  }
  out += "\nLOCAL VOLUME TABLE\n";
  for (int local = 0; local < kLocalVolumes; ++local)
    appendf(out, "%3d: %d\n", local, shm().local_vol_map[local]);
  appendf(out, "---- End of output for pid %d ----\n", static_cast<int>(vurn_work.pid));
}

}  // namespace

void shm_debug_setup() {
  const char* on = std::getenv("KWE_DEBUG_VOLTBL");
  // Being set is enough: an empty value or "0" also turns checking on.
  shm().debug = on != nullptr && shm().vols != nullptr;
  shm().debug_numvols = shm().debug ? shm().vols->numvols : 0;
  const char* cap = std::getenv("KWE_DEBUG_FILESIZE");
  // A value of 2 gives 2048 bytes; text that is no number gives 0, hence no cap.
  debug_cap_bytes = cap != nullptr ? std::atoll(cap) * 1024 : 0;
  if (debug_cap_bytes < 0) debug_cap_bytes = 0;
}

void shm_debug_check(const char* phase, const char* what) {
  if (!shm().debug || shm().vols == nullptr) return;
  std::string findings;
  collect_findings(findings);
  if (findings.empty()) return;
  // Once the log has been written (or found full) this process checks no more.
  shm().debug = false;

  struct stat st {};
  // The size is compared before writing, so a log one byte below the cap still takes a whole
  // report. When the file cannot be looked at, the report is written too.
  if (debug_cap_bytes > 0 && sys_lstat(debug_voltbl_path, st) &&
      static_cast<long long>(st.st_size) >= debug_cap_bytes)
    return;
  std::string out;
  if (!shm().debug_started) {
    const time_t now = ::time(nullptr);
    // ctime_r's text ends in a newline, and so does the fallback that stays if it fails.
    char when[32] = "?\n";
    ::ctime_r(&now, when);
    appendf(out, "pid %d at %s\n", static_cast<int>(vurn_work.pid), when);
    shm().debug_started = true;
  }
  out += findings;
  dump_tables(out, std::string(phase) + " " + what);
  diag_append(debug_voltbl_path, out);
}

void shm_debug_close() { shm().debug = false; }

}  // namespace vurn
