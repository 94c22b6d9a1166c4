#include "interp/statements/pfk_load.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <span>

#include "interp/core/machine.h"
#include "interp/core/partition.h"
#include "interp/core/sys_io.h"
#include "interp/core/term_port.h"
#include "interp/gateway/volume_table.h"
#include "interp/term/adapter_hooks.h"
#include "interp/term/keyboard.h"
#include "interp/term/output.h"
#include "interp/term/ports.h"
#include "interp/term/term_state.h"
#include "vurn/client/cif_stubs.h"
#include "vurn/client/key_records.h"
#include "vurn/format/pfk_codec.h"
#include "vurn/format/pfk_frame.h"
#include "vurn/l_vurnif.h"

namespace interp::statements {

using namespace core;

namespace {

using term::g_term;

// Result codes of the load (STATUS, or F0 from kInF0 on).
constexpr int kLoaded = 0;
constexpr int kEmptyName = 1;
constexpr int kNoRecord = 2;
constexpr int kInF0Status = 4;
constexpr int kRefused = 5;
constexpr int kNoControlFile = 7;
constexpr int kInF0 = 50;
constexpr int kNoAnswer = '<';

// The menu programs open the system control file on file 30.
constexpr int kScfChannel = 30;
constexpr char kScfName[] = "/SCF";
constexpr int kNameBytes = 21;      // KEY: 20 characters and the NUL
constexpr int kQueryTenths = 30;    // the terminal's answer to ESC %
constexpr long long kSettleHundredths = 20;

bool adapter() { return term::adapter_active(); }

// ESC %: a native terminal that takes key definitions answers a byte whose
// two low bits are 2. A read that timed out delivers no byte (and reads as
// LF, whose low bits happen to be 2): that is no answer.
bool pfk_terminal_query() {
  const int port = g_term.port;
  term::port_raw_mode(port, kQueryTenths);
  term::term_sequence("%");
  const int answer = term::mgetchar();
  const bool arrived = g_term.no_byte == 0;
  term::port_restore_mode(port);
  return arrived && (answer & 3) == 2;
}

// Sends one frame and reads the terminal's answer: 0 for ACK, the error
// byte after a NAK, '<' for anything else and for a NAK whose byte is 0
// (which would read as "loaded").
int send_frame(std::uint8_t type, const vurn::PfkEntry& entry) {
  std::array<char, vurn::kPfkFrameMax> frame;
  const std::size_t n = vurn::pfk_frame(type, entry, frame);
  for (std::size_t i = 0; i < n; ++i) term::term_putc(static_cast<unsigned char>(frame[i]));
  const int answer = term::mgetchar();
  if (g_term.no_byte != 0) return kNoAnswer;
  if (answer == vurn::kPfkAck) return kLoaded;
  if (answer != vurn::kPfkNak) return kNoAnswer;
  const int error = term::mgetchar();
  return g_term.no_byte != 0 || error == 0 ? kNoAnswer : error;
}

// The entries of one record: into the adapter's key store, or as frames to
// a native terminal; the first failing entry ends it (those before it stay
// loaded).
int pfk_program_keys(std::span<const std::uint8_t> record) {
  vurn::PfkEntries entries(record);
  vurn::PfkEntry entry;
  int code = kLoaded;
  if (adapter()) {
    while (code == kLoaded && entries.next(&entry))
      code = term::pfk_define(entry.key, entry.data.data(), entry.data.size());
    return code;
  }
  const int port = g_term.port;
  term::port_raw_mode(port, 0);
  while (code == kLoaded && entries.next(&entry)) code = send_frame(entries.type(), entry);
  term::port_restore_mode(port);
  return code;
}

// Clears the group of the record: the adapter forgets every key for a
// definition record; a native terminal gets blank labels, then empty
// definitions, for keys 1-10 of the group.
int pfk_reset_keys(std::span<const std::uint8_t> record) {
  const std::uint8_t group = record.size() > 1 ? record[1] : 0;
  if (adapter()) {
    if (record[0] == vurn::kPfkDefinitions) term::pfk_clear_all();
    return kLoaded;
  }
  std::array<std::uint8_t, vurn::kPfkRecordMax> clear;
  for (const std::uint8_t type : {vurn::kPfkLabels, vurn::kPfkDefinitions}) {
    const std::size_t n = vurn::pfk_clear_record(type, group, clear);
    if (const int code = pfk_program_keys(std::span(clear).first(n)); code != kLoaded) return code;
  }
  return kLoaded;
}

// Reads the key's records from file 30 in turn and loads the 'x' and 'y'
// ones (labels only on a native terminal).
int pfk_load_file(const char* name, bool reset) {
  if (name[0] == 0) return kEmptyName;
  if (!adapter() && !pfk_terminal_query()) return kRefused;
  vurn::KeyRecords records(kScfChannel, name);
  std::span<const std::uint8_t> record;
  bool found = false;
  while (records.next(&record)) {
    if (!vurn::pfk_record(record)) continue;
    if (reset && !found)
      if (const int code = pfk_reset_keys(record); code != kLoaded) return code;
    found = true;
    if (record[0] == vurn::kPfkLabels && adapter()) continue;
    if (const int code = pfk_program_keys(record); code != kLoaded) return code;
  }
  return found ? kLoaded : kNoRecord;
}

// "/SCF" on file 30, and the current volume's entry readable.
bool control_file_ready() {
  if (cif_getname(kScfChannel) != 1 || std::strcmp(c_key, kScfName) != 0) return false;
  std::array<std::uint8_t, gateway::kVolumeRecordBytes> entry{};
  entry[0] = static_cast<std::uint8_t>(gateway::VolumeTableSelector::kVolume);
  return gateway::vurn_volume_table(entry) == 0;
}

// The library's process defaults that the reads above change, given back
// afterwards.
struct SavedDefaults {
  std::int32_t vol = c_vol, rec = c_rec, eltype = c_eltype, keyln = c_keyln, strl = c_strl;
  char key[sizeof c_key];
  SavedDefaults() { std::memcpy(key, c_key, sizeof key); }
  ~SavedDefaults() {
    c_vol = vol, c_rec = rec, c_eltype = eltype, c_keyln = keyln, c_strl = strl;
    std::memcpy(c_key, key, sizeof key);
  }
};

int keyplant_code() {
  if ((g_term.model & term::kModelColumnCr) != 0) return kRefused;
  const SavedDefaults saved;
  if (!control_file_ready()) return kNoControlFile;
  char name[kNameBytes];
  hibit_to_str(page().key, name, kNameBytes);
  const bool reset = nreg_get(0) != 0;
  if (adapter()) return pfk_load_file(name, reset);
  // The keyboard stays locked and XON/XOFF off while the terminal answers;
  // keys typed before the load are dropped, so that no answer is mistaken
  // for one of them.
  term::term_keyboard_lock();
  term::port_flow_control(1);
  stmt_delay(kSettleHundredths);
  (void)tty_ioctl_flush_input(term::port_fd(g_term.port));
  term_clear_typeahead();
  // The frames are no screen output: the screen model (repainted from it
  // later) does not see them.
  const std::uint16_t raw_output = g_term.raw_output;
  g_term.raw_output = 1;
  const int code = pfk_load_file(name, reset);
  out_flush();
  g_term.raw_output = raw_output;
  term::port_flow_control(0);
  term::term_keyboard_unlock();
  return code;
}

}  // namespace

void sys_keyplant() {
  const int code = keyplant_code();
  if (code >= kInF0) {
    page().status = kInF0Status;
    page().flag[0] = static_cast<std::uint8_t>(code);
  } else {
    page().status = static_cast<std::uint8_t>(code);
  }
}

}  // namespace interp::statements
