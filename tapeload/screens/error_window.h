// The error window of tapeload, through which every failure is shown: a
// help record of the help file as the text, with one argument put into it,
// the host error text, and a key or a numbered choice as the answer. Also
// the windows of a failed host call and of a failed file access call, and
// the wait for a key at a prompt.
#pragma once

#include "tapeload/screens/message_format.h"

namespace tapeload {

// Layout: a bordered window of 17 x 67 at row 2, column 6, around a text
// window of 15 x 65; rows and columns below are the text window's.
inline constexpr int kErrFrameRows = 17;
inline constexpr int kErrFrameCols = 67;
inline constexpr int kErrFrameRow = 2;
inline constexpr int kErrFrameCol = 6;
inline constexpr int kErrPromptRow = 12;   // '?' at column 9, the choice at 12
inline constexpr int kErrPromptCol = 9;
inline constexpr int kErrChoiceCol = 12;
inline constexpr int kErrHostRow = 14;     // "argument : host error text"
inline constexpr int kErrHostCol = 6;

// Shows the window of `key` (the key's first help record, its first
// conversion filled with `arg`) and waits for the answer by `mode`:
//   0 (fatal)  Return, Enter, ESC or ^X: back to the top level (LevelJump);
//   1          Return or Enter returns 1; ESC and ^X jump when armed;
//   n > 1      a choice 1..n: digits are added up while the sum stays at
//              most n, backspace clears it, Return returns it, '?' then
//              Return shows the help of `helpkey`, ESC jumps when armed.
// A key without a help record shows a fallback text and is fatal. With
// error_number > 0 the argument and the host's text for it are shown too.
int t_errwin(const char* key, const char* helpkey, const TextArg& arg, int error_number, int mode);

// The fatal window of the host error in errno, for `operation` on `path`.
[[noreturn]] void t_perror(const char* operation, const char* path);
// The fatal window of a failed file access call of legacy function `code`
// (9 open device, 10 open volume ...), with the call's status.
[[noreturn]] void t_cerror(const TextArg& argument, int code);

// Waits for a key; ESC and ^X jump to their levels when armed.
void tape_wait_key();

// The window keys of an errno value: the key and its help key.
struct ErrorKeys {
  const char* key;
  const char* help;
};
ErrorKeys host_error_keys(int error_number);
// The window key of a legacy function code; null when it has none.
const char* vurn_error_key(int code);

}  // namespace tapeload
