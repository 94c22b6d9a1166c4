// Byte layout of the two shared-memory tables of the file access library:
// the global volume table and the TFA table. The user-number server creates
// them (shm_create.h); every logged-on process attaches them and changes them
// only under the fcntl lock of the table's lock file.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

// System V keys. Frozen: every process of an installation finds the tables
// by them.
inline constexpr key_t kVolTableKey = 0x00766f6c;  // "vol"
inline constexpr key_t kTfaTableKey = 0x00544641;  // "TFA"

// Lock files, under the KWE root; one whole-file fcntl lock guards each table.
inline constexpr const char* kVolLockFile = "/tmp/.vurn_vol_lock";
inline constexpr const char* kTfaLockFile = "/tmp/.vurn_tfa_lock";

// Limits of the volume table's entry count (numvols); a creator asking for
// -1 gets the default.
inline constexpr int kVolTableMinEntries = 128;
inline constexpr int kVolTableMaxEntries = 65535;
inline constexpr int kVolTableDefaultEntries = 128;

// Devices a volume entry can name (vtdev 0..kVolDevices-1).
inline constexpr int kVolDevices = 32;

// Entries of the TFA table; a TFA number is the index of its entry.
inline constexpr int kTfaTableEntries = 128;

// One volume some process has open.
//
//   OFFSET SIZE MEANING
//        0   10 vtname: host name of the volume, NUL-terminated; "" = free
//       10    2 vtdev: device number 0-31
//       12    4 vtprot: pid of the protecting process, -1 none
//       16    4 opncnt: number of processes that have the volume open
struct vol_entry {
  char vtname[10];
  std::int16_t vtdev;
  std::int32_t vtprot;
  std::int32_t opncnt;
};
static_assert(sizeof(vol_entry) == 20);
static_assert(offsetof(vol_entry, vtdev) == 10 && offsetof(vol_entry, vtprot) == 12 &&
              offsetof(vol_entry, opncnt) == 16);

// Global volume table: this header, then numvols vol_entry.
//
//   OFFSET SIZE MEANING
//        0    4 numvols: number of entries, 128..65535
//        4    4 hivol: one past the highest entry in use
//        8 20*n entries
struct vol_table {
  std::int32_t numvols;
  std::int32_t hivol;

  vol_entry* entries() { return reinterpret_cast<vol_entry*>(this + 1); }
  const vol_entry* entries() const { return reinterpret_cast<const vol_entry*>(this + 1); }
};
static_assert(sizeof(vol_table) == 8 && offsetof(vol_table, hivol) == 4);
static_assert(alignof(vol_entry) <= alignof(vol_table));

// Segment size of a volume table of `entries` entries.
constexpr std::size_t vol_table_size(int entries) {
  return sizeof(vol_table) + sizeof(vol_entry) * static_cast<std::size_t>(entries);
}

// One text file area some process has open (same shape as vol_entry).
//
//   OFFSET SIZE MEANING
//        0   10 tfname: TFA name, NUL-terminated; "" = free
//       10    2 tfvol: volume number under which the opener has the volume open
//       12    4 tfprot: pid of the protecting process, -1 none
//       16    4 tfcnt: number of processes that have the TFA open
struct tfa_entry {
  char tfname[10];
  std::int16_t tfvol;
  std::int32_t tfprot;
  std::int32_t tfcnt;
};
static_assert(sizeof(tfa_entry) == 20);
static_assert(offsetof(tfa_entry, tfvol) == 10 && offsetof(tfa_entry, tfprot) == 12 &&
              offsetof(tfa_entry, tfcnt) == 16);

// TFA table: 2564 bytes.
//
//   OFFSET SIZE MEANING
//        0    4 tfhi: one past the highest entry in use
//        4 2560 entries: 128 tfa_entry
struct tfa_table {
  std::int32_t tfhi;
  tfa_entry entries[kTfaTableEntries];
};
static_assert(sizeof(tfa_table) == 2564 && offsetof(tfa_table, entries) == 4);

// ---- Opener records -----------------------------------------------------------
// The two tables count processes but do not say which: a process that ends
// without giving its uses back (killed by a signal) would be counted for
// ever. So every logged-on process also keeps a record of its uses, one file
// per process in this directory under the KWE root, named by its pid, and
// holds an fcntl write lock on it for as long as it runs. A record nobody
// holds a lock on belongs to a process that is gone: any process may take
// back the uses it lists (see opener_record.h).
inline constexpr const char* kOpenerDir = "/tmp/.vurn_openers";
inline constexpr char kOpenerMagic[4] = {'V', 'O', 'P', 'N'};

// One process's uses, as its record file holds them (little-endian).
//
//   OFFSET SIZE MEANING
//        0    4 magic "VOPN"
//        4    4 pid of the process
//        8  512 vol_slot: for each local volume number 0-127 the slot of the
//               volume table it counts in, -1 none
//      520  128 tfa_held: for each TFA number 0-127, 1 while the process
//               counts in that entry, else 0
struct opener_record {
  char magic[4];
  std::int32_t pid;
  std::int32_t vol_slot[128];
  std::uint8_t tfa_held[128];
};
static_assert(sizeof(opener_record) == 648);
static_assert(offsetof(opener_record, pid) == 4 && offsetof(opener_record, vol_slot) == 8 &&
              offsetof(opener_record, tfa_held) == 520);
