// The legacy function codes through which tapeload names a failed call of
// the file access library: the code of the error window (t_cerror), and the
// error number 100 + code with its function name in the report. These are
// the legacy system's numbers, not the command numbers of this library, so
// one table maps each library call the conversion makes to its code.
#pragma once

#include <string_view>

namespace tapeload {

// The library calls of the conversion.
enum class LibCall {
  kOpdev,
  kOpvol,
  kMkdev,
  kMkvol,
  kCreatel,
  kDeletel,
  kRenamel,      // also the exchange of a replaced element with its new copy
  kOpdata,
  kOpdir,
  kOpenwork,
  kDoplib,
  kDoptfa,
  kDopvol,
  kClose,
  kRdkey,
  kRdrec,
  kWrrec,
  kWrkey,
  kDelete,
  kRdsect,
  kWrsect,
  kWrtrack,
  kKeepobj,
  kLibresize,
  kLibcomp,
  kGetlibno,
  kNextlibno,
  kOpentfa,
  kClostfa,
  kCreatchan,
  kWritchan,
  kEofchan,
  kClosechan,
  kTimestamp,
  kProtfile,
  kProtdir,
  kUnprot,
  kCount,
};

// The legacy function code of a call.
int legacy_code(LibCall call);

// The report's function name of error number 100-211 (100 + a legacy
// code), 10 characters, blank-padded: "UNDEFINED " for the numbers the
// legacy system gave no name, "" outside 100-211.
std::string_view function_name(int error_number);

// The error number of a legacy code is this plus the code.
inline constexpr int kErrorNumberBase = 100;

}  // namespace tapeload
