/*
 * Turns a library call into its legacy function code by direct index, and an error number into its
 * padded report name by a scan. The two tables are tied together at compile time: the
 * static_asserts require the call rows to stand in enum order, the names to be sorted and of one
 * width, and each call's code to have a name. An edit that breaks one of these rules therefore
 * stops the build.
 */
#include "tapeload/legacy/legacy_calls.h"

#include <array>
#include <cstddef>

namespace tapeload {
namespace {

// Frozen: the legacy system's function codes.
struct CallRow {
  LibCall call;
  int code;
};

// The size comes from kCount, so a LibCall added without a row leaves a zeroed last row, which
// calls_in_order rejects. Calls may share a code (three have 86), so a code does not lead back to
// one call.
constexpr std::array<CallRow, static_cast<std::size_t>(LibCall::kCount)> kCalls = {{
    {LibCall::kOpdev, 9},      {LibCall::kOpvol, 10},     {LibCall::kMkdev, 70},     {LibCall::kMkvol, 71},
    {LibCall::kCreatel, 72},   {LibCall::kDeletel, 73},   {LibCall::kRenamel, 74},   {LibCall::kOpdata, 18},
    {LibCall::kOpdir, 19},     {LibCall::kOpenwork, 85},  {LibCall::kDoplib, 86},    {LibCall::kDoptfa, 86},
    {LibCall::kDopvol, 86},    {LibCall::kClose, 20},     {LibCall::kRdkey, 23},     {LibCall::kRdrec, 22},
    {LibCall::kWrrec, 24},     {LibCall::kWrkey, 25},     {LibCall::kDelete, 26},    {LibCall::kRdsect, 87},
    {LibCall::kWrsect, 87},    {LibCall::kWrtrack, 88},
    // Storing a program writes its sectors; changing a library's size is
    // a library command like its compaction.
    {LibCall::kKeepobj, 87},   {LibCall::kLibresize, 40}, {LibCall::kLibcomp, 40},   {LibCall::kGetlibno, 36},
    {LibCall::kNextlibno, 41}, {LibCall::kOpentfa, 50},   {LibCall::kClostfa, 51},   {LibCall::kCreatchan, 60},
    {LibCall::kWritchan, 55},  {LibCall::kEofchan, 59},   {LibCall::kClosechan, 53}, {LibCall::kTimestamp, 75},
    {LibCall::kProtfile, 95},  {LibCall::kProtdir, 96},   {LibCall::kUnprot, 97},
}};

constexpr bool calls_in_order() {
  for (std::size_t i = 0; i < kCalls.size(); ++i)
    if (static_cast<std::size_t>(kCalls[i].call) != i) return false;
  return true;
}
static_assert(calls_in_order(), "row i of kCalls must describe LibCall i");

struct NameRow {
  int number;
  std::string_view name;
};

// Frozen: the report names of the legacy error numbers.
constexpr NameRow kNames[] = {
    {100, "UNKNOWN   "}, {101, "LOGON     "}, {102, "LOGOFF    "}, {109, "OPNDEV    "}, {110, "OPNVOL    "},
    {111, "CLOSDEV   "}, {112, "CLOSVOL   "}, {118, "OPENDATA  "}, {119, "OPENDIR   "}, {120, "CLOSE     "},
    {121, "UNLOCK    "}, {122, "READREC   "}, {123, "READKEY   "}, {124, "WRITEREC  "}, {125, "WRITEKEY  "},
    {126, "DELETE    "}, {127, "WRITEBACK "}, {128, "DUPCHAN   "}, {135, "LDILPROG  "}, {136, "GETLIBNO  "},
    {137, "VALIDATEPR"}, {138, "LOADMACH  "}, {139, "LIBINSTAL "}, {140, "LIBCOMP   "}, {141, "NEXTLIBNO "},
    {150, "OPENTFA   "}, {151, "CLOSTFA   "}, {152, "OPENCHAN  "}, {153, "CLOSCHAN  "}, {154, "READCHAN  "},
    {155, "WRITCHAN  "}, {156, "BACKCHAN  "}, {157, "REWCHAN   "}, {158, "WINDCHAN  "}, {159, "EOFCHAN   "},
    {160, "CREATCHAN "}, {161, "DELCHAN   "}, {162, "RENCHAN   "}, {163, "CLOSALCHAN"}, {164, "CHTXTTYP  "},
    {165, "ZEROFILTXT"}, {166, "TXTFLCOPY "}, {170, "CREATDEV  "}, {171, "CREATVOL  "}, {172, "CREATEELEM"},
    {173, "DELELEMENT"}, {174, "RENELEMENT"}, {175, "TIMESTAMP "}, {185, "OPENWORK  "}, {186, "OPENDIRECT"},
    {187, "SECTORIO  "}, {188, "TRACKIO   "}, {195, "PROTFILE  "}, {196, "PROTDIR   "}, {197, "UNPROTECT "},
    {198, "LOCKSCR   "}, {203, "RELTERM   "}, {204, "CLEANUP   "}, {205, "CALLUNIX  "}, {210, "SYSTBL    "},
    {211, "GETNAME   "},
};

// Must be the number of the last row of kNames, because function_name takes it as its upper bound.
constexpr int kLastNumber = 211;
constexpr std::size_t kNameWidth = 10;

constexpr bool names_sorted_and_padded() {
  for (std::size_t i = 0; i < std::size(kNames); ++i) {
    if (kNames[i].name.size() != kNameWidth) return false;
    // Equal numbers are refused too: the scan would only ever return the first of them.
    if (i > 0 && kNames[i - 1].number >= kNames[i].number) return false;
  }
  return kNames[0].number == kErrorNumberBase && kNames[std::size(kNames) - 1].number == kLastNumber;
}
static_assert(names_sorted_and_padded());

// Every code the conversion reports has a name.
constexpr bool calls_named() {
  for (const CallRow& row : kCalls) {
    bool found = false;
    // Code 86, for example, needs a row 186.
    for (const NameRow& name : kNames) found = found || name.number == kErrorNumberBase + row.code;
    if (!found) return false;
  }
  return true;
}
static_assert(calls_named());

}  // namespace

// The index is not checked, so `call` must lie below kCount. kRdkey gives 23, which the report
// shows as error 123, READKEY.
int legacy_code(LibCall call) { return kCalls[static_cast<std::size_t>(call)].code; }

// The two misses differ: 99 and 212 give "", while 103, a gap inside the range, gives "UNDEFINED
// ". The views point at string literals and stay valid for the whole run.
std::string_view function_name(int error_number) {
  if (error_number < kErrorNumberBase || error_number > kLastNumber) return "";
  for (const NameRow& row : kNames)
    if (row.number == error_number) return row.name;
  return "UNDEFINED ";
}

}  // namespace tapeload
