/*
 * Builds small library files on a test volume, drives them through the C calls and the slot
 * loader, and checks both the reported result and the bytes left on disk. The C calls return 1 or
 * 0 and pass details through globals such as c_status, c_lib and c_key, so several tests plant a
 * value there first to see whether a call touched it. Channels live in vurn_work.fcb, while
 * program loads go through two slots, A and B; a channel and a slot on the same library share one
 * counted descriptor. Changing the installed flag needs the library opened on a channel and then
 * protected, in that order.
 */
#include "vurn/tree/lib_dir.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <string>

#include "tests/support/chan_fixture.h"
#include "tests/support/data_tree.h"
#include "vurn/client/cif_stubs.h"
#include "vurn/element/first_access.h"
#include "vurn/engine/fd_share.h"
#include "vurn/engine/vurn_work.h"
#include "vurn/l_vurncmd.h"
#include "vurn/l_vurnif.h"
#include "vurn/lib/lib_open.h"

namespace {

namespace fs = std::filesystem;
using testsupport::FileBytes;
using testsupport::LibrarySpec;
using testsupport::status_text;
using vurn::vurn_work;

class Libraries : public testsupport::SysvolTreeTest {
 protected:
  // F_GETFD only asks whether the number is in use. A number that was closed and then handed out
  // again reads as open, so a caller that opens something in between has to allow for that.
  static bool descriptor_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

  // Loads through the slot of (volume, library) as the program loaders do.
  vurn::LibrarySlot* load(int vol, int lib, int* status = nullptr) {
    vurn_packet pk{};
    vurn::LibrarySlot* slot = nullptr;
    // A refused load shows up twice: the packet gets the error status and the slot pointer stays
    // null, which is what the tests check first.
    vurn::report(pk, vurn::libmng_slot_for_load(vol, lib, false, slot));
    if (status != nullptr) *status = pk.pk_status;
    return slot;
  }
  const vurn::LibrarySlot& slot(vurn::LibSlotId id) { return vurn::library_slot(id); }
};

TEST_F(Libraries, NextFreeNumberIsTheFirstOfOneTo62WithoutANumberLink) {
  EXPECT_EQ(c_nextlibno(), 1);
  EXPECT_EQ(c_lib, 1);
  sysvol_.library("A", {.number = 1});
  sysvol_.library("B", {.number = 2});
  // Number 0 lies outside the range searched, so the answer moves from 1 to 3 because of A and B
  // alone.
  sysvol_.library("SYS", {.number = 0});
  ASSERT_EQ(c_nextlibno(), 1) << status_text();
  EXPECT_EQ(c_lib, 3);
  for (int n = 3; n <= 62; ++n) sysvol_.library("L" + std::to_string(n), {.number = n});
  // With 1 to 62 all taken, 63 is no way out: the call fails with status 1. An unusable volume
  // gives status 2 instead, as the call on volume 9 shows.
  sysvol_.library("USER", {.number = 63});
  c_lib = 77;
  EXPECT_EQ(c_nextlibno(), 0);
  EXPECT_EQ(c_status, 1);
  EXPECT_EQ(c_lib, 77);  // a failed call sets no global
  EXPECT_EQ(cif_nextlibno(9), 0);
  EXPECT_EQ(c_status, 2);
}

TEST_F(Libraries, NameFromNumberAndNumberFromName) {
  sysvol_.library("PAY", {.number = 5});
  sysvol_.library("/SYSLIB", {.number = 0});
  c_lib = 5;
  ASSERT_EQ(c_getlibname(), 1) << status_text();
  EXPECT_STREQ(c_key, "PAY");
  ASSERT_EQ(cif_getlibname(0, 0), 1);
  EXPECT_STREQ(c_key, "/SYSLIB");
  // c_getlibno takes its name from c_key, which the lookup just above left holding "/SYSLIB".
  std::strcpy(c_key, "PAY");
  ASSERT_EQ(c_getlibno(), 1);
  EXPECT_EQ(c_lib, 5);
  // The loader asks by the number link's name too.
  ASSERT_EQ(cif_getlibno(0, ".5"), 1);
  EXPECT_EQ(c_lib, 5);

  struct Case {
    const char* name;
    int (*call)();
  };
  const Case failures[] = {
      {"number without a file", [] { return cif_getlibname(0, 6); }},
      {"number 64", [] { return cif_getlibname(0, 64); }},
      {"number -1", [] { return cif_getlibname(0, -1); }},
      {"volume not open", [] { return cif_getlibname(9, 5); }},
      {"missing name", [] { return cif_getlibno(0, "NONE"); }},
      {"invalid name", [] { return cif_getlibno(0, "A%B"); }},
      {"no name", [] { return cif_getlibno(0, nullptr); }},
  };
  for (const Case& c : failures) {
    SCOPED_TRACE(c.name);
    // Both globals are planted anew for each case, so a value written by one failing call can't be
    // mistaken for the next one's.
    std::strcpy(c_key, "kept");
    c_lib = 99;
    EXPECT_EQ(c.call(), 0);
    EXPECT_EQ(c_status, 1);
    EXPECT_STREQ(c_key, "kept");
    EXPECT_EQ(c_lib, 99);
  }
}

TEST_F(Libraries, InstalledFlagChangesOnlyUnderProtection) {
  const std::string path = sysvol_.library("PAY", {.number = 5, .tracks = 2, .index_key = 20});
  const std::string data = sysvol_.data_file("CUST", {});
  ASSERT_EQ(c_doplib(3, "PAY"), 1) << status_text();
  // Being open on a channel is not enough. Without protection the call fails with status 1 and the
  // flag byte stays 0.
  EXPECT_EQ(c_instlib(1, 3), 0);
  EXPECT_EQ(c_status, 1);
  EXPECT_EQ(FileBytes(path).u8(781), 0);

  int lockref = 0;
  ASSERT_EQ(c_protfile(3, &lockref), 1) << status_text();
  ASSERT_EQ(c_instlib(1, 3), 1) << status_text();
  EXPECT_EQ(FileBytes(path).u8(781), 1);
  // The flag is stored twice, at offset 13 of each copy: 768 + 13 = 781 in the header, and 2 *
  // 8192 + 13 = 16397 in the control area, which follows the two tracks. Both must change
  // together.
  EXPECT_EQ(FileBytes(path).u8(2 * 8192 + 13), 1);
  // Option 0 only reports the flag, through c_eltype; 1 sets it and 2 clears it. Option 3 is
  // refused as a bad option.
  ASSERT_EQ(c_instlib(0, 3), 1);
  EXPECT_EQ(c_eltype, 1);
  ASSERT_EQ(c_instlib(2, 3), 1);
  EXPECT_EQ(FileBytes(path).hex(781, 1), "00");
  EXPECT_EQ(FileBytes(path).hex(2 * 8192 + 13, 1), "00");
  EXPECT_EQ(c_instlib(3, 3), 0);
  EXPECT_EQ(c_errcode, VE_BAD_OPTION);
  EXPECT_EQ(c_instlib(0, 32), 0);
  EXPECT_EQ(c_errcode, VE_FILE_RANGE);

  // A protected data file has no installed flag: its bytes stay as they are.
  const std::string before = FileBytes(data).hex(0, 1024);
  ASSERT_EQ(c_opdata(4, "CUST"), 1);
  ASSERT_EQ(c_protfile(4, &lockref), 1);
  EXPECT_EQ(c_instlib(1, 4), 0);
  EXPECT_EQ(c_status, 1);
  EXPECT_EQ(FileBytes(data).hex(0, 1024), before);
}

TEST_F(Libraries, LibraryChannelReachesTheNameIndexOrOpensAsABadFile) {
  sysvol_.library("PAY", {.number = 5, .index_key = 20});
  sysvol_.library("PLAIN", {.number = 6});
  ASSERT_EQ(c_doplib(3, "PAY"), 1) << status_text();
  const vurn::vurn_fcb& ch = vurn_work.fcb[3];
  EXPECT_EQ(ch.type, vurn::FcbType::kLibrary);
  EXPECT_EQ(ch.tfa, 5);
  EXPECT_EQ(ch.flags, 0xC0);
  // The figures depend on each other. A 20-byte key plus 3 bytes makes an entry of 23; 257 entries
  // take 5911 bytes, and index_bytes is 7 more, 5918. That is too much for 23 sectors of 256 bytes
  // (5888), hence 24.
  EXPECT_EQ(ch.index_sectors, 24);
  EXPECT_EQ(ch.entry_len, 23);
  EXPECT_EQ(ch.entries_per_track, 257);
  EXPECT_EQ(ch.index_bytes, 5918);
  EXPECT_EQ(ch.record_len, 3);
  EXPECT_EQ(ch.tracks, 2);
  EXPECT_EQ(ch.hash_tracks, 1);
  vurn_packet pk{};
  EXPECT_TRUE(vurn::ok_or_report(pk, vurn::datafio_validate_file(3))) << int(pk.pk_status) << " " << pk.pk_code;

  // Without a name index: open for sectors, status 1, no record commands.
  EXPECT_EQ(c_doplib(4, "PLAIN"), 0);
  EXPECT_EQ(c_status, 1);
  EXPECT_EQ(vurn_work.fcb[4].in_use, 1);
  // 0xE0 is the 0xC0 of the indexed library with bit 0x20 added.
  EXPECT_EQ(vurn_work.fcb[4].flags, 0xE0);
  pk = vurn_packet{};
  EXPECT_FALSE(vurn::ok_or_report(pk, vurn::datafio_validate_file(4)));
  EXPECT_EQ(pk.pk_code, VE_NOT_INITIALIZED);

  EXPECT_EQ(c_doplib(5, "NONE"), 0);
  EXPECT_EQ(c_status, 2);
  EXPECT_EQ(c_doplib(5, ""), 0);
  EXPECT_EQ(c_status, 1);
  EXPECT_EQ(cif_doplib(5, 9, "PAY"), 0);
  EXPECT_EQ(c_status, 1);
  // Status 1 alone doesn't tell whether the channel was opened: PLAIN gave it and stayed open, an
  // empty name or a closed volume gives it and leaves the channel free. Only in_use tells them
  // apart.
  EXPECT_EQ(vurn_work.fcb[5].in_use, 0);
}

// The header check rebuilds a header's copies of the control area and the
// track count; the open of a library writes them back (a command killed
// between its two writes leaves them apart), while a header with more wrong
// than those makes the channel a bad file.
TEST_F(Libraries, DamagedHeaderIsRebuiltFromTheControlAreaOrMakesTheChannelABadFile) {
  const std::string path = sysvol_.library("PAY", {.number = 5, .tracks = 2, .index_key = 20});
  ASSERT_TRUE(testsupport::poke_le16(path, 804, 3));  // the header claims 3 tracks
  {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::array<std::byte, 256> bytes{};
    ASSERT_EQ(::pread(fd, bytes.data(), bytes.size(), 768), 256);
    vurn::library_info info = vurn::library_info::decode(bytes);
    bool matches = true;
    // The check corrects the decoded copy in memory, so the first call reports a mismatch and the
    // second, on the corrected copy, a match. The descriptor is read-only, and the file still says
    // 3 tracks until the channel open below.
    ASSERT_TRUE(vurn::libhdr_check(info, fd, matches).is_ok());
    EXPECT_FALSE(matches);
    EXPECT_EQ(info.tracks, 2);
    ASSERT_TRUE(vurn::libhdr_check(info, fd, matches).is_ok());
    EXPECT_TRUE(matches);
    ::close(fd);
  }
  ASSERT_EQ(c_doplib(3, "PAY"), 1) << status_text();
  EXPECT_EQ(FileBytes(path).le16(804), 2) << "the open wrote the rebuilt header back";
  vurn_packet pk{};
  EXPECT_TRUE(vurn::ok_or_report(pk, vurn::datafio_validate_file(3))) << int(pk.pk_status) << " " << pk.pk_code;
  ASSERT_EQ(c_close(3), 1);

  ASSERT_TRUE(testsupport::poke_byte(path, 782, 'X'));  // no magic
  const std::string damaged = FileBytes(path).hex(0, 1024);
  // The open itself succeeds here, unlike that of a library without a name index; the damage only
  // shows when the channel is validated.
  ASSERT_EQ(c_doplib(3, "PAY"), 1) << status_text();
  pk = vurn_packet{};
  EXPECT_FALSE(vurn::ok_or_report(pk, vurn::datafio_validate_file(3)));
  EXPECT_EQ(pk.pk_code, VE_NOT_INITIALIZED);
  EXPECT_EQ(FileBytes(path).hex(0, 1024), damaged);
}

TEST_F(Libraries, SlotAServesLibraryZeroAndSlotBEveryOther) {
  sysvol_.library("/SYSLIB", {.number = 0, .programs = {{1, 2}}});
  sysvol_.library("PAY", {.number = 5, .programs = {{3, 1}}});
  sysvol_.library("TAX", {.number = 7});
  vurn::LibrarySlot* a = load(0, 0);
  ASSERT_NE(a, nullptr);
  vurn::LibrarySlot* b = load(0, 5);
  ASSERT_NE(b, nullptr);
  EXPECT_TRUE(slot(vurn::LibSlotId::kA).open());
  EXPECT_EQ(slot(vurn::LibSlotId::kA).number, 0);
  // The slot keeps the name in lower case with "/" turned into "%".
  EXPECT_STREQ(slot(vurn::LibSlotId::kA).name, "%syslib");
  EXPECT_EQ(slot(vurn::LibSlotId::kB).number, 5);
  EXPECT_STREQ(slot(vurn::LibSlotId::kB).name, "pay");
  // Program 3 of PAY: the first program of a library without a name index
  // starts at sector 4.
  EXPECT_EQ(b->entry(3), 0x0400);
  EXPECT_EQ(vurn::lib_entry_first_sector(b->entry(3)), 4u);
  EXPECT_EQ(b->entry(4), 0);

  const int fd5 = slot(vurn::LibSlotId::kB).fd;
  ASSERT_NE(load(0, 7), nullptr);
  EXPECT_EQ(slot(vurn::LibSlotId::kB).number, 7);
  // The system hands out the lowest free descriptor number, so library 7 may get the very number
  // library 5 had. An open fd5 is therefore accepted when slot B now owns it.
  EXPECT_FALSE(descriptor_open(fd5) && fd5 != slot(vurn::LibSlotId::kB).fd);
  EXPECT_EQ(slot(vurn::LibSlotId::kA).number, 0);
  EXPECT_TRUE(descriptor_open(slot(vurn::LibSlotId::kA).fd));

  int status = 0;
  EXPECT_EQ(load(0, 9, &status), nullptr);
  EXPECT_EQ(status, kPkVurnError);
  // A failed load doesn't fall back to the previous library: slot B held number 7 and is now
  // closed.
  EXPECT_FALSE(slot(vurn::LibSlotId::kB).open());
  EXPECT_EQ(load(5, 0, &status), nullptr);
  EXPECT_EQ(status, kPkVurnError);
}

TEST_F(Libraries, OneDescriptorForSlotAndChannelOnTheSameLibrary) {
  sysvol_.library("PAY", {.number = 5, .index_key = 20});
  ASSERT_EQ(c_doplib(3, "PAY"), 1) << status_text();
  const int fd = vurn_work.fcb[3].fd;
  ASSERT_NE(load(0, 5), nullptr);
  EXPECT_EQ(slot(vurn::LibSlotId::kB).fd, fd);
  // One reference belongs to channel 3 and one to slot B. Channel 4 joins them below, and after
  // both channels close the slot's reference alone keeps the descriptor open.
  EXPECT_EQ(vurn::fd_ref_count(fd), 2);
  // A channel opened later finds the slot's descriptor.
  ASSERT_EQ(c_doplib(4, "PAY"), 1);
  EXPECT_EQ(vurn_work.fcb[4].fd, fd);
  ASSERT_EQ(c_close(3), 1);
  ASSERT_EQ(c_close(4), 1);
  EXPECT_TRUE(descriptor_open(fd));
  EXPECT_EQ(vurn::fd_ref_count(fd), 1);
  EXPECT_TRUE(vurn::libmng_close_slot().is_ok());
  EXPECT_FALSE(descriptor_open(fd));
}

TEST_F(Libraries, DirectoryOfAnUninstalledLibraryIsReadForEveryLoad) {
  const std::string plain = sysvol_.library("PAY", {.number = 5, .programs = {{3, 1}}});
  const std::string installed =
      sysvol_.library("/SYSLIB", {.number = 0, .installed = true, .programs = {{3, 1}}});
  // Both libraries are loaded before the directories change on disk, so each slot already holds
  // the old entries.
  ASSERT_NE(load(0, 5), nullptr);
  ASSERT_NE(load(0, 0), nullptr);
  // A program 9 stored meanwhile by someone else.
  ASSERT_TRUE(testsupport::poke_le16(plain, 18, 0x0005));
  ASSERT_TRUE(testsupport::poke_le16(installed, 18, 0x0005));
  EXPECT_EQ(load(0, 5)->entry(9), 0x0005);
  // The installed library keeps the directory read at its first load, so the new program stays
  // unseen there.
  EXPECT_EQ(load(0, 0)->entry(9), 0);
}

TEST_F(Libraries, ClosingAVolumeClosesItsSlots) {
  testsupport::Volume other = tree_.volume(1, "OTHER");
  other.library("PAY", {.number = 5});
  ASSERT_EQ(c_opvol(1, "OTHER"), 1) << status_text();
  const int vol = c_vol;
  ASSERT_NE(load(vol, 5), nullptr);
  // Saved before the volume closes, to check that the descriptor itself is gone and not merely the
  // slot's record of it.
  const int fd = slot(vurn::LibSlotId::kB).fd;
  ASSERT_EQ(cif_clvol(vol), 1) << status_text();
  EXPECT_FALSE(slot(vurn::LibSlotId::kB).open());
  EXPECT_FALSE(descriptor_open(fd));
}

}  // namespace
