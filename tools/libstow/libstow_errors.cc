/*
 * Supplies the message text for each way libstow can end in error, and turns a failed store's
 * status into one of those error numbers. The fail function in libstow.cc asks for the format by
 * number and fills it with its own arguments, so a table entry and the calls that use its number
 * must agree on the conversions. A failed c_keepobj with status 1 to 6 passes through both
 * functions, first status to number and then number to text. The table is constant and no state is
 * kept between calls.
 */
#include "tools/libstow/libstow_errors.h"

namespace {

struct LibstowError {
  // Also becomes the exit status, cut by fail to its low eight bits: 300 ends as 44 and 301 as 45.
  // A multiple of 256 would look like success.
  int number;
  // Numbers 200 to 299 can come straight from the -F option, and fail then gets no arguments, so
  // their texts must hold no conversions.
  const char* format;
};

// Ended by the number -1; looked up linearly.
constexpr LibstowError kErrors[] = {
    {100, "LIB %s NOT FOUND"},
    {101, "Toolkit initialization failure %d"},
    {102, "COMPILER ERRORS"},
    {103, "Missing or invalid device number"},
    {104, "Missing or invalid volume name"},
    {105, "Missing or invalid keep target information"},
    {106, "Missing or invalid object name"},
    {107, "Corrupt object file header"},
    {108, "Invalid library %s"},
    {109, "No available program numbers in library"},
    {110, "Error opening options file %s"},
    {111, "\"%s\" already exists as %d"},
    {112, "Program %d already exists as %s"},
    {113, "Invalid fatal lexmill error %d"},
    {114, "Object file does not exist"},
    {115, "Program number is reserved for lib: %s"},
    {116, "Library sector read/write error"},
    {117, "Library compress failed"},
    {118, "Library is full"},
    {119, "Cannot keep overlay in non-existent program"},
    {120, "Machine code overlay is too big"},
    {121, "Volume table is full"},
    {122, "Volume not defined or invalid volume name"},
    {123, "Device is not open"},
    {124, "Volume is protected by another user"},
    {125, "Unmounted mountpoint"},
    {126, "Cannot access a remote volume"},
    {127, "Library directory not found"},
    {128, "Cannot read library, sector locked"},
    {129, "Attempted read past end of library"},
    {130, "Object file size does not match its sector count"},
    {201, "Unable to open source files"},
    {202, "Unable to open reference file"},
    {203, "Unable to rewind source file"},
    {204, "Unable to rewind object file"},
    {205, "Unable to write temporary file: LEXMILL_PRT.TMP"},
    {206, "Unable to rewind temporary file: LEXMILL_PRT.TMP"},
    {207, "Unable to close source file"},
    {208, "Unable to delete temporary file: LEXMILL_PRT.TMP"},
    {209, "Unable to write cross reference file"},
    {210, "Unable to close cross reference file"},
    {211, "Unable to write object file header"},
    {212, "Unable to close object file"},
    {213, "Unable to close include file"},
    {214, "Unable to open object file"},
    {215, "Unable to write object file"},
    {216, "Unable to read object file"},
    {217, "Unable to create temporary file: LEXMILL_PRT.TMP"},
    {218, "Unable to read temporary file: LEXMILL_PRT.TMP"},
    {219, "Out of memory"},
    {220, "Unable to write temporary file: LEXMILL_FWD.TMP"},
    {221, "Unable to rewind temporary file: LEXMILL_FWD.TMP"},
    {222, "Unable to delete temporary file: LEXMILL_FWD.TMP"},
    {223, "Unable to create temporary file: LEXMILL_FWD.TMP"},
    {224, "Unable to read temporary file: LEXMILL_FWD.TMP"},
    {300, "UNIX error %d during %s: %s"},
    {301, "VURN error %d during %s\n%s"},
    {-1, nullptr},
};

}  // namespace

const char* libstow_error_format(int e) {
  // The sentinel's null format is never returned, because the loop stops on its number first.
  for (const LibstowError* p = kErrors; p->number != -1; ++p)
    if (p->number == e) return p->format;
  return "Invalid libstow error";
}

int libstow_keep_error(int status) {
  // Slot 0 is a filler that lets the status serve as the index: status 4 gives 130, status 5 gives
  // 119.
  constexpr int kByStatus[] = {0, 116, 117, 118, 130, 119, 120};
  return status >= 1 && status <= 6 ? kByStatus[status] : 0;
}
