// The run-time error table: printf formats by error number, each set by the
// number's name (syserr.h). Numbers without an entry are not used.
#include <array>

#include "interp/core/syserr.h"

namespace interp::core {

namespace {

// Value initialisation sets all 80 entries to nullptr, so a number that gets no assignment here
// stays null, which is how syserr_format reports it as unused. The size is the highest number plus
// one, 79 + 1. A higher number needs a larger size here and in kRunTimeErrors; without it the
// index runs past the array during constant evaluation and the build stops.
constexpr std::array<const char*, 80> build_error_table() {
  std::array<const char*, 80> t{};
  // The conversions in each text fix the number, order and types of the arguments a caller of
  // syserr must pass. They travel as C varargs and the format is looked up at run time, so the
  // compiler cannot check them: a changed conversion has to be changed in every call that raises
  // the number.
  t[err::kIllegalInstruction] = "Illegal instruction - hex %02X";
  t[err::kGSubscript] = "G register subscript error - %d";
  t[err::kGSemaphore] = "Failed to get G register semaphore\n%s";
  t[err::kGAccess] = "G register access error";
  t[err::kNSubscript] = "N register subscript error - %d";
  t[err::kNumericOverflow] = "Numeric overflow";
  t[err::kBufferOverflow] = "Buffer Overflow";
  t[err::kGosubUnderflow] = "GOSUB STACK underflow";
  t[err::kStackUnderflow] = "Arithmetic stack underflow";
  t[err::kStackOverflow] = "Arithmetic stack overflow";
  t[err::kNoWhenVector] = "No WHEN (ESC,CAN,ERR) vector";
  t[err::kSortNotInitialized] = "SORT not initialized";
  t[err::kMergeExec] = "MERGE failed: unable to exec %s. errno=%d";
  t[err::kMergeOpen] = "MERGE failed: unable to open sort file";
  t[err::kSortTagLength] = "Invalid sort tag length %d";
  t[err::kSortTagChanged] = "Sort tag size changed";
  t[err::kUnixFileError] = "UNIX error %d during %s of file %d\n%s";
  t[err::kUnixError] = "UNIX Error %d during %s\n%s";
  // Five arguments in this order: int, string, int, int, string. The last string becomes the
  // second line of the message, after the newline.
  t[err::kVurnFileError] = "VURN error %d during %s of file %d, UNIX errno = %d\n%s";
  t[err::kSaksioError] = "SAKSIO error %d: function %d file %d node %d";
  t[err::kInvalidDbsFunction] = "Invalid DBS function";
  t[err::kInvalidPointer] = "Invalid pointer in IL instruction - hex %02X";
  // Two digits are a minimum, not a limit: 5 prints as 05, 0x1A3 as 1A3, and a 32-bit int of -1 as
  // FFFFFFFF.
  t[err::kBufferPointerOutOfBounds] = "Tried to set buffer pointer out of bounds, to hex %02X";
  t[err::kInvalidDisplaySequence] = "Invalid display sequence - hex %02X";
  t[err::kInvalidIlByte] = "Invalid byte in IL for %s command";
  // Four ints, padded with zeros to fixed widths: 1, 2, 3 and 4 print as 01-02-003-04. A longer
  // number is not cut, so 1234 in the third place prints in full.
  t[err::kNoSuchProgram] = "No such program %02d-%02d-%03d-%02d";
  t[err::kGosub61Function] = "GOSUB -61: function %d not implemented";
  t[err::kGosub61Volume] = "GOSUB -61: unable to open volume %s device %d";
  t[err::kGosub61Library] = "GOSUB -61: Unable to get lib number of library %s";
  t[err::kInvalidSystaskFunction] = "Invalid SYSTASK function %d";
  t[err::kInvalidSrmFunction] = "Invalid SRM function %d";
  t[err::kInvalidFileNumber] = "Invalid file number %d";
  t[err::kMessageQueueAccess] = "Error accessing kwe message queue\n%s";
  t[err::kMessageSend] = "Error sending message to kwe process\n%s";
  t[err::kWriteBackUnlocked] = "Tried to WRITE BACK an unlocked record";
  t[err::kInvalidPointerOffset] = "Invalid pointer offset %d";
  t[err::kAssignDevice] = "ASSIGN DEVICE failed: %s\n%s";
  t[err::kAssignDeviceDup] = "ASSIGN DEVICE: dup() failed";
  t[err::kReleaseTerminalPipes] = "RELEASE TERMINAL: unable to make named pipes\n%s";
  t[err::kReleaseTerminalInit] = "RELEASE TERMINAL: VURN could not init\nc_status=%d c_errcode=%d c_io_errcode=%d";
  t[err::kReleaseTerminalChild] = "RELEASE TERMINAL: child could not set up new user\nc_status=%d c_errcode=%d c_io_errcode=%d";
  t[err::kReleaseTerminalRead] = "RELEASE TERMINAL: UNIX error %d reading pipe\n%s";
  t[err::kReleaseTerminalUndo] = "RELEASE TERMINAL: VURN would not undo\nc_status=%d c_errcode=%d c_io_errcode=%d";
  t[err::kReleaseTerminalUserNumber] = "RELEASE TERMINAL: cannot obtain user number of child";
  t[err::kReleaseTerminalComplete] = "RELEASE TERMINAL: VURN would not complete\nc_status=%d c_errcode=%d c_io_errcode=%d";
  t[err::kNotEnoughMemory] = "Not enough memory";
  t[err::kDatabaseInit] = "Error initializing access to database\nvurnerr=%d %s";
  // Takes the signal as a string, so code that holds a signal number has to turn it into text
  // before raising this error.
  t[err::kUnexpectedSignal] = "Got unexpected signal %s -- Quitting!!";
  t[err::kDeviceOpen] = "Device %d failed to open";
  t[err::kVolumeOpen] = "Volume %s failed to open";
  t[err::kDirectoryOpen] = "Directory of volume %s failed to open";
  t[err::kScfOpen] = "/SCF failed to open";
  t[err::kNoServer] = "CANNOT COMMUNICATE WITH TALLYD";
  // 32 return entries in use: a GOSUB of the IL program that pushes nothing.
  t[err::kGosubOverflow] = "GOSUB STACK overflow";
  t[err::kNoUserNumbers] = "NO USER NUMBERS AVAILABLE";
  t[err::kCallunixExec] = "CALLUNIX error: execl failed\n%s";
  t[err::kCommsMsgsnd] = "COMMS msgsnd error, msg queue id=%d\n%s";
  t[err::kCommsMsgrcv] = "COMMS msgrcv error, msg queue id=%d\n%s";
  t[err::kCommsCommandPipeOpen] = "COMMS: failed to open command pipe to write\n%s";
  t[err::kCommsCommandPipeOpen2] = "COMMS: failed to open command pipe to write\n%s";
  t[err::kCommsResponsePipeRead] = "COMMS: failed to read from response pipe\n%s";
  t[err::kCommsCommandPipeWrite] = "COMMS: failed to write to command pipe\n%s";
  t[err::kLibraryNotFound] = "Library %s not found";
  // A system routine whose native body is not part of this build.
  t[err::kSystemRoutineMissing] = "System routine %d is not available";
  t[err::kCoreFile] = "%s\ncreating core file in %s";
  t[err::kReleaseTerminalLocked] = "Unable to RELEASE TERMINAL due to record lock";
  t[err::kReleaseTerminalProtected] = "Unable to RELEASE TERMINAL due to protected file %d";
  // Not in the table the system came with: a library that is there but
  // cannot be read is not a missing program (error 25).
  t[err::kLibraryDamaged] = "Library %s is damaged: %s";
  t[err::kCallunixDup] = "CALLUNIX: dup() failed";
  t[err::kBadTerm] = "I don't understand your TERM variable";
  t[err::kSortFull] = "SORT file system is full";
  t[err::kChooksInit] = "Can't initialize CHooks server %s ";
  t[err::kChooksMemory] = "Out of memory during CHooks server %s initialization";
  t[err::kChooksPipe] = "Pipe open failure during CHooks server %s initialization";
  t[err::kChooksFork] = "Fork failure during CHooks server %s initialization";
  t[err::kChooksTooMany] = "Too many CHooks servers, server %s";
  t[err::kTerminalRead] = "UNIX read error on file descriptor %d: %s";
  t[err::kServerModeInput] = "Attempt to read input while in server mode";
  return t;
}

// Built during compilation, so the table needs no start-up code and can be read from the
// initialiser of another global. The entries point to string literals, which last for the whole
// run and must not be freed or written to.
constexpr std::array<const char*, 80> kRunTimeErrors = build_error_table();

constexpr bool unused_numbers_are_empty() {
  // These are the two gaps in the numbering of err::Number. A gap that is given a name and a text
  // must leave this list, or the assertion below stops the build. The other entries are not
  // tested, so a new name needs its own assignment above.
  for (int n : {63, 78})
    if (kRunTimeErrors[n] != nullptr) return false;
  return true;
}
static_assert(unused_numbers_are_empty());

}  // namespace

// The range is tested first because operator[] of std::array does not test it: -1 and 80 give
// nullptr without touching the table. 63 is in range but gives nullptr too, from its empty entry.
// A caller must therefore test the result before using it as a printf format.
const char* syserr_format(int number) {
  if (number < 0 || number >= static_cast<int>(kRunTimeErrors.size())) return nullptr;
  return kRunTimeErrors[number];
}

}  // namespace interp::core
