// The text-file statements on the library's text channels, or on the
// communications lines when the current TFA is 254.
#include "interp/core/text_channels.h"


#include "interp/core/file_statements.h"
#include "interp/core/machine.h"
#include "interp/core/services.h"
#include "vurn/l_vurncmd.h"
#include "vurn/l_vurnif.h"

namespace interp::core {

namespace {

// The open's buffer: the Z buffer's high-bit text, at most 512 bytes.
constexpr int kOpenTextBytes = 513;
constexpr int kCreateHostType = 255;
constexpr int kConditionExists = 4;
constexpr int kConditionBackAtStart = 9;
constexpr int kConditionNoControl = 7;
constexpr int kConditionBadLine = 13;
constexpr int kChannels = 256;

bool on_lines() { return page().tfa == kTfaComm; }

// The argument is evaluated before the body runs, so in finish(c_delchan(chan)) STATUS takes the
// low byte of c_status as it stands after the library call.
int finish(int result) {
  page().status = static_cast<std::uint8_t>(c_status & 0xFF);
  return result;
}

// A line call's code becomes the status; success is code 0.
int finish_line(int code) {
  // Goes through c_status so that finish can set STATUS: code 0 gives result 1, code -1 gives
  // STATUS 255 and result 0.
  c_status = code;
  return finish(c_status == 0 ? 1 : 0);
}

// LENGTH is one byte and cannot hold 256, so 0 stands for it.
int max_length() { return page().length == 0 ? 256 : page().length; }

}  // namespace

int tf_create(int chan) {
  key_to_library();
  c_tfa = page().tfa;
  // STATUS is an input here and must be read before finish overwrites it: 255 selects a host file,
  // and other values are passed on in c_status.
  const bool host_file = page().status == kCreateHostType;
  c_status = host_file ? 0 : page().status;
  const int ok = c_creatchan(chan, host_file ? 1 : 0, 0);
  access_mode = 0;
  // A file that already exists counts as success, yet STATUS still shows condition 4.
  return finish(ok != 0 || c_status == kConditionExists ? 1 : 0);
}

int tf_delete(int chan) { return finish(c_delchan(chan)); }

int tf_rename(int chan) {
  key_to_library();
  return finish(c_renchan(chan));
}

int tf_open_area() {
  c_vol = page().vol;
  key_to_library();
  const int ok = c_opentfa();
  page().tfa = static_cast<std::uint8_t>(c_tfa);
  return finish(ok);
}

int tf_close_area() {
  c_tfa = page().tfa;
  const int ok = c_clostfa();
  // After a failed close the area stays current.
  if (ok != 0) page().tfa = kTfaNone;
  return finish(ok);
}

int tf_open(int chan) {
  if (on_lines()) {
    if (chan < 0 || chan >= kChannels) {
      c_status = kConditionBadLine;
      return finish(0);
    }
    key_to_library();
    return finish_line(comm_open_line(chan, c_key));
  }
  // The lock request is read and then cleared, so it holds for one open. An open on the lines
  // returns earlier and leaves access_mode alone.
  c_txtlock = access_mode == kAccessLockNext ? 1 : 0;
  access_mode = 0;
  c_tfa = page().tfa;
  key_to_library();
  char text[kOpenTextBytes];
  hibit_to_str(page().buf_z, text, sizeof text);
  return finish(c_openchan(chan, 0, 0, text));
}

void tf_close(int chan) {
  // Asks whether the line is open instead of looking at the TFA, so a line can still be closed
  // after the program has moved to another area.
  if (comm_line_open(chan) != 0) {
    finish_line(comm_close_line(chan));
    return;
  }
  (void)c_closchan(chan);  // the outcome is STATUS
  finish(0);
}

int tf_read(int chan, std::uint8_t* line, const std::uint8_t* terminators) {
  // c_strl carries the maximum in and is read back as the length. The mask in the line call turns
  // 256 into 0.
  c_strl = max_length();
  c_term = page().term;
  c_termslist = terminators;
  int ok;
  if (on_lines()) {
    ok = finish_line(comm_read(chan, reinterpret_cast<char*>(line), terminators, c_strl & 0xFF));
  } else {
    ok = finish(c_readchan(reinterpret_cast<char*>(line), c_strl, chan));
  }
  // TERM and LENGTH are stored after a failed read as well; a length of 256 is stored as 0.
  page().term = static_cast<std::uint8_t>(c_term);
  page().length = static_cast<std::uint8_t>(c_strl & 0xFF);
  return ok;
}

int tf_write(int chan, std::uint8_t* line, int length) {
  c_term = page().term;
  if (on_lines()) {
    const int ok = finish_line(comm_write(chan, reinterpret_cast<char*>(line), length, page().term));
    // LENGTH changes on the lines path only; a write to a library channel leaves it as it was.
    page().length = static_cast<std::uint8_t>(c_strl & 0xFF);
    return ok;
  }
  return finish(c_writchan(reinterpret_cast<char*>(line), length, chan));
}

int tf_back(int chan, const std::uint8_t* terminators) {
  const int maximum = max_length();
  if (on_lines()) return finish_line(comm_backspace(chan));
  c_termslist = terminators;
  const int ok = c_backchan(chan, maximum, nullptr);
  // Reaching the start of the file returns the library's failure result but still updates TERM and
  // LENGTH. Other failures leave both unchanged.
  if (ok != 0 || c_status == kConditionBackAtStart) {
    page().term = static_cast<std::uint8_t>(c_term);
    page().length = static_cast<std::uint8_t>(c_strl & 0xFF);
  }
  return finish(ok);
}

int tf_rewind(int chan) {
  if (on_lines()) return finish_line(comm_rewind(chan));
  return finish(c_rewndchan(chan));
}

int tf_wind(int chan) {
  if (on_lines()) return finish_line(comm_wind(chan));
  return finish(c_windchan(chan));
}

int tf_eof(int chan) {
  if (on_lines()) return finish_line(comm_eof(chan));
  return finish(c_eofchan(chan));
}

int tf_control(int chan) {
  // STATUS goes in as an argument and is then replaced by the code of the call.
  if (on_lines()) return finish_line(comm_control(chan, page().status, page().buf_r));
  c_status = kConditionNoControl;
  return finish(0);
}

}  // namespace interp::core
