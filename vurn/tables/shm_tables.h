// Client side of the shared volume and TFA tables: attaching at logon and
// detaching at logoff, the two table locks, and the operations that count,
// protect and look up volumes and text file areas across the processes of
// one installation. The tables themselves are created by the user-number
// server (shm_create.h); their layout is in shm_format.h.
//
// Lock protocol
//  1. Every change of a table happens under the exclusive fcntl lock of its
//     lock file (whole file); readers take the shared lock and do not count.
//  2. No operation holds both table locks at once.
//  3. While any exclusive lock is held the nesting count is not 0, and unless
//     logon was told otherwise the asynchronous signals are blocked; the
//     outermost release restores the signal mask.
//  4. An exclusive lock taken while this process already holds that table's
//     lock only counts; the lock file is released by the outermost release.
//  5. A protection recorded for a process that no longer exists is dropped
//     when found under the exclusive lock, together with the use that
//     protection implies (the protector always counts in the entry), and
//     with every other use of that table its opener record lists. Readers
//     report such an entry as unprotected.
//  6. Every logged-on process keeps an opener record of its uses
//     (opener_record.h); the uses of a process that ended without its logoff
//     are taken back from its record at the next logon of any process, and
//     before a refusal because of other users.
//
// Statuses (pk_status): 1 no free entry or not in use; 3 volume not open
// here, or a TFA of it open elsewhere; 4 protected by another process; 6 more
// than one user; 10 TFA still used by others; 20 volume still open
// elsewhere; 63 not held by this process; -1 a lock call failed (errno).
//
// Lock references: a protected volume is named by its local volume number
// (0-127), a protected TFA by 128 + its TFA number.
#pragma once

#include <cstdint>
#include <functional>

#include "vurn/engine/result.h"

namespace vurn {

enum class LockType { kRead, kWrite, kUnlock };

// Set by cif_init before the logon engine runs: whether the asynchronous
// signals are held while a shared-table write lock is held.
extern bool hold_signals_in_updates;

// How long a logon that finds no tables waits for a server that is starting
// (one it started itself, or one that holds its pid file) to make them. A
// logon whose server has ended without them stops waiting at once.
inline constexpr int kServerStartWaitMs = 30000;

// ---- Locking -------------------------------------------------------------

// One waiting fcntl lock of the whole file; a failure is the host error.
[[nodiscard]] Result lock_table_file(int fd, LockType type);
// take: the table's write lock (counted, signals held); otherwise its
// release. A release at depth 0 is VURN error 55.
[[nodiscard]] Result table_write_lock(int fd, bool take);

// ---- Attach and detach ---------------------------------------------------

// At logon. 0 or a VURN error code (52, 53, 54, 56, 57).
[[nodiscard]] int attach_tables();
// At logoff: every volume and TFA use of this process given back, tables
// detached, lock files closed. Safe to call when not attached.
void detach_tables();
bool shm_attached();
// Drops attachments and lock files inherited from the parent through fork,
// giving back nothing: the uses recorded in them are the parent's.
void forget_tables();

// Entries of the volume table (valid while attached).
int shm_numvols();

// ---- Local volume map ----------------------------------------------------

void init_local_voltbl();
int local_to_global_vol(int local);   // slot or -1
int find_local_vol(int slot);         // local number or -1
int alloc_local_vol(int slot);        // local number or -1 (none free)

// ---- Statuses --------------------------------------------------------------

// The statuses (pk_status) the shared-table operations give the commands
// that call them, besides the common ones.
enum class SharedTableStatus : std::int8_t {
  kNoEntry = 1,              // open: tables not attached, or no free entry or local number
  kOpenElsewhere = 1,        // delete by name: another process has the volume open
  kProtectedElsewhere = 4,   // open: another process protects it
  kInUseElsewhere = 6,       // protect: another process has the volume or TFA open
  kTfaOpenElsewhere = 3,     // check_volume_tfas: another process has a TFA of the volume open
  kVolumeNotOpen = 3,        // open a TFA: the volume is not open in this process
  kTfaStillUsed = 10,        // close a TFA: others still use it
  kVolumeStillUsed = 20,     // close a volume: others still have it open
  kNotHeld = 63,             // protect: the volume or TFA is not open in this process
};

// ---- Volumes -------------------------------------------------------------
// Each returns success or what the calling command reports: one of the
// statuses above, or a failed lock call (status -1). Out values are set on
// every path (to "none" on failure).

// Registers the volume (host name, device) for this process: its local
// volume number and table slot (both -1 on failure); statuses 1 and 4.
[[nodiscard]] Result open_volume_entry(const char* host_name, int device, int& local, int& slot);
// Gives this process's use back. Status 20 when others still have it open.
[[nodiscard]] Result close_volume_entry(int local);
// Statuses 63, 6, 3; the lock reference is the local number.
[[nodiscard]] Result protect_volume_entry(int local);
[[nodiscard]] Result unprotect_volume_entry(int local);
// Frees the entry and the local number when this process protects it
// (`deleted`).
[[nodiscard]] Result delete_volume_entry(int local, bool& deleted);
// Deleting a volume by name: under the volume table's lock, with no other
// process having the volume (host name, device) open and this process
// protecting it if it has it open (else status 1), runs `remove`; when that
// succeeds, this process's entry and local number are freed. `remove`'s
// failure is the result.
[[nodiscard]] Result delete_volume_by_name(const char* host_name, int device, const std::function<Result()>& remove);
// Protector's pid (-1 none) and whether it is this process.
[[nodiscard]] Result volume_protector(int local, int& protector, bool& mine);
// Device and host name (vtname, NUL-terminated) of an entry in use, by
// table slot or by local volume number; `found` false when there is none
// (the volume is not open in this process). A failure only when the table
// could not be read.
[[nodiscard]] Result volume_at_slot(int slot, int& device, char (&host_name)[10], bool& found);
[[nodiscard]] Result volume_of_local(int local_vol, int& device, char (&host_name)[10], bool& found);
// One command's look-ups of a volume by local number: within the life of
// the outermost scope, the first look-up that finds the volume is read
// under the table's read lock and later ones of the same number give its
// answer, until this process changes the table (takes its write lock).
// Each command runs in one scope (run_stub), so one open of a file on a
// volume reads the volume's entry once.
class VolumeLookupScope {
 public:
  VolumeLookupScope();
  ~VolumeLookupScope();
  VolumeLookupScope(const VolumeLookupScope&) = delete;
  VolumeLookupScope& operator=(const VolumeLookupScope&) = delete;
};
[[nodiscard]] Result volume_high_water(int& hi);
// Status 3 when another process has a TFA of the volume (table slot) open.
[[nodiscard]] Result check_volume_tfas(int volume);

// ---- Text file areas -----------------------------------------------------

// The TFA number (-1 on failure); statuses 3, 1, 4.
[[nodiscard]] Result open_tfa_entry(int local_vol, const char* tfa_name, int& tfa);
// Status 10 when others still use it.
[[nodiscard]] Result close_tfa_entry(int tfa);
// Statuses 63, 6; the lock reference is 128 + the TFA number.
[[nodiscard]] Result protect_tfa_entry(int tfa);
// These three change the entry only when this process protects it.
[[nodiscard]] Result unprotect_tfa_entry(int tfa);
[[nodiscard]] Result delete_tfa_entry(int tfa);
[[nodiscard]] Result rename_tfa_entry(int tfa, const char* new_name);
[[nodiscard]] Result tfa_protector(int tfa, int& protector, bool& mine);
// Volume (the opener's local number) and name (char[10]) of an entry in use.
[[nodiscard]] Result tfa_at_number(int tfa, int& volume, char (&name)[10], bool& found);
// The TFA's number, -1 when it is not in the table.
[[nodiscard]] Result find_tfa_entry(int volume, const char* name, int& tfa);
[[nodiscard]] Result tfa_high_water(int& hi);
bool tfa_held_by_me(int tfa);
// Whether this process counts in any TFA: a TFA it protects is one it holds.
bool any_tfa_held();
// False while this process has never protected a volume nor taken
// protections over (RELEASE TERMINAL): then it protects none.
bool volumes_protected_here();

// ---- Release terminal ----------------------------------------------------

// In the child: every volume and TFA this process holds counts it as one
// more user, and protections of old_pid become this process's.
[[nodiscard]] Result take_over_uses(int old_pid);

// True when pid names a process that is gone (kill(pid, 0) gives ESRCH).
bool pid_gone(int pid);

// ---- Processes that ended without their logoff -------------------------------

// Takes back in both tables the uses that the records of processes that
// are gone still list (opener_record.h), each table under its write lock in
// turn. True when anything came back. Logon runs it; so does an operation
// that is about to refuse because of other users, before it looks again.
bool reclaim_dead_openers();

}  // namespace vurn
