// Text file areas as elements: making, clearing and deleting the TFA
// directory of a volume with its index ".tfa.dir" (tfa_dir.h), for the
// element commands createl and deletel.
#pragma once

#include <string>

#include "vurn/engine/result.h"

namespace vurn {

// Statuses of the command (pk_status) besides the common ones.
enum class TfaDeleteStatus : std::int8_t {
  kNotFound = 2,      // the TFA directory is not there
  kNotDeletable = 7,  // the TFA is in use or not empty
};

// Drops the process's current TFA: its open index is closed and its number
// becomes -1 (the TFA itself stays open in the TFA table).
void drop_current_tfa();

// Makes the TFA directory `path` (mode 0770) with a fresh ".tfa.dir" (mode
// 02660). EEXIST is status 1, ENOSPC 3, ENOENT and ENOTDIR 5, other errors
// -1; on failure nothing of it is left.
[[nodiscard]] Result elemmng_create_tfadir(const std::string& path);

// Empties the TFA open on channel `chan` (createl option 2): every file of
// its directory removed (status 7 when one cannot be), a fresh ".tfa.dir"
// made, and every channel and library slot on the old index descriptor moved
// to the new one with its share count.
[[nodiscard]] Result elemmng_clear_tfadir(int chan);

// Deletes the TFA `host_name` of local volume `vol` at `path`: held and
// protected for the delete (status 7 when others use it), its index and
// documents removed (status 7 on failure), the directory removed (status 2
// when it is missing), its TFA table entry deleted. A failure gives back a
// hold or protection taken for the delete.
[[nodiscard]] Result elemmng_delete_tfadir(int vol, const char* host_name, const std::string& path);

// Removes every entry of directory `path` but "." and "..". 0 or errno.
[[nodiscard]] int elemmng_unlink_dir_files(const std::string& path);

}  // namespace vurn
