// The text-file statements: create, delete and rename a text file, open and
// close a text file area (TFA), and open, close, read, write, back-space,
// rewind, wind, mark the end of and control a text channel (0-255). With
// TFA 254 (the communications pseudo-area) the channel statements go to the
// communications lines of the same numbers.
//
// Every function ends with STATUS := the low byte of c_status and raises no
// run-time error; the results are what the opcode handlers branch on
// (non-zero success).
#pragma once

#include <cstdint>

namespace interp::core {

// The current TFA that names the communications lines.
inline constexpr int kTfaComm = 254;
inline constexpr int kTfaNone = 255;

int tf_create(int chan);
int tf_delete(int chan);
int tf_rename(int chan);
int tf_open_area();
int tf_close_area();
int tf_open(int chan);
void tf_close(int chan);
// line: where the record is read to (kPageBytes of room); terminators: a
// list ended by 255, or nullptr.
int tf_read(int chan, std::uint8_t* line, const std::uint8_t* terminators);
int tf_write(int chan, std::uint8_t* line, int length);
int tf_back(int chan, const std::uint8_t* terminators);
int tf_rewind(int chan);
int tf_wind(int chan);
int tf_eof(int chan);
int tf_control(int chan);

}  // namespace interp::core
