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
//     protection implies (the protector always counts in the entry). Readers
//     report such an entry as unprotected.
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

// How long logon waits for the tables after starting the user-number server
// because the volume table was missing.
inline constexpr int kServerStartWaitMs = 3000;

// ---- Locking -------------------------------------------------------------

// One waiting fcntl lock of the whole file; a failure is the host error.
[[nodiscard]] Result fcntl_lock_ma(int fd, LockType type);
// exclusive: take the table's write lock (counted, signals held); otherwise
// release it. A release at depth 0 is VURN error 55.
[[nodiscard]] Result lock_shm_ma(int fd, bool exclusive);

// ---- Attach and detach ---------------------------------------------------

// At logon. 0 or a VURN error code (52, 53, 54, 56, 57).
[[nodiscard]] int attach_shm_ma();
// At logoff: every volume and TFA use of this process given back, tables
// detached, lock files closed. Safe to call when not attached.
void detach_shm_ma();
bool shm_attached();
// Drops attachments and lock files inherited from the parent through fork,
// giving back nothing: the uses recorded in them are the parent's.
void forget_shm_ma();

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
  kNoEntry = 1,              // openvol, opentfa: tables not attached, or no free entry or local number
  kOpenElsewhere = 1,        // shmvol_remove: another process has the volume open
  kProtectedElsewhere = 4,   // openvol, opentfa: another process protects it
  kInUseElsewhere = 6,       // protect: another process has the volume or TFA open
  kTfaOpenElsewhere = 3,     // check_vol_tfas: another process has a TFA of the volume open
  kVolumeNotOpen = 3,        // opentfa: the volume is not open in this process
  kTfaStillUsed = 10,        // clostfa: others still use the TFA
  kVolumeStillUsed = 20,     // closvol: others still have the volume open
  kNotHeld = 63,             // protect: the volume or TFA is not open in this process
};

// ---- Volumes -------------------------------------------------------------
// Each returns success or what the calling command reports: one of the
// statuses above, or a failed lock call (status -1). Out values are set on
// every path (to "none" on failure).

// Registers the volume (host name, device) for this process: its local
// volume number and table slot (both -1 on failure); statuses 1 and 4.
[[nodiscard]] Result openvol_ma(const char* host_name, int device, int& local, int& slot);
// Gives this process's use back. Status 20 when others still have it open.
[[nodiscard]] Result closvol_ma(int local);
// Statuses 63, 6, 3; the lock reference is the local number.
[[nodiscard]] Result shmvol_protect_ma(int local);
[[nodiscard]] Result shmvol_unprotect_ma(int local);
// Frees the entry and the local number when this process protects it
// (`deleted`).
[[nodiscard]] Result shmvol_delete_ma(int local, bool& deleted);
// Deleting a volume by name: under the volume table's lock, with no other
// process having the volume (host name, device) open and this process
// protecting it if it has it open (else status 1), runs `remove`; when that
// succeeds, this process's entry and local number are freed. `remove`'s
// failure is the result.
[[nodiscard]] Result shmvol_remove_ma(const char* host_name, int device, const std::function<Result()>& remove);
// Protector's pid (-1 none) and whether it is this process.
[[nodiscard]] Result vol_protected_by_me_ma(int local, int& protector, bool& mine);
// Device and host name (vtname, NUL-terminated) of an entry in use, by
// table slot or by local volume number; `found` false when there is none
// (the volume is not open in this process). A failure only when the table
// could not be read.
[[nodiscard]] Result get_vol_slot_ma(int slot, int& device, char (&host_name)[10], bool& found);
[[nodiscard]] Result get_vol_entry_ma(int local_vol, int& device, char (&host_name)[10], bool& found);
[[nodiscard]] Result vol_hiwater_ma(int& hi);
// Status 3 when another process has a TFA of the volume open.
[[nodiscard]] Result check_vol_tfas_ma(int volume);

// ---- Text file areas -----------------------------------------------------

// The TFA number (-1 on failure); statuses 3, 1, 4.
[[nodiscard]] Result opentfa_ma(int local_vol, const char* tfa_name, int& tfa);
// Status 10 when others still use it.
[[nodiscard]] Result clostfa_ma(int tfa);
// Statuses 63, 6; the lock reference is 128 + the TFA number.
[[nodiscard]] Result shmtfa_protect_ma(int tfa);
// These three change the entry only when this process protects it.
[[nodiscard]] Result shmtfa_unprotect_ma(int tfa);
[[nodiscard]] Result shmtfa_delete_ma(int tfa);
[[nodiscard]] Result rename_tfa_ma(int tfa, const char* new_name);
[[nodiscard]] Result tfa_protected_by_me_ma(int tfa, int& protector, bool& mine);
// Volume (the opener's local number) and name (char[10]) of an entry in use.
[[nodiscard]] Result get_tfa_entry_ma(int tfa, int& volume, char (&name)[10], bool& found);
// The TFA's number, -1 when it is not in the table.
[[nodiscard]] Result lookup_tfa_ma(int volume, const char* name, int& tfa);
[[nodiscard]] Result tfa_hiwater_ma(int& hi);
bool tfa_held_by_me(int tfa);

// ---- Release terminal ----------------------------------------------------

// In the child: every volume and TFA this process holds counts it as one
// more user, and protections of old_pid become this process's.
[[nodiscard]] Result relterm_ma(int old_pid);

// True when pid names a process that is gone (kill(pid, 0) gives ESRCH).
bool pid_gone(int pid);

}  // namespace vurn
