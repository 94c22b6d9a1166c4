// What the two shared tables have in common, private to vurn/tables: the
// shape of their entries, the scoped locks every operation on them takes,
// and the checks of KWE_DEBUG_VOLTBL. shm_tables.cc works the tables;
// shm_reclaim.cc takes back what processes that are gone still hold
// (Table::take_back, reap, reclaim_gone).
#pragma once

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "vurn/engine/vurn_work.h"
#include "vurn/format/shm_format.h"
#include "vurn/names/names.h"
#include "vurn/tables/opener_record.h"
#include "vurn/tables/shm_debug.h"
#include "vurn/tables/shm_tables.h"

namespace vurn::shm_table {

inline ShmClient& shm() { return vurn_work.shm; }
inline int my_pid() { return static_cast<int>(vurn_work.pid); }

inline bool name_equals(const char (&field)[10], const char* name) {
  return std::strncmp(field, name, sizeof field) == 0;
}

inline void set_name(char (&field)[10], const char* name) {
  std::memset(field, 0, sizeof field);
  std::strncpy(field, name, sizeof field - 1);
}

// The protector as readers see it: one that is gone counts as none.
inline int live_protector(int pid) { return (pid != -1 && pid != my_pid() && pid_gone(pid)) ? -1 : pid; }

// ---- Locks as scoped objects ----------------------------------------------

// Whether this process holds the lock of the table other than `lock`'s: no
// operation may then take `lock` (note 2 of the lock protocol). Asserted.
[[maybe_unused]] inline bool other_table_held(const TableLock& lock) {
  const TableLock& other = &lock == &shm().vol_lock ? shm().tfa_lock : shm().vol_lock;
  return other.depth > 0 || other.readers > 0;
}

// Exclusive lock of one table for the life of the object.
class WriteLock {
 public:
  explicit WriteLock(TableLock& lock) : lock_(lock), result_(take(lock)) {}
  ~WriteLock() {
    if (result_.is_ok()) (void)table_write_lock(lock_.fd, false);  // balanced by construction
  }
  WriteLock(const WriteLock&) = delete;
  WriteLock& operator=(const WriteLock&) = delete;
  bool ok() const { return result_.is_ok(); }
  // What taking the lock gave: success, or the failed lock call.
  Result result() const { return result_; }

 private:
  static Result take(TableLock& lock) {
    assert(!other_table_held(lock));
    return table_write_lock(lock.fd, true);
  }

  TableLock& lock_;
  Result result_;
};

// Shared lock of one table for the life of the object. Readers do not count
// in the nesting (note 3); TableLock::readers only serves the check of note 2.
class ReadLock {
 public:
  explicit ReadLock(TableLock& lock)
      // Inside this process's own exclusive lock the read lock would
      // downgrade it: read under the lock already held.
      : lock_(lock),
        nested_(lock_.depth > 0),
        result_(nested_ ? Result::ok() : take(lock_)) {}
  ~ReadLock() {
    if (!result_.is_ok() || nested_) return;
    --lock_.readers;
    (void)lock_table_file(lock_.fd, LockType::kUnlock);
  }
  ReadLock(const ReadLock&) = delete;
  ReadLock& operator=(const ReadLock&) = delete;
  bool ok() const { return result_.is_ok(); }
  Result result() const { return result_; }

 private:
  static Result take(TableLock& lock) {
    assert(!other_table_held(lock));
    Result taken = lock_table_file(lock.fd, LockType::kRead);
    if (taken.is_ok()) ++lock.readers;
    return taken;
  }

  TableLock& lock_;
  bool nested_ = false;
  Result result_;
};

// Checks of KWE_DEBUG_VOLTBL around one volume-table operation.
class DebugScope {
 public:
  explicit DebugScope(const char* what) : what_(what) { shm_debug_check("begin", what_); }
  ~DebugScope() { shm_debug_check("end", what_); }
  DebugScope(const DebugScope&) = delete;
  DebugScope& operator=(const DebugScope&) = delete;

 private:
  const char* what_;
};

// ---- The two tables --------------------------------------------------------
// The volume table and the TFA table hold entries of one shape: a host name,
// an owner (a volume's device, a TFA's local volume), a protector and a
// count of users. What both tables do is written once, over that shape.
// Every slot index used is checked against the capacity (the volume table's
// fixed at attach from the segment's real size), never against a count read
// back from shared memory alone.

template <typename Entry>
struct Table {
  TablePart part;
  TableLock& lock;
  Entry* entries;
  std::int32_t& high_mark;  // hivol, tfhi: one past the highest entry in use
  int capacity;
  char (Entry::*name)[10];
  std::int16_t Entry::*owner;
  std::int32_t Entry::*protector;
  std::int32_t Entry::*users;

  Entry& at(int slot) const { return entries[slot]; }
  int high() const { return std::clamp<int>(high_mark, 0, capacity); }
  bool in_use(const Entry& e) const { return (e.*name)[0] != '\0'; }
  bool holds(const Entry& e, int owner_value, const char* host_name) const {
    return in_use(e) && e.*owner == owner_value && name_equals(e.*name, host_name);
  }

  void free(int slot) const {
    assert(lock.depth > 0);
    Entry& e = at(slot);
    std::memset(e.*name, 0, sizeof(e.*name));
    e.*owner = 0;
    e.*protector = -1;
    e.*users = 0;
    if (slot == high_mark - 1) high_mark = slot;
  }

  // A use of the process `pid`, which is gone, given back: its protection
  // and its count. Write lock held.
  void take_back(int pid, int slot) const;

  // A protector that is gone gives back its protection and the use that came
  // with it: through its record, which gives back its other uses of this
  // table too, or, when it kept none, here. Write lock held. True when the
  // entry became free.
  bool reap(int slot) const;

  // The uses of this table that processes gone without their logoff still
  // hold, taken back from their records. Write lock held. True when any
  // came back.
  bool reclaim_gone(const std::vector<std::string>* listed = nullptr) const;

  // The entry in use of (owner, name), -1 none.
  int find(int owner_value, const char* host_name) const {
    for (int i = 0, hi = high(); i < hi; ++i)
      if (holds(at(i), owner_value, host_name)) return i;
    return -1;
  }

  // The entry an open of (owner, name) takes: the one there (its gone
  // protector reaped first), else a new one at the first free slot or
  // behind the highest. Write lock held. -1 when the table is full; `fresh`
  // when the entry is new.
  int claim(int owner_value, const char* host_name, bool& fresh) const {
    assert(lock.depth > 0);
    fresh = false;
    int found = -1;
    int first_free = -1;
    for (int i = 0, hi = high(); i < hi; ++i) {
      if (!in_use(at(i))) {
        if (first_free < 0) first_free = i;
      } else if (holds(at(i), owner_value, host_name)) {
        found = i;
        break;
      }
    }
    if (found >= 0 && reap(found)) {
      // Its last user was the protector that is gone: the entry starts anew.
      first_free = first_free < 0 ? found : std::min(first_free, found);
      found = -1;
    }
    if (found >= 0) return found;
    if (first_free >= 0) {
      found = first_free;
    } else if (high() < capacity) {
      found = high();
      high_mark = found + 1;
    } else {
      return -1;
    }
    Entry& e = at(found);
    set_name(e.*name, host_name);
    e.*owner = static_cast<std::int16_t>(owner_value);
    e.*protector = -1;
    e.*users = 0;
    fresh = true;
    return found;
  }

  // This process becomes the protector of the entry it holds, unless others
  // use it (`others_use` of its user count): statuses 63 and 6.
  Result protect(int slot, bool (*others_use)(std::int32_t users)) const {
    WriteLock write(lock);
    if (!write.ok()) return write.result();
    Entry& e = at(slot);
    if (!in_use(e)) return Result::status(SharedTableStatus::kNotHeld);
    reap(slot);
    // Others' uses may be those of processes that are gone.
    if (others_use(e.*users) && (!reclaim_gone() || others_use(e.*users)))
      return Result::status(SharedTableStatus::kInUseElsewhere);
    e.*protector = my_pid();
    return Result::ok();
  }

  // Runs `change` on the entry when this process protects it.
  template <typename Change>
  Result change_own(int slot, Change change) const {
    WriteLock write(lock);
    if (!write.ok()) return write.result();
    Entry& e = at(slot);
    if (!in_use(e) || e.*protector != my_pid()) return Result::ok();
    change(e);
    return Result::ok();
  }

  // The entry's protector (-1 none, and a gone one counts as none) and
  // whether it is this process; both left as they are when the entry is free.
  Result protector_of(int slot, int& pid, bool& mine) const {
    ReadLock read(lock);
    if (!read.ok()) return read.result();
    const Entry& e = at(slot);
    if (!in_use(e)) return Result::ok();
    pid = live_protector(e.*protector);
    mine = pid == my_pid();
    return Result::ok();
  }

  // Owner and host name (NUL-terminated) of an entry some process has open.
  // Any member of the group can write the table: they are taken only when
  // they are what an open could have put there (`owner_valid`, a valid host
  // name); `found` false otherwise.
  Result read(int slot, int& owner_value, char (&host_name)[10], bool& found, bool (*owner_valid)(int)) const {
    ReadLock lock_read(lock);
    if (!lock_read.ok()) return lock_read.result();
    const Entry& e = at(slot);
    if (!in_use(e) || e.*users <= 0) return Result::ok();
    char host[sizeof(e.*name)];
    std::memcpy(host, e.*name, sizeof host);
    host[sizeof host - 1] = '\0';
    if (!owner_valid(e.*owner) || !valid_host_name8(host)) return Result::ok();
    owner_value = e.*owner;
    std::memcpy(host_name, host, sizeof host);
    found = true;
    return Result::ok();
  }

  Result high_water(int& hi) const {
    ReadLock read(lock);
    if (!read.ok()) return read.result();
    hi = high();
    return Result::ok();
  }
};

// Valid while attached.
inline Table<vol_entry> volumes() {
  ShmClient& s = shm();
  return {TablePart::kVolumes, s.vol_lock,         s.vols->entries(), s.vols->hivol,
          s.vol_capacity,      &vol_entry::vtname, &vol_entry::vtdev, &vol_entry::vtprot,
          &vol_entry::opncnt};
}

inline Table<tfa_entry> tfas() {
  ShmClient& s = shm();
  return {TablePart::kTfas,   s.tfa_lock,         s.tfas->entries,   s.tfas->tfhi,
          kTfaSlots,          &tfa_entry::tfname, &tfa_entry::tfvol, &tfa_entry::tfprot,
          &tfa_entry::tfcnt};
}


}  // namespace vurn::shm_table
