// Text channels: opening, creating, deleting, renaming, positioning and
// describing text documents of text file areas, host files and named pipes
// (the transfers are txtio.h). Each engine reads its packet's request fields
// and writes its status and results. The engines are defined by what they
// serve: any open channel (txtchan.cc), documents (txtdoc.cc), host files
// and pipes (txthost.cc), queries of a TFA by document name (txtquery.cc).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "vurn/engine/result.h"
#include "vurn/engine/txtchan_slot.h"
#include "vurn/l_vurnpkt.h"

namespace vurn {

// The statuses (pk_status) of the text channel commands and transfers
// (txtio.h), besides the common ones. A value with more than one meaning
// has a name for each.
enum class TextStatus : std::int8_t {
  kTfaNotHeld = 1,         // the text file area is not open in this process
  kVolumeNotOpen = 1,      // timestamp: the volume is not open in this process
  kNoDirectory = 1,        // creatchan: the document's directory is missing (ENOENT, ENOTDIR)
  kNotFound = 2,           // no such document, host file or text file area
  kInUse = 3,              // locked or open elsewhere, or the host refuses access
  kExists = 4,             // creatchan, renchan: a document of that name exists already
  kNoRoom = 5,             // creatchan, renchan: no numbered host name left, or the file system is full
  kClosed = 6,             // the channel is not open
  kNotForWriting = 7,      // the channel is not open for writing
  kTfaRefused = 7,         // openchan, creatchan: TFA 254 holds no documents
  kFileFull = 8,           // a write found no room (EFBIG, ENOSPC)
  kEndOfData = 9,          // the data ended before the request was met
  kNoSlot = 11,            // no free text channel slot, or too many files open in the process
  kChannelOpen = 12,       // the channel is open already
  kChannelRange = 13,      // a channel number outside the text channels
  kTfaRefusedForFind = 13, // findtfile: TFA 254
  kBlockConverted = 14,    // openchan: a converted document cannot be opened in block mode
  kOtherType = 14,         // creatchan: the document exists with another type
  kBadArgument = 16,       // a name not printable or needing a number it cannot have, a type outside 0-99
  kSecondStepFailed = 20,  // createtfile, deletetfile: the close or delete failed with no status of its own
  kFirstStepFailed = 21,   // createtfile, deletetfile: the create or open failed with no status of its own
  kDirectory = 30,         // the host file is a directory
};

// Frozen: the options (pk_opt) of the text channel commands and transfers.
enum class OpenchanMode : std::int32_t { kRead = 0, kWrite = 1 };
enum class ClalchanOption : std::int32_t {
  kAll = 0,
  kAllButReserved = 1,  // channels 125-127 stay open
};
enum class ChtxttypOption : std::int32_t { kRead = 0, kChange = 1 };
enum class TimestampOption : std::int32_t { kRead = 0, kSet = 1 };
enum class ZerofillOption : std::int32_t {  // where the zeros go
  kFromStart = 0,
  kFromPosition = 1,
  kAtEnd = 2,
};

void txtchmng_openchan(vurn_packet& pk);    // 30
void txtchmng_closchan(vurn_packet& pk);    // 31
void txtchmng_rewndchan(vurn_packet& pk);   // 35
void txtchmng_windchan(vurn_packet& pk);    // 36
void txtchmng_eofchan(vurn_packet& pk);     // 37
void txtchmng_creatchan(vurn_packet& pk);   // 38
void txtchmng_delchan(vurn_packet& pk);     // 39
void txtchmng_renchan(vurn_packet& pk);     // 40
void txtchmng_clalchan(vurn_packet& pk);    // 41
void txtchmng_chtxttyp(vurn_packet& pk);    // 42
void txtchmng_timestamp(vurn_packet& pk);   // 53
void txtchmng_findtfile(vurn_packet& pk);   // 81
void txtchmng_gettftype(vurn_packet& pk);   // 86

// Host path of the document the last creatchan opened (createtfile returns
// it); "" before any.
const char* txtchmng_last_path();

// The slot of an open text channel (null on failure): VURN error 28
// outside 0-255, status 6 when closed.
[[nodiscard]] Result txtchan_open_slot(int chan, txtchan_slot*& slot);

// Seconds a pipe open waits for its other end (30; tests shorten it).
// Returns the previous value.
int set_pipe_timeout(int seconds);

// Host name of a document: its own host form when the name is a valid host
// name not starting with '.', else the host form of its five-character
// prefix, the three digits and '%'. `digits` null or "" : not numbered.
bool txtchmng_needs_number(std::string_view name);
std::string txtchmng_host_name(std::string_view name, const char* digits);

// Installs the channel-table hook that closes a TFA's text channels.
void install_text_hooks();

}  // namespace vurn
