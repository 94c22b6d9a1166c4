// The table of VURN error codes and their texts, in code order, ended by
// the pair -1 "end of list".
#pragma once

#include <array>
#include <string_view>

#include "vurn/l_vurnif.h"

// One row of the table. The text is a view that owns nothing, so it must point at characters that
// outlive the table, as the string literals below do.
struct VurnError {
  int code;
  std::string_view text;
};

// Holds 46 codes and the end row. The size is written out, so a new row needs it raised: one row
// too many does not compile, but a size too large fills the tail with rows of code 0 and empty
// text, which a lookup of 0 would then find. New rows belong before the end row, at their code's
// place in the order.
inline constexpr std::array<VurnError, 47> kVurnErrors = {{
    {VE_TFADIR_CORRUPT, "TFA directory corrupt"},
    {VE_OVFL_MISMATCH, "Data File has mismatched overflow records"},
    {VE_FCA_CORRUPT, "File control area corrupt or not MOKAL file"},
    {VE_BLOCK_WRITE, "block write to text file failed"},
    {VE_NOT_INITIALIZED, "file not initialized"},
    {VE_BAD_OPTION, "invalid option passed to function"},
    {VE_USER_RANGE, "user number out of range"},
    {VE_NOT_PERMITTED, "operation not permitted"},
    {VE_PIPE_TIMEOUT, "time out on pipe open"},
    {VE_FILE_RANGE, "file number is out of range"},
    {VE_SRC_FILE_RANGE, "source file number is out of range"},
    {VE_DST_FILE_RANGE, "dest file number is out of range"},
    {VE_DEV_RANGE, "device number is out of range"},
    {VE_VOL_RANGE, "volume number is out of range"},
    {VE_LIB_RANGE, "library number is out of range"},
    {VE_PROG_RANGE, "program number is out of range"},
    {VE_TFA_RANGE, "TFA number is out of range"},
    {VE_TXTCHAN_RANGE, "text channel number is out of range"},
    {VE_LOCKREF_RANGE, "lock reference number is out of range"},
    {VE_FILE_CLOSED, "file is closed"},
    {VE_TXTCHAN_CLOSED, "text file channel closed"},
    {VE_VOL_CLOSED, "volume is closed"},
    {VE_BAD_FILE_SIZE, "file size is invalid"},
    {VE_BAD_INDEX_LEN, "index length is invalid"},
    {VE_BAD_KEY_LEN, "key length is invalid"},
    {VE_BAD_KEY_SECTORS, "number of key sectors is invalid"},
    {VE_BAD_LIBNAME_LEN, "library name length is invalid"},
    {VE_BAD_RECORD_LEN, "record length is invalid"},
    {VE_BAD_SECTOR, "sector number is invalid"},
    {VE_BAD_VOL_TYPE, "volume type is invalid"},
    {VE_SRC_EQ_DST, "source file number equals destination file number"},
    {VE_NO_HOME, "HOME directory environment variable not set"},
    {VE_NO_SYSVOL, "could not open /SYSVOL"},
    {VE_SHM_VOL_GET, "could not get shared memory for volume table"},
    {VE_SHM_TFA_GET, "could not get shared memory for TFA table"},
    {VE_SHM_LOCKFILES, "could not open shared memory lock files"},
    {VE_SHM_LOCK_UNDERFLOW, "shared memory lock file counter underflow"},
    {VE_SHM_VOL_ATTACH, "could not attach to shared memory volume table"},
    {VE_SHM_TFA_ATTACH, "could not attach to shared memory TFA table"},
    {VE_SHM_VOL_STAT, "could not IPC_STAT volume table"},
    {VE_RELTERM, "release terminal error"},
    {VE_SECOND_LOCK, "tried to lock a second record"},
    {VE_UNLOCKED_WRITE, "tried to write an unlocked record"},
    {VE_NO_LIBRARY, "library does not exist"},
    {VE_NO_PROGRAM, "program/sector does not exist"},
    {VE_TFADIR_MISSING, "file in .tfa.dir does not exist, run /AREAFIX"},
    {-1, "end of list"},
}};

// The text of a VURN error code; "Invalid VURN error" for a code not in the table.
constexpr std::string_view vurn_error_text(int code) {
  // Searches row by row, so the result does not depend on the order of the codes; if a code stood
  // twice, the first row would win. The loop reaches the end row too, hence the test for code >=
  // 0: -1 equals that row's code but fails the test, so "end of list" is never handed out as an
  // error text.
  for (const VurnError& e : kVurnErrors)
    if (e.code == code && code >= 0) return e.text;
  // Reached by negative codes and by numbers without a row, so the caller can print the result
  // without checking the code first.
  return "Invalid VURN error";
}
