// Opener records: one file per logged-on process (shm_format.h) that lists
// the volume-table and TFA-table entries it counts in, locked by that
// process for as long as it runs. The tables count processes without
// naming them, so this is how the uses of a process that ended without its
// logoff (a fatal signal) are found and taken back by the others: a record
// that nobody holds a lock on belongs to a process that is gone.
//
// Order of writes, so that a kill at any point never leaves a record
// claiming a use the tables do not count (which would be given back twice):
//  1. A use is counted in the table first, then written to the record.
//  2. A use is cleared from the record first, then given back in the table.
//  3. Whoever takes back a gone process's use does the same: the record's
//     entry is cleared first, under the table's write lock.
// A record that cannot be written is given up (removed): the process then
// counts without one, as a process of an older release does.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace vurn {

enum class TablePart { kVolumes, kTfas };

// At attach, first: the records' directory, made when missing (anything of
// an earlier record of this process closed).
void record_open_directory();
// Then this process's record (of pid `pid`), made new and locked.
// Without it (the directory cannot be made or written, or a record of this
// pid is held) the process counts without a record.
void record_start(int pid);
// Closes this process's record; `remove` also removes its file (at logoff,
// when it lists nothing any more). A record inherited through fork is only
// closed: its lock is the parent's.
void record_stop(bool remove);

// This process's uses as they change (nothing without a record): the slot
// of local volume number `local` (-1 none), and whether it counts in TFA
// entry `tfa`.
void record_volume(int local, int slot);
void record_tfa(int tfa, bool held);

// What reclaim_records found of the process it was asked about.
enum class RecordFound {
  kNone,   // no record: the process kept none
  kTaken,  // its record was read and what it lists of the table taken back
  kBusy,   // its record is locked by another process (taking it back now) or unreadable
};

// With the write lock of `part`'s table held by the caller: takes back the
// uses of that table listed in the records of processes that are gone:
// only those of `pid`, or of every such process for pid -1. For each use
// its entry in the record is cleared, then `take_back`(pid, slot or TFA
// number) gives it back in the table. A record left with no use is
// removed. What was found of `pid` (kNone for pid -1). For pid -1, `listed`
// (when given) holds the names of the records' directory as the caller
// listed them (list_other_records) and takes the place of a new listing.
RecordFound reclaim_records(TablePart part, int pid, const std::function<void(int pid, int index)>& take_back,
                            const std::vector<std::string>* listed = nullptr);
// Lists the records' directory into `names`: true when it holds a record
// of another process (one that may be gone).
bool list_other_records(std::vector<std::string>& names);

}  // namespace vurn
