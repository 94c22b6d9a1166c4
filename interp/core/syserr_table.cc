// The run-time error table: printf formats by error number. Numbers without
// an entry are not used.
#include <array>

#include "interp/core/syserr.h"

namespace interp::core {

namespace {

constexpr std::array<const char*, 80> build_error_table() {
  std::array<const char*, 80> t{};
  t[0] = "Illegal instruction - hex %02X";
  t[1] = "G register subscript error - %d";
  t[2] = "Failed to get G register semaphore\n%s";
  t[3] = "G register access error";
  t[4] = "N register subscript error - %d";
  t[5] = "Numeric overflow";
  t[6] = "Buffer Overflow";
  t[7] = "GOSUB STACK underflow";
  t[8] = "Arithmetic stack underflow";
  t[9] = "Arithmetic stack overflow";
  t[10] = "No WHEN (ESC,CAN,ERR) vector";
  t[11] = "SORT not initialized";
  t[12] = "MERGE failed: unable to exec %s. errno=%d";
  t[13] = "MERGE failed: unable to open sort file";
  t[14] = "Invalid sort tag length %d";
  t[15] = "Sort tag size changed";
  t[16] = "UNIX error %d during %s of file %d\n%s";
  t[17] = "UNIX Error %d during %s\n%s";
  t[18] = "VURN error %d during %s of file %d, UNIX errno = %d\n%s";
  t[19] = "SAKSIO error %d: function %d file %d node %d";
  t[20] = "Invalid DBS function";
  t[21] = "Invalid pointer in IL instruction - hex %02X";
  t[22] = "Tried to set buffer pointer out of bounds, to hex %02X";
  t[23] = "Invalid display sequence - hex %02X";
  t[24] = "Invalid byte in IL for %s command";
  t[25] = "No such program %02d-%02d-%03d-%02d";
  t[26] = "GOSUB -61: function %d not implemented";
  t[27] = "GOSUB -61: unable to open volume %s device %d";
  t[28] = "GOSUB -61: Unable to get lib number of library %s";
  t[29] = "Invalid SYSTASK function %d";
  t[30] = "Invalid SRM function %d";
  t[31] = "Invalid file number %d";
  t[32] = "Error accessing kwe message queue\n%s";
  t[33] = "Error sending message to kwe process\n%s";
  t[34] = "Tried to WRITE BACK an unlocked record";
  t[35] = "Invalid pointer offset %d";
  t[36] = "ASSIGN DEVICE failed: %s\n%s";
  t[37] = "ASSIGN DEVICE: dup() failed";
  t[38] = "RELEASE TERMINAL: unable to make named pipes\n%s";
  t[39] = "RELEASE TERMINAL: VURN could not init\nc_status=%d c_errcode=%d c_io_errcode=%d";
  t[40] = "RELEASE TERMINAL: child could not set up new user\nc_status=%d c_errcode=%d c_io_errcode=%d";
  t[41] = "RELEASE TERMINAL: UNIX error %d reading pipe\n%s";
  t[42] = "RELEASE TERMINAL: VURN would not undo\nc_status=%d c_errcode=%d c_io_errcode=%d";
  t[43] = "RELEASE TERMINAL: cannot obtain user number of child";
  t[44] = "RELEASE TERMINAL: VURN would not complete\nc_status=%d c_errcode=%d c_io_errcode=%d";
  t[45] = "Not enough memory";
  t[46] = "Error initializing access to database\nvurnerr=%d %s";
  t[47] = "Got unexpected signal %s -- Quitting!!";
  t[48] = "Device %d failed to open";
  t[49] = "Volume %s failed to open";
  t[50] = "Directory of volume %s failed to open";
  t[51] = "/SCF failed to open";
  t[52] = "CANNOT COMMUNICATE WITH TALLYD";
  // 32 return entries in use: a GOSUB of the IL program that pushes nothing.
  t[53] = "GOSUB STACK overflow";
  t[54] = "NO USER NUMBERS AVAILABLE";
  t[55] = "CALLUNIX error: execl failed\n%s";
  t[56] = "COMMS msgsnd error, msg queue id=%d\n%s";
  t[57] = "COMMS msgrcv error, msg queue id=%d\n%s";
  t[58] = "COMMS: failed to open command pipe to write\n%s";
  t[59] = "COMMS: failed to open command pipe to write\n%s";
  t[60] = "COMMS: failed to read from response pipe\n%s";
  t[61] = "COMMS: failed to write to command pipe\n%s";
  t[62] = "Library %s not found";
  // A system routine whose native body is not part of this build.
  t[64] = "System routine %d is not available";
  t[65] = "%s\ncreating core file in %s";
  t[66] = "Unable to RELEASE TERMINAL due to record lock";
  t[67] = "Unable to RELEASE TERMINAL due to protected file %d";
  // Not in the table the system came with: a library that is there but
  // cannot be read is not a missing program (error 25).
  t[68] = "Library %s is damaged: %s";
  t[69] = "CALLUNIX: dup() failed";
  t[70] = "I don't understand your TERM variable";
  t[71] = "SORT file system is full";
  t[72] = "Can't initialize CHooks server %s ";
  t[73] = "Out of memory during CHooks server %s initialization";
  t[74] = "Pipe open failure during CHooks server %s initialization";
  t[75] = "Fork failure during CHooks server %s initialization";
  t[76] = "Too many CHooks servers, server %s";
  t[77] = "UNIX read error on file descriptor %d: %s";
  t[79] = "Attempt to read input while in server mode";
  return t;
}

constexpr std::array<const char*, 80> kRunTimeErrors = build_error_table();

constexpr bool unused_numbers_are_empty() {
  for (int n : {63, 78})
    if (kRunTimeErrors[n] != nullptr) return false;
  return true;
}
static_assert(unused_numbers_are_empty());

}  // namespace

const char* syserr_format(int number) {
  if (number < 0 || number >= static_cast<int>(kRunTimeErrors.size())) return nullptr;
  return kRunTimeErrors[number];
}

}  // namespace interp::core
