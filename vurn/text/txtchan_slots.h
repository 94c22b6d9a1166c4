// The text channels of this process as the text channel engines share them
// (txtchan.cc, txtdoc.cc, txthost.cc, txtquery.cc): channel numbers mapped
// onto slots (vurn/engine/txtchan_slot.h), filled by the opens and freed by
// the closes, and what the opens check and report alike.
#pragma once

#include <sys/types.h>

#include <string_view>

#include "vurn/engine/result.h"
#include "vurn/engine/txtchan_slot.h"

namespace vurn {

// Text file types 0-99.
inline constexpr int kMaxTextType = 99;

bool channel_in_range(int chan);
// The slot of an open channel; null when it is closed or out of range.
txtchan_slot* slot_of(int chan);
// A free slot, -1 none.
int free_slot();
void fill_slot(int chan, int slot, int fd, bool converted, int type, bool write, int tfa, int block_mode,
               std::string_view name);
void free_channel(int chan);

// The whole-file lock an open takes: exclusive for writing, shared for
// reading; never waited for.
bool whole_file_lock(int fd, bool exclusive);
// The slot of an open channel that is open for writing (status 7 when not;
// see txtchan_open_slot for the rest); null on failure.
[[nodiscard]] Result writable_slot(int chan, txtchan_slot*& slot);

// openchan of a host file or pipe by its path, on a free channel: `kind`
// is the TFA number the open carries (kTfaHostFile, kTfaHostConverted); a
// pipe's other end is waited for (set_pipe_timeout).
[[nodiscard]] Result open_host_file(int chan, bool write, const char* path, int kind, int block_mode);

// A failed open (its errno) as the open reports it: status 2 missing, 3 in
// use or refused (EBUSY only for a pipe or device), 11 too many files open,
// else status -1.
[[nodiscard]] Result open_failure(int err, bool pipe);

// A TFA number this process holds.
bool tfa_number_held(int tfa);
// A request's name cut to 20 characters; empty for null.
std::string_view request_name(const char* name);
// A name the text commands accept (printable_name), not null.
bool printable(const char* name);

}  // namespace vurn
