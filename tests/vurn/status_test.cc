#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/support/sandbox.h"
#include "vurn/client/cif_stubs.h"
#include "vurn/engine/engine_error.h"
#include "vurn/l_vurnerr.h"
#include "vurn/l_vurnif.h"

namespace {

struct ErrorCase {
  int code;
  const char* text;
};

TEST(VurnErrorText, EveryCodeHasItsTextAndUnknownCodesAreInvalid) {
  const ErrorCase cases[] = {
      {1, "TFA directory corrupt"},
      {2, "Data File has mismatched overflow records"},
      {3, "File control area corrupt or not MOKAL file"},
      {5, "block write to text file failed"},
      {7, "file not initialized"},
      {10, "invalid option passed to function"},
      {12, "user number out of range"},
      {15, "operation not permitted"},
      {16, "time out on pipe open"},
      {20, "file number is out of range"},
      {21, "source file number is out of range"},
      {22, "dest file number is out of range"},
      {23, "device number is out of range"},
      {24, "volume number is out of range"},
      {25, "library number is out of range"},
      {26, "program number is out of range"},
      {27, "TFA number is out of range"},
      {28, "text channel number is out of range"},
      {29, "lock reference number is out of range"},
      {30, "file is closed"},
      {31, "text file channel closed"},
      {32, "volume is closed"},
      {33, "file size is invalid"},
      {34, "index length is invalid"},
      {35, "key length is invalid"},
      {36, "number of key sectors is invalid"},
      {37, "library name length is invalid"},
      {38, "record length is invalid"},
      {39, "sector number is invalid"},
      {40, "volume type is invalid"},
      {41, "source file number equals destination file number"},
      {50, "HOME directory environment variable not set"},
      {51, "could not open /SYSVOL"},
      {52, "could not get shared memory for volume table"},
      {53, "could not get shared memory for TFA table"},
      {54, "could not open shared memory lock files"},
      {55, "shared memory lock file counter underflow"},
      {56, "could not attach to shared memory volume table"},
      {57, "could not attach to shared memory TFA table"},
      {60, "could not IPC_STAT volume table"},
      {74, "release terminal error"},
      {86, "tried to lock a second record"},
      {88, "tried to write an unlocked record"},
      {112, "library does not exist"},
      {113, "program/sector does not exist"},
      {114, "file in .tfa.dir does not exist, run /AREAFIX"},
      {4, "Invalid VURN error"},
      {-1, "Invalid VURN error"},
      {999, "Invalid VURN error"},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(vurn_error_text(c.code), c.text);
  }
}

vurn_packet packet(Cmd cmd, std::int8_t status, std::int16_t code = 0, std::int16_t code2 = 0) {
  vurn_packet pk{};
  pk.pk_cmd = static_cast<std::uint32_t>(cmd);
  pk.pk_status = status;
  pk.pk_code = code;
  pk.pk_code2 = code2;
  return pk;
}

TEST(CifReturn, StatusConversionKeepsOrClearsErrorCodesByRule) {
  c_errcode = 0;
  c_io_errcode = 0;
  vurn_packet pk = packet(Cmd::kGetlibno, kPkVurnError, 112, ENOENT);
  c_lib = 7;
  EXPECT_EQ(cif_return(pk), 0);
  EXPECT_EQ(c_status, -2);
  EXPECT_EQ(c_errcode, 112);
  EXPECT_EQ(c_io_errcode, ENOENT);
  EXPECT_EQ(c_lib, 7) << "a failure changes no return global";

  pk = packet(Cmd::kRdrec, kPkNoRecord);
  EXPECT_EQ(cif_return(pk), 0);
  EXPECT_EQ(c_status, 0) << "no record reaches the caller as 0";
  EXPECT_EQ(c_errcode, 112) << "and keeps the old c_errcode";

  pk = packet(Cmd::kOpdata, 5);
  EXPECT_EQ(cif_return(pk), 0);
  EXPECT_EQ(c_status, 5);
  EXPECT_EQ(c_errcode, 112);

  pk = packet(Cmd::kOpdata, kPkMinus4);
  EXPECT_EQ(cif_return(pk), 0);
  EXPECT_EQ(c_status, 255);

  pk = packet(Cmd::kOpdata, kPkHostError, EACCES, 99);
  EXPECT_EQ(cif_return(pk), 0);
  EXPECT_EQ(c_status, -1);
  EXPECT_EQ(c_errcode, EACCES);
  EXPECT_EQ(c_io_errcode, ENOENT) << "a host error leaves c_io_errcode";

  pk = packet(Cmd::kGetlibno, kPkOk, 9);
  EXPECT_EQ(cif_return(pk), 1);
  EXPECT_EQ(c_status, 0);
  EXPECT_EQ(c_errcode, 0);
  EXPECT_EQ(c_io_errcode, ENOENT) << "success keeps c_io_errcode";
  EXPECT_EQ(c_lib, 9);
}

TEST(CifReturn, ByteAndShortResultsAreSignWidened) {
  vurn_packet pk = packet(Cmd::kValprog, kPkOk, -1, static_cast<std::int16_t>(-126));
  ASSERT_EQ(cif_return(pk), 1);
  EXPECT_EQ(c_eltype, -1);
  EXPECT_EQ(c_numsecs, -126);

  pk = packet(Cmd::kReadchan, kPkOk, 12, static_cast<std::int16_t>(0x01ff));
  ASSERT_EQ(cif_return(pk), 1);
  EXPECT_EQ(c_term, -1) << "the low byte 0xff widens to -1";
  EXPECT_EQ(c_strl, 12);
}

TEST(CifReturn, FileParameterBytesAreSignWidened) {
  vurn_packet pk = packet(Cmd::kOpdir, kPkOk);
  pk.pk_rftype = 0xC0;         // fixed records, no-hash
  pk.pk_ridxln = 200;          // record length + key length
  pk.pk_rnumsecs = 3;
  pk.pk_rkeyln = 10;
  pk.pk_rnumtrks = -2;
  pk.pk_rnumrecs = 300;
  ASSERT_EQ(cif_return(pk), 1);
  EXPECT_EQ(c_ftype, -64);
  EXPECT_EQ(c_idxln, -56);
  EXPECT_EQ(c_numsecs, 3);
  EXPECT_EQ(c_keyln, 10);
  EXPECT_EQ(c_numtrks, -2);
  EXPECT_EQ(c_numrecs, 300);
}

TEST(CifReturn, DupchanAndGetnameLeaveTheElementTypeInCVolslot) {
  for (Cmd cmd : {Cmd::kDupchan, Cmd::kGetname}) {
    SCOPED_TRACE(static_cast<int>(cmd));
    c_volslot = 77;
    vurn_packet pk = packet(cmd, kPkOk, 3, 2);
    std::snprintf(pk.pk_rname, sizeof pk.pk_rname, "%s", "CUST");
    ASSERT_EQ(cif_return(pk), 1);
    EXPECT_EQ(c_vol, 3);
    EXPECT_EQ(c_eltype, 2);
    EXPECT_EQ(c_volslot, 2);
    EXPECT_STREQ(c_key, "CUST");
  }
}

TEST(CifReturn, RdkeyReturnsTwentyCharacterKeyWhole) {
  vurn_packet pk = packet(Cmd::kRdkey, kPkOk, 0, 40);
  std::snprintf(pk.pk_rname, sizeof pk.pk_rname, "%s", "ABCDEFGHIJKLMNOPQRST");
  pk.pk_keylen = 20;
  pk.pk_rrecno = 77;
  ASSERT_EQ(cif_return(pk), 1);
  EXPECT_STREQ(c_key, "ABCDEFGHIJKLMNOPQRST");
  EXPECT_EQ(c_keyln, 20);
  EXPECT_EQ(c_rec, 77);
  EXPECT_EQ(c_strl, 40);
}

TEST(EngineErrors, VurnAndHostErrorsCarryTheCurrentErrno) {
  vurn_packet pk{};
  errno = EACCES;
  vurn::err_internal(pk, VE_FILE_CLOSED);
  EXPECT_EQ(pk.pk_status, kPkVurnError);
  EXPECT_EQ(pk.pk_code, VE_FILE_CLOSED);
  EXPECT_EQ(pk.pk_code2, EACCES);

  pk = {};
  errno = ENOSPC;
  vurn::err_errno(pk);
  EXPECT_EQ(pk.pk_status, kPkHostError);
  EXPECT_EQ(pk.pk_code, ENOSPC);
}

TEST(EngineErrors, VurnErrorsWithNoHostFailureCarryNoStaleErrno) {
  vurn_packet pk{};
  errno = EACCES;  // left over from an earlier, unrelated call
  vurn::err_vurn(pk, VE_FILE_RANGE);
  EXPECT_EQ(pk.pk_status, kPkVurnError);
  EXPECT_EQ(pk.pk_code, VE_FILE_RANGE);
  EXPECT_EQ(pk.pk_code2, 0);
}

TEST(EngineErrors, UnlinkRemovesAHalfMadeFileAndReportsTheEarlierErrno) {
  testsupport::Sandbox sandbox;
  const std::string half = sandbox.path("half.dat");
  ASSERT_TRUE(testsupport::write_file(half, "partial"));
  vurn_packet pk{};
  errno = ENOSPC;
  vurn::err_unlink(pk, half.c_str());
  EXPECT_EQ(pk.pk_status, kPkHostError);
  EXPECT_EQ(pk.pk_code, ENOSPC);
  EXPECT_FALSE(std::filesystem::exists(half));

  pk = {};
  errno = EIO;
  vurn::err_unlink(pk, half.c_str());  // already gone: its own ENOENT is not reported
  EXPECT_EQ(pk.pk_code, EIO);
}

TEST(EngineErrors, HostErrorsMapToConditions) {
  const struct {
    int err;
    int status;
  } rows[] = {{ENOENT, 5}, {ENOTDIR, 5}, {EACCES, 7}, {EROFS, 7}, {EEXIST, 1}, {ENOSPC, 3}, {EIO, -1}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.err);
    vurn_packet pk{};
    vurn::err_map_errno(pk, row.err);
    EXPECT_EQ(pk.pk_status, row.status);
    if (row.status == -1) {
      EXPECT_EQ(pk.pk_code, row.err);
    }
  }
}

}  // namespace
