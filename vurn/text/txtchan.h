// Text channels: opening, creating, deleting, renaming, positioning and
// describing text documents of text file areas, host files and named pipes
// (the transfers are txtio.h). Each engine reads its packet's request fields
// and writes its status and results.
#pragma once

#include <string>
#include <string_view>

#include "vurn/l_vurnpkt.h"
#include "vurn/text/txtchan_slot.h"

namespace vurn {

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

// The slot of an open text channel; null with the packet's status set:
// VURN error 28 outside 0-255, status 6 when closed.
txtchan_slot* txtchan_open_slot(vurn_packet& pk, int chan);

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
