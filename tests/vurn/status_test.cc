/*
 * Checks how errors and results get from the engine to the caller. One group compares the error
 * text table with the interface header, one passes hand-made packets to cif_return and reads the
 * c_ globals it sets, and one calls the engine's err_ helpers and reads the packet they fill. The
 * c_ globals keep their values from call to call, and the status test checks just that, so its
 * steps depend on their order.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/sandbox.h"
#include "vurn/client/cif_stubs.h"
#include "vurn/engine/engine_error.h"
#include "vurn/l_vurnerr.h"
#include "vurn/l_vurnif.h"

namespace {

// The error block of the interface header, read as the utilities read it
// from the installed copy: one "#define NAME value" line, then one comment
// line with the text.
struct HeaderError {
  int code;
  std::string text;
  std::string lines;  // both lines, for the failure message
};

// Returns the entries read up to the first malformed pair or the end marker. Problems are added to
// the string, which must not be null and stays empty for a sound block.
std::vector<HeaderError> header_errors(std::string* problem) {
  std::ifstream in(std::string(MOKAL_SOURCE_DIR) + "/vurn/l_vurnif.h");
  std::vector<HeaderError> errors;
  std::string line;
  bool inside = false;
  while (std::getline(in, line)) {
    if (inside && line.size() >= 80) *problem += "line of 80 characters or more: " + line + "\n";
    if (line == "/* START_ERRORS */") {
      inside = true;
    } else if (line == "/* END_ERRORS */") {
      return errors;
    } else if (inside) {
      std::string name, comment;
      int code = 0;
      std::istringstream define(line);
      std::string word;
      // The comment line is read only after the define has parsed. The minimum of 6 is the length
      // of both comment marks with their spaces; without it a five-character empty comment would
      // match at both ends with the same space.
      if (!(define >> word >> name >> code) || word != "#define" || !std::getline(in, comment) ||
          comment.size() < 6 || comment.compare(0, 3, "/* ") != 0 ||
          comment.compare(comment.size() - 3, 3, " */") != 0) {
        *problem += "not a define and its text: " + line + "\n";
        return errors;
      }
      if (comment.size() >= 80) *problem += "line of 80 characters or more: " + comment + "\n";
      // Drops three characters at each end, so a comment line of 8 characters gives a text of 2.
      errors.push_back({code, comment.substr(3, comment.size() - 6), line + "\n" + comment});
    }
  }
  *problem += "no complete START_ERRORS ... END_ERRORS block\n";
  // Reached only when the file ends, or cannot be read, before the end marker.
  return errors;
}

TEST(VurnErrorText, TheTableAndTheHeaderCommentsAgreeCodeForCode) {
  std::string problem;
  const std::vector<HeaderError> header = header_errors(&problem);
  EXPECT_EQ(problem, "");
  ASSERT_FALSE(header.empty());
  std::size_t in_table = 0;
  // Codes below 0 are left out of the count, as the header is not expected to list them.
  for (const VurnError& e : kVurnErrors) in_table += e.code >= 0 ? 1 : 0;
  EXPECT_EQ(header.size(), in_table) << "every code of the table, and no other, in the header";
  for (const HeaderError& h : header) {
    SCOPED_TRACE(h.lines);
    EXPECT_EQ(vurn_error_text(h.code), h.text);
  }
}

TEST(VurnErrorText, UnknownCodesAreInvalid) {
  for (int code : {4, -1, 999}) {
    SCOPED_TRACE(code);
    EXPECT_EQ(vurn_error_text(code), "Invalid VURN error");
  }
}

// The packet starts out zeroed, so fields a test does not set read as 0.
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
  // For a VURN error the first code goes to c_errcode and the second, the errno, to c_io_errcode.
  vurn_packet pk = packet(Cmd::kGetlibno, kPkVurnError, 112, ENOENT);
  c_lib = 7;
  EXPECT_EQ(cif_return(pk), 0);
  EXPECT_EQ(c_status, -2);
  EXPECT_EQ(c_errcode, 112);
  EXPECT_EQ(c_io_errcode, ENOENT);
  EXPECT_EQ(c_lib, 7) << "a failure changes no return global";

  // The return value is 0 as for any failure, so a caller tells "no record" from success by the
  // return value, not by c_status.
  pk = packet(Cmd::kRdrec, kPkNoRecord);
  EXPECT_EQ(cif_return(pk), 0);
  EXPECT_EQ(c_status, 0) << "no record reaches the caller as 0";
  EXPECT_EQ(c_errcode, 112) << "and keeps the old c_errcode";

  pk = packet(Cmd::kOpdata, 5);
  EXPECT_EQ(cif_return(pk), 0);
  EXPECT_EQ(c_status, 5);
  EXPECT_EQ(c_errcode, 112);

  // A status with a rule of its own: the caller gets 255, not a negative number.
  pk = packet(Cmd::kOpdata, kPkMinus4);
  EXPECT_EQ(cif_return(pk), 0);
  EXPECT_EQ(c_status, 255);

  // The second code, 99, must not turn up anywhere.
  pk = packet(Cmd::kOpdata, kPkHostError, EACCES, 99);
  EXPECT_EQ(cif_return(pk), 0);
  EXPECT_EQ(c_status, -1);
  EXPECT_EQ(c_errcode, EACCES);
  EXPECT_EQ(c_io_errcode, ENOENT) << "a host error leaves c_io_errcode";

  // On success the first code is a result, here the library number 9, and c_errcode is cleared
  // instead of taking it.
  pk = packet(Cmd::kGetlibno, kPkOk, 9);
  EXPECT_EQ(cif_return(pk), 1);
  EXPECT_EQ(c_status, 0);
  EXPECT_EQ(c_errcode, 0);
  EXPECT_EQ(c_io_errcode, ENOENT) << "success keeps c_io_errcode";
  EXPECT_EQ(c_lib, 9);
}

TEST(CifReturn, ByteAndShortResultsAreSignWidened) {
  // Without the sign the second value would arrive as 65410 instead of -126.
  vurn_packet pk = packet(Cmd::kValprog, kPkOk, -1, static_cast<std::int16_t>(-126));
  ASSERT_EQ(cif_return(pk), 1);
  EXPECT_EQ(c_eltype, -1);
  EXPECT_EQ(c_numsecs, -126);

}

// c_term is the terminator's byte value, never widened with its sign: the
// record end 0x8D is 141 and the end of the data 255.
TEST(CifReturn, TheTerminatorIsItsByteValue) {
  // Only the low byte counts: 0x01ff gives 255, and so does -1, whose low byte is 0xff.
  const struct {
    Cmd cmd;
    std::int16_t code2;
    std::int32_t term;
  } cases[] = {
      {Cmd::kReadchan, 0x01ff, 255}, {Cmd::kReadchan, 0x008d, 141}, {Cmd::kBackchan, 0x008d, 141},
      {Cmd::kReadchan, 0x001e, 0x1e}, {Cmd::kBackchan, -1, 255},
  };
  for (const auto& c : cases) {
    vurn_packet pk = packet(c.cmd, kPkOk, 12, c.code2);
    ASSERT_EQ(cif_return(pk), 1);
    EXPECT_EQ(c_term, c.term) << c.code2;
    EXPECT_EQ(c_strl, 12);
  }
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
  // A byte of 128 or more comes out as itself less 256: 0xC0 is 192 and gives -64, and 200 gives
  // -56.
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
    // A value neither packet carries, so a c_volslot left untouched would show.
    c_volslot = 77;
    vurn_packet pk = packet(cmd, kPkOk, 3, 2);
    std::snprintf(pk.pk_rname, sizeof pk.pk_rname, "%s", "CUST");
    ASSERT_EQ(cif_return(pk), 1);
    EXPECT_EQ(c_vol, 3);
    EXPECT_EQ(c_eltype, 2);
    // After these two commands c_volslot repeats the element type from the second code and is no
    // table slot.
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
  // For this command the length comes from the second code; after a channel read it comes from the
  // first.
  EXPECT_EQ(c_strl, 40);
}

TEST(EngineErrors, VurnAndHostErrorsCarryTheCurrentErrno) {
  vurn_packet pk{};
  errno = EACCES;
  // The helper reads errno itself, so nothing that may change errno can stand between the failure
  // and this call.
  vurn::err_internal(pk, VE_FILE_CLOSED);
  EXPECT_EQ(pk.pk_status, kPkVurnError);
  EXPECT_EQ(pk.pk_code, VE_FILE_CLOSED);
  EXPECT_EQ(pk.pk_code2, EACCES);

  pk = {};
  errno = ENOSPC;
  vurn::err_errno(pk);
  EXPECT_EQ(pk.pk_status, kPkHostError);
  // A host error carries errno in the first code, where a VURN error has its own number.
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
  // errno has to be saved before the unlink, which may set it anew; the packet must tell why the
  // file was left half made.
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
    // Takes the error as an argument, so the result does not depend on the current errno.
    vurn::err_map_errno(pk, row.err);
    EXPECT_EQ(pk.pk_status, row.status);
    // EIO has no condition of its own here, so it stays a host error and its number is passed on.
    if (row.status == -1) {
      EXPECT_EQ(pk.pk_code, row.err);
    }
  }
}

}  // namespace
