// Command numbers of the file access library. Each command's facts (name,
// engine, trace, return globals) are its row of the command table.
#pragma once

#include <cstdint>
#include <string_view>

// Frozen: the numbers are the commands' identity in traces, accounting
// reports and the interpreter's system-call gateway.
enum class Cmd : std::uint8_t {
  kTotAcct = 0, kInit, kFinish, kOpdev, kOpvol, kCldev, kClvol, kOpdata, kOpdir,
  kClose, kUnlock, kRdrec, kRdkey, kWrrec, kWrkey, kDelete, kWrback, kDupchan,
  kRdkeytfadir, kLdilseg, kGetlibno, kValprog, kLoadmach, kInstlib, kLibcomp,
  kNextlibno, kLibresize, kKeepobj, kOpentfa, kClostfa, kOpenchan, kCloschan,
  kReadchan, kWritchan, kBackchan, kRewndchan, kWindchan, kEofchan, kCreatchan,
  kDelchan, kRenchan, kClalchan, kChtxttyp, kZerofill, kTxtflcopy, kMkdev,
  kDeldev, kMkvol, kDelvol, kDelvolbyname, kCreatel, kDeletel, kRenamel,
  kTimestamp, kOpenwork, kDopdev, kDoplib, kDoptfa, kDopvol, kRdsect, kWrsect,
  kRdtrack, kWrtrack, kProtfile, kProtdir, kUnprot, kLockscr, kRelterm,
  kCleanup, kCallunix, kSystfa, kSystvol, kGetname, kCheckdb, kElempath,
  kSetglobals, kPrntcpkt, kPrntretpkt, kInitpkt, kCreatetfile, kDeletetfile,
  kFindtfile, kGetlibname, kFileparms, kAnylocks, kShmUpdate, kGettftype,
  kUsr87, kUsr88, kUsr89,
};

inline constexpr int kCmdCount = 90;

static_assert(static_cast<int>(Cmd::kUsr89) == kCmdCount - 1);
static_assert(static_cast<int>(Cmd::kElempath) == 74 && static_cast<int>(Cmd::kShmUpdate) == 85);

// The command's name, from its row of the command table
// (vurn/client/command_table.cc).
std::string_view cmd_name(Cmd cmd);
