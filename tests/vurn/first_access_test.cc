/*
 * Damages keyed files on disk and checks at which point they are refused: when opened, on the
 * first record access, or when a certain track is read. A file is built, single bytes of its
 * control area or track 0 head are changed, and it is opened on channel 8 before
 * datafio_validate_file() gives its verdict. That verdict stays with the channel until it is
 * opened again, so the order of damage, open and validation decides the outcome. The tests also
 * look into the shared vurn_work to see that a refusal leaves neither a channel in use nor a track
 * buffer owned.
 */
#include "vurn/element/first_access.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tests/support/chan_fixture.h"
#include "vurn/element/index_lock.h"
#include "vurn/l_vurncmd.h"
#include "vurn/l_vurnif.h"
#include "vurn/element/track_io.h"
#include "vurn/engine/vurn_work.h"

namespace {

using testsupport::KeyedFileKind;
using testsupport::KeyedSpec;
using testsupport::poke_byte;
using testsupport::poke_le16;
using testsupport::resize_file;
using testsupport::status_text;

// Data file: key 9 (E 12), 3 index sectors, 4 tracks, control area at 32768.
const KeyedSpec kData{KeyedFileKind::kData, 9, 3, 0, 4, false};
// Directory: key 8 (E 11), records of 64, best 5 index sectors, 108 per track.
const KeyedSpec kDir{KeyedFileKind::kDirectory, 8, 0, 64, 3, false};
// The control areas follow the last track, at 32768 for the data file and 24576 for the directory.
constexpr std::uint64_t kDataCa = 4 * 8192;
constexpr std::uint64_t kDirCa = 3 * 8192;

struct Outcome {
  int status;   // 0, or the packet status
  int code;     // VURN error with status -2
};

class FirstAccess : public testsupport::ChannelTest {
 protected:
  // Uses a new packet for each call, so an earlier failure cannot show through. The code is set to
  // 0 unless the status is a VURN error, which lets it be compared in all cases.
  Outcome validate(int chan) {
    vurn_packet pk{};
    const bool ok = vurn::ok_or_report(pk, vurn::datafio_validate_file(chan));
    EXPECT_EQ(ok, pk.pk_status == 0);
    return {pk.pk_status, pk.pk_status == kPkVurnError ? pk.pk_code : 0};
  }
};

TEST_F(FirstAccess, DamagedFilesAreRefusedOnFirstAccessNeverTrusted) {
  struct Case {
    const char* name;
    KeyedFileKind kind;
    std::function<bool(const std::string&)> damage;
    Outcome open;      // of opdata/opdir
    Outcome access;    // of the first record access
  };
  // A control area that is inconsistent in itself or does not fit the file gives VE_FCA_CORRUPT.
  // One that is sound but disagrees with the head of track 0, or a directory with the wrong number
  // of index sectors, gives VE_NOT_INITIALIZED.
  const Outcome ok{0, 0};
  const Outcome geometry{kPkVurnError, VE_FCA_CORRUPT};
  const Outcome bad_file{kPkVurnError, VE_NOT_INITIALIZED};
  // Opening refuses just the files whose control area cannot be read in full; damaged values pass
  // until the first access. Where a count is changed, its complement is changed with it, as 5 with
  // 0xFFFA, so that the area stays valid and the count itself is judged. With a broken check the
  // tracks come from the file size, which is why that row passes. The key length of 21 comes with
  // entry length 24 for the same reason: nothing but the length is wrong.
  const Case cases[] = {
      {"sound data file", KeyedFileKind::kData, [](auto&) { return true; }, ok, ok},
      {"sound directory", KeyedFileKind::kDirectory, [](auto&) { return true; }, ok, ok},
      // The control area.
      {"check bytes damaged: tracks from the size", KeyedFileKind::kData,
       [](auto& p) { return poke_le16(p, kDataCa + 5, 0x1234); }, ok, ok},
      {"no index sectors", KeyedFileKind::kData, [](auto& p) { return poke_byte(p, kDataCa, 0); },
       ok, geometry},
      {"33 index sectors", KeyedFileKind::kData, [](auto& p) { return poke_byte(p, kDataCa, 33); },
       ok, geometry},
      {"key length 21", KeyedFileKind::kData,
       [](auto& p) { return poke_byte(p, kDataCa + 1, 24) && poke_byte(p, kDataCa + 2, 21); }, ok,
       geometry},
      {"entry length not key length + 3", KeyedFileKind::kData,
       [](auto& p) { return poke_byte(p, kDataCa + 1, 13); }, ok, geometry},
      {"directory without index sectors", KeyedFileKind::kDirectory,
       [](auto& p) { return poke_byte(p, kDirCa, 0); }, ok, geometry},
      {"key area longer than the file", KeyedFileKind::kData,
       [](auto& p) { return poke_le16(p, kDataCa + 3, 5) && poke_le16(p, kDataCa + 5, 0xFFFA); },
       ok, geometry},
      {"key area of no tracks", KeyedFileKind::kData,
       [](auto& p) { return poke_le16(p, kDataCa + 3, 0) && poke_le16(p, kDataCa + 5, 0xFFFF); },
       ok, geometry},
      // The file's size.
      {"cut inside its last track", KeyedFileKind::kData,
       [](auto& p) { return resize_file(p, 3 * 8192 + 100); }, ok, geometry},
      {"cut to less than a track", KeyedFileKind::kData, [](auto& p) { return resize_file(p, 300); },
       ok, geometry},
      {"cut inside its control area", KeyedFileKind::kData,
       [](auto& p) { return resize_file(p, kDataCa + 10); }, geometry, ok},
      {"empty", KeyedFileKind::kData, [](auto& p) { return resize_file(p, 0); }, geometry, ok},
      // The head of track 0 against the channel.
      {"head: other index sectors", KeyedFileKind::kData, [](auto& p) { return poke_byte(p, 2, 4); },
       ok, bad_file},
      {"head: other entry length", KeyedFileKind::kData, [](auto& p) { return poke_byte(p, 3, 13); },
       ok, bad_file},
      {"head: other key length", KeyedFileKind::kData, [](auto& p) { return poke_byte(p, 4, 8); },
       ok, bad_file},
      {"head: other key area", KeyedFileKind::kData, [](auto& p) { return poke_le16(p, 5, 3); }, ok,
       bad_file},
      {"head: gap flag set", KeyedFileKind::kData, [](auto& p) { return poke_byte(p, 4, 0x49); }, ok,
       ok},
      {"directory head: other entries per track", KeyedFileKind::kDirectory,
       [](auto& p) { return poke_le16(p, 0, 107); }, ok, bad_file},
      {"directory head: other record length", KeyedFileKind::kDirectory,
       [](auto& p) { return poke_byte(p, 3, 65); }, ok, bad_file},
      // Control area and head agree, but a directory must have best(E, R) = 5
      // index sectors.
      {"directory of 4 index sectors", KeyedFileKind::kDirectory,
       [](auto& p) {
         // All three values are changed together so that control area and head still match. Four
         // sectors are 1024 bytes, which hold fewer than 94 entries of 11 bytes even before the
         // head takes its part; the 92 set here is below the 108 that five sectors allow.
         return poke_byte(p, kDirCa, 4) && poke_byte(p, 2, 4) && poke_le16(p, 0, 92);
       },
       ok, bad_file},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool dir = c.kind == KeyedFileKind::kDirectory;
    const std::string path = make_keyed("file", dir ? kDir : kData);
    ASSERT_TRUE(c.damage(path));
    const int opened = dir ? c_opdir(8, "FILE") : c_opdata(8, "FILE");
    // Stops the test on a mismatch, because the steps below depend on whether the channel is open.
    ASSERT_EQ(opened == 1, c.open.status == 0) << status_text();
    if (opened == 0) {
      EXPECT_EQ(c_status, c.open.status);
      EXPECT_EQ(c_errcode, c.open.code);
      // A refused open must leave the channel free. There is nothing to validate then, and the
      // row's access outcome is not looked at.
      EXPECT_EQ(vurn::vurn_work.fcb[8].in_use, 0);
      continue;
    }
    const Outcome first = validate(8);
    EXPECT_EQ(first.status, c.access.status);
    EXPECT_EQ(first.code, c.access.code);
    // The verdict holds for every later command on the channel.
    const Outcome second = validate(8);
    EXPECT_EQ(second.status, c.access.status);
    EXPECT_EQ(second.code, c.access.code);
    // The next row opens its own file on the same channel.
    ASSERT_EQ(c_close(8), 1);
  }
}

TEST_F(FirstAccess, ABadFileStaysBadUntilTheChannelIsOpenedAgain) {
  const std::string path = make_keyed("file", kData);
  ASSERT_TRUE(poke_byte(path, 4, 8));
  ASSERT_EQ(c_opdata(8, "FILE"), 1);
  EXPECT_EQ(validate(8).code, VE_NOT_INITIALIZED);
  // 9 is the key length the channel expects, so from here on the file is sound and the second
  // refusal can come only from the verdict kept with the channel.
  ASSERT_TRUE(poke_byte(path, 4, 9));  // mended on disk meanwhile
  EXPECT_EQ(validate(8).code, VE_NOT_INITIALIZED);
  // Opened again without a close in between; this alone drops the old verdict, and the next
  // validation looks at the mended head.
  ASSERT_EQ(c_opdata(8, "FILE"), 1);
  EXPECT_EQ(validate(8).status, 0);
}

TEST_F(FirstAccess, AHeadWhoseFreePositionLeavesTheDataAreaIsRefusedWhenItsTrackIsRead) {
  const std::string path = make_keyed("file", kData);
  // The free position must lie from the end of the index to the end of the track. Three index
  // sectors end at 3 * 256 = 768, so 767 is one too low, 8192 is the highest value allowed, and
  // 9000 is beyond it.
  ASSERT_TRUE(poke_le16(path, 0, 9000));            // track 0: past the track's end
  ASSERT_TRUE(poke_le16(path, 2 * 8192, 767));      // track 2: inside the index
  ASSERT_TRUE(poke_le16(path, 3 * 8192, 8192));     // track 3: full, which is fine
  ASSERT_EQ(c_opdata(8, "FILE"), 1);
  // Passes although track 0 already has a bad free position: validation does not judge that field,
  // the reading of the track does.
  ASSERT_EQ(validate(8).status, 0);
  for (const auto& [track, status] :
       std::initializer_list<std::pair<int, int>>{{0, kPkVurnError}, {1, 0}, {2, kPkVurnError}, {3, 0}}) {
    SCOPED_TRACE("track " + std::to_string(track));
    vurn_packet pk{};
    EXPECT_EQ(vurn::ok_or_report(pk, vurn::datafio_read_idx(8, static_cast<std::uint16_t>(track), false)), status == 0);
    EXPECT_EQ(pk.pk_status, status);
    if (status != 0) {
      EXPECT_EQ(pk.pk_code, VE_FCA_CORRUPT);
      // With no owner the buffer does not pass for a track that was read, and a later command
      // cannot take the refused bytes from it.
      EXPECT_EQ(vurn::vurn_work.data.owner, vurn::kNoOwner);
    }
    // Called after a refused read as well, and has to succeed there too, so that the next track
    // starts without a lock left over.
    EXPECT_TRUE(vurn::datafio_unlock_idx().is_ok());
  }
}

}  // namespace
