// The direct session of an asynchronous line: the user's terminal talks to
// the line itself (every key goes to the line, every byte from the line to
// the screen), both directions optionally captured into a text channel,
// until ESC and a digit, D or E, or an error.
//
// The session's behaviour comes from the line's 256 configuration bytes,
// which the administrator gives (request 3):
//
//   BYTE   MEANING
//   17     non-zero: typed keys are echoed on the screen
//   20     non-zero: an echoed control key shows as '>' and the key with bit 6
//   34..   the answer string that ESC A sends: a high-bit string of at most
//          20 bytes, empty when byte 34 is 0
//
// Keys (each taken with bit 7 set; the byte 30 stays 30) after ESC:
// ESC sends ESC; '1'-'9' end with 51-59; A sends the answer string; B
// nothing; D, E end with 0; Q starts and S stops capturing; anything else
// rings the bell. Any other key is echoed when byte 17 asks for it and sent:
// CR as an empty write with the terminator 30, any other key as one byte.
//
// The key wait is a short poll, so the line is read several times a second
// whatever the user does; the line program answers each read at once with
// what it has, nothing when nothing arrived.
#pragma once

namespace interp::comm {

// Capture modes.
inline constexpr int kCaptureAsIs = 1;
inline constexpr int kCaptureFiltered = 2;

// Control function `function` (4, 5, 6, 8, 14, 15) of asynchronous line
// `line`; text channel `channel` receives the capture, which is possible
// when `capture_possible` (the channel is open). The result: 0, 51-59 for
// ESC and a digit, 7 for another function, 217 when capture is asked for
// and not possible, 106 when a capture write failed, or the failed line
// operation's.
//
//   function  capture before   mode
//   4         on (off after)   1
//   5         off (off after)  as it was
//   6         as it was        as it was
//   8         on               2
//   14        as it was        1
//   15        as it was        2
int das_session(int line, int channel, int function, bool capture_possible);

// Whether capture is on, and its mode (the state a session leaves).
bool das_capture_on();
int das_capture_mode();

}  // namespace interp::comm
