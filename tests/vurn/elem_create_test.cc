/*
 * Creates volume elements such as data files, directories, libraries and text file areas,
 * reinitialises open ones, and checks the result in the raw bytes on disk. The client calls answer
 * 1 or 0 and leave details in shared globals (c_status, c_errcode, c_key), so a result has to be
 * checked or copied before a later call replaces it. The expected offsets rest on tracks of 8192
 * bytes, made of 32 sectors of 256, with a 20-byte control area after the last track. Foreign
 * locks, size limits and mounts live in child processes, whose reports must be received in the
 * order they are sent.
 */
#include "vurn/tree/elem_create.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/chan_fixture.h"
#include "tests/support/data_tree.h"
#include "tests/support/lock_probe.h"
#include "vurn/client/cif_stubs.h"
#include "vurn/element/first_access.h"
#include "vurn/engine/fd_share.h"
#include "vurn/engine/vurn_work.h"
#include "vurn/host/sys_io.h"
#include "vurn/host/sys_lock.h"
#include "vurn/l_vurncmd.h"
#include "vurn/l_vurnif.h"

namespace {

namespace fs = std::filesystem;
using testsupport::Child;
using testsupport::FileBytes;
using testsupport::status_text;
using vurn::vurn_work;

using Control = std::array<std::uint8_t, 3>;

class CreateElements : public testsupport::SysvolTreeTest {
 protected:
  void TearDown() override {
    // Disarms the injected host-call failure first, so that neither the teardown nor a later test
    // runs into a count left armed.
    vurn::sys_fail_nth(0, 0);
    ChannelTest::TearDown();
  }
  // Element names come back in c_key in upper case but are lower case on disk, so callers pass the
  // lower-case file name with its suffix.
  std::string sysvol(const std::string& file) const { return sysvol_.dir() + "/" + file; }
  // The three control bytes depend on the type. A data file takes index sectors, entry length and
  // key length; a directory takes index sectors, record length and key length; a library takes the
  // key length of its name index, 0 and its library number.
  static int create(int option, const char* name, int type, int extent, Control control) {
    return cif_createl(option, 0, 0, name, type, extent, control.data());
  }
};

// Option 1 formats the tracks. The four elements cover both keyed layouts and a library with and
// without a name index.
TEST_F(CreateElements, PreformattedDataFileDirectoryAndLibrariesByteForByte) {
  ASSERT_EQ(create(1, "CUST", 2, 4, {3, 12, 9}), 1) << status_text();
  EXPECT_STREQ(c_key, "CUST.DAT");
  ASSERT_EQ(create(1, "NAMES", 5, 2, {5, 64, 8}), 1) << status_text();
  EXPECT_STREQ(c_key, "NAMES.DIR");
  ASSERT_EQ(create(1, "PAY", 4, 2, {20, 0, 5}), 1) << status_text();
  // A library reports its number link rather than its name: number 5 gives ".5.LIB" although it
  // was created as PAY.
  EXPECT_STREQ(c_key, ".5.LIB");
  ASSERT_EQ(create(1, "PLAIN", 4, 1, {0, 0, 6}), 1) << status_text();
  EXPECT_STREQ(c_key, ".6.LIB");

  // Data file, key 9 (E 12), 3 index sectors, 4 tracks: track 0's index
  // sectors, the head of track 1, the control area.
  const FileBytes cust(sysvol("cust.dat"));
  // The size is the tracks plus the control area: 4 * 8192 + 20 = 32788 bytes.
  EXPECT_EQ(cust.size(), 4 * 8192u + 20);
  // The first word is 0x0300 = 768 = 3 * 256, the end of the index sectors, low byte first. Then
  // come the geometry bytes 3, 12 and 9 and the track count 4, again low byte first.
  EXPECT_EQ(cust.dump(0, 768),
            "00000000  00 03 03 0c 09 04 00 00 00 00 00 00 00 00 00 00 |................|\n"
            "00000010  00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 |................|\n"
            "*\n");
  // Later tracks carry the first word alone; the geometry is written in track 0 and in the control
  // area.
  EXPECT_EQ(cust.hex(8192, 7), "00 03 00 00 00 00 00");
  // The word after the track count is its complement: ~4 = 0xfffb, stored as fb ff. A count and
  // complement that disagree mark a damaged area.
  EXPECT_EQ(cust.dump(4 * 8192, 20),
            "00008000  03 0c 09 04 00 fb ff 00 00 00 00 00 00 00 00 00 |................|\n"
            "00008010  00 00 00 00 |....|\n");

  // Directory, key 8 (E 11), records of 64: 5 index sectors, 108 a track.
  const FileBytes names(sysvol("names.dir"));
  // In a directory the first word counts records instead of bytes: (8192 - 5 * 256) / 64 = 108 =
  // 0x6c.
  EXPECT_EQ(names.dump(0, 1280),
            "00000000  6c 00 05 40 08 02 00 00 00 00 00 00 00 00 00 00 |l..@............|\n"
            "00000010  00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 |................|\n"
            "*\n");
  EXPECT_EQ(names.hex(8192, 7), "6c 00 00 00 00 00 00");
  EXPECT_EQ(names.dump(2 * 8192, 20),
            "00004000  05 40 08 02 00 fd ff 00 00 00 00 00 00 00 00 00 |.@..............|\n"
            "00004010  00 00 00 00 |....|\n");

  // Library with a name index of key 20: programs start at sector 32, and
  // sectors 4-31 (the index) are zero.
  const FileBytes pay(sysvol("pay.lib"));
  // The header fills sector 3, at byte 768: index key 20 (0x14), library number 5 at offset 2,
  // first program sector 32 (0x20) at offset 3, then the name. Letters before the last have their
  // high bit set, so PAY is d0 c1 59. The track count 2 is at offset 36, byte 804.
  EXPECT_EQ(pay.dump(0, 8192),
            "00000000  00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 |................|\n"
            "*\n"
            "00000300  14 00 05 20 00 d0 c1 59 00 00 00 00 00 00 4d 4f |... ...Y......MO|\n"
            "00000310  4b 41 4c 20 50 72 6f 67 72 61 6d 20 4c 69 62 72 |KAL Program Libr|\n"
            "00000320  61 72 79 00 02 00 00 00 00 00 00 00 00 00 00 00 |ary.............|\n"
            "00000330  00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 |................|\n"
            "*\n");
  // The control area repeats the key length, number and name of the header, but has 0 where the
  // header gives the first program sector.
  EXPECT_EQ(pay.hex(2 * 8192, 20), "14 00 05 00 00 d0 c1 59 00 00 00 00 00 00 00 00 00 00 00 00");
  // Without an index: programs start at sector 4.
  const FileBytes plain(sysvol("plain.lib"));
  // The name PLAIN shows the same coding over five letters: 4e, the final N, is the one without
  // the high bit.
  EXPECT_EQ(plain.dump(768, 48),
            "00000300  00 00 06 04 00 d0 cc c1 c9 4e 00 00 00 00 4d 4f |.........N....MO|\n"
            "00000310  4b 41 4c 20 50 72 6f 67 72 61 6d 20 4c 69 62 72 |KAL Program Libr|\n"
            "00000320  61 72 79 00 01 00 00 00 00 00 00 00 00 00 00 00 |ary.............|\n");

  // Every element file is 0660 with the mandatory-locking bits.
  for (const char* file : {"cust.dat", "names.dir", "pay.lib", ".6.lib"}) {
    struct stat st {};
    ASSERT_EQ(::stat(sysvol(file).c_str(), &st), 0) << file;
    // The mask 07777 keeps the set-group-ID bit in the comparison. That bit with group execute off
    // is how Linux marks a file for mandatory locking; a mask of 0777 would hide its loss.
    EXPECT_EQ(st.st_mode & 07777, 02660u) << file;
  }
  // The files open as what they were made.
  ASSERT_EQ(c_opdir(3, "NAMES"), 1) << status_text();
  // Opening reads the geometry back from the file, so these values must match the 5 sectors and
  // 108 records checked in the bytes above.
  EXPECT_EQ(c_numsecs, 5);
  EXPECT_EQ(c_numrecs, 108);
  ASSERT_EQ(c_doplib(4, "PAY"), 1) << status_text();
  vurn_packet pk{};
  EXPECT_TRUE(vurn::ok_or_report(pk, vurn::datafio_validate_file(4)));
}

// Option 0 skips the formatting, yet the first word of each track must be there: a zero word would
// place the end of the data inside the index.
TEST_F(CreateElements, WithoutFormattingEveryTrackStillHasItsEmptyHead) {
  ASSERT_EQ(create(0, "CUST", 2, 3, {3, 12, 9}), 1) << status_text();
  const FileBytes cust(sysvol("cust.dat"));
  EXPECT_EQ(cust.hex(0, 7), "00 03 03 0c 09 03 00");
  EXPECT_EQ(cust.hex(8192, 7), "00 03 00 00 00 00 00");
  EXPECT_EQ(cust.hex(2 * 8192, 7), "00 03 00 00 00 00 00");
  // The high bit on the key length must be stored as given (20 | 0x80 = 0x94) and must not count
  // as part of the length.
  ASSERT_EQ(create(0, "NAMES", 5, 2, {3, 0, 20 | 0x80}), 1) << status_text();
  const FileBytes names(sysvol("names.dir"));
  // With 3 index sectors, 29 of the 32 sectors remain and the head says 0x1d = 29 records, so a
  // record length byte of 0 works as 256.
  EXPECT_EQ(names.hex(0, 7), "1d 00 03 00 94 02 00");
  EXPECT_EQ(names.hex(8192, 7), "1d 00 00 00 00 00 00");
  // Resident areas and work files keep a zero control area.
  ASSERT_EQ(create(0, "CORE", 1, 2, {1, 2, 3}), 1) << status_text();
  EXPECT_TRUE(FileBytes(sysvol("core.res")).all_zero(0, 2 * 8192 + 20));
}

TEST_F(CreateElements, RefusalsLeaveTheVolumeAsItWas) {
  // These three elements are what the "existing" cases collide with: two keyed names, a library
  // name and library number 7.
  sysvol_.directory("NAMES", {testsupport::KeyedFileKind::kDirectory, 8, 0, 64, 2});
  sysvol_.data_file("CUST", {});
  sysvol_.library("OLD", {.number = 7});
  const std::vector<std::string> before = sysvol_.entries();
  // errcode counts only with status -2, a bad argument. An unusable name gives status 63 and a
  // name or number already in use gives 1.
  struct Case {
    const char* name;
    int option;
    const char* element;
    int type, extent;
    Control control;
    int status, errcode;
  };
  // Data files and directories share one set of names despite their different suffixes, so NAMES
  // and CUST block each other's type. A library called ".5" would take the file name of number
  // link 5. The entry of 24 does equal 21 + 3 and is refused for its length alone. A track has 32
  // sectors, so 32 index sectors would leave no record space. For key 20, 2 index sectors hold 22
  // entries for 30 records and 4 hold 44 for 28, while 3 hold 33 for 29.
  const Case cases[] = {
      {"option 3", 3, "NEW", 2, 2, {3, 12, 9}, -2, VE_BAD_OPTION},
      {"type 0", 0, "NEW", 0, 2, {3, 12, 9}, -2, VE_NOT_PERMITTED},
      {"type 7", 0, "NEW", 7, 2, {3, 12, 9}, -2, VE_NOT_PERMITTED},
      {"name with %", 0, "A%B", 2, 2, {3, 12, 9}, 63, 0},
      {"name with a quote", 0, "A'B", 6, 2, {}, 63, 0},
      {"name of nine", 1, "ABCDEFGHI", 2, 2, {3, 12, 9}, 63, 0},
      {"data file .VOLUME", 0, ".VOLUME", 2, 2, {3, 12, 9}, 63, 0},
      {"directory .VOLUME", 0, ".VOLUME", 5, 2, {3, 64, 8}, 63, 0},
      {"library named like a number link", 1, ".5", 4, 2, {0, 0, 5}, 63, 0},
      {"library named like a two-digit link", 1, ".12", 4, 2, {0, 0, 5}, 63, 0},
      {"data file where a directory is", 1, "NAMES", 2, 2, {3, 12, 9}, 1, 0},
      {"directory where a data file is", 1, "CUST", 5, 2, {5, 64, 8}, 1, 0},
      {"existing data file", 1, "CUST", 2, 2, {3, 12, 9}, 1, 0},
      {"library number taken", 1, "NEW", 4, 2, {0, 0, 7}, 1, 0},
      {"existing library", 1, "OLD", 4, 2, {0, 0, 8}, 1, 0},
      {"data file with 0 index sectors", 1, "NEW", 2, 2, {0, 12, 9}, -2, VE_BAD_KEY_SECTORS},
      {"data file with 32 index sectors", 1, "NEW", 2, 2, {32, 12, 9}, -2, VE_BAD_KEY_SECTORS},
      {"data file entry not key + 3", 1, "NEW", 2, 2, {3, 11, 9}, -2, VE_BAD_INDEX_LEN},
      {"data file entry of 24", 1, "NEW", 2, 2, {3, 24, 21}, -2, VE_BAD_INDEX_LEN},
      {"directory key of 21", 1, "NEW", 5, 2, {3, 0, 21}, -2, VE_BAD_KEY_LEN},
      {"directory with 2 index sectors where 3 is best", 1, "NEW", 5, 2, {2, 0, 20}, -2,
       VE_BAD_KEY_SECTORS},
      {"directory with 4 index sectors where 3 is best", 1, "NEW", 5, 2, {4, 0, 20}, -2,
       VE_BAD_KEY_SECTORS},
      {"library index key of 21", 1, "NEW", 4, 2, {21, 0, 5}, -2, VE_BAD_LIBNAME_LEN},
      {"library number 64", 1, "NEW", 4, 2, {0, 0, 64}, -2, VE_LIB_RANGE},
      {"data file of no track", 1, "NEW", 2, 0, {3, 12, 9}, -2, VE_BAD_FILE_SIZE},
      {"library of no track", 0, "NEW", 4, 0, {0, 0, 5}, -2, VE_BAD_FILE_SIZE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A marker in c_key shows that a refused creation leaves the caller's key alone, besides
    // leaving the volume alone.
    std::strcpy(c_key, "kept");
    EXPECT_EQ(create(c.option, c.element, c.type, c.extent, c.control), 0);
    EXPECT_EQ(c_status, c.status);
    if (c.status == -2) {
      EXPECT_EQ(c_errcode, c.errcode);
    }
    EXPECT_STREQ(c_key, "kept");
    EXPECT_EQ(sysvol_.entries(), before);
  }
  // Volume 9 is not open. This has a status of its own, 5, and is called directly because create()
  // always passes volume 0.
  EXPECT_EQ(cif_createl(0, 0, 9, "NEW", 2, 2, Control{3, 12, 9}.data()), 0);
  EXPECT_EQ(c_status, 5);
  EXPECT_EQ(sysvol_.entries(), before);
  // The directory geometry the refusal named is accepted.
  EXPECT_EQ(create(1, "PAGES", 5, 2, {3, 0, 20}), 1) << status_text();
}

// "/tmp" + four digits + suffix.
bool generated_name(const std::string& name, const std::string& suffix) {
  // The length is checked first, which makes begin() + 8 below a valid position. "/tmp0042.DAT"
  // has 8 + 4 = 12 characters.
  if (name.size() != 8 + suffix.size() || !name.starts_with("/tmp") || !name.ends_with(suffix)) return false;
  return std::all_of(name.begin() + 4, name.begin() + 8, [](char c) { return c >= '0' && c <= '9'; });
}

// An empty name and a null name are both requests for a generated one.
TEST_F(CreateElements, AnElementWithoutANameGetsAGeneratedOne) {
  ASSERT_EQ(create(0, "", 2, 1, {1, 3, 0}), 1) << status_text();
  // Copied at once, because the next creation overwrites c_key.
  const std::string first = c_key;
  EXPECT_TRUE(generated_name(first, ".DAT")) << first;
  ASSERT_EQ(create(0, nullptr, 2, 1, {1, 3, 0}), 1) << status_text();
  const std::string second = c_key;
  EXPECT_TRUE(generated_name(second, ".DAT")) << second;
  EXPECT_NE(first, second);  // in the same second the taken name is passed over
  // "/tmp1234.DAT" in c_key is the file "%TMP1234.dat" on disk. Since a given name may not contain
  // %, a generated file cannot clash with a named one.
  for (const std::string& name : {first, second})
    EXPECT_TRUE(fs::exists(sysvol("%TMP" + name.substr(4, 4) + ".dat"))) << name;
  EXPECT_EQ(sysvol_.entries().size(), 2u);
  ASSERT_EQ(create(0, "", 3, 0, {}), 1) << status_text();
  EXPECT_TRUE(generated_name(c_key, ".TFA")) << c_key;
}

// The two names are hard links to one file, so a change made through either is seen through both.
TEST_F(CreateElements, LibraryIsOneFileUnderItsNameAndItsNumber) {
  ASSERT_EQ(create(1, "PAY", 4, 2, {0, 0, 5}), 1) << status_text();
  struct stat named {}, numbered {};
  ASSERT_EQ(::stat(sysvol("pay.lib").c_str(), &named), 0);
  ASSERT_EQ(::stat(sysvol(".5.lib").c_str(), &numbered), 0);
  EXPECT_EQ(named.st_ino, numbered.st_ino);
  // A count of exactly 2 also rules out a temporary link left over from the creation.
  EXPECT_EQ(named.st_nlink, 2u);
  EXPECT_EQ(sysvol_.entries(), (std::vector<std::string>{".5.lib", "pay.lib"}));
  // c_lib is the input of c_getlibname, and the name comes back in c_key.
  c_lib = 5;
  ASSERT_EQ(c_getlibname(), 1);
  EXPECT_STREQ(c_key, "PAY");
}

TEST_F(CreateElements, TextFileAreaIsADirectoryWithAFreshIndex) {
  ASSERT_EQ(create(0, "TEXT", 3, 0, {}), 1) << status_text();
  EXPECT_STREQ(c_key, "TEXT.TFA");
  const std::string index = sysvol("text.tfa/.tfa.dir");
  const FileBytes bytes(index);
  // A fresh index is a 54-byte header: a leading word of 1 and zeros after it.
  EXPECT_EQ(bytes.size(), 54u);
  EXPECT_EQ(bytes.hex(0, 2), "01 00");
  EXPECT_TRUE(bytes.all_zero(2, 52));
  struct stat st {};
  ASSERT_EQ(::stat(index.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 02660u);
  ASSERT_EQ(::stat(sysvol("text.tfa").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0770u);
  // A second creation must not empty or replace the existing area; it is refused with status 1.
  EXPECT_EQ(create(0, "TEXT", 3, 0, {}), 0);
  EXPECT_EQ(c_status, 1);
}

// Failing each host call of a creation in turn: every attempt either
// succeeds or leaves nothing behind.
TEST_F(CreateElements, AFailureAtAnyStepLeavesNothingBehind) {
  struct Case {
    const char* name;
    int type, extent;
    Control control;
    const char* file;
  };
  // The library has a second name to undo and the text file area a directory with a file inside,
  // so the cases need different clean-up after a failure.
  const Case cases[] = {
      {"data file", 2, 3, {3, 12, 9}, "cust.dat"},
      {"library with index", 4, 2, {20, 0, 5}, "cust.lib"},
      {"text file area", 3, 0, {}, "cust.tfa"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int succeeded_at = 0;
    // n moves the failure one host call further on each pass. The first n that gives success ends
    // the loop, and 200 bounds it in case no attempt succeeds.
    for (long n = 1; n < 200 && succeeded_at == 0; ++n) {
      vurn::sys_fail_nth(n, EIO);
      const int result = create(1, "CUST", c.type, c.extent, c.control);
      // Disarmed before the result is looked at, so an unused count cannot hit the clean-up below
      // or the next attempt.
      vurn::sys_fail_nth(0, 0);
      if (result == 1) {
        succeeded_at = static_cast<int>(n);
        break;
      }
      EXPECT_TRUE(sysvol_.entries().empty()) << "call " << n << " " << status_text();
    }
    // Guards against an empty proof: if the first attempts succeeded, hardly any failure would
    // have been exercised.
    EXPECT_GT(succeeded_at, 3);
    EXPECT_TRUE(fs::exists(sysvol(c.file)));
    // The next case uses the same name and expects an empty volume after its failures, so the
    // element made here has to go.
    ASSERT_EQ(c_deletel("CUST", c.type), 1) << status_text();
    EXPECT_TRUE(sysvol_.entries().empty());
  }
}

// The file-size limit stops the file at its first byte past the limit.
TEST_F(CreateElements, NoRoomIsStatusThreeAndLeavesNothing) {
  // The limit is set in a child because a lowered hard limit cannot be raised again without
  // privilege and would hamper the tests that follow.
  Child child([this](Child::Link& link) {
    ::signal(SIGXFSZ, SIG_IGN);
    // 64 KiB holds 8 tracks, far fewer than the 100 asked for. With SIGXFSZ ignored, the write
    // past the limit fails with an error instead of killing the process.
    const rlimit limit{64 * 1024, 64 * 1024};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    // Success is sent as 0, so it cannot pass for the expected status 3. The second creation
    // covers the path without formatting.
    int status = create(1, "BIG", 2, 100, {3, 12, 9}) == 1 ? 0 : c_status;
    link.send(status);
    status = create(0, "BIG", 6, 100, {}) == 1 ? 0 : c_status;
    link.send(status);
    link.send(static_cast<int>(sysvol_.entries().size()));
  });
  EXPECT_EQ(child.receive(), 3);
  EXPECT_EQ(child.receive(), 3);
  EXPECT_EQ(child.receive(), 0);
  EXPECT_EQ(child.join(), 0);
}

// A small file system that fills up while the tracks are formatted. Needs
// the right to mount (root); skipped elsewhere.
TEST_F(CreateElements, AFullFileSystemIsStatusThreeAndLeavesNothing) {
  testsupport::Volume small = tree_.volume(1, "SMALL");
  // The child gets its own mount namespace with propagation turned off, so the small tmpfs stays
  // invisible to the rest of the system and goes away with the child.
  Child child([&](Child::Link& link) {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", small.dir().c_str(), "tmpfs", 0, "size=64k") != 0) {
      // -100 means that the environment refused the mount and leads to a skip. -101 below is a
      // real failure, since it cannot equal the expected 3.
      link.send(-100);
      return;
    }
    if (c_opvol(1, "SMALL") != 1) {
      link.send(-101);
      return;
    }
    const int vol = c_vol;
    // 40 tracks need 327,700 bytes, five times what the file system has. The creation of FITS
    // afterwards needs about 16 KiB and also proves that the space taken by BIG was given back.
    link.send(cif_createl(1, 0, vol, "BIG", 2, 40, Control{3, 12, 9}.data()) == 1 ? 0 : c_status);
    // What fits is still made.
    link.send(cif_createl(1, 0, vol, "FITS", 2, 2, Control{3, 12, 9}.data()));
    link.send(static_cast<int>(small.entries().size()));
    // Full to the last byte: even the heads and control area of a file
    // created without formatting find no room.
    const std::string filler = small.dir() + "/filler";
    const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT, 0600);
    const std::vector<char> block(4096, 'x');
    // Stops at the first write that stores nothing, which is when the file system is full.
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    ::close(fd);
    link.send(cif_createl(0, 0, vol, "LATE", 2, 2, Control{3, 12, 9}.data()) == 1 ? 0 : c_status);
    link.send(static_cast<int>(small.entries().size()));
  });
  // Received before the other values, because a child that could not mount sends this one number
  // and ends.
  const std::optional<int> first = child.receive();
  if (first == -100) {
    (void)child.join();
    GTEST_SKIP() << "no right to mount a file system here";
  }
  EXPECT_EQ(first, 3);
  EXPECT_EQ(child.receive(), 1);
  EXPECT_EQ(child.receive(), 1);  // fits.dat alone
  EXPECT_EQ(child.receive(), 3);
  EXPECT_EQ(child.receive(), 2);  // and the filler
  EXPECT_EQ(child.join(), 0);
}

TEST_F(CreateElements, ReinitialisingAKeyedFileFormatsItAtItsControlAreasSize) {
  const std::string path = sysvol_.data_file("CUST", {.key_length = 9, .index_sectors = 3, .tracks = 4});
  ASSERT_EQ(c_opdata(3, "CUST"), 1) << status_text();
  // Grown to 6 tracks behind the control area's back, a record in track 2,
  // and a damaged head of track 0 that makes the channel a bad file.
  ASSERT_TRUE(testsupport::resize_file(path, 6 * 8192 + 20));
  // Sets geometry 3, 12, 9, count 4 and its complement 0xfffb: a valid area that disagrees with
  // the 6 tracks present. Offset 4, the high byte of the count, is not touched.
  for (const auto& [offset, value] : {std::pair{0, 3}, {1, 12}, {2, 9}, {3, 4}, {5, 0xfb}, {6, 0xff}})
    ASSERT_TRUE(testsupport::poke_byte(path, 6 * 8192 + offset, static_cast<std::uint8_t>(value)));
  // Makes track 2 look used: data up to byte 1000, past the 768 of the index, and a non-zero byte
  // in the index itself.
  ASSERT_TRUE(testsupport::poke_le16(path, 2 * 8192, 1000));
  ASSERT_TRUE(testsupport::poke_byte(path, 2 * 8192 + 7, 0x03));
  // Byte 4 of track 0 is the key length; 10 contradicts the 9 in the control area.
  ASSERT_TRUE(testsupport::poke_byte(path, 4, 10));
  vurn_packet pk{};
  EXPECT_FALSE(vurn::ok_or_report(pk, vurn::datafio_validate_file(3)));

  ASSERT_EQ(c_createl_lib(3, 0), 1) << status_text();
  const FileBytes bytes(path);
  // The count in the control area wins over the actual size, so the two extra tracks are cut off.
  EXPECT_EQ(bytes.size(), 4 * 8192u + 20);
  EXPECT_EQ(bytes.hex(4 * 8192, 7), "03 0c 09 04 00 fb ff");
  EXPECT_EQ(bytes.hex(0, 7), "00 03 03 0c 09 04 00");
  // The eighth byte is the index byte set above; its zero shows that the index was wiped along
  // with the head.
  EXPECT_EQ(bytes.hex(2 * 8192, 8), "00 03 00 00 00 00 00 00");
  EXPECT_EQ(vurn_work.fcb[3].flags & vurn::kFcbBadFile, 0);
  // The packet still carries the earlier failure, so it is cleared before it is used again.
  pk = vurn_packet{};
  EXPECT_TRUE(vurn::ok_or_report(pk, vurn::datafio_validate_file(3))) << int(pk.pk_status) << " " << pk.pk_code;
  EXPECT_EQ(vurn_work.fcb[3].tracks, 4);

  // Channel 32 is out of range and gives an error code, while channel 9 is valid but closed and
  // gives status 63.
  EXPECT_EQ(c_createl_lib(32, 0), 0);
  EXPECT_EQ(c_errcode, VE_FILE_RANGE);
  EXPECT_EQ(c_createl_lib(9, 0), 0);
  EXPECT_EQ(c_status, 63);
}

TEST_F(CreateElements, ReinitialisingRefusesAFileAnotherProcessLocks) {
  const std::string path = sysvol_.data_file("CUST", {});
  ASSERT_EQ(c_opdata(3, "CUST"), 1);
  const std::string before = FileBytes(path).hex(0, 4 * 8192 + 20);
  // The child locks 40 bytes in the record space of track 2, then waits in receive(). Its lock has
  // to last until the parent has made its attempt.
  Child holder([&](Child::Link& link) {
    const int fd = ::open(path.c_str(), O_RDWR);
    link.send(vurn::sys_lock_try(fd, vurn::LockKind::kRead, 2 * 8192 + 1000, 40) ? 1 : 0);
    (void)link.receive();
  });
  ASSERT_EQ(holder.receive(), 1);
  EXPECT_EQ(c_createl_lib(3, 0), 0);
  EXPECT_EQ(c_status, 7);
  // The whole file is compared, control area included, so a partial reinitialisation before the
  // refusal would show.
  EXPECT_EQ(FileBytes(path).hex(0, 4 * 8192 + 20), before);
  holder.send(0);
  EXPECT_EQ(holder.join(), 0);
}

TEST_F(CreateElements, ReinitialisingALibraryWritesAFreshHeader) {
  const std::string path =
      sysvol_.library("PAY", {.number = 5, .tracks = 3, .index_key = 20, .programs = {{1, 4}, {2, 1}}});
  ASSERT_EQ(c_doplib(3, "PAY"), 1) << status_text();
  ASSERT_EQ(c_createl_lib(3, 0), 1) << status_text();
  const FileBytes bytes(path);
  EXPECT_TRUE(bytes.all_zero(0, 768));
  EXPECT_EQ(bytes.hex(768, 8), "14 00 05 20 00 d0 c1 59");
  // The track count at 768 + 36 keeps the real size of 3 tracks.
  EXPECT_EQ(bytes.le16(804), 3);
  // Sectors 4 to 31 hold the name index, so zeros here mean that no program can be found by name
  // any more.
  EXPECT_TRUE(bytes.all_zero(1024, 8192 - 1024));
  // Programs beyond the header stay where they were; nothing points to them.
  EXPECT_EQ(bytes.hex(32 * 256, 9), "74 30 30 30 30 31 73 30 30");

  // An installed library gives no header that agrees with its control area.
  const std::string installed = sysvol_.library("SYS", {.number = 6, .installed = true});
  const std::string kept = FileBytes(installed).hex(0, 1024);
  // The open reports failure but still leaves the file on the channel: the next call gets status
  // 6, not the 63 of a closed channel.
  ASSERT_EQ(c_doplib(4, "SYS"), 0);
  ASSERT_EQ(c_createl_lib(4, 0), 0);
  EXPECT_EQ(c_status, 6);
  EXPECT_EQ(FileBytes(installed).hex(0, 1024), kept);
}

TEST_F(CreateElements, ReinitialisingATextFileAreaEmptiesIt) {
  const std::string dir = sysvol_.tfa("TEXT");
  ASSERT_TRUE(testsupport::write_file(dir + "/letter", "dear"));
  // The old index is longer than a fresh one and filled with ones, so both a skipped truncation
  // and a skipped rewrite would be noticed.
  ASSERT_TRUE(testsupport::write_file(dir + "/.tfa.dir", std::string(54 + 128, '\x01')));
  std::strcpy(c_key, "TEXT");
  ASSERT_EQ(c_opentfa(), 1) << status_text();
  ASSERT_EQ(c_doptfa(3), 1) << status_text();
  // Channels 3 and 4 now share one descriptor, which makes it possible to see whether a
  // replacement reaches both.
  ASSERT_EQ(c_dupchan(3, 4), 1);
  const int old_fd = vurn_work.fcb[3].fd;

  ASSERT_EQ(c_createl_lib(3, 0), 1) << status_text();
  EXPECT_EQ(testsupport::Volume(dir).entries(), std::vector<std::string>{".tfa.dir"});
  const FileBytes index(dir + "/.tfa.dir");
  EXPECT_EQ(index.size(), 54u);
  EXPECT_EQ(index.hex(0, 4), "01 00 00 00");
  // Both channels moved to the new index together, counted once each.
  const int fd = vurn_work.fcb[3].fd;
  EXPECT_EQ(vurn_work.fcb[4].fd, fd);
  EXPECT_EQ(vurn::fd_ref_count(fd), 2);
  // The system may hand out the old number again for the new index. Only when the numbers differ
  // can the old one be tested for being closed.
  if (fd != old_fd) {
    EXPECT_EQ(::fcntl(old_fd, F_GETFD), -1);
  }
  struct stat through_channel {}, on_disk {};
  ASSERT_EQ(::fstat(fd, &through_channel), 0);
  ASSERT_EQ(::stat((dir + "/.tfa.dir").c_str(), &on_disk), 0);
  // Equal inodes show that the channel reads the index now in the directory and not a removed one
  // that is merely still open.
  EXPECT_EQ(through_channel.st_ino, on_disk.st_ino);
  EXPECT_EQ(vurn_work.tfa.index_fd, -1);  // the current TFA's index was let go
}

}  // namespace
