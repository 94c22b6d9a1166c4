// The per-process state of the file access engine: everything a process
// holds between logon and logoff, kept in one place with the empty state each
// item takes at logon. Nothing here is shared with other processes; the
// shared tables it points at are described in shm_format.h.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <array>
#include <cstdint>
#include <string>

#include "vurn/engine/lib_slot.h"
#include "vurn/engine/rec_lock.h"
#include "vurn/engine/track_buffer.h"
#include "vurn/engine/txtchan_slot.h"
#include "vurn/engine/vurn_fcb.h"

struct vol_table;
struct tfa_table;

namespace vurn {

inline constexpr int kLocalVolumes = 128;  // local volume numbers 0-127
inline constexpr int kTfaSlots = 128;      // TFA numbers 0-127

// 128 bits, one per TFA slot: set while this process counts as a user of it.
// Bits above 127 are never set and test false.
struct TfaBitset {
  std::array<std::uint64_t, 2> words{};
};
void bitset_set(TfaBitset& set, int n);
void bitset_clear(TfaBitset& set, int n);
bool bitset_test(const TfaBitset& set, int n);

// One of the two lock files that guard the shared tables.
struct TableLock {
  int fd = -1;                 // open lock file, -1 before attach
  std::uint16_t depth = 0;     // exclusive holds taken and not yet released
  std::uint16_t readers = 0;   // shared holds taken and not yet released
};

// This process's side of the shared volume and TFA tables.
struct ShmClient {
  // Attachments: valid from attach at logon to detach at logoff.
  int vol_shmid = -1;
  int tfa_shmid = -1;
  vol_table* vols = nullptr;      // the global volume table
  tfa_table* tfas = nullptr;      // the TFA table
  int vol_capacity = 0;           // entries of the volume table, checked against its size at attach
  TableLock vol_lock;
  TableLock tfa_lock;

  // local volume number -> slot of the volume table, -1 free.
  std::array<std::int32_t, kLocalVolumes> local_vol_map{};
  TfaBitset held_tfas;            // TFA slots this process counts in
  bool protected_volumes = false; // this process has protected a volume or taken protections over
  std::uint16_t nesting = 0;      // exclusive table locks held (both tables)
  sigset_t saved_mask{};          // signal mask before the outermost exclusive lock
  bool signals_held = false;      // saved_mask is to be restored at the outermost release

  // This process's opener record (opener_record.h).
  int record_dir = -1;            // the records' directory, -1 none
  int record_fd = -1;             // the record, locked while this process runs; -1 none
  pid_t record_maker = 0;         // getpid() of the process that made it (a forked child did not)

  // Volume-table debugging (KWE_DEBUG_VOLTBL).
  bool debug = false;             // checks still running
  int debug_numvols = 0;          // numvols at attach
  bool debug_started = false;     // the log has its "pid" line for this process
};

// The text file area the process works in (opentfa).
struct CurrentTfa {
  int number = -1;                // TFA number, -1 none
  int volume = -1;                // local volume number
  char host_name[9] = {};         // TFA name in host form
  int index_fd = -1;              // open ".tfa.dir", -1 none
};

// The flags of a release-terminal hand-over, noted by each phase for the
// ones after it.
struct ReleaseFlags {
  bool transfer = false;          // every text channel goes to the child
  bool spooler = false;           // text channel 128 goes to the child
};

struct VurnWork {
  pid_t pid = 0;                  // as passed to logon; a released child takes its own
  std::string home;               // HOME at logon
  bool logged_on = false;         // between a successful logon and logoff

  // Whether signals are held during table changes is set by cif_init before
  // the engine runs: hold_signals_in_updates (shm_tables.h).

  std::array<vurn_fcb, kFcbChannels> fcb{};  // all closed, descriptors -1
  ReopenMode reopen;              // off
  DataEngine data;                // no track buffered, no index lock
  rec_lock_ctx rec_lock;          // none
  ShmClient shm;
  CurrentTfa tfa;
  LibrarySlots libraries;         // both open-library slots closed
  TextChannels text;              // every slot free, every channel closed
  ReleaseFlags release;           // no hand-over
};

extern VurnWork vurn_work;

// Logon's reset: every item to its empty state. Open descriptors of the
// current TFA index are closed; channel descriptors are not (callers close
// their channels before logoff). Attachments are left to detach.
void reset_vurn_work();

}  // namespace vurn
