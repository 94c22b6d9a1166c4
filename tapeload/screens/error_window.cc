/*
 * Turns a failure into a window on the screen and the user's answer into a return value or a
 * LevelJump. t_perror and t_cerror first translate an errno value or a legacy function code into a
 * help record key, then call t_errwin, which builds the text, draws the window and waits. Fatal
 * windows end by throwing Level::kTop, so their callers never get control back. The window is a
 * local object, and its destructor runs during that throw as well as on a normal return.
 */
#include "tapeload/screens/error_window.h"

#include <curses.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "tapeload/screens/levels.h"
#include "tapeload/screens/screen_text.h"
#include "tapeload/tape/tape_ui.h"
#include "tio/tio.h"
#include "vurn/l_vurnif.h"

namespace tapeload {
namespace {

constexpr const char* kFallbackText =
    "     Unable  To  Find  Error  Message\n\n"
    "      The appropriate error message cannot be found.\n\n"
    "      Press <RETURN> to exit program.";

struct HostErrorRow {
  int error_number;
  ErrorKeys keys;
};

// Searched from the top by host_error_keys; an errno value without a row gets kUnexpectedError.
// ENXIO and ENODEV share one window.
constexpr HostErrorRow kHostErrors[] = {
    {EPERM, {"NotSuperErr", "NotSuperErrHelp"}},
    {ENOENT, {"NoSuchFileErr", "NoSuchFileErrHelp"}},
    {EIO, {"IOErr", "IOErrHelp"}},
    {ENXIO, {"NoSuchDevErr", "NoSuchDevErrHelp"}},
    {EBADF, {"BadFileNumErr", "BadFileNumErrHelp"}},
    {EAGAIN, {"NoMoreProcErr", "NoMoreProcErrHelp"}},
    {ENOMEM, {"NoMemoryErr", "NoMemoryErrHelp"}},
    {EACCES, {"PermissionErr", "PermisionErrHelp"}},
    {EFAULT, {"BadPathErr", "BadPathErrHelp"}},
    {ENOTBLK, {"NotBlockDevErr", "NotBlockDevErrHelp"}},
    {EBUSY, {"MntDevBusyErr", "MntDevBusyErrHelp"}},
    {EEXIST, {"FileExistsErr", "FileExistsErrHelp"}},
    {ENODEV, {"NoSuchDevErr", "NoSuchDevErrHelp"}},
    {ENOTDIR, {"PathNotDirErr", "PathNotDirErrHelp"}},
    {EISDIR, {"FileIsDirErr", "FileIsDirErrHelp"}},
    {EMFILE, {"TooManyFilesErr", "TooManyFilesErrHelp"}},
    {EFBIG, {"FileTooBigErr", "FileTooBigErrHelp"}},
    {ENOSPC, {"NoSpaceOnDevErr", "NoSpaceOnDevErrHelp"}},
    {ESPIPE, {"IllegalSeekErr", "IllegalSeekErrHelp"}},
    {EROFS, {"RdOnlyFileSysErr", "RdOnlyFileSysErrHelp"}},
    {EMLINK, {"TooManyLinksErr", "TooManyLinksErrHelp"}},
    {EPIPE, {"BrokenPipeErr", "BrokenPipeErrHelp"}},
};
constexpr ErrorKeys kUnexpectedError = {"UnexpectedError", "UnexpectedErrorHelp"};

struct VurnErrorRow {
  int code;  // legacy function code
  const char* key;
};

// A code without a row gives a null key, for which t_cerror makes up a key from the number.
constexpr VurnErrorRow kVurnErrors[] = {
    {9, "OpenDeviceErr"},   {10, "OpenVolumeErr"},    {18, "OpenDataErr"},      {19, "OpenDirErr"},
    {22, "ReadRecErr"},     {23, "ReadKeyErr"},       {24, "WriteRecErr"},      {25, "WriteKeyErr"},
    {26, "DeleteErr"},      {27, "WriteBackErr"},     {50, "OpenTfaErr"},       {51, "ClosTfaErr"},
    {52, "OpenChanErr"},    {53, "ClosChanErr"},      {54, "ReadChanErr"},      {55, "WriteChanErr"},
    {60, "CreatChanErr"},   {61, "DelChanErr"},       {70, "CreatDevErr"},      {71, "CreatVolErr"},
    {72, "CreatElementErr"}, {73, "DelElementErr"},   {85, "OpenWorkErr"},      {86, "OpenDirectoryErr"},
    {87, "SectorIoERR"},    {88, "TrackIoErr"},       {95, "ProtFileErr"},      {96, "ProtDirErr"},
    {97, "UnprotectErr"},
};

bool is_return(int key) { return key == kEnterKey || key == kReturnKey; }

// The two windows, removed again (and the screen beneath shown) however
// the dialogue ends.
class ErrorWindow {
 public:
  // Must be checked before draw, which uses both windows without a test of its own.
  bool ok() const { return frame_.ok() && text_.ok(); }
  WINDOW* text() const { return text_.get(); }

  // Paints everything from scratch, so it also serves to restore the window after a help screen
  // has covered it.
  void draw(const std::string& body, const TextArg& arg, int error_number) {
    WINDOW* frame = frame_.get();
    WINDOW* text = text_.get();
    werase(frame);
    box(frame, 0, 0);
    werase(text);
    keypad(text, TRUE);
    put_wrapped(text, 0, 0, body);
    // Zero or less means there is no host error, and then arg appears only where the body has a
    // place for it.
    if (error_number > 0) {
      const std::string host = arg.shown() + " : " + std::strerror(error_number);
      put_wrapped(text, kErrHostRow, kErrHostCol, host);
    }
    mvwaddch(text, kErrPromptRow, kErrPromptCol, '?');
    // Touching marks every line as changed, so curses sends lines it would otherwise think are
    // still on the screen. The frame goes first because the text window lies on top of it.
    touchwin(frame);
    touchwin(text);
    wnoutrefresh(frame);
    wnoutrefresh(text);
    doupdate();
  }

 private:
  // The text window is the frame less its border: 17 x 67 at row 2, column 6 leaves 15 x 65 at row
  // 3, column 7. Members are destroyed in reverse order, so the text goes before the frame.
  Overlay frame_{kErrFrameRows, kErrFrameCols, kErrFrameRow, kErrFrameCol};
  Overlay text_{kErrFrameRows - 2, kErrFrameCols - 2, kErrFrameRow + 1, kErrFrameCol + 1};
};

// Rewrites the choice and puts the cursor behind it: column 12 for no choice yet, 13 for a sum of
// 7, 14 for a sum of 12. The three blanks wipe a longer earlier value or the '?' of a help
// request.
void show_choice(WINDOW* text, int sum) {
  mvwaddstr(text, kErrPromptRow, kErrChoiceCol, "   ");
  if (sum > 0) mvwprintw(text, kErrPromptRow, kErrChoiceCol, "%d", sum);
  wmove(text, kErrPromptRow, kErrChoiceCol + (sum > 0 ? (sum > 9 ? 2 : 1) : 0));
  wrefresh(text);
}

// Adding digits lets a choice above 9 be typed: with 12 choices, 9 then 3 gives 12. With 3
// choices, 2 then 2 beeps and leaves the sum at 2. The digit 0 is refused like an unknown key.
int read_choice(ErrorWindow& window, const std::string& body, const TextArg& arg, int error_number,
                const char* helpkey, int choices) {
  WINDOW* text = window.text();
  int sum = 0;
  for (;;) {
    show_choice(text, sum);
    const int key = window_key(text);
    if (key >= '1' && key <= '9') {
      if (sum + (key - '0') <= choices)
        sum += key - '0';
      else
        beep();
    } else if (key == kBackspaceKey) {
      sum = 0;
    } else if (is_return(key)) {
      // An empty answer is refused, so the result is always from 1 to choices.
      if (sum > 0) return sum;
      beep();
    } else if (key == '?') {
      mvwaddstr(text, kErrPromptRow, kErrChoiceCol, "?  ");
      wmove(text, kErrPromptRow, kErrChoiceCol + 1);
      wrefresh(text);
      // Another key here only cancels the help request; it is consumed, and the loop shows the sum
      // again.
      if (is_return(window_key(text))) {
        (void)t_help(helpkey);
        window.draw(body, arg, error_number);
      }
    } else if (key == kEscKey && level_armed(Level::kEsc)) {
      // ^X has no branch in a choice window and beeps even when its level is armed.
      throw LevelJump{Level::kEsc};
    } else {
      beep();
    }
  }
}

}  // namespace

ErrorKeys host_error_keys(int error_number) {
  for (const HostErrorRow& row : kHostErrors)
    if (row.error_number == error_number) return row.keys;
  return kUnexpectedError;
}

const char* vurn_error_key(int code) {
  for (const VurnErrorRow& row : kVurnErrors)
    if (row.code == code) return row.key;
  return nullptr;
}

int t_errwin(const char* key, const char* helpkey, const TextArg& arg, int error_number, int mode) {
  std::string body;
  if (key != nullptr && key[0] != '\0' && help_record(key, body)) {
    body = format_text(body, arg);
  } else {
    // The key itself becomes the first line, so the user can report which record was not found.
    // Even a choice window turns fatal here, since the choices cannot be explained.
    body = std::string(key != nullptr ? key : "") + "\n" + kFallbackText;
    mode = kFatal;
  }
  ErrorWindow window;
  if (!window.ok()) throw LevelJump{Level::kLost};  // no room for it on this screen
  window.draw(body, arg, error_number);
  WINDOW* text = window.text();
  if (mode > kOneKey) return read_choice(window, body, arg, error_number, helpkey, mode);
  wmove(text, kErrPromptRow, kErrPromptCol + 1);
  wrefresh(text);
  for (;;) {
    const int k = window_key(text);
    // A fatal window does not ask whether ESC or ^X is armed, because it jumps to the top level
    // and not to theirs.
    if (mode == kFatal) {
      if (is_return(k) || k == kEscKey || k == kCtrlX) throw LevelJump{Level::kTop};
      continue;
    }
    if (is_return(k)) return 1;
    // When the level is not armed this returns, and the loop waits for the next key.
    if (k == kEscKey) jump_if_armed(Level::kEsc);
    if (k == kCtrlX) jump_if_armed(Level::kCtrlX);
  }
}

void t_perror(const char* operation, const char* path) {
  // Copied first, because the string and curses calls below may change errno.
  const int error_number = errno;
  const ErrorKeys keys = host_error_keys(error_number);
  std::string argument = operation;
  if (path != nullptr && path[0] != '\0') argument = argument + " " + path;
  (void)t_errwin(keys.key, keys.help, TextArg::text(argument), error_number, kFatal);
  // Not reached, as a fatal window leaves only by a throw, but it keeps the [[noreturn]] promise
  // visible here.
  throw LevelJump{Level::kTop};
}

void t_cerror(const TextArg& argument, int code) {
  // c_status tells which variable holds the error number: -1 selects c_errcode, -2 c_io_errcode.
  // Otherwise 0 leaves out the host text.
  const int error_number = c_status == -1 ? c_errcode : c_status == -2 ? c_io_errcode : 0;
  const char* key = vurn_error_key(code);
  char unknown[32];
  if (key == nullptr) {
    // Code 99, for example, gives the key "VURN 99"; if no help record has that key, the fallback
    // text shows it on top.
    std::snprintf(unknown, sizeof unknown, "VURN %d", code);
    key = unknown;
  }
  (void)t_errwin(key, "FatalErrorHelp", argument, error_number, kFatal);
  throw LevelJump{Level::kTop};
}

// An ordinary key just returns, and so do ESC and ^X while their levels are not armed.
void tape_wait_key() {
  const int key = window_key(stdscr);
  if (key == kEscKey) jump_if_armed(Level::kEsc);
  if (key == kCtrlX) jump_if_armed(Level::kCtrlX);
}

}  // namespace tapeload
