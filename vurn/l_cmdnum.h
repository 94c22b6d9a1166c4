// Command numbers of the file access library and their names.
// The names are what the call trace and the accounting report print.
#pragma once

#include <array>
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

inline constexpr std::array<std::string_view, kCmdCount> kCmdNames = {
    "TOT ACCT",   "init",        "finish",     "opdev",       "opvol",
    "cldev",      "clvol",       "opdata",     "opdir",       "close",
    "unlock",     "rdrec",       "rdkey",      "wrrec",       "wrkey",
    "delete",     "wrback",      "dupchan",    "rdkeytfadir", "ldilseg",
    "getlibno",   "valprog",     "loadmach",   "instlib",     "libcomp",
    "nextlibno",  "libresize",   "keepobj",    "opentfa",     "clostfa",
    "openchan",   "closchan",    "readchan",   "writchan",    "backchan",
    "rewndchan",  "windchan",    "eofchan",    "creatchan",   "delchan",
    "renchan",    "clalchan",    "chtxttyp",   "zerofill",    "txtflcopy",
    "mkdev",      "deldev",      "mkvol",      "delvol",      "delvolbyname",
    "createl",    "deletel",     "renamel",    "timestamp",   "openwork",
    "dopdev",     "doplib",      "doptfa",     "dopvol",      "rdsect",
    "wrsect",     "rdtrack",     "wrtrack",    "protfile",    "protdir",
    "unprot",     "lockscr",     "relterm",    "cleanup",     "callunix",
    "systfa",     "systvol",     "getname",    "checkdb",     "elempath",
    "setglobals", "prntcpkt",    "prntretpkt", "initpkt",     "createtfile",
    "deletetfile", "findtfile",  "getlibname", "fileparms",   "anylocks",
    "shm_update", "gettftype",   "usr87",      "usr88",       "usr89",
};

static_assert(static_cast<int>(Cmd::kUsr89) == kCmdCount - 1);
static_assert(static_cast<int>(Cmd::kElempath) == 74 && static_cast<int>(Cmd::kShmUpdate) == 85);

constexpr std::string_view cmd_name(Cmd cmd) { return kCmdNames[static_cast<int>(cmd)]; }
