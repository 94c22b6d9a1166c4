// The computer at the far end of a terminal line, for tests of the
// word-processing machine's transfer functions: it types into the pty of a
// program run by PtyProgram, as that line carries data, and reads back what
// the program sent.
//
//   PtyProgram line;  ... start the program ...
//   RemotePeer peer(line);
//   peer.send("\x11 data", {.hex = true, .xon_xoff = true});
//   peer.set_silent(true);                 // the program's reads time out
//   RemotePeer::Received got = peer.take(true);
//   EXPECT_TRUE(got.sound) << got.fault;   // no bare XON/XOFF on the line
//
// Line escaping (XON/XOFF): DEL (127) goes as two DELs, a byte whose low 7
// bits are XON (17) or XOFF (19) as DEL and the byte with bit 4 cleared.
// Hex escaping: a run of bytes below 160 goes as 153, two digits a byte
// ('0'..'9', 'A'..'F' with bit 7 set), then 136. Written here apart from
// the machine's own code, so that each checks the other.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "tests/support/pty_program.h"

namespace testsupport {

// How the peer codes what it sends.
struct PeerCoding {
  bool hex = false;       // hex-escape bytes below 160 first
  bool xon_xoff = false;  // then escape DEL, XON and XOFF for the line
};

class RemotePeer {
 public:
  struct Received {
    std::string bytes;   // what the program sent, line escaping taken off
    bool sound = true;   // false: a bare XON/XOFF, or a DEL at the very end
    std::string fault;   // what was wrong, for the failure message
  };

  explicit RemotePeer(PtyProgram& line) : line_(line) {}

  // Types bytes into the line, coded as asked; nothing while silent.
  void send(std::string_view bytes, PeerCoding coding = {});
  // A silent peer sends nothing, whatever the test asks of it.
  void set_silent(bool silent) { silent_ = silent; }

  // What the program wrote on the line since the last take (waiting until
  // at least `at_least` bytes came, a generous limit as guard), with the
  // line escaping checked and taken off when `escaped`.
  Received take(bool escaped, std::size_t at_least = 0);

  static std::string hex_escape(std::string_view bytes);
  static std::string line_escape(std::string_view bytes);

 private:
  PtyProgram& line_;
  bool silent_ = false;
  std::size_t seen_ = 0;  // bytes of line_.terminal() taken so far
};

}  // namespace testsupport
