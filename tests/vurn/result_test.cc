// How a step's result reaches the command packet, and the errno mapping most
// commands share.
#include "vurn/engine/result.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "vurn/l_vurnif.h"

namespace vurn {
namespace {

// Checks how a Result turns into the status and code fields of a command packet. ok_or_report
// writes a failure and tells whether the step succeeded, while report_if_clear writes only when no
// status is set yet, so the first failure survives the clean-up. The remaining tests cover where a
// Result gets its errno and how map_errno sorts errno values into shared conditions.
enum class SomeStatus : std::int8_t { kBusy = 3 };

TEST(Result, ReportWritesExactlyTheFieldsOfItsKind) {
  struct Row {
    const char* name;
    Result result;
    std::int8_t status;
    std::int16_t code, code2;  // the packet starts with code 11, code2 22
  } rows[] = {
      {"success leaves the packet", Result::ok(), kPkOk, 11, 22},
      {"named status, codes kept", Result::status(SomeStatus::kBusy), 3, 11, 22},
      {"a status below zero keeps its sign", Result::status(kPkNoRecord), kPkNoRecord, 11, 22},
      {"errno, code2 kept", Result::host(ENOSPC), kPkHostError, ENOSPC, 22},
      {"VURN code with nothing behind it", Result::vurn(VE_FCA_CORRUPT), kPkVurnError, VE_FCA_CORRUPT, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    vurn_packet pk{};
    // The codes start at values other than 0 so that an untouched field differs from one set to 0:
    // a VURN error turns code2 from 22 into 0, a host error leaves it at 22.
    pk.pk_code = 11;
    pk.pk_code2 = 22;
    EXPECT_EQ(ok_or_report(pk, row.result), row.result.is_ok());
    EXPECT_EQ(pk.pk_status, row.status);
    EXPECT_EQ(pk.pk_code, row.code);
    EXPECT_EQ(pk.pk_code2, row.code2);
  }
}

TEST(Result, ACleanUpFailureIsReportedOnlyIntoAClearPacket) {
  struct Row {
    const char* name;
    std::int8_t before;  // the packet's status when the clean-up ends
    Result cleanup;
    std::int8_t status;
    std::int16_t code;
  } rows[] = {
      {"a clear packet takes the failure", kPkOk, Result::host(EIO), kPkHostError, EIO},
      {"a failed command keeps its own", 3, Result::host(EIO), 3, 11},
      {"a positive status counts as failed", 1, Result::vurn(VE_FCA_CORRUPT), 1, 11},
      {"a success changes nothing", kPkOk, Result::ok(), kPkOk, 11},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    vurn_packet pk{};
    pk.pk_status = row.before;
    pk.pk_code = 11;
    // With status 3 and code 11 already there, an EIO from the clean-up changes neither field.
    report_if_clear(pk, row.cleanup);
    EXPECT_EQ(pk.pk_status, row.status);
    EXPECT_EQ(pk.pk_code, row.code);
  }
}

TEST(Result, VurnErrorsCarryTheErrnoOfTheFailureOrNone) {
  errno = EACCES;
  const Result behind = Result::vurn_now(VE_SHM_VOL_GET);
  EXPECT_EQ(behind.code2(), EACCES);
  // Set again so that the 0 below shows that vurn ignores errno, unlike vurn_now, and that it
  // clears errno as well.
  errno = EACCES;
  EXPECT_EQ(Result::vurn(VE_BAD_OPTION).code2(), 0);
  EXPECT_EQ(errno, 0) << "nothing stale is left behind";
}

TEST(Result, MapErrnoGivesTheSharedConditions) {
  struct Row {
    int err;
    Result expected;
  } rows[] = {
      {ENOENT, Result::status(HostStatus::kNotFound)}, {ENOTDIR, Result::status(HostStatus::kNotFound)},
      {EACCES, Result::status(HostStatus::kNoAccess)}, {EROFS, Result::status(HostStatus::kNoAccess)},
      {EEXIST, Result::status(HostStatus::kExists)},   {ENOSPC, Result::status(HostStatus::kNoRoom)},
      {EIO, Result::host(EIO)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.err);
    // Different errno values may share one condition, as ENOENT and ENOTDIR do; EIO has none and
    // stays a plain host error.
    EXPECT_TRUE(map_errno(row.err) == row.expected);
  }
}

}  // namespace
}  // namespace vurn
